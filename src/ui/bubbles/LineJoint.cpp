/*
 * Gives text layouts one shared handler without state, which reserves the width stored in a
 * joint's format and paints nothing.
 */
#include "ui/bubbles/LineJoint.h"

namespace vanti::ui {

LineJoint &LineJoint::instance()
{
    static LineJoint joint;
    return joint;
}

QSizeF LineJoint::intrinsicSize(QTextDocument *, int, const QTextFormat &format)
{
    return QSizeF(std::max<qreal>(0, format.doubleProperty(WidthProperty)), 0);
}

void LineJoint::drawObject(QPainter *, const QRectF &, QTextDocument *, int, const QTextFormat &)
{
}

} // namespace vanti::ui
