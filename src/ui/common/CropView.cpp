/*
 * Shows a picture with a fixed-ratio crop frame over it, and lets the mouse, wheel and keys move
 * or resize the frame and zoom or pan the picture. Frame and view centre are kept in full-picture
 * pixels; scale(), toView() and toImage() convert to and from widget pixels, so zooming or
 * resizing the widget leaves the crop untouched. Input handlers work out a new frame, fit it to
 * the picture and pass it to setCrop(), which repaints and emits cropChanged. Whatever alters
 * zoom, centre or widget size must run clampCentre() afterwards.
 */
#include "ui/common/CropView.h"

#include "ui/common/ShellTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace vanti::ui {

namespace {
// Relative to the fitted size, not to picture pixels: with a fit of 0.2, full zoom shows 1.6 view
// pixels per picture pixel.
constexpr double kMaxZoom = 8.0;
constexpr double kMargin = 24.0;     // view pixels around the whole picture at zoom 1
constexpr double kHandleReach = 14.0; // view pixels around a corner that grab it
constexpr double kMinFrame = 24.0;    // view pixels: the smallest frame at zoom 1
} // namespace

// An aspect ratio that is zero, negative or not finite becomes 1, since frame heights are found by
// dividing by it. The preview is only painted; all geometry uses fullSize.
CropView::CropView(const QImage &preview, const QSize &fullSize, double aspectRatio,
                   bool circular, QWidget *parent)
    : QWidget(parent), m_preview(preview), m_full(fullSize),
      m_aspect(aspectRatio > 0 && std::isfinite(aspectRatio) ? aspectRatio : 1.0),
      m_circular(circular), m_centre(m_full.width() / 2, m_full.height() / 2)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // on hover.
    setMouseTracking(true);
    setMinimumSize(240, 180);
    // The largest frame of the aspect ratio, centred.
    setCropRect(QRectF(QPointF(0, 0), m_full));
}

// View pixels per picture pixel. A 1048 × 648 widget and a 4000 × 3000 picture give min(0.25, 0.2)
// = 0.2 at zoom 1. The floor of 1e-6 keeps the result positive when the widget is smaller than its
// margins, because callers divide by it.
double CropView::scale() const
{
    if (m_full.isEmpty())
        return 1.0;
    const double fit = std::min((width() - 2 * kMargin) / m_full.width(),
                                (height() - 2 * kMargin) / m_full.height());
    return std::max(fit, 1e-6) * m_zoom;
}

QPointF CropView::toView(const QPointF &p) const
{
    return (p - m_centre) * scale() + QPointF(width() / 2.0, height() / 2.0);
}

QPointF CropView::toImage(const QPointF &p) const
{
    return (p - QPointF(width() / 2.0, height() / 2.0)) / scale() + m_centre;
}

QRectF CropView::toView(const QRectF &r) const
{
    return {toView(r.topLeft()), toView(r.bottomRight())};
}

// In picture pixels: with a fit of 0.2 the frame is at least 24 / 0.2 = 120 wide. A width of
// m_aspect means a height of 1. The outer minimum caps this at the largest frame that fits, so
// small pictures still give constrained() a valid range.
double CropView::minWidth() const
{
    // At least a few screen pixels at zoom 1, and at least one picture pixel each way.
    const double fit = scale() / m_zoom;
    return std::min(std::max({kMinFrame / fit, 1.0, m_aspect}),
                    std::min(m_full.width(), m_full.height() * m_aspect));
}

// Only the width and centre of the input count; the height follows from the ratio. The frame is
// sized first, then pushed inside the picture: a full 4000 × 3000 rectangle at ratio 1 becomes
// 3000 × 3000 with its left edge at 500.
QRectF CropView::constrained(QRectF r) const
{
    const double maxW = std::min(m_full.width(), m_full.height() * m_aspect);
    const double w = std::clamp(r.width(), minWidth(), maxW);
    const QPointF centre = r.center();
    r.setSize(QSizeF(w, w / m_aspect));
    r.moveCenter(centre);
    r.moveLeft(std::clamp(r.left(), 0.0, m_full.width() - r.width()));
    r.moveTop(std::clamp(r.top(), 0.0, m_full.height() - r.height()));
    return r;
}

void CropView::setCrop(const QRectF &rect)
{
    if (rect == m_crop)
        return;
    m_crop = rect;
    update();
    Q_EMIT cropChanged(m_crop);
}

void CropView::setCropRect(const QRectF &rect)
{
    setCrop(constrained(rect));
}

QRect CropView::cropPixels() const
{
    QRect r(int(std::lround(m_crop.left())), int(std::lround(m_crop.top())),
            int(std::lround(m_crop.width())), int(std::lround(m_crop.height())));
    // Position and size are rounded separately, so the result can overshoot by a pixel: left 0.5
    // and width 99.5 in a picture 100 wide round to 1 and 100, and are cut to 99.
    return r.intersected(QRect(QPoint(0, 0), m_full.toSize()));
}

void CropView::clampCentre()
{
    // Zoomed out, the picture stays centred; zoomed in, the view stays on the picture.
    const double s = scale();
    const double halfW = width() / 2.0 / s;
    const double halfH = height() / 2.0 / s;
    // For an extent of 4000, a half view of 2500 gives the middle, 2000; a half view of 500 lets
    // the centre range from 500 to 3500.
    auto clampAxis = [](double c, double half, double extent) {
        return half * 2 >= extent ? extent / 2 : std::clamp(c, half, extent - half);
    };
    m_centre.setX(clampAxis(m_centre.x(), halfW, m_full.width()));
    m_centre.setY(clampAxis(m_centre.y(), halfH, m_full.height()));
}

void CropView::setZoom(double zoom, const QPointF &anchor)
{
    // Must be taken before m_zoom changes, as toImage() depends on it. Near the picture's edge
    // clampCentre() may still shift the anchored point.
    const QPointF before = toImage(anchor);
    m_zoom = std::clamp(zoom, 1.0, kMaxZoom);
    // Keep the picture point under the anchor where it is.
    m_centre += before - toImage(anchor);
    clampCentre();
    update();
}

// Corners count clockwise from the top left, 0 to 3; resizeFromCorner() and updateCursor() rely on
// this order. Distances are in view pixels, so the grab area stays the same at any zoom.
int CropView::cornerAt(const QPointF &p) const
{
    const QRectF r = toView(m_crop);
    const QPointF corners[] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    for (int i = 0; i < 4; ++i) {
        const QPointF d = p - corners[i];
        if (std::abs(d.x()) <= kHandleReach && std::abs(d.y()) <= kHandleReach)
            return i;
    }
    return -1;
}

void CropView::resizeFromCorner(const QPointF &p)
{
    // Works from the frame as it was at the press, so rounding does not build up over a drag.
    // m_corner must be 0 to 3 here.
    const QRectF &r = m_pressCrop;
    // The opposite corner stays.
    const QPointF anchors[] = {r.bottomRight(), r.bottomLeft(), r.topLeft(), r.topRight()};
    const QPointF anchor = anchors[m_corner];
    const bool right = m_corner == 1 || m_corner == 2;
    const bool down = m_corner == 2 || m_corner == 3;
    const double roomW = right ? m_full.width() - anchor.x() : anchor.x();
    const double roomH = down ? m_full.height() - anchor.y() : anchor.y();
    // The pointer projected onto the frame's diagonal: moving along either axis resizes.
    const double dx = right ? p.x() - anchor.x() : anchor.x() - p.x();
    const double dy = down ? p.y() - anchor.y() : anchor.y() - p.y();
    // At ratio 2, an offset of (200, 100) gives (400 + 100) / 5 * 2 = 200; at ratio 1, (100, 0)
    // gives 50.
    double w = (dx * m_aspect + dy) / (m_aspect * m_aspect + 1.0) * m_aspect;
    // The lower bound gives way to the room left beside the anchor, or the clamp's limits could
    // cross.
    w = std::clamp(w, std::min(minWidth(), std::min(roomW, roomH * m_aspect)),
                   std::min(roomW, roomH * m_aspect));
    const double h = w / m_aspect;
    // Bypasses constrained(), which resizes about the centre and could move the anchored corner.
    setCrop(QRectF(right ? anchor.x() : anchor.x() - w, down ? anchor.y() : anchor.y() - h, w, h));
}

void CropView::updateCursor(const QPointF &p)
{
    const int corner = cornerAt(p);
    if (corner == 0 || corner == 2)
        setCursor(Qt::SizeFDiagCursor);
    else if (corner == 1 || corner == 3)
        setCursor(Qt::SizeBDiagCursor);
    else if (toView(m_crop).contains(p))
        setCursor(Qt::SizeAllCursor);
    else
        setCursor(m_zoom > 1.0 ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void CropView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->position();
    m_pressView = p;
    m_pressImage = toImage(p);
    m_pressCrop = m_crop;
    m_pressCentre = m_centre;
    // Corners are tested before the inside, because their grab areas reach into the frame.
    m_corner = cornerAt(p);
    if (m_corner >= 0)
        m_drag = Drag::Resize;
    else if (toView(m_crop).contains(p))
        m_drag = Drag::Move;
    else
        m_drag = Drag::Pan;
}

void CropView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF p = event->position();
    switch (m_drag) {
    case Drag::None:
        updateCursor(p);
        break;
    case Drag::Move:
        // Uses the whole distance since the press, so a frame stopped at an edge meets the pointer
        // again on the way back.
        setCropRect(m_pressCrop.translated((p - m_pressView) / scale()));
        break;
    case Drag::Resize:
        resizeFromCorner(toImage(p));
        break;
    case Drag::Pan:
        // Subtracted, as the centre moves against the drag for the picture to follow the pointer.
        m_centre = m_pressCentre - (p - m_pressView) / scale();
        clampCentre();
        update();
        break;
    }
}

void CropView::mouseReleaseEvent(QMouseEvent *event)
{
    m_drag = Drag::None;
    updateCursor(event->position());
}

void CropView::wheelEvent(QWheelEvent *event)
{
    // One wheel notch is 120 units; finer devices send fractions, and 60 zooms by the square root
    // of 1.15.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    setZoom(m_zoom * std::pow(1.15, notches), event->position());
}

void CropView::keyPressEvent(QKeyEvent *event)
{
    // The step is 4 or 20 view pixels: at scale 0.2 that is 20 or 100 picture pixels.
    const double step = (event->modifiers() & Qt::ShiftModifier ? 20.0 : 4.0) / scale();
    QRectF r = m_crop;
    switch (event->key()) {
    case Qt::Key_Left:
        r.translate(-step, 0);
        break;
    case Qt::Key_Right:
        r.translate(step, 0);
        break;
    case Qt::Key_Up:
        r.translate(0, -step);
        break;
    case Qt::Key_Down:
        r.translate(0, step);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus: {
        const QPointF centre = r.center();
        // Changing the width is enough, since constrained() derives the height.
        r.setWidth(r.width() * (event->key() == Qt::Key_Minus ? 0.95 : 1.05));
        r.moveCenter(centre);
        break;
    }
    case Qt::Key_0:
        setZoom(1.0, rect().center());
        return;
    default:
        // Passes unhandled keys on, so that the dialog can react to Esc and Enter.
        QWidget::keyPressEvent(event);
        return;
    }
    setCropRect(r);
}

void CropView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The scale depends on the widget's size, so the allowed range of the centre has changed.
    clampCentre();
}

void CropView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const ColorScheme &scheme = ShellTheme::scheme();
    p.fillRect(rect(), scheme.surface.darker(160));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);

    // Only the visible part of the preview is scaled.
    const QRectF picture = toView(QRectF(QPointF(0, 0), m_full));
    const QRectF visible = picture.intersected(QRectF(rect()));
    if (!visible.isEmpty() && !m_preview.isNull()) {
        // The preview may be smaller than the picture: 2048 for 4000 pixels gives 0.512 preview
        // pixels per picture pixel.
        const double px = m_preview.width() / m_full.width();
        const QRectF source((toImage(visible.topLeft())) * px, (toImage(visible.bottomRight())) * px);
        p.drawImage(visible, m_preview, source);
    }

    const QRectF frame = toView(m_crop);
    QPainterPath veil;
    veil.addRect(QRectF(rect()));
    QPainterPath hole;
    hole.addRect(frame);
    p.fillPath(veil.subtracted(hole), QColor(0, 0, 0, 150));
    if (m_circular) {
        QPainterPath circle;
        circle.addEllipse(frame);
        // The circle is only a guide: the corners outside it are dimmed more lightly than the
        // surroundings and stay part of the crop.
        p.fillPath(hole.subtracted(circle), QColor(0, 0, 0, 80));
        p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(frame);
    }

    // Thirds, the frame and its corner handles.
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    for (int i = 1; i < 3; ++i) {
        const double x = frame.left() + frame.width() * i / 3;
        const double y = frame.top() + frame.height() * i / 3;
        p.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
        p.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
    }
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.5));
    p.drawRect(frame);
    p.setPen(QPen(scheme.primary, 4, Qt::SolidLine, Qt::SquareCap));
    // At most a third of the shorter side, so that the arms of neighbouring corners do not meet on
    // a small frame.
    const double arm = std::min(18.0, std::min(frame.width(), frame.height()) / 3);
    const QPointF corners[] = {frame.topLeft(), frame.topRight(), frame.bottomRight(),
                               frame.bottomLeft()};
    const QPointF dirs[] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int i = 0; i < 4; ++i) {
        p.drawLine(corners[i], corners[i] + QPointF(dirs[i].x() * arm, 0));
        p.drawLine(corners[i], corners[i] + QPointF(0, dirs[i].y() * arm));
    }
}

} // namespace vanti::ui
