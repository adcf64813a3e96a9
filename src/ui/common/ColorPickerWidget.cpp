/*
 * Paints a saturation/value area, a hue bar and an alpha bar from four stored numbers, and turns
 * mouse and key input back into those numbers. The three rect methods define the geometry that
 * painting, hit testing and dragging share, so a layout change belongs there. A press picks the
 * part to drag, dragTo() converts positions for that part until the release, and user edits end in
 * changed(), which repaints and emits. setColor() repaints without emitting, so an owner can push
 * a colour in without a feedback loop.
 */
#include "ui/common/ColorPickerWidget.h"

#include "core/platform/Bilingual.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace vanti::ui {

namespace {
constexpr int kWidth = 300;
constexpr int kInset = 8; // room for the thumbs at the edges
constexpr int kAreaWidth = kWidth - 2 * kInset;
// Multiplying before the integer division matters: 284 * 4 / 5 gives 227, while 4 / 5 on its own
// would be 0.
constexpr int kAreaHeight = kAreaWidth * 4 / 5; // 0.8 of the width
constexpr int kSliderBarHeight = 16;
constexpr int kGap = 10;

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Cells are counted from the rect's own corner, and an odd sum of column and row gives a grey one.
// Cells at the right and bottom may overrun the rect, which the clip cuts off.
void drawCheckerboard(QPainter &painter, const QRect &rect)
{
    painter.save();
    painter.setClipRect(rect);
    const int cell = 6;
    for (int y = rect.top(); y <= rect.bottom(); y += cell)
        for (int x = rect.left(); x <= rect.right(); x += cell)
            painter.fillRect(QRect(x, y, cell, cell),
                             ((x - rect.left()) / cell + (y - rect.top()) / cell) % 2
                                 ? QColor(204, 204, 204)
                                 : Qt::white);
    painter.restore();
}

// A white ring inside a translucent dark one keeps the thumb visible on both light and dark
// colours.
void drawThumb(QPainter &painter, const QPointF &centre, const QColor &fill)
{
    painter.setBrush(fill);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(centre, 7, 7);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 120), 1));
    painter.drawEllipse(centre, 8.5, 8.5);
}
} // namespace

ColorPickerWidget::ColorPickerWidget(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::CrossCursor);
    setToolTip(T::pick("拖动以选择颜色。方向键：饱和度与亮度；Shift+方向键：色相；Ctrl+方向键：透明度",
                       "Drag to choose. Arrow keys: saturation and brightness; Shift+arrows: "
                       "hue; Ctrl+arrows: opacity"));
}

QSize ColorPickerWidget::sizeHint() const
{
    // The height is the area, two bars each with a gap above, and both insets: 227 + 2 * 26 + 16 =
    // 295.
    return {kWidth, kAreaHeight + 2 * (kGap + kSliderBarHeight) + 2 * kInset};
}

QRect ColorPickerWidget::areaRect() const
{
    return {kInset, kInset, kAreaWidth, kAreaHeight};
}

QRect ColorPickerWidget::hueRect() const
{
    return {kInset, kInset + kAreaHeight + kGap, kAreaWidth, kSliderBarHeight};
}

QRect ColorPickerWidget::alphaRect() const
{
    return {kInset, kInset + kAreaHeight + 2 * kGap + kSliderBarHeight, kAreaWidth, kSliderBarHeight};
}

QColor ColorPickerWidget::color() const
{
    return QColor::fromHsvF(float(m_hue), float(m_saturation), float(m_value), float(m_alpha));
}

void ColorPickerWidget::setColor(const QColor &color)
{
    const QColor hsv = color.toHsv();
    // Grey has no hue of its own: keep the one the user chose.
    if (hsv.hsvHueF() >= 0)
        m_hue = hsv.hsvHueF();
    m_saturation = hsv.hsvSaturationF();
    m_value = hsv.valueF();
    m_alpha = hsv.alphaF();
    update();
}

void ColorPickerWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRect area = areaRect();
    // Three layers make the area: the pure hue, white fading out to the right for saturation, and
    // black growing towards the bottom for value. The top right corner is therefore the pure hue
    // and the whole bottom edge is black.
    painter.fillRect(area, QColor::fromHsvF(float(m_hue), 1.0f, 1.0f));
    QLinearGradient white(area.topLeft(), area.topRight());
    white.setColorAt(0, Qt::white);
    white.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(area, white);
    QLinearGradient black(area.topLeft(), area.bottomLeft());
    black.setColorAt(0, QColor(0, 0, 0, 0));
    black.setColorAt(1, Qt::black);
    painter.fillRect(area, black);

    const QRect hue = hueRect();
    QLinearGradient hues(hue.topLeft(), hue.topRight());
    // Seven stops 60 degrees apart; i % 6 brings the last one back to red, so both ends of the bar
    // match.
    for (int i = 0; i <= 6; ++i)
        hues.setColorAt(i / 6.0, QColor::fromHsvF(float(i % 6) / 6.0f, 1.0f, 1.0f));
    painter.fillRect(hue, hues);

    const QRect alpha = alphaRect();
    drawCheckerboard(painter, alpha);
    QColor opaque = color();
    opaque.setAlphaF(1.0f);
    QColor clear = opaque;
    clear.setAlphaF(0.0f);
    QLinearGradient alphas(alpha.topLeft(), alpha.topRight());
    alphas.setColorAt(0, clear);
    alphas.setColorAt(1, opaque);
    painter.fillRect(alpha, alphas);

    // The thumbs use width - 1 and height - 1 as full scale, the inverse of dragTo(), so a thumb
    // lands where the pointer was. Value is flipped because y grows downwards.
    drawThumb(painter,
              QPointF(area.left() + m_saturation * (area.width() - 1),
                      area.top() + (1.0 - m_value) * (area.height() - 1)),
              opaque);
    drawThumb(painter, QPointF(hue.left() + m_hue * (hue.width() - 1), hue.center().y() + 0.5),
              QColor::fromHsvF(float(m_hue), 1.0f, 1.0f));
    drawThumb(painter, QPointF(alpha.left() + m_alpha * (alpha.width() - 1), alpha.center().y() + 0.5),
              color());

    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight(), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
}

void ColorPickerWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPoint pos = event->position().toPoint();
    // Presses in the margin around a part still grab it, so its edges are easy to reach.
    const auto near = [&pos](const QRect &rect, int dy) {
        return pos.x() >= rect.left() - kInset && pos.x() <= rect.right() + kInset &&
               pos.y() >= rect.top() - dy && pos.y() <= rect.bottom() + dy;
    };
    // The order decides overlaps: the area's margin reaches down to y 242 and the hue bar's begins
    // at 241, so the area wins those two rows.
    if (near(areaRect(), kInset))
        m_dragging = Part::Area;
    else if (near(hueRect(), 4))
        m_dragging = Part::Hue;
    else if (near(alphaRect(), 4))
        m_dragging = Part::Alpha;
    else
        m_dragging = Part::None;
    // A plain click already moves the thumb. A press outside the three parts leaves Part::None,
    // for which dragTo() returns without emitting.
    dragTo(pos);
}

void ColorPickerWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging != Part::None)
        dragTo(event->position().toPoint());
}

void ColorPickerWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragging != Part::None)
        dragTo(event->position().toPoint());
    m_dragging = Part::None;
}

// The part chosen at the press stays in force however far the pointer strays, and clamping pins
// the value to the nearest end. In the area, x 8 gives saturation 0 and x 291 gives 283 / 283 = 1.
void ColorPickerWidget::dragTo(const QPoint &pos)
{
    switch (m_dragging) {
    case Part::None:
        return;
    case Part::Area: {
        const QRect area = areaRect();
        m_saturation = clamp01(double(pos.x() - area.left()) / (area.width() - 1));
        m_value = 1.0 - clamp01(double(pos.y() - area.top()) / (area.height() - 1));
        break;
    }
    case Part::Hue:
        m_hue = clamp01(double(pos.x() - hueRect().left()) / (hueRect().width() - 1));
        break;
    case Part::Alpha:
        m_alpha = clamp01(double(pos.x() - alphaRect().left()) / (alphaRect().width() - 1));
        break;
    }
    changed();
}

void ColorPickerWidget::keyPressEvent(QKeyEvent *event)
{
    double dx = 0;
    double dy = 0;
    switch (event->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = 1; break;
    case Qt::Key_Down: dy = -1; break;
    default: return QWidget::keyPressEvent(event);
    }
    // One key press moves a hundredth of the range. On the one-dimensional hue and alpha, dx + dy
    // makes Right and Up both raise the value; Shift is tested first, so it wins over Ctrl. Hue
    // stops at its ends instead of wrapping round.
    const double step = 1.0 / 100.0;
    if (event->modifiers() & Qt::ShiftModifier)
        m_hue = clamp01(m_hue + (dx + dy) * step);
    else if (event->modifiers() & Qt::ControlModifier)
        m_alpha = clamp01(m_alpha + (dx + dy) * step);
    else {
        m_saturation = clamp01(m_saturation + dx * step);
        m_value = clamp01(m_value + dy * step);
    }
    changed();
}

void ColorPickerWidget::changed()
{
    update();
    Q_EMIT colorChanged(color());
}

} // namespace vanti::ui
