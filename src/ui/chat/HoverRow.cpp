/*
 * Gives list rows a hover tint and a click callback: the hover attribute repaints the row as the
 * mouse enters or leaves, and paintEvent tints it while the mouse is over it.
 */
#include "ui/chat/HoverRow.h"

#include "ui/common/ShellTheme.h"

#include <QMouseEvent>
#include <QPainter>

namespace vanti::ui {

HoverRow::HoverRow(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

QIcon HoverRow::pinStarIcon(bool pinned, int size)
{
    return pinned
               ? ShellTheme::icon(QStringLiteral("star"), Qt::white, size)
               : ShellTheme::icon(QStringLiteral("star_outline"), QColor(0x9E, 0x9E, 0x9E), size);
}

void HoverRow::paintEvent(QPaintEvent *)
{
    if (!underMouse())
        return;
    QPainter painter(this);
    QColor hover = ShellTheme::scheme().onSurface;
    hover.setAlphaF(0.08F);
    painter.fillRect(rect(), hover);
}

void HoverRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the row still delivers its release here, so the position test lets the
    // user back out of a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClicked)
        onClicked();
}

} // namespace vanti::ui
