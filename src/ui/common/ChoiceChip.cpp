/*
 * Draws a checkable chip with a label, an optional avatar and a tick while it is checked.
 * sizeHint() and paintEvent() walk the same row from left to right (padding, tick, avatar, label,
 * padding), so a change of spacing in one has to be made in the other, or labels are elided or
 * leave a gap. Hovering and avatar updates only ask for a repaint.
 */
#include "ui/common/ChoiceChip.h"

#include "ui/common/AvatarImages.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/ShellTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vanti::ui {

namespace {
constexpr int kChipHeight = 38;
constexpr int kChipAvatar = 30;
constexpr int kChipPadding = 12;
constexpr int kChipCheck = 16;
} // namespace

ChoiceChip::ChoiceChip(const QString &label, const std::optional<QString> &avatar, QWidget *parent)
    : QAbstractButton(parent), m_avatar(avatar)
{
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Connected only when there is an avatar, as the lambda dereferences m_avatar. The signal says
    // which picture changed, so chips with another one are not repainted.
    if (m_avatar)
        connect(&AvatarImages::instance(), &AvatarImages::updated, this,
                [this](const QString &changed) {
                    if (changed == *m_avatar)
                        update();
                });
}

QSize ChoiceChip::sizeHint() const
{
    // Rounded up: the label is drawn at its exact width and would be elided in a box one
    // fraction of a pixel too narrow.
    const int label = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    // Labels wider than 280 are capped here and elided when painted. A label of 60 gives 12 + 60 +
    // 12, plus 22 for the tick, so 106; an avatar adds 30 + 8 - 6 = 32 and makes it 138.
    int width = kChipPadding + std::min(label, 280) + kChipPadding;
    if (m_avatar)
        width += kChipAvatar + 8 - kChipPadding / 2;
    width += kChipCheck + 6; // room for the tick, so that checking moves no other chip
    return {width, kChipHeight};
}

void ChoiceChip::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = ShellTheme::scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so that the outline of width 1 falls on whole pixels inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath pill;
    pill.addRoundedRect(box, 10, 10);
    QColor fill = isChecked() ? scheme.secondaryContainer : scheme.surfaceContainerHigh;
    if (m_hovered && isEnabled())
        fill = fill.lighter(115);
    p.fillPath(pill, fill);
    // Focus wins over the checked state. A checked chip without focus has an outline in its own
    // fill colour, so no edge stands out.
    p.setPen(QPen(hasFocus() ? scheme.primary
                             : (isChecked() ? scheme.secondaryContainer : scheme.outlineVariant),
                  hasFocus() ? 1.5 : 1));
    p.drawPath(pill);

    int x = kChipPadding;
    const QColor ink = isChecked() ? scheme.onSecondaryContainer : scheme.onSurface;
    if (isChecked()) {
        const QPointF c(x + kChipCheck / 2.0, height() / 2.0);
        QPainterPath tick;
        tick.moveTo(c + QPointF(-5.5, 0.3));
        tick.lineTo(c + QPointF(-1.8, 4.0));
        tick.lineTo(c + QPointF(5.5, -3.8));
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
    }
    // Moves on whether or not a tick was drawn, from 12 to 34, which keeps the label in place when
    // the chip is toggled.
    x += kChipCheck + 6;
    if (m_avatar) {
        // The avatar sits half a padding further left, the same 6 that sizeHint() takes off.
        x -= kChipPadding / 2;
        AvatarWidget::paint(p, QRectF(x, (height() - kChipAvatar) / 2.0, kChipAvatar, kChipAvatar),
                            *m_avatar, false, false);
        x += kChipAvatar + 8;
    }
    p.setPen(isEnabled() ? ink : scheme.onSurfaceVariant);
    // In a chip of the hinted size this is just the label's width: 138 - 66 - 12 = 60 with an
    // avatar, 106 - 34 - 12 = 60 without.
    const QRect textRect(x, 0, width() - x - kChipPadding, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

void ChoiceChip::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ChoiceChip::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace vanti::ui
