#include "ui/chatsettings/TopicMessageView.h"

#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/common/ShellTheme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>

namespace vanti::ui {

namespace {
constexpr int kPadding = 12;   // inside a bubble
constexpr int kSpacing = 8;    // between bubbles
constexpr int kMargin = 12;    // around the list
constexpr qreal kRadius = 8;
} // namespace

struct TopicMessageView::Row
{
    QString role;
    QString content;
    MarkdownBubbleText text;
    QRect bubble; // in content coordinates
};

TopicMessageView::TopicMessageView(QList<Record> messages, QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("topicMessageView"));
    setFrameShape(QFrame::NoFrame);
    // The page's background (a picture, when the topic has one) shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea, QAbstractScrollArea > QWidget { background: transparent; }"));
    verticalScrollBar()->setSingleStep(24);
    const ColorScheme &scheme = ShellTheme::scheme();
    const MarkdownTheme theme = MarkdownTheme::current(this);
    m_rows.reserve(size_t(messages.size()));
    for (const Record &m : messages) {
        auto row = std::make_unique<Row>();
        row->role = json::getString(m, "role");
        row->content = json::getString(m, "content");
        MarkdownBubbleText::Inputs inputs;
        inputs.content = row->content;
        inputs.selectable = false;
        inputs.style.textColor = row->role == QLatin1String("user") ? QColor(Qt::white)
            : row->role == QLatin1String("system")                   ? scheme.surface
                                                                     : scheme.onPrimaryContainer;
        row->text.setTheme(theme);
        row->text.setInputs(std::move(inputs));
        m_rows.push_back(std::move(row));
    }
}

TopicMessageView::~TopicMessageView() = default;

int TopicMessageView::alignmentOf(int row) const
{
    const QString &role = m_rows[size_t(row)]->role;
    if (role == QLatin1String("system"))
        return 0;
    return role == QLatin1String("user") ? 1 : -1;
}

QString TopicMessageView::contentOf(int row) const
{
    return m_rows[size_t(row)]->content;
}

QRect TopicMessageView::bubbleRect(int row) const
{
    const_cast<TopicMessageView *>(this)->relayout();
    return m_rows[size_t(row)]->bubble.translated(0, -verticalScrollBar()->value());
}

void TopicMessageView::relayout()
{
    const int width = viewport()->width();
    if (width == m_laidOutWidth)
        return;
    m_laidOutWidth = width;
    const int maxBubble = std::max(80, int(width * 0.85) - 2 * kMargin);
    int top = kMargin;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row &row = *m_rows[i];
        const QSizeF size = row.text.layout(maxBubble - 2 * kPadding);
        const int w = int(std::ceil(size.width())) + 2 * kPadding;
        const int h = int(std::ceil(size.height())) + 2 * kPadding;
        const int align = alignmentOf(int(i));
        const int x = align == 0 ? (width - w) / 2 : align > 0 ? width - kMargin - w : kMargin;
        row.bubble = QRect(x, top, w, h);
        top += h + kSpacing;
    }
    m_contentHeight = top - kSpacing + kMargin;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

void TopicMessageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

void TopicMessageView::paintEvent(QPaintEvent *)
{
    relayout();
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
    const int offset = verticalScrollBar()->value();
    const int bottom = offset + viewport()->height();
    // The first row that reaches into the view.
    auto first = std::lower_bound(m_rows.begin(), m_rows.end(), offset,
                                  [](const std::unique_ptr<Row> &row, int y) {
                                      return row->bubble.bottom() < y;
                                  });
    for (auto it = first; it != m_rows.end() && (*it)->bubble.top() <= bottom; ++it) {
        const Row &row = **it;
        const QRect bubble = row.bubble.translated(0, -offset);
        const int align = alignmentOf(int(it - m_rows.begin()));
        QPainterPath path;
        path.addRoundedRect(QRectF(bubble), kRadius, kRadius);
        painter.fillPath(path, align == 0 ? system : align > 0 ? user : other);
        const QPointF origin(bubble.left() + kPadding, bubble.top() + kPadding);
        const QRectF clip = QRectF(viewport()->rect()).translated(-origin);
        row.text.paint(painter, origin, clip);
    }
}

int TopicMessageView::rowAt(const QPoint &viewportPos) const
{
    const QPoint pos = viewportPos + QPoint(0, verticalScrollBar()->value());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->bubble.contains(pos))
            return int(i);
    }
    return -1;
}

void TopicMessageView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    QAbstractScrollArea::mousePressEvent(event);
}

void TopicMessageView::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && row >= 0 && row == m_pressed)
        Q_EMIT copyRequested(m_rows[size_t(row)]->content);
    m_pressed = -1;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

} // namespace vanti::ui
