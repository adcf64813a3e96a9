/*
 * Shows a topic's messages as a scrolling column of bubbles and puts off the costly work for a row
 * until that row is needed. The constructors make a `Row` for each message, pointing at the text
 * inside `m_source`. The column works with the cheap `estimatedHeight` until `layoutRow` has
 * measured a row, and `paintEvent` draws the rows in view. Sizes are cached together with the
 * width they hold for, so a different width makes them stale without any reset. A left click
 * pressed and released on the same bubble emits its raw text.
 */
#include "ui/chatsettings/TopicMessageView.h"

#include "core/chat/MarkdownCutCache.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/common/ShellTheme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <string_view>

namespace vanti::ui {

namespace {
constexpr qreal kPadding = 12; // inside a bubble
constexpr qreal kSpacing = 8;  // between bubbles
constexpr qreal kMargin = 12;  // around the list
constexpr qreal kRadius = 8;

// The widest a bubble's text is in a view of `width`.
qreal textWidthIn(qreal width)
{
    // For a width of 410: 348 after rounding down, less 24 for the margins is 324, less 24 for the
    // padding leaves 300 for the text. The minimum of 80 applies before the padding is taken off,
    // so a width of 100 gives 56.
    return std::max<qreal>(80, std::floor(width * 0.85) - 2 * kMargin) - 2 * kPadding;
}
} // namespace

// One message with its cached text and measurements. `utf8` points into `m_source`, which must
// therefore live as long as the rows; being declared before `m_rows`, it is destroyed after them.
// A width of -1 matches no real width and so marks a measurement as missing.
struct TopicMessageView::Row
{
    QString role;
    // The text where the messages hold it (never null); made a QString only when the row is
    // first seen or copied, so that opening a topic of long messages copies and converts what
    // is shown, not every message.
    const std::string *utf8 = nullptr;
    // Optional, so that an empty message already converted differs from one not converted yet.
    std::optional<QString> content;
    QColor ink;
    std::unique_ptr<MarkdownBubbleText> text; // made when the row is first seen
    qreal laidWidth = -1;                     // the view's width it was laid out at
    qreal height = 0;
    qreal estimateWidth = -1; // the width `estimate` is for
    qreal estimate = 0;
    // Its top is 0 and its height leaves out the spacing below, which only `height` includes.
    QRectF bubble; // in the row's coordinates

    const QString &shownText();
};

// Copies the messages into an array of its own, because the rows keep pointers to the texts and
// the caller's list may be gone by then.
TopicMessageView::TopicMessageView(const QList<Record> &messages, QWidget *parent)
    : TopicMessageView(
          [&messages] {
              auto own = std::make_shared<Record>(Record::array());
              for (const Record &m : messages)
                  own->push_back(m);
              return std::shared_ptr<const Record>(std::move(own));
          }(),
          parent)
{
}

TopicMessageView::TopicMessageView(std::shared_ptr<const Record> messages, QWidget *parent)
    : MessageColumnView(static_cast<MessageColumn::Rows &>(*this), parent),
      m_source(std::move(messages))
{
    setUp();
    // A null source or one that is no array gives an empty view. Entries that are no objects are
    // skipped, so a row number can be lower than the message's index in the array.
    if (m_source && m_source->is_array()) {
        m_rows.reserve(m_source->size());
        for (const Record &m : *m_source)
            if (m.is_object())
                addRow(m);
    }
    showRows();
}

void TopicMessageView::setUp()
{
    setObjectName(QStringLiteral("topicMessageView"));
    setFrameShape(QFrame::NoFrame);
    // The page's background (a picture, when the topic has one) shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea, QAbstractScrollArea > QWidget { background: transparent; }"));
    // A topic is read from its first message.
    column().setKeepsStart(true);
    // Every row already ends with 8 of spacing, so the bottom gets only 12 - 8 = 4 to make up the
    // same margin of 12 as at the top.
    setSpace(kMargin, kMargin - kSpacing);
    m_metrics = MessageColumn::TextMetrics::of(MarkdownTheme::current(this));
}

void TopicMessageView::addRow(const Record &m)
{
    const ColorScheme &scheme = ShellTheme::scheme();
    static const std::string none;
    auto row = std::make_unique<Row>();
    // Missing content, or content that is no string, leaves the pointer at this static empty
    // string, so `utf8` can be dereferenced without a check.
    row->utf8 = &none;
    row->role = json::getString(m, "role");
    if (const auto it = m.find("content"); it != m.end() && it->is_string())
        row->utf8 = &it->get_ref<const std::string &>();
    // These text colours belong to the fills chosen by role in `paintEvent`; change them together.
    row->ink = row->role == QLatin1String("user")     ? QColor(Qt::white)
               : row->role == QLatin1String("system") ? scheme.surface
                                                      : scheme.onPrimaryContainer;
    m_rows.push_back(std::move(row));
}

// Row positions serve as keys, which makes them unique even when messages repeat. This runs after
// the last `addRow`, since the keys announce how many rows there are.
void TopicMessageView::showRows()
{
    QStringList keys;
    std::vector<std::string> texts;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        keys << QString::number(i);
        // The length is counted in UTF-8 bytes, not characters. Only texts that reach the limit
        // are copied for `prepareCuts`.
        if (qsizetype(m_rows[i]->utf8->size()) >= MarkdownCutCache::MinLength)
            texts.push_back(*m_rows[i]->utf8);
    }
    prepareCuts(std::move(texts));
    setRowKeys(keys, MessageColumn::Anchor{});
    scrollToStart();
}

// Converts on the first call and then returns the same string, so the reference stays valid as
// long as the row.
const QString &TopicMessageView::Row::shownText()
{
    if (!content)
        content = QString::fromStdString(*utf8);
    return *content;
}

TopicMessageView::~TopicMessageView() = default;

// Any role other than "system" and "user", an empty one included, goes to the left. The row must
// exist, as there is no range check.
int TopicMessageView::alignmentOf(int row) const
{
    const QString &role = m_rows[size_t(row)]->role;
    if (role == QLatin1String("system"))
        return 0;
    return role == QLatin1String("user") ? 1 : -1;
}

QString TopicMessageView::contentOf(int row) const
{
    return m_rows[size_t(row)]->shownText();
}

MarkdownBubbleText *TopicMessageView::textAt(int row) const
{
    return row >= 0 && row < count() ? m_rows[size_t(row)]->text.get() : nullptr;
}

MarkdownBubbleText &TopicMessageView::textFor(Row &row)
{
    if (!row.text) {
        MarkdownBubbleText::Inputs inputs;
        inputs.content = row.shownText();
        inputs.selectable = false;
        inputs.cutOnWorker = true;
        inputs.style.textColor = row.ink;
        row.text = std::make_unique<MarkdownBubbleText>(std::move(inputs));
        // `changeEvent` passes a new theme only to texts that exist by then, so one made later has
        // to fetch the current theme itself.
        row.text->setTheme(MarkdownTheme::current(this));
    }
    return *row.text;
}

// Works on the raw bytes, so no `QString` or Markdown text is made for a row not yet seen. It adds
// the same 24 of padding and 8 of spacing as `layoutRow`: a text estimated at 100 gives a row of
// 132.
qreal TopicMessageView::estimatedHeight(int row, qreal width)
{
    Row &r = *m_rows[size_t(row)];
    if (r.estimateWidth != width) {
        r.estimate = m_metrics.height(std::string_view(*r.utf8), textWidthIn(width)) + 2 * kPadding +
                     kSpacing;
        r.estimateWidth = width;
    }
    return r.estimate;
}

// Empty means not laid out at this width. The exact comparison works because the width is stored
// unchanged by `layoutRow`.
std::optional<qreal> TopicMessageView::laidHeight(int row, qreal width)
{
    const Row &r = *m_rows[size_t(row)];
    if (r.laidWidth != width)
        return std::nullopt;
    return r.height;
}

// `from` and `to` bound the wanted part in the row's coordinates; the text begins 12 lower, hence
// the shift. With a width of 410, a user's text of 200 by 50 gets a bubble of 224 by 74 at x = 410
// - 12 - 224 = 174, and the row is 82 high.
qreal TopicMessageView::layoutRow(int row, qreal width, qreal from, qreal to)
{
    Row &r = *m_rows[size_t(row)];
    const QSizeF size =
        textFor(r).layout(textWidthIn(width), from - kPadding, to - kPadding);
    const qreal w = std::ceil(size.width()) + 2 * kPadding;
    const qreal h = std::ceil(size.height()) + 2 * kPadding;
    const int align = alignmentOf(row);
    const qreal x = align == 0 ? std::floor((width - w) / 2) : align > 0 ? width - kMargin - w : kMargin;
    r.bubble = QRectF(x, 0, w, h);
    r.laidWidth = width;
    r.height = h + kSpacing;
    return r.height;
}

const MarkdownBubbleText *TopicMessageView::textOf(int row, QPointF &origin) const
{
    const Row &r = *m_rows[size_t(row)];
    // A row laid out at another width has a stale bubble, so no text is given and `origin` stays
    // untouched.
    if (!r.text || r.laidWidth != column().width())
        return nullptr;
    origin = r.bubble.topLeft() + QPointF(kPadding, kPadding);
    return r.text.get();
}

// The row's height and bubble are left as they are, so releasing a text does not shift the other
// rows.
void TopicMessageView::releaseRow(int row)
{
    if (m_rows[size_t(row)]->text)
        m_rows[size_t(row)]->text->release();
}

// With a row top of 500 and the view scrolled to 450, the bubble starts at y = 50.
QRectF TopicMessageView::bubbleInView(int row) const
{
    return m_rows[size_t(row)]->bubble.translated(0, column().rowTop(row) - viewTop());
}

QRect TopicMessageView::bubbleRect(int row)
{
    if (row < 0 || row >= count())
        return {};
    if (!laidHeight(row, column().width())) {
        // Laid out where the view would show it, with what is seen kept in place.
        const qreal top = column().rowTop(row);
        // The visible range relative to the row: a row at 500, seen from 450 in a viewport 300
        // high, gets -50 to 250. The column must then hear of the new height through `relayout`
        // before the position is read below.
        layoutRow(row, column().width(), viewTop() - top, viewTop() + viewport()->height() - top);
        relayout(row);
    }
    return bubbleInView(row).toAlignedRect();
}

void TopicMessageView::changeEvent(QEvent *event)
{
    MessageColumnView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        const MarkdownTheme theme = MarkdownTheme::current(this);
        m_metrics = MessageColumn::TextMetrics::of(theme);
        for (auto &row : m_rows) {
            if (row->text)
                row->text->setTheme(theme);
            // A new font or theme changes heights at the same width, which the width check alone
            // would not notice, so both caches are cleared by hand before `relayout`.
            row->laidWidth = -1;
            row->estimateWidth = -1;
        }
        relayout();
    }
}

void TopicMessageView::paintEvent(QPaintEvent *)
{
    prepareFrame();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &scheme = ShellTheme::scheme();
    const auto faded = [](QColor c) {
        c.setAlphaF(0.8f);
        return c;
    };
    const QColor system = faded(scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface);
    const QColor user = faded(Qt::black);
    const QColor other = faded(scheme.primaryContainer.isValid() ? scheme.primaryContainer : scheme.primary);
    const qreal top = viewTop();
    const qreal bottom = top + viewport()->height();
    const QRectF view(viewport()->rect());
    // Starts at the row at the top edge, with a negative answer raised to 0, and stops at the
    // first row that begins below the view.
    for (int i = std::max(0, column().rowAt(top)); i < count() && column().rowTop(i) < bottom; ++i) {
        Row &row = *m_rows[size_t(i)];
        const QRectF bubble = bubbleInView(i);
        // A row can reach into the view with nothing but the spacing under its bubble.
        if (!bubble.intersects(view))
            continue;
        const int align = alignmentOf(i);
        painter.setPen(Qt::NoPen);
        painter.setBrush(align == 0 ? system : align > 0 ? user : other);
        ChatPaint::roundedBox(painter, bubble, kRadius, view);
        const QPointF origin = bubble.topLeft() + QPointF(kPadding, kPadding);
        // The visible part is passed in the text's own coordinates: a bubble starting 100 above
        // the view has its text origin at -88, so painting begins 88 down the text.
        textFor(row).paint(painter, origin, view.intersected(bubble).translated(-origin));
    }
}

// Gives -1 beside a bubble, in the spacing below it, and for a row whose bubble was not laid out
// at the current width.
int TopicMessageView::rowAt(const QPoint &viewportPos) const
{
    QPointF inRow;
    const int row = rowAtView(viewportPos, &inRow);
    if (row < 0 || m_rows[size_t(row)]->laidWidth != column().width() ||
        !m_rows[size_t(row)]->bubble.contains(inRow))
        return -1;
    return row;
}

void TopicMessageView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    MessageColumnView::mousePressEvent(event);
}

void TopicMessageView::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    // The test for `row >= 0` is needed because a press and a release both outside any bubble are
    // equal too, at -1.
    if (event->button() == Qt::LeftButton && row >= 0 && row == m_pressed)
        Q_EMIT copyRequested(m_rows[size_t(row)]->shownText());
    m_pressed = -1;
    MessageColumnView::mouseReleaseEvent(event);
}

} // namespace vanti::ui
