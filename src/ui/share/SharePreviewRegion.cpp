#include "ui/share/SharePreviewRegion.h"

#include "ui/bubbles/MarkdownImages.h"
#include "ui/share/SharePreviewCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <cmath>

namespace vanti::ui {

SharePreviewRegion::SharePreviewRegion(SharePreviewCanvas &canvas, QWidget *parent)
    : QWidget(parent), m_canvas(canvas)
{
    setObjectName(QStringLiteral("sharePreviewRegion"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    connect(&MarkdownImages::instance(), &MarkdownImages::updated, this,
            [this](const QString &address) {
                if (m_canvas.imageUpdated(address))
                    relayout();
            });
}

void SharePreviewRegion::setBottomSpace(int space)
{
    m_bottomSpace = space;
    relayout();
}

qreal SharePreviewRegion::layoutWidth() const
{
    // A capture paints the picture as it was laid out when it began: a window resized during
    // it must not change the layout under the strips still to come.
    return m_canvas.captureMode() && m_canvas.width() > 0 ? m_canvas.width() : qreal(width());
}

void SharePreviewRegion::relayout()
{
    const qreal height = m_canvas.layout(layoutWidth());
    const int wanted = int(std::ceil(height)) + (m_canvas.captureMode() ? 0 : m_bottomSpace);
    if (minimumHeight() != wanted)
        setMinimumHeight(wanted);
    update();
}

void SharePreviewRegion::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void SharePreviewRegion::paintEvent(QPaintEvent *event)
{
    m_canvas.layout(layoutWidth());
    QPainter painter(this);
    m_canvas.paint(painter, QRectF(event->rect()));
}

void SharePreviewRegion::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressedTick = m_canvas.tickAt(event->position());
}

void SharePreviewRegion::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressedTick;
    m_pressedTick = -2;
    if (event->button() != Qt::LeftButton || pressed == -2 || !rect().contains(event->pos()))
        return;
    if (pressed >= 0) {
        if (m_canvas.tickAt(event->position()) == pressed)
            Q_EMIT tickClicked(pressed);
        return;
    }
    Q_EMIT backgroundClicked();
}

void SharePreviewRegion::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(m_canvas.tickAt(event->position()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

} // namespace vanti::ui
