/*
 * Shows messages as a scrolling column of read-only bubbles, building a row's layout only when it
 * is first laid out or painted. MessageColumnView gets this object as its source of rows and asks
 * it for estimated heights, exact heights and layouts. A row holds its inputs until layoutFor()
 * moves them into a ChatBubbleLayout; code that needs the message therefore goes through
 * inputsOf(). Changes to the rows take the seen anchor first and end in placeRows().
 */
#include "ui/chatlist/ChatSearchBubbleColumn.h"

#include "core/platform/Json.h"
#include "ui/bubbles/MarkdownTheme.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vanti::ui {

namespace {
// Part of every height reported to the column; rowRect() takes it off again.
constexpr qreal kSearchRowGap = 4;
constexpr qreal kSearchSidePadding = 8;
// A bubble's room around its text: padding, the name label and the outer margins.
constexpr qreal kBubbleRoom = 56;

// Never below 1: a width of 10 would give 10 - 16 = -6. Layouts and isLaidOutFor() checks both use
// this value, so they compare the same width.
qreal innerWidth(qreal width)
{
    return std::max<qreal>(1, width - 2 * kSearchSidePadding);
}
} // namespace

ChatSearchBubbleColumn::ChatSearchBubbleColumn(QWidget *parent)
    : MessageColumnView(static_cast<MessageColumn::Rows &>(*this), parent), m_theme(MarkdownTheme::current(this)),
      m_metrics(MessageColumn::TextMetrics::of(m_theme))
{
    setObjectName(QStringLiteral("searchBubbleColumn"));
    setFrameShape(QFrame::NoFrame);
    // The page's background shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea, QAbstractScrollArea > QWidget { background: transparent; }"));
}

ChatSearchBubbleColumn::~ChatSearchBubbleColumn() = default;

void ChatSearchBubbleColumn::placeRows(const MessageColumn::Anchor &seen)
{
    QStringList keys;
    keys.reserve(qsizetype(m_rows.size()));
    // Positions serve as keys because rows are only added at the end or all removed: row 3 stays
    // "3" after an append. Inserting in front would make an anchor name another message.
    for (size_t i = 0; i < m_rows.size(); ++i)
        keys << QString::number(i);
    setRowKeys(keys, seen);
}

void ChatSearchBubbleColumn::append(QList<ChatBubbleInputs> rows)
{
    // Taken before m_rows changes, while it still describes the rows on screen.
    const MessageColumn::Anchor seen = seenAnchor();
    for (ChatBubbleInputs &inputs : rows)
        m_rows.push_back(Row{std::move(inputs), nullptr});
    placeRows(seen);
}

void ChatSearchBubbleColumn::clear()
{
    const MessageColumn::Anchor seen = seenAnchor();
    m_rows.clear();
    placeRows(seen);
}

void ChatSearchBubbleColumn::setHighlightedId(const QString &id)
{
    // The highlight changes no height, so a repaint is enough.
    m_highlightedId = id;
    viewport()->update();
}

int ChatSearchBubbleColumn::highlightedRow() const
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (json::getString(inputsOf(m_rows[i]).message, "id") == m_highlightedId)
            return int(i);
    }
    return -1;
}

ChatBubbleLayout &ChatSearchBubbleColumn::layoutFor(Row &row)
{
    if (!row.layout) {
        // No callbacks: no edit, delete, continue or backtrack, so no message actions.
        row.layout =
            std::make_unique<ChatBubbleLayout>(std::move(row.inputs), ChatBubbleCallbacks{}, false);
        // The layout owns the message now; this puts the moved-from inputs back into a defined,
        // empty state.
        row.inputs = ChatBubbleInputs{};
        row.layout->setTheme(m_theme);
    }
    return *row.layout;
}

ChatBubbleLayout *ChatSearchBubbleColumn::bubbleAt(int row) const
{
    // Null also for a valid row that has no layout yet.
    return row >= 0 && row < count() ? m_rows[size_t(row)].layout.get() : nullptr;
}

qreal ChatSearchBubbleColumn::estimatedHeight(int row, qreal width)
{
    Row &r = m_rows[size_t(row)];
    if (r.estimateWidth != width) {
        // From the stored text as it is (UTF-8: its bytes stand for characters).
        const Record &message = inputsOf(r).message;
        // A message that is no object, or whose content is missing or no string, counts as empty
        // text and still gets a height. The view points into the stored string without copying it.
        const auto content = message.is_object() ? message.find("content") : message.end();
        const std::string_view text = content != message.end() && content->is_string()
                                          ? std::string_view(content->get_ref<const std::string &>())
                                          : std::string_view();
        // For a width of 400: 384 inside, times 0.85 is 326.4, less 24 leaves 302.4 for the text;
        // the height then gains 56 + 4. The floor of 40 keeps narrow views usable.
        const qreal textWidth = std::max<qreal>(40, innerWidth(width) * 0.85 - 24);
        r.estimate = m_metrics.height(text, textWidth) + kBubbleRoom + kSearchRowGap;
        r.estimateWidth = width;
    }
    return r.estimate;
}

std::optional<qreal> ChatSearchBubbleColumn::laidHeight(int row, qreal width)
{
    const ChatBubbleLayout *layout = m_rows[size_t(row)].layout.get();
    if (!layout || !layout->isLaidOutFor(innerWidth(width)))
        return std::nullopt;
    // Has to match layoutRow(): a layout 80.2 high counts as 81 + 4 = 85 in both.
    return std::ceil(layout->height()) + kSearchRowGap;
}

qreal ChatSearchBubbleColumn::layoutRow(int row, qreal width, qreal from, qreal to)
{
    ChatBubbleLayout &layout = layoutFor(m_rows[size_t(row)]);
    layout.layout(innerWidth(width), from, to);
    return std::ceil(layout.height()) + kSearchRowGap;
}

const MarkdownBubbleText *ChatSearchBubbleColumn::textOf(int row, QPointF &origin) const
{
    const ChatBubbleLayout *layout = m_rows[size_t(row)].layout.get();
    if (!layout || !layout->isLaidOutFor(innerWidth(column().width())))
        return nullptr;
    // Set only when a text is returned; the padding shifts it from bubble to row coordinates.
    origin = layout->textRect().topLeft() + QPointF(kSearchSidePadding, 0);
    return &layout->text();
}

void ChatSearchBubbleColumn::releaseRow(int row)
{
    if (ChatBubbleLayout *layout = m_rows[size_t(row)].layout.get())
        layout->text().release();
}

QRect ChatSearchBubbleColumn::rowRect(int row) const
{
    if (row < 0 || row >= count())
        return {};
    QRectF rect = rowRectInView(row);
    rect.setHeight(rect.height() - kSearchRowGap);
    return rect.toAlignedRect();
}

void ChatSearchBubbleColumn::changeEvent(QEvent *event)
{
    MessageColumnView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        m_theme = MarkdownTheme::current(this);
        m_metrics = MessageColumn::TextMetrics::of(m_theme);
        for (Row &row : m_rows) {
            if (row.layout)
                row.layout->setTheme(m_theme);
            // No real width equals -1, so the next estimate is worked out with the new metrics.
            row.estimateWidth = -1;
        }
        relayout();
    }
}

void ChatSearchBubbleColumn::paintEvent(QPaintEvent *event)
{
    // Comes before any position is read, since laying out rows can change their heights.
    prepareFrame();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF clip = QRectF(event->rect()).intersected(QRectF(viewport()->rect()));
    const qreal top = viewTop();
    const int highlighted = highlightedRow();
    for (int i = std::max(0, column().rowAt(top + clip.top())); i < count(); ++i) {
        const qreal y = column().rowTop(i) - top;
        if (y >= clip.bottom())
            break;
        const QRect row = rowRect(i);
        if (i == highlighted)
            painter.fillRect(row, QColor(0, 0, 0, 26));
        ChatBubbleLayout &layout = layoutFor(m_rows[size_t(i)]);
        // Laid out where it is seen (prepareFrame); the same range again is no work.
        layout.layout(innerWidth(column().width()), clip.top() - y, clip.bottom() - y);
        // The clip is moved into the bubble's coordinates: with the clip's top at 100 and the row
        // at 40, painting starts 60 down the bubble.
        layout.paint(painter, QPointF(kSearchSidePadding, y),
                     clip.translated(-kSearchSidePadding, -y));
    }
}

} // namespace vanti::ui
