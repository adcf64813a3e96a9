/*
 * Paints a checkbox as a pill with a knob at one end, leaving state and keyboard handling to
 * QCheckBox. A repaint draws the text, if any, then hands the checked, enabled and focus states to
 * a static track painter. That painter needs no widget, so rows painted by a view can show the
 * same switch.
 */
#include "ui/common/ToggleSwitch.h"

#include "ui/common/ShellTheme.h"

#include <QPainter>
#include <algorithm>

namespace vanti::ui {

namespace {
constexpr int kTrackWidth = 40;
constexpr int kTrackHeight = 22;
constexpr int kKnobMargin = 3;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent) : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize ToggleSwitch::sizeHint() const
{
    // The 12 is the gap paintEvent keeps before the track. A text 60 wide gives 40 + 72 + 4 = 116;
    // the track then starts at 74 and the text gets 62.
    const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 12;
    return {kTrackWidth + textWidth + 4, std::max(kTrackHeight + 4, fontMetrics().height() + 4)};
}

bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    // Text, gap and track all toggle, wherever the style would place its own indicator.
    return rect().contains(pos);
}

QSize ToggleSwitch::trackSize()
{
    return {kTrackWidth, kTrackHeight};
}

void ToggleSwitch::paintTrack(QPainter &p, const QRectF &track, bool on, bool enabled,
                              bool focused)
{
    const auto &scheme = ShellTheme::scheme();
    // The painter is the caller's: its pen, brush and hints must come back unchanged.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor trackColor = on ? scheme.primary : scheme.surfaceContainer;
    QColor knobColor = on ? scheme.onPrimary : scheme.outline;
    if (!enabled) {
        trackColor.setAlphaF(0.4);
        knobColor.setAlphaF(0.4);
    }
    const qreal radius = track.height() / 2.0;
    p.setPen(on ? Qt::NoPen : QPen(scheme.outline, 1.5));
    p.setBrush(trackColor);
    p.drawRoundedRect(track, radius, radius);
    // In the 40 by 22 track the knob is 16 wide and starts at left + 3 when off, left + 21 when
    // on.
    const qreal knob = track.height() - 2 * kKnobMargin;
    const qreal x = on ? track.right() - kKnobMargin - knob : track.left() + kKnobMargin;
    p.setPen(Qt::NoPen);
    p.setBrush(knobColor);
    p.drawEllipse(QRectF(x, track.top() + kKnobMargin, knob, knob));
    if (focused) {
        p.setPen(QPen(scheme.primary, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }
    p.restore();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const auto &scheme = ShellTheme::scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    // The track sits at the end edge; a text, when there is one, fills the space before it.
    const QRectF track(width() - kTrackWidth - 2, (height() - kTrackHeight) / 2.0, kTrackWidth,
                       kTrackHeight);
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? scheme.onSurface : scheme.outline);
        p.drawText(QRectF(0, 0, track.left() - 12, height()),
                   Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text());
    }
    paintTrack(p, track, on, isEnabled(), hasFocus());
}

} // namespace vanti::ui
