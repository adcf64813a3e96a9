#include "tests/support/TestMain.h"
#include "ui/common/SoftShadow.h"

#include <QImage>
#include <QPainter>

using namespace vanti;
using namespace vanti::ui;

// The drop shadow of a rounded rectangle: under the shape it is its colour at full strength,
// from outside its reach to the shape it darkens steadily, without a seam between the pieces
// it is drawn in, and nothing beyond its reach is touched.
class TestSoftShadow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shadowOfARoundedRectangle_data()
    {
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<QColor>("color");
        QTest::newRow("black, 1x") << qreal(1) << QColor(0, 0, 0, 26);
        QTest::newRow("black, 3x") << qreal(3) << QColor(0, 0, 0, 26);
        QTest::newRow("half red, 2x") << qreal(2) << QColor(200, 0, 0, 128);
    }
    void shadowOfARoundedRectangle()
    {
        QFETCH(qreal, dpr);
        QFETCH(QColor, color);
        QImage image((QSizeF(400, 300) * dpr).toSize(), QImage::Format_RGB32);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::white);
        const QRectF shape(100, 80, 200.4, 140.2);
        const QPointF offset(0, 2);
        const qreal blur = 4;
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing); // as the bubbles are painted
            painter.translate(0.3, 0.6);
            SoftShadow::paintRoundedRect(painter, shape, 12, color, offset, blur);
        }
        const auto at = [&](qreal x, qreal y) {
            return image.pixelColor(QPointF(x * dpr, y * dpr).toPoint());
        };
        // The colour over white at full strength.
        const double a = color.alphaF();
        const QColor full(qRound(color.red() * a + 255 * (1 - a)),
                          qRound(color.green() * a + 255 * (1 - a)),
                          qRound(color.blue() * a + 255 * (1 - a)));
        const auto near = [](const QColor &p, const QColor &q) {
            return std::abs(p.red() - q.red()) <= 1 && std::abs(p.green() - q.green()) <= 1 &&
                   std::abs(p.blue() - q.blue()) <= 1;
        };
        const QColor middle = at(200, 152);
        QVERIFY2(near(middle, full), qPrintable(middle.name() + " for " + full.name()));
        // Along the middle row and column, from outside the reach (3 standard deviations)
        // to the centre: never lighter, and the inside of the shape, away from its rounded
        // corners and the blur of its edge, at full strength.
        const qreal reach = 3 * SoftShadow::sigmaFor(blur) + 1;
        const int device = int(std::ceil(reach * dpr));
        const QPoint centre = (QPointF(200, 150 + offset.y()) * dpr).toPoint();
        const QPoint starts[] = {{int((shape.left() - reach) * dpr) - 1, centre.y()},
                                 {centre.x(), int((shape.top() + offset.y() - reach) * dpr) - 1}};
        for (const QPoint &start : starts) {
            const bool across = start.y() == centre.y();
            int last = 255 * 3;
            for (QPoint p = start; p != centre; across ? p.rx()++ : p.ry()++) {
                const QColor c = image.pixelColor(p);
                const int sum = c.red() + c.green() + c.blue();
                // (Rounding in the blend moves a channel by one either way.)
                QVERIFY2(sum <= last + 1, qPrintable(QStringLiteral("lighter at %1, %2")
                                                         .arg(p.x())
                                                         .arg(p.y())));
                last = sum;
                const int inside = across ? p.x() - int(shape.left() * dpr)
                                          : p.y() - int((shape.top() + offset.y()) * dpr);
                if (inside > int(12 * dpr) + device)
                    QVERIFY(near(c, full));
            }
            QCOMPARE(image.pixelColor(start), QColor(Qt::white));
        }
        QCOMPARE(at(20, 20), QColor(Qt::white));
        QCOMPARE(at(380, 290), QColor(Qt::white));
    }
};

VANTI_REGISTER_TEST(TestSoftShadow)
#include "tst_softshadow.moc"
