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

// A rounded box filled with the painter's brush (and outlined with its pen), of which only
// what lies in clip is drawn (a null clip: all of it). The box of a long message is hundreds
// of thousands of pixels tall: filled whole, its path is rasterised over its whole height for
// every frame that shows a screen of it.
void roundedBox(QPainter &painter, const QRectF &box, qreal radius, const QRectF &clip);
// The part of such a box that roundedBox draws.
QRectF visiblePart(const QRectF &box, qreal radius, const QRectF &clip);

} // namespace ChatPaint

} // namespace vanti::ui
