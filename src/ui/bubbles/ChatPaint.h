#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace vanti::ui {

// Small drawing helpers of the painted chat views (bubbles and message texts), which a list
// delegate draws without widgets.
namespace ChatPaint {

// How often a view that shows a spinner should repaint, in milliseconds.
constexpr int kAnimationIntervalMs = 33;

// A turning arc inside rect; its angle follows the clock, so that every spinner on screen
// turns together and a repaint is all it needs.
void spinner(QPainter &painter, const QRectF &rect, const QColor &color, qreal lineWidth);

// One of the app's line icons drawn into rect in a colour (cached per name, colour and size).
void icon(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color);

// The strip behind a transparent app bar: black at its top edge, fading out at its bottom edge.
void appBarFade(QPainter &painter, const QRectF &rect);

// A colour with its alpha replaced.
QColor withAlpha(QColor color, qreal alpha);

} // namespace ChatPaint

} // namespace vanti::ui
