/*
 * Draws search hits as cards and works out their heights for a scrolling column. setHits turns the
 * records into cards of plain strings and gives the column one key per row; estimatedHeight,
 * laidHeight and layoutRow then answer for a row's height, and paintEvent draws the rows that
 * cross the painted area. m_cards and m_hits run in parallel, so one row number indexes both, and
 * a click finds its record that way. A card's text is built in layoutRow; until then painting
 * skips the card.
 */
#include "ui/chatlist/ChatSearchHitList.h"

#include "core/chatlist/ChatSearch.h"
#include "ui/common/ShellTheme.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace vanti::ui {

namespace {
// The gap belongs to the row and not to the card: the height methods add it below the card, and
// cardRect takes it off again.
constexpr int kCardGap = 8;
constexpr int kCardPadding = 12;
constexpr int kHeaderGap = 6;
constexpr int kListMargin = 16;

QFont boldFont(QFont font)
{
    font.setBold(true);
    return font;
}

// A hit's preview (ChatSearch::preview) read from the start of its stored text: a hit may hold
// a megabyte, of which 100 characters are shown. 404 bytes of UTF-8 hold at least 100 whole
// characters and one more (four bytes at most each), so the preview of a longer text is the
// same from them as from all of it.
QString previewOf(const Record &hit)
{
    // The cut can fall inside a character, but at least 401 bytes then still form whole ones,
    // which makes 101 or more, so the broken end lies past the 100 that are shown.
    constexpr size_t kBytes = 404;
    const auto content = hit.is_object() ? hit.find("content") : hit.end();
    if (content == hit.end() || !content->is_string())
        return ChatSearch::preview(json::getString(hit, "content"));
    const std::string &text = content->get_ref<const std::string &>();
    return ChatSearch::preview(
        QString::fromUtf8(text.data(), qsizetype(std::min(text.size(), kBytes))));
}
} // namespace

// The Rows part of this object is constructed after MessageColumnView, so the base constructor may
// keep the reference but must not call through it.
ChatSearchHitList::ChatSearchHitList(QWidget *parent)
    : MessageColumnView(static_cast<MessageColumn::Rows &>(*this), parent)
{
    setObjectName(QStringLiteral("searchHitList"));
    setFrameShape(QFrame::NoFrame);
    viewport()->setCursor(Qt::PointingHandCursor);
    setSpace(kCardGap, 0);
}

ChatSearchHitList::~ChatSearchHitList() = default;

void ChatSearchHitList::setHits(const QList<Record> &hits, const QString &userName,
                                const QString &roleName, std::optional<double> fontSize)
{
    const MessageColumn::Anchor seen = seenAnchor();
    m_cards.clear();
    m_cards.reserve(size_t(hits.size()));
    m_hits = hits;
    m_fontSize = fontSize;
    m_metrics = MessageColumn::TextMetrics::of(MarkdownTheme::current(this), fontSize.value_or(16.0));
    QStringList keys;
    for (const Record &hit : hits) {
        Card card;
        card.name = ChatSearch::senderName(hit, userName, roleName);
        card.time = ChatSearch::timeText(hit);
        card.preview = previewOf(hit);
        keys << QString::number(m_cards.size());
        m_cards.push_back(std::move(card));
    }
    // The cards are complete at this point because the row callbacks index m_cards. The keys are
    // bare positions ("0", "1"), so they say nothing about which message a row holds.
    setRowKeys(keys, seen);
    scrollToStart();
}

QString ChatSearchHitList::previewAt(int row) const
{
    return m_cards[size_t(row)].preview;
}

int ChatSearchHitList::headerHeight() const
{
    return QFontMetrics(boldFont(font())).height();
}

namespace {
qreal cardTextWidth(qreal width)
{
    return std::max<qreal>(1, width - 2 * kListMargin - 2 * kCardPadding);
}
} // namespace

// Adds up the same parts as layoutRow, with the text height taken from m_metrics. With a header of
// 18 and a text of 40 that is 24 + 18 + 6 + 40 + 8 = 96.
qreal ChatSearchHitList::estimatedHeight(int row, qreal width)
{
    return 2 * kCardPadding + headerHeight() + kHeaderGap +
           m_metrics.height(m_cards[size_t(row)].preview, cardTextWidth(width)) + kCardGap;
}

std::optional<qreal> ChatSearchHitList::laidHeight(int row, qreal width)
{
    const Card &card = m_cards[size_t(row)];
    if (card.laidWidth != width)
        return std::nullopt;
    return card.height + kCardGap;
}

qreal ChatSearchHitList::layoutRow(int row, qreal width, qreal from, qreal to)
{
    Card &card = m_cards[size_t(row)];
    if (!card.text) {
        MarkdownBubbleText::Inputs inputs;
        inputs.content = card.preview;
        inputs.style.fontSize = m_fontSize.value_or(16.0);
        inputs.selectable = false;
        card.text = std::make_unique<MarkdownBubbleText>(std::move(inputs));
        card.text->setTheme(MarkdownTheme::current(this));
    }
    // from and to count from the row's top, the text's range from its own top. With a header of 18
    // the text starts at 36, so 0 to 100 becomes -36 to 64.
    const qreal textTop = kCardPadding + headerHeight() + kHeaderGap;
    const QSizeF text = card.text->layout(cardTextWidth(width), from - textTop, to - textTop);
    card.height = 2 * kCardPadding + headerHeight() + kHeaderGap + std::ceil(text.height());
    card.laidWidth = width;
    return card.height + kCardGap;
}

// The origin is relative to the row and has to match textAt in paintEvent, or positions in the
// text would not fit what is drawn.
const MarkdownBubbleText *ChatSearchHitList::textOf(int row, QPointF &origin) const
{
    const Card &card = m_cards[size_t(row)];
    if (!card.text || card.laidWidth != column().width())
        return nullptr;
    origin = QPointF(kListMargin + kCardPadding, kCardPadding + headerHeight() + kHeaderGap);
    return card.text.get();
}

// The card keeps its text object, laidWidth and height, so laidHeight still answers for a released
// row.
void ChatSearchHitList::releaseRow(int row)
{
    if (m_cards[size_t(row)].text)
        m_cards[size_t(row)].text->release();
}

QRect ChatSearchHitList::cardRect(int row) const
{
    if (row < 0 || size_t(row) >= m_cards.size())
        return {};
    const qreal height = m_cards[size_t(row)].laidWidth == column().width()
                             ? m_cards[size_t(row)].height
                             : column().rowHeight(row) - kCardGap;
    return QRectF(kListMargin, column().rowTop(row) - viewTop(), viewport()->width() - 2 * kListMargin,
                  height)
        .toAlignedRect();
}

// The check against the card's rectangle keeps clicks in the gap below a card or in the side
// margins from opening it.
int ChatSearchHitList::rowAt(const QPoint &pos) const
{
    const int row = rowAtView(pos);
    return row >= 0 && cardRect(row).contains(pos) ? row : -1;
}

void ChatSearchHitList::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    // Runs before the base class handles the release, so a directly connected slot must not delete
    // this list or call setHits, which would replace the record it was handed.
    if (row >= 0)
        Q_EMIT activated(m_hits[row]);
    MessageColumnView::mouseReleaseEvent(event);
}

void ChatSearchHitList::paintEvent(QPaintEvent *event)
{
    prepareFrame();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &scheme = ShellTheme::scheme();
    const QFont nameFont = boldFont(font());
    const int header = QFontMetrics(nameFont).height();
    const QRectF clip = QRectF(event->rect()).intersected(QRectF(viewport()->rect()));
    const qreal top = viewTop();
    for (int i = std::max(0, column().rowAt(top + clip.top())); i < count(); ++i) {
        if (column().rowTop(i) - top >= clip.bottom())
            break;
        Card &card = m_cards[size_t(i)];
        if (!card.text)
            continue;
        const QRect rect = cardRect(i);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect), 12, 12);
        painter.fillPath(path, scheme.surfaceContainer);
        const QRect inner = rect.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
        const QRect headerRect(inner.left(), inner.top(), inner.width(), header);
        painter.setFont(font());
        painter.setPen(scheme.onSurfaceVariant);
        painter.drawText(headerRect, Qt::AlignRight | Qt::AlignVCenter, card.time);
        // The time is drawn whole and the name gives way: with 300 inside the card and a time 60
        // wide, the name is cut to 300 - 72 = 228.
        const int timeWidth = QFontMetrics(font()).horizontalAdvance(card.time) + 12;
        painter.setFont(nameFont);
        painter.setPen(scheme.onSurface);
        const QString name = QFontMetrics(nameFont).elidedText(
            card.name, Qt::ElideRight, std::max(0, inner.width() - timeWidth));
        painter.drawText(headerRect, Qt::AlignLeft | Qt::AlignVCenter, name);
        const QPointF textAt(inner.left(), inner.top() + header + kHeaderGap);
        card.text->paint(painter, textAt, clip.translated(-textAt));
    }
}

} // namespace vanti::ui
