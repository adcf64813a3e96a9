/*
 * Shows the canvas through a scrolling viewport. Painting shifts the canvas up by the scroll
 * position, and mouse points are shifted the other way before the canvas is asked for a tick box.
 * A press remembers what it hit, and the release decides which signal goes out, if either. The
 * canvas is held by reference and must outlive the region, whose destructor still writes to it.
 */
#include "ui/share/SharePreviewRegion.h"

#include "ui/bubbles/MarkdownImages.h"
#include "ui/share/SharePreviewCanvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace vanti::ui {

SharePreviewRegion::SharePreviewRegion(SharePreviewCanvas &canvas, QWidget *parent)
    : MessageColumnView(canvas.column(), parent), m_canvas(canvas)
{
    setObjectName(QStringLiteral("sharePreviewRegion"));
    setFrameShape(QFrame::NoFrame);
    // Qt does not clear the viewport before a paint, so paintEvent() has to cover the whole
    // exposed area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held and the cursor would not change
    // on hover.
    viewport()->setMouseTracking(true);
    connect(&MarkdownImages::instance(), &MarkdownImages::updated, this,
            [this](const QString &address) {
                if (m_canvas.imageUpdated(address))
                    relayout();
            });
    // A capture lays the whole canvas out band by band: the scroll bar follows the heights.
    m_canvas.onHeightsChanged = [this] {
        syncScrollBar();
        viewport()->update();
    };
}

SharePreviewRegion::~SharePreviewRegion()
{
    // The callback captures this region, so the canvas must not keep it any longer.
    m_canvas.onHeightsChanged = nullptr;
}

void SharePreviewRegion::setBottomSpace(int space)
{
    m_bottomSpace = space;
    relayout();
}

// The floor of 160 holds for both widths: a viewport 120 wide is laid out at 160. A canvas with no
// width yet takes the viewport's, even in capture mode.
qreal SharePreviewRegion::rowWidth() const
{
    // A capture paints the picture as it was laid out when it began: a window resized during
    // it must not change the layout under the strips still to come.
    return std::max<qreal>(160, m_canvas.captureMode() && m_canvas.width() > 0
                                    ? m_canvas.width()
                                    : qreal(viewport()->width()));
}

void SharePreviewRegion::relayout()
{
    setSpace(0, m_canvas.captureMode() ? 0 : m_bottomSpace);
    MessageColumnView::relayout();
}

// With the view scrolled to 500, a click at y 20 lies at 520 on the canvas.
QPointF SharePreviewRegion::onCanvas(const QPointF &pos) const
{
    return pos + QPointF(0, viewTop());
}

void SharePreviewRegion::paintEvent(QPaintEvent *event)
{
    prepareFrame();
    QPainter painter(viewport());
    const qreal top = viewTop();
    painter.translate(0, -top);
    m_canvas.paint(painter, QRectF(event->rect()).translated(0, top));
}

void SharePreviewRegion::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        MessageColumnView::mousePressEvent(event);
        return;
    }
    m_pressedTick = m_canvas.tickAt(onCanvas(event->position()));
}

void SharePreviewRegion::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressedTick;
    // Cleared before the checks, so that no early return leaves a press behind for the next
    // release.
    m_pressedTick = -2;
    if (event->button() != Qt::LeftButton || pressed == -2 ||
        !viewport()->rect().contains(event->pos()))
        return;
    if (pressed >= 0) {
        // A press on one box released on another, or off the boxes, does nothing.
        if (m_canvas.tickAt(onCanvas(event->position())) == pressed)
            Q_EMIT tickClicked(pressed);
        return;
    }
    Q_EMIT backgroundClicked();
}

void SharePreviewRegion::mouseMoveEvent(QMouseEvent *event)
{
    viewport()->setCursor(m_canvas.tickAt(onCanvas(event->position())) >= 0
                              ? Qt::PointingHandCursor
                              : Qt::ArrowCursor);
    MessageColumnView::mouseMoveEvent(event);
}

} // namespace vanti::ui
