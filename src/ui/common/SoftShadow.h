#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

class QImage;
class QPainter;

namespace vanti::ui {

// Soft drop shadows drawn without a graphics effect, so that painted lists and offscreen
// captures can have them: the shape is blurred once per size and pixel ratio and cached.
namespace SoftShadow {

// The standard deviation of a blur radius (the usual convention for box shadows).
double sigmaFor(double blur);
// Three box blurs of an alpha image (Format_Alpha8) in place, close to a Gaussian whose
// standard deviation is `sigma` pixels of the image.
void blurAlpha(QImage &alpha, double sigma);
// The shadow of a rounded rectangle: its shape blurred by `blur`, in `color`, moved by
// `offset`. It reaches about 3 standard deviations around the moved rectangle.
void paintRoundedRect(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color,
                      const QPointF &offset, qreal blur);

} // namespace SoftShadow

} // namespace vanti::ui
