#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

namespace vanti::ui {

// The crop area of the crop dialog: the picture (zoomable, movable) under a frame of a fixed
// aspect ratio that the user moves and resizes, with an optional circular guide (which cuts
// nothing off: the crop is always the frame's rectangle).
//   mouse: drag inside the frame to move it, drag a corner to resize it, drag outside to move
//          the picture when zoomed in, wheel to zoom around the pointer;
//   keys:  arrows move the frame (Shift: further), + and - resize it, 0 shows the whole picture.
// All rectangles are in the picture's own (upright, full-size) pixels; what is drawn is a
// smaller preview of it.
class CropView : public QWidget
{
    Q_OBJECT
public:
    CropView(const QImage &preview, const QSize &fullSize, double aspectRatio, bool circular,
             QWidget *parent = nullptr);

    QRectF cropRect() const { return m_crop; }
    // The frame moved onto `rect` as far as the aspect ratio and the picture allow (same
    // centre and width; height from the aspect ratio).
    void setCropRect(const QRectF &rect);
    // The frame in whole pixels, inside the picture.
    QRect cropPixels() const;

    double zoom() const { return m_zoom; }
    void setZoom(double zoom, const QPointF &anchor);
    QPointF toView(const QPointF &imagePoint) const;
    QPointF toImage(const QPointF &viewPoint) const;
    QRectF toView(const QRectF &imageRect) const;

    QSize sizeHint() const override { return {720, 520}; }

Q_SIGNALS:
    void cropChanged(const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Drag
    {
        None,
        Move,
        Resize,
        Pan
    };
    double scale() const;
    double minWidth() const;
    QRectF constrained(QRectF rect) const;
    void setCrop(const QRectF &rect);
    int cornerAt(const QPointF &viewPoint) const;
    void resizeFromCorner(const QPointF &imagePoint);
    void clampCentre();
    void updateCursor(const QPointF &viewPoint);

    QImage m_preview;
    QSizeF m_full;
    double m_aspect;
    bool m_circular;
    QRectF m_crop;
    double m_zoom = 1.0;
    QPointF m_centre; // the picture point at the middle of the view

    Drag m_drag = Drag::None;
    int m_corner = -1; // 0 top left, 1 top right, 2 bottom right, 3 bottom left
    QPointF m_pressImage;
    QPointF m_pressView;
    QRectF m_pressCrop;
    QPointF m_pressCentre;
};

} // namespace vanti::ui
