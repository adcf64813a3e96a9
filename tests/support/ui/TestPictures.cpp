/*
 * Paints a landscape whose parts are placed as fractions of the size asked for, so its composition
 * holds at other sizes.
 */
#include "tests/support/ui/TestPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

namespace vanti::test {

QImage scenery(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(40, 70, 140));
    sky.setColorAt(0.6, QColor(240, 150, 110));
    sky.setColorAt(1, QColor(60, 40, 70));
    // Covers each pixel, which a new QImage leaves uninitialised.
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 150));
    // At 100 × 100 the centre is (62, 45) and the radius 12; the radius follows the height alone,
    // so the sun stays round in a wide picture.
    p.drawEllipse(QPointF(size.width() * 0.62, size.height() * 0.45), size.height() * 0.12,
                  size.height() * 0.12);
    p.setBrush(QColor(30, 30, 50));
    QPolygonF hills;
    hills << QPointF(0, size.height()) << QPointF(0, size.height() * 0.7)
          << QPointF(size.width() * 0.3, size.height() * 0.55)
          << QPointF(size.width() * 0.55, size.height() * 0.72)
          << QPointF(size.width() * 0.8, size.height() * 0.6)
          << QPointF(size.width(), size.height() * 0.68) << QPointF(size.width(), size.height());
    p.drawPolygon(hills);
    return image;
}

} // namespace vanti::test
