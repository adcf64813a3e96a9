#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QPointF>
#include <QSizeF>

class QPainter;

namespace vanti::ui {

// One frame of the slowly turning background gradient: for animation value t the gradient
// runs from the alignment point (cos a, sin a) to (cos b, sin b), a = t·2·3.14 and
// b = (t + 0.5)·2·3.14, where −1..1 spans the area on each axis. The constant is 3.14, not π,
// so one cycle turns slightly less than a full circle.
class GradientPainter
{
public:
    GradientPainter(QList<QColor> colours, double animationValue);

    void paint(QPainter &painter, const QSizeF &size) const;
    // True exactly when the animation value differs from the old painter's.
    bool shouldRepaint(const GradientPainter &old) const;

    QPointF startPoint(const QSizeF &size) const;
    QPointF endPoint(const QSizeF &size) const;
    // The colours spread evenly from the start point to the end point.
    QLinearGradient gradient(const QSizeF &size) const;

    double animationValue() const { return m_value; }
    const QList<QColor> &colours() const { return m_colours; }

private:
    QList<QColor> m_colours;
    double m_value = 0.0;
};

} // namespace vanti::ui
