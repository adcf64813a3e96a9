/*
 * Tests the gradient in two layers: GradientPainter, which turns a progress t into end points and
 * colour stops without any widget, and the background widget, which feeds it from an endless
 * animation behind its child. The geometry tests pin the rounded constant 3.14, whose small
 * offsets are part of the expected picture. The widget test ties the animation to visibility.
 */
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/AnimatedGradientBackground.h"
#include "ui/common/GradientPainter.h"

#include <QLabel>
#include <QVariantAnimation>

using namespace vanti;
using namespace vanti::ui;

class TestGradientBackground : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { test::resetGlobals(); }

    void endPoints_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        // In a 200 × 100 area: t = 0 runs from the middle of the right edge to the middle of
        // the left edge; t = 0.25 (angle 1.57) from close to the bottom middle to close to the
        // top middle.
        QTest::newRow("t=0") << 0.0 << QPointF(200, 50) << QPointF(0, 50);
        // The numbers fit a start angle of 1.57 and an end angle 3.14 further on: 100 +
        // 100·cos(1.57) = 100.08 and 100 + 100·cos(4.71) = 99.76. With an exact pi the end would
        // sit at 100.00, outside the 0.1 tolerance.
        QTest::newRow("t=0.25") << 0.25 << QPointF(100.08, 100) << QPointF(99.76, 0);
    }
    void endPoints()
    {
        QFETCH(double, t);
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        const GradientPainter painter(AnimatedGradientBackground::colours(), t);
        const QSizeF size(200, 100);
        const QPointF s = painter.startPoint(size);
        const QPointF e = painter.endPoint(size);
        QVERIFY2(qAbs(s.x() - start.x()) < 0.1 && qAbs(s.y() - start.y()) < 0.1,
                 qPrintable(QString("start %1,%2").arg(s.x()).arg(s.y())));
        QVERIFY2(qAbs(e.x() - end.x()) < 0.1 && qAbs(e.y() - end.y()) < 0.1,
                 qPrintable(QString("end %1,%2").arg(e.x()).arg(e.y())));
    }

    // One cycle turns by 2·3.14, a little less than a full circle.
    void constantIsNotPi()
    {
        const QSizeF size(200, 200);
        const QPointF atOne = GradientPainter({}, 1.0).startPoint(size);
        // At t = 1 the angle is 6.28, so y = 100 + 100·sin(6.28), about 99.68. A true full circle
        // would return to 100 and fail here.
        QVERIFY(atOne.y() < 100.0);
        QCOMPARE(qRound(atOne.x()), 200);
    }

    void coloursAreFaintAndEvenlySpread()
    {
        const auto colours = AnimatedGradientBackground::colours();
        QCOMPARE(colours.size(), 4);
        for (const QColor &c : colours)
            QCOMPARE(c.alpha(), 0x33);
        // Equal first and last colours make both ends of the gradient match.
        QCOMPARE(colours.first(), colours.last());
        QCOMPARE(colours[1].rgba(), QColor::fromRgba(0x334ECDC4).rgba());
        const auto stops = GradientPainter(colours, 0.3).gradient(QSizeF(10, 10)).stops();
        QCOMPARE(stops.size(), 4);
        // Four colours leave three equal gaps, so the inner stops fall at 1/3 and 2/3.
        QCOMPARE(stops[1].first, 1.0 / 3.0);
        QCOMPARE(stops[2].first, 2.0 / 3.0);
    }

    void repaintOnlyOnChange()
    {
        const auto colours = AnimatedGradientBackground::colours();
        // The new painter is asked about the old one. With equal colours, the progress alone
        // decides.
        QVERIFY(!GradientPainter(colours, 0.4).shouldRepaint(GradientPainter(colours, 0.4)));
        QVERIFY(GradientPainter(colours, 0.41).shouldRepaint(GradientPainter(colours, 0.4)));
    }

    void backgroundAnimatesBehindItsChild()
    {
        // Created without a parent because the background adopts it, as checked below, and then
        // deletes it with itself.
        auto *content = new QLabel("About");
        AnimatedGradientBackground background(content);
        background.resize(300, 200);
        QCOMPARE(background.child(), content);
        background.show();
        QVERIFY(background.isAnimating());
        auto *animation = background.findChild<QVariantAnimation *>();
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 8000);
        // -1 makes a QVariantAnimation loop until it is stopped.
        QCOMPARE(animation->loopCount(), -1);
        QCOMPARE(animation->easingCurve().type(), QEasingCurve::InOutSine);
        const double before = background.animationValue();
        // The value moves only on timer ticks, so the event loop has to run before a difference
        // can show.
        QTRY_VERIFY(background.animationValue() != before);
        QCOMPARE(content->parentWidget(), &background);
        QCOMPARE(content->geometry(), background.rect());
        VANTI_VERIFY_PICTURE(&background, "animated_gradient", {});
        background.hide();
        // Hiding must stop the animation so that no ticks are spent on an unseen widget, and
        // showing again must restart it.
        QVERIFY(!background.isAnimating());
        background.show();
        QVERIFY(background.isAnimating());
    }
};

VANTI_REGISTER_TEST(TestGradientBackground)
#include "tst_gradientbackground.moc"
