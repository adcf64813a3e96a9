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
    const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 12;
    return {kTrackWidth + textWidth + 4, std::max(kTrackHeight + 4, fontMetrics().height() + 4)};
}

bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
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
    QColor trackColor = on ? scheme.primary : scheme.surfaceContainer;
    QColor knobColor = on ? scheme.onPrimary : scheme.outline;
    if (!isEnabled()) {
        trackColor.setAlphaF(0.4);
        knobColor.setAlphaF(0.4);
    }
    p.setPen(on ? Qt::NoPen : QPen(scheme.outline, 1.5));
    p.setBrush(trackColor);
    p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    const qreal knob = kTrackHeight - 2 * kKnobMargin;
    const qreal x = on ? track.right() - kKnobMargin - knob : track.left() + kKnobMargin;
    p.setPen(Qt::NoPen);
    p.setBrush(knobColor);
    p.drawEllipse(QRectF(x, track.top() + kKnobMargin, knob, knob));
    if (hasFocus()) {
        p.setPen(QPen(scheme.primary, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), kTrackHeight / 2.0 + 2, kTrackHeight / 2.0 + 2);
    }
}

} // namespace vanti::ui
