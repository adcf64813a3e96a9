/*
 * Draws one frame of a turning linear gradient. The animation value becomes two angles half a turn
 * apart, alignment() turns their cosine and sine into points of the area, and paint() fills the
 * area along the line between them.
 */
#include "ui/common/GradientPainter.h"

#include <QPainter>
#include <cmath>

namespace vanti::ui {

namespace {
// The turning constant: deliberately 3.14, not π.
constexpr double kTurn = 2 * 3.14;

// Maps −1..1 to 0..length on each axis: in a width of 200, x = 0 gives 100 and x = 1 gives 200.
QPointF alignment(double x, double y, const QSizeF &size)
{
    return {(x + 1.0) / 2.0 * size.width(), (y + 1.0) / 2.0 * size.height()};
}
} // namespace

GradientPainter::GradientPainter(QList<QColor> colours, double animationValue)
    : m_colours(std::move(colours)), m_value(animationValue)
{
}

QPointF GradientPainter::startPoint(const QSizeF &size) const
{
    const double angle = m_value * kTurn;
    return alignment(std::cos(angle), std::sin(angle), size);
}

QPointF GradientPainter::endPoint(const QSizeF &size) const
{
    const double angle = (m_value + 0.5) * kTurn;
    return alignment(std::cos(angle), std::sin(angle), size);
}

QLinearGradient GradientPainter::gradient(const QSizeF &size) const
{
    QLinearGradient g(startPoint(size), endPoint(size));
    const qsizetype n = m_colours.size();
    // Three colours land at 0, 0.5 and 1; a single one is put at 0, which avoids dividing by n - 1
    // = 0.
    for (qsizetype i = 0; i < n; ++i)
        g.setColorAt(n == 1 ? 0.0 : double(i) / double(n - 1), m_colours[i]);
    return g;
}

void GradientPainter::paint(QPainter &painter, const QSizeF &size) const
{
    painter.fillRect(QRectF(QPointF(), size), gradient(size));
}

bool GradientPainter::shouldRepaint(const GradientPainter &old) const
{
    return old.m_value != m_value;
}

} // namespace vanti::ui
