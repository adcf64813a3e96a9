/*
 * Draws the small shapes of the chat views straight onto the caller's painter. spinner and icon
 * save and restore the painter's state, while roundedBox relies on the brush, pen and render hints
 * already set. What outlives a call is the clock that gives spinners their angle and the cache of
 * rendered icons.
 */
#include "ui/bubbles/ChatPaint.h"

#include "ui/common/ShellTheme.h"

#include <QCache>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vanti::ui::ChatPaint {

void spinner(QPainter &painter, const QRectF &rect, const QColor &color, qreal lineWidth)
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    const qint64 ms = clock.elapsed();
    // One turn a second; the arc breathes between a quarter and three quarters of the circle.
    const int start = int((ms % 1000) * 360 / 1000) * 16;
    const qreal phase = qreal(ms % 1600) / 1600.0;
    // Qt measures arcs in sixteenths of a degree: at 800 ms the phase is 0.5 and the cosine -1, so
    // the span is 270 degrees, or 4320.
    const int span = int((90 + 180 * (0.5 - 0.5 * std::cos(phase * 2 * M_PI))) * 16);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so half its width comes off each side to keep the stroke inside
    // rect.
    const qreal inset = lineWidth / 2;
    const QRectF ring = rect.adjusted(inset, inset, -inset, -inset);
    // A faint track under the arc, so that even a still picture reads as a spinner.
    painter.setPen(QPen(withAlpha(color, color.alphaF() * 0.25), lineWidth));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, -start, -span);
    painter.restore();
}

void icon(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color)
{
    static QCache<QString, QPixmap> cache(200);
    const int size = int(std::ceil(rect.width()));
    const QString key = name + QLatin1Char('|') + QString::number(color.rgba(), 16) +
                        QLatin1Char('|') + QString::number(size);
    QPixmap *pixmap = cache.object(key);
    if (!pixmap) {
        // Rendered opaque and at double density; the colour's alpha is applied below as opacity,
        // on top of the painter's own.
        pixmap = new QPixmap(ShellTheme::icon(name, ChatPaint::withAlpha(color, 1.0), size)
                                 .pixmap(QSize(size, size), 2.0));
        cache.insert(key, pixmap);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * color.alphaF());
    painter.drawPixmap(rect, *pixmap, QRectF(QPointF(0, 0), pixmap->size()));
    painter.restore();
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

void appBarFade(QPainter &painter, const QRectF &rect)
{
    QLinearGradient fade(rect.topLeft(), rect.bottomLeft());
    fade.setColorAt(0, QColor(0, 0, 0, 255));
    fade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(rect, fade);
}

QRectF visiblePart(const QRectF &box, qreal radius, const QRectF &clip)
{
    if (clip.isNull())
        return box;
    // Cut a little beyond the clip: the corners of a cut edge lie outside what is seen.
    const qreal margin = radius + 2;
    QRectF part = box;
    // Only the height is cut. With radius 12, a box from 0 to 100000 and a clip from 5000 to 5800
    // give 4986 to 5814.
    part.setTop(std::max(box.top(), clip.top() - margin));
    part.setBottom(std::min(box.bottom(), clip.bottom() + margin));
    return part;
}

void roundedBox(QPainter &painter, const QRectF &box, qreal radius, const QRectF &clip)
{
    const QRectF part = visiblePart(box, radius, clip);
    // A box that ends far above the clip, or begins far below it, comes back with a negative
    // height.
    if (part.height() <= 0)
        return;
    painter.drawRoundedRect(part, radius, radius);
}

} // namespace vanti::ui::ChatPaint
