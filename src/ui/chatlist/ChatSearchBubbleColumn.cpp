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
constexpr int kSearchRowGap = 4;
constexpr int kSearchSidePadding = 8;
} // namespace

ChatSearchBubbleColumn::ChatSearchBubbleColumn(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("searchBubbleColumn"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ChatSearchBubbleColumn::~ChatSearchBubbleColumn() = default;

void ChatSearchBubbleColumn::append(const QList<ChatBubbleInputs> &rows)
{
    const MarkdownTheme theme = MarkdownTheme::current(this);
    for (const ChatBubbleInputs &inputs : rows) {
        // No callbacks: no edit, delete, continue or backtrack, so no message actions.
        auto layout = std::make_unique<ChatBubbleLayout>(inputs, ChatBubbleCallbacks{}, false);
        layout->setTheme(theme);
        m_rows.push_back(std::move(layout));
    }
    m_laidOutWidth = -1;
    updateGeometry();
    update();
}

void ChatSearchBubbleColumn::clear()
{
    m_rows.clear();
    m_laidOutWidth = -1;
    updateGeometry();
    update();
}

void ChatSearchBubbleColumn::setHighlightedId(const QString &id)
{
    m_highlightedId = id;
    update();
}

int ChatSearchBubbleColumn::highlightedRow() const
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (json::getString(m_rows[i]->inputs().message, "id") == m_highlightedId)
            return int(i);
    }
    return -1;
}

void ChatSearchBubbleColumn::relayout(int width) const
{
    if (width == m_laidOutWidth)
        return;
    m_laidOutWidth = width;
    m_tops.assign(m_rows.size(), 0);
    int y = 0;
    const qreal inner = std::max(1, width - 2 * kSearchSidePadding);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (i > 0)
            y += kSearchRowGap;
        m_tops[i] = y;
        y += int(std::ceil(m_rows[i]->heightForWidth(inner)));
    }
    m_height = y;
}

int ChatSearchBubbleColumn::heightForWidth(int width) const
{
    relayout(width);
    return m_height;
}

QSize ChatSearchBubbleColumn::sizeHint() const
{
    const int width = m_laidOutWidth > 0 ? m_laidOutWidth : 400;
    return {width, heightForWidth(width)};
}

QRect ChatSearchBubbleColumn::rowRect(int row) const
{
    relayout(width());
    if (row < 0 || size_t(row) >= m_rows.size())
        return {};
    const int bottom =
        size_t(row) + 1 < m_rows.size() ? m_tops[size_t(row) + 1] - kSearchRowGap : m_height;
    return QRect(0, m_tops[size_t(row)], width(), bottom - m_tops[size_t(row)]);
}

void ChatSearchBubbleColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int before = m_height;
    relayout(width());
    if (m_height != before)
        updateGeometry();
}

void ChatSearchBubbleColumn::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        const MarkdownTheme theme = MarkdownTheme::current(this);
        for (auto &row : m_rows)
            row->setTheme(theme);
        m_laidOutWidth = -1;
        updateGeometry();
    }
}

void ChatSearchBubbleColumn::paintEvent(QPaintEvent *event)
{
    relayout(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect clip = event->rect();
    // The first row that reaches into the clip, by binary search over the row tops.
    const auto first = std::upper_bound(m_tops.begin(), m_tops.end(), clip.top());
    size_t i = first == m_tops.begin() ? 0 : size_t(first - m_tops.begin() - 1);
    const int highlighted = highlightedRow();
    for (; i < m_rows.size() && m_tops[i] <= clip.bottom(); ++i) {
        const QRect row = rowRect(int(i));
        if (int(i) == highlighted)
            painter.fillRect(row, QColor(0, 0, 0, 26));
        m_rows[i]->paint(painter, QPointF(kSearchSidePadding, row.top()),
                         QRectF(clip).translated(-kSearchSidePadding, -row.top()));
    }
}

} // namespace vanti::ui
