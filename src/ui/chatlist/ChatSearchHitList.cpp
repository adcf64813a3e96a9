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
constexpr int kCardGap = 8;
constexpr int kCardPadding = 12;
constexpr int kHeaderGap = 6;
constexpr int kListMargin = 16;

QFont boldFont(QFont font)
{
    font.setBold(true);
    return font;
}
} // namespace

ChatSearchHitList::ChatSearchHitList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("searchHitList"));
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ChatSearchHitList::~ChatSearchHitList() = default;

void ChatSearchHitList::setHits(const QList<Record> &hits, const QString &userName,
                                const QString &roleName, std::optional<double> fontSize)
{
    m_cards.clear();
    const MarkdownTheme theme = MarkdownTheme::current(this);
    for (const Record &hit : hits) {
        Card card;
        card.message = hit;
        card.name = ChatSearch::senderName(hit, userName, roleName);
        card.time = ChatSearch::timeText(hit);
        MarkdownBubbleText::Inputs inputs;
        inputs.content = ChatSearch::preview(json::getString(hit, "content"));
        inputs.style.fontSize = fontSize.value_or(16.0);
        inputs.selectable = false;
        card.text = std::make_unique<MarkdownBubbleText>(std::move(inputs));
        card.text->setTheme(theme);
        m_cards.push_back(std::move(card));
    }
    m_laidOutWidth = -1;
    updateGeometry();
    update();
}

QString ChatSearchHitList::previewAt(int row) const
{
    return m_cards[size_t(row)].text->inputs().content;
}

void ChatSearchHitList::relayout(int width) const
{
    if (width == m_laidOutWidth)
        return;
    m_laidOutWidth = width;
    m_tops.assign(m_cards.size(), 0);
    m_heights.assign(m_cards.size(), 0);
    const int header = QFontMetrics(boldFont(font())).height();
    const qreal inner = std::max(1, width - 2 * kListMargin - 2 * kCardPadding);
    int y = kCardGap;
    for (size_t i = 0; i < m_cards.size(); ++i) {
        m_tops[i] = y;
        const QSizeF text = m_cards[i].text->layout(inner);
        m_heights[i] = 2 * kCardPadding + header + kHeaderGap + int(std::ceil(text.height()));
        y += m_heights[i] + kCardGap;
    }
    m_height = y;
}

int ChatSearchHitList::heightForWidth(int width) const
{
    relayout(width);
    return m_height;
}

QSize ChatSearchHitList::sizeHint() const
{
    const int width = m_laidOutWidth > 0 ? m_laidOutWidth : 400;
    return {width, heightForWidth(width)};
}

QRect ChatSearchHitList::cardRect(int row) const
{
    relayout(width());
    if (row < 0 || size_t(row) >= m_cards.size())
        return {};
    return QRect(kListMargin, m_tops[size_t(row)], width() - 2 * kListMargin,
                 m_heights[size_t(row)]);
}

int ChatSearchHitList::rowAt(const QPoint &pos) const
{
    for (int i = 0; i < count(); ++i) {
        if (cardRect(i).contains(pos))
            return i;
    }
    return -1;
}

void ChatSearchHitList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int before = m_height;
    relayout(width());
    if (before != m_height)
        updateGeometry();
}

void ChatSearchHitList::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    if (row >= 0)
        Q_EMIT activated(m_cards[size_t(row)].message);
    QWidget::mouseReleaseEvent(event);
}

void ChatSearchHitList::paintEvent(QPaintEvent *event)
{
    relayout(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &scheme = ShellTheme::scheme();
    const QFont nameFont = boldFont(font());
    const int header = QFontMetrics(nameFont).height();
    const QRect clip = event->rect();
    const auto first = std::upper_bound(m_tops.begin(), m_tops.end(), clip.top());
    size_t i = first == m_tops.begin() ? 0 : size_t(first - m_tops.begin() - 1);
    for (; i < m_cards.size() && m_tops[i] <= clip.bottom(); ++i) {
        const QRect card = cardRect(int(i));
        QPainterPath path;
        path.addRoundedRect(QRectF(card), 12, 12);
        painter.fillPath(path, scheme.surfaceContainer);
        const QRect inner = card.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
        const QRect headerRect(inner.left(), inner.top(), inner.width(), header);
        painter.setFont(font());
        painter.setPen(scheme.onSurfaceVariant);
        const QString time = m_cards[i].time;
        painter.drawText(headerRect, Qt::AlignRight | Qt::AlignVCenter, time);
        const int timeWidth = QFontMetrics(font()).horizontalAdvance(time) + 12;
        painter.setFont(nameFont);
        painter.setPen(scheme.onSurface);
        const QString name = QFontMetrics(nameFont).elidedText(
            m_cards[i].name, Qt::ElideRight, std::max(0, inner.width() - timeWidth));
        painter.drawText(headerRect, Qt::AlignLeft | Qt::AlignVCenter, name);
        const QPointF textAt(inner.left(), inner.top() + header + kHeaderGap);
        m_cards[i].text->paint(painter, textAt, QRectF(clip).translated(-textAt));
    }
}

} // namespace vanti::ui
