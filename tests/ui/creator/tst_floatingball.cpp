// The creator tools' ball: its opacity levels as drawn and stepped, a stored place outside the
// window, when it shows (not while a modal dialog is open), and the panel it opens once and then
// only shows again.
#include "core/storage/StorageService.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/creator/FloatingFrame.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/ShellTheme.h"

#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::creator;

namespace {
// The opacity of one pixel of the ball drawn alone on a transparent image.
double alphaAt(FloatingBallWidget *ball, QPoint point)
{
    QImage image(ball->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    ball->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return qAlpha(image.pixel(point)) / 255.0;
}

// The strongest contrast any pixel of the ball has against the window it is drawn on.
double contrastOnWindow(FloatingBallWidget *ball, const QColor &window)
{
    QImage image(ball->size(), QImage::Format_RGB32);
    image.fill(window);
    ball->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    double strongest = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), window));
    return strongest;
}

// A switched-on ball whose stored opacity is `alpha`, in a layer of its own.
struct BallAtLevel : CreatorFixture
{
    explicit BallAtLevel(double alpha)
    {
        prefs().setBoolLater(QStringLiteral("floating_ball_enabled"), true);
        prefs().setDoubleLater(QStringLiteral("floating_ball_alpha"), alpha);
        layer = std::make_unique<FloatingLayer>();
        layer->resize(600, 600);
    }
    std::unique_ptr<FloatingLayer> layer;
};

// Applies a theme colour for one test and puts the previous one back.
class ThemeSeed
{
public:
    explicit ThemeSeed(const QColor &seed) : m_previous(ShellTheme::seed())
    {
        ShellTheme::apply(seed);
    }
    ~ThemeSeed() { ShellTheme::apply(m_previous); }
    ThemeSeed(const ThemeSeed &) = delete;
    ThemeSeed &operator=(const ThemeSeed &) = delete;

private:
    QColor m_previous;
};
} // namespace

class TestFloatingBall : public QObject
{
    Q_OBJECT

    static FloatingBallController &controller() { return FloatingBallController::instance(); }

private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    // Border at alpha, fill at the next level, and what a long press or right-click makes of
    // it, for the levels and the values between them (compared in double arithmetic).
    void opacityLevels_data()
    {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<double>("fill");
        QTest::addColumn<double>("next");
        QTest::newRow("1.0") << 1.0 << 0.8 << 0.8;
        QTest::newRow("0.8") << 0.8 << 0.6 << 0.6;
        QTest::newRow("0.6") << 0.6 << 0.4 << 0.4;
        QTest::newRow("0.4") << 0.4 << 0.2 << 0.2;
        QTest::newRow("0.2 stays, then wraps") << 0.2 << 0.2 << 1.0;
        QTest::newRow("0.3 default, nearest 0.2") << 0.3 << 0.2 << 1.0;
        QTest::newRow("0.35 just over 0.05 from 0.4") << 0.35 << 0.2 << 0.2;
        QTest::newRow("0.45 within 0.05 of 0.4") << 0.45 << 0.2 << 0.2;
        QTest::newRow("0.5 tie, the earlier 0.6") << 0.5 << 0.4 << 0.4;
        QTest::newRow("0.61 within 0.05 of 0.6") << 0.61 << 0.4 << 0.4;
        QTest::newRow("0.9 tie, the earlier 1.0") << 0.9 << 0.8 << 0.8;
    }
    void opacityLevels()
    {
        QFETCH(double, alpha);
        QFETCH(double, fill);
        QFETCH(double, next);
        BallAtLevel f(alpha);
        FloatingBallWidget *ball = f.layer->ball();
        QCOMPARE(ball->alpha(), alpha);
        QCOMPARE(FloatingBallWidget::computeFillAlpha(alpha), fill);
        QCOMPARE(FloatingBallWidget::nextAlpha(alpha), next);

        // As drawn: the outer ring is the border alone, the middle the fill alone.
        const int mid = FloatingBallWidget::kSize / 2;
        QVERIFY(qAbs(alphaAt(ball, QPoint(1, mid)) - alpha) < 0.02);
        QVERIFY(qAbs(alphaAt(ball, QPoint(mid, mid)) - fill) < 0.02);

        // One right-click steps it and stores the new level.
        QTest::mouseClick(ball, Qt::RightButton, {}, QPoint(mid, mid));
        QCOMPARE(ball->alpha(), next);
        QCOMPARE(f.prefs().number(QStringLiteral("floating_ball_alpha")), next);
        QVERIFY(qAbs(alphaAt(ball, QPoint(1, mid)) - next) < 0.02);
    }

    // However faint its level and whatever the theme colour, something of the ball stands out
    // against the dark window as a control's outline must (3:1), while the border and the fill
    // keep their levels (above).
    void standsOutOnTheDarkWindow_data()
    {
        QTest::addColumn<QColor>("seed");
        QTest::addColumn<double>("alpha");
        const QList<std::pair<const char *, QColor>> seeds{{"gold", QColor(0xD4, 0xAF, 0x37)},
                                                           {"blue", QColor(0x21, 0x96, 0xF3)},
                                                           {"grey", QColor(0x80, 0x80, 0x80)},
                                                           {"deep red", QColor(0x8B, 0x00, 0x00)}};
        for (const auto &[name, seed] : seeds)
            for (const double alpha : {0.3, 0.2, 0.4, 1.0})
                QTest::addRow("%s at %.1f", name, alpha) << seed << alpha;
    }
    void standsOutOnTheDarkWindow()
    {
        QFETCH(QColor, seed);
        QFETCH(double, alpha);
        const ThemeSeed theme(seed);
        BallAtLevel f(alpha);
        FloatingBallWidget *ball = f.layer->ball();
        QCOMPARE(ball->alpha(), alpha);
        const QColor window = ShellTheme::scheme().surface;
        QVERIFY2(contrastOnWindow(ball, window) >= 3.0,
                 qPrintable(QString::number(contrastOnWindow(ball, window))));
        const int mid = FloatingBallWidget::kSize / 2;
        QVERIFY(qAbs(alphaAt(ball, QPoint(1, mid)) - alpha) < 0.02);
    }

    void longPressStepsTheOpacityWithoutOpeningThePanel()
    {
        FloatingFrame frame;
        FloatingBallWidget *ball = frame.ball();
        QVERIFY(ball->isVisible());
        QCOMPARE(ball->alpha(), 0.3);
        QTest::mousePress(ball, Qt::LeftButton, {}, ball->rect().center());
        QTRY_COMPARE(ball->alpha(), 1.0);
        QTest::mouseRelease(ball, Qt::LeftButton, {}, ball->rect().center());
        QVERIFY(!controller().panelOpen());
        QVERIFY(!frame.panel());
        QCOMPARE(frame.fixture.prefs().number(QStringLiteral("floating_ball_alpha")), 1.0);
    }

    // A place stored on a larger screen (or dragged out before this was mended) shows the ball
    // with part of it inside the window; what is stored stays until the user drags it.
    void storedPlaceOutsideIsShownInside()
    {
        CreatorFixture f;
        f.prefs().setBoolLater(QStringLiteral("floating_ball_enabled"), true);
        StorageService().saveFloatingBallPosition(-5000, 9000);
        FloatingLayer layer;
        layer.resize(800, 600);
        layer.show();
        FloatingBallWidget *ball = layer.ball();
        const QRect inside = ball->geometry().intersected(layer.rect());
        QVERIFY(inside.width() >= FloatingBallWidget::kKeepInside);
        QVERIFY(inside.height() >= FloatingBallWidget::kKeepInside);
        QCOMPARE(ball->position(), QPointF(-5000, 9000));
        QCOMPARE(StorageService().getFloatingBallPosition().value_or(QPointF()), QPointF(-5000, 9000));

        // A window made smaller moves the ball along.
        StorageService().saveFloatingBallPosition(700, 500);
        FloatingLayer second;
        second.resize(800, 600);
        second.show();
        QCOMPARE(second.ball()->pos(), QPoint(700, 500));
        second.resize(300, 200);
        QVERIFY(second.ball()->geometry().intersected(second.rect()).width() >=
                FloatingBallWidget::kKeepInside);
        QVERIFY(second.ball()->geometry().intersected(second.rect()).height() >=
                FloatingBallWidget::kKeepInside);

        // Dragging stores where the drag ended, once.
        FloatingBallWidget *dragged = second.ball();
        const QPoint start = dragged->rect().center();
        QTest::mousePress(dragged, Qt::LeftButton, {}, start);
        QTest::mouseMove(dragged, start + QPoint(-40, -30));
        QTest::mouseRelease(dragged, Qt::LeftButton, {}, start + QPoint(-40, -30));
        QCOMPARE(StorageService().getFloatingBallPosition().value_or(QPointF()), QPointF(dragged->pos()));
        QVERIFY(!controller().panelOpen()); // a drag is not a click
    }

    void shownWhenEnabledAndThePanelClosed_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("panelOpen");
        QTest::addColumn<bool>("shown");
        QTest::newRow("off") << false << false << false;
        QTest::newRow("off, panel open") << false << true << false;
        QTest::newRow("idle") << true << false << true;
        QTest::newRow("panel open") << true << true << false;
    }
    void shownWhenEnabledAndThePanelClosed()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, panelOpen);
        QFETCH(bool, shown);
        FloatingFrame frame(!enabled);
        controller().setEnabled(enabled);
        controller().setPanelOpen(panelOpen);
        QCOMPARE(frame.ball()->isVisible(), shown);
        // Only a shown ball takes the mouse; otherwise the layer lets everything through.
        QCOMPARE(frame.layer()->testAttribute(Qt::WA_TransparentForMouseEvents), !shown);
    }

    // A dialog is a window of its own above the main window; while a modal one is open the
    // ball, in the main window, steps aside, so that it never seems to lie over the dialog.
    void stepsAsideWhileAModalDialogIsOpen_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hides");
        QTest::newRow("question over a page") << "question" << true;
        QTest::newRow("application-modal dialog") << "application" << true;
        QTest::newRow("deleted while shown") << "deleted" << true;
        QTest::newRow("modeless dialog") << "modeless" << false;
        QTest::newRow("menu") << "menu" << false;
    }
    void stepsAsideWhileAModalDialogIsOpen()
    {
        QFETCH(QString, kind);
        QFETCH(bool, hides);
        FloatingFrame frame;
        QVERIFY(QTest::qWaitForWindowExposed(frame.window.get()));
        QVERIFY(frame.ball()->isVisible());
        QPointer<QWidget> shown;
        if (kind == u"question") {
            shown = openConfirmBox(frame.root()->top(), QStringLiteral("deleteMomentConfirm"),
                                   QStringLiteral("Confirm Delete"),
                                   QStringLiteral("Delete this moment?"), {});
        } else if (kind == u"menu") {
            auto *menu = new QMenu(frame.window.get());
            menu->addAction(QStringLiteral("Edit"));
            menu->popup(frame.window->geometry().center());
            shown = menu;
        } else {
            auto *dialog = new QDialog(frame.window.get());
            dialog->resize(200, 120);
            if (kind != u"modeless")
                dialog->setWindowModality(kind == u"application" ? Qt::ApplicationModal
                                                                 : Qt::WindowModal);
            dialog->show();
            shown = dialog;
        }
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QCOMPARE(frame.ball()->isVisible(), !hides);
        // Only a shown ball takes the mouse.
        QCOMPARE(frame.layer()->testAttribute(Qt::WA_TransparentForMouseEvents), hides);

        if (kind == u"deleted")
            delete shown;
        else
            shown->close();
        QTRY_VERIFY(frame.ball()->isVisible());
        delete shown;
    }

    void secondClickShowsTheSamePanelWithoutTheEntrance()
    {
        test::ScopedIntervals quick;
        FloatingFrame frame;
        frame.clickBall();
        QVERIFY(controller().panelOpen());
        FloatingPanelDialog *panel = frame.panel();
        QVERIFY(panel);
        QCOMPARE(controller().panel(), panel);
        QVERIFY(panel->isVisible());
        QVERIFY(!frame.ball()->isVisible());
        QCOMPARE(panel->entrancesPlayed(), 1);
        QTRY_VERIFY(!panel->isEntering());
        QWidget *page = panel->navigator()->pushNamed(QStringLiteral("/creator/common_texts"));

        panel->minimizeButton()->click();
        QVERIFY(!controller().panelOpen());
        QVERIFY(!panel->isVisible());
        QVERIFY(frame.ball()->isVisible());

        frame.clickBall();
        QCOMPARE(frame.panel(), panel);
        QCOMPARE(frame.layer()->findChildren<FloatingPanelDialog *>().size(), 1);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->navigator()->top(), page);
        QCOMPARE(panel->entrancesPlayed(), 1);
        QVERIFY(!panel->isEntering());
    }

    void switchingTheBallOffLeavesAnOpenPanelOpen()
    {
        FloatingFrame frame;
        frame.clickBall();
        FloatingPanelDialog *panel = frame.panel();
        QVERIFY(panel && panel->isVisible());
        controller().setEnabled(false);
        QVERIFY(panel->isVisible());
        QVERIFY(!frame.ball()->isVisible());
        panel->minimizeButton()->click();
        QVERIFY(!panel->isVisible());
        QVERIFY(!frame.ball()->isVisible()); // nothing brings it back until switched on again
        controller().setEnabled(true);
        QVERIFY(frame.ball()->isVisible());
    }

    void clickWithoutTheFrameDoesNothing()
    {
        CreatorFixture f;
        f.prefs().setBoolLater(QStringLiteral("floating_ball_enabled"), true);
        QVERIFY(!AppNavigator::instance());
        FloatingLayer layer;
        layer.resize(600, 600);
        layer.ball()->openPanel();
        QVERIFY(!controller().panelOpen());
        QVERIFY(!layer.panel());
    }

    void screenshotOverTheHomeTab_data() { test::addLanguageRows(); }
    void screenshotOverTheHomeTab()
    {
        QFETCH(bool, chinese);
        FloatingFrame frame(true, QSize(900, 640));
        test::useLanguage(chinese);
        QTRY_VERIFY(MyHomePage::pageKey() && MyHomePage::pageKey()->showsTabs());
        QVERIFY(frame.ball()->isVisible());
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        QVERIFY(!test::saveScreenshot(frame.window.get(), QStringLiteral("floating_ball_") + lang)
                     .isEmpty());
        // The same default level on a cool theme colour.
        const ThemeSeed blue(QColor(0x21, 0x96, 0xF3));
        QVERIFY(
            !test::saveScreenshot(frame.window.get(), QStringLiteral("floating_ball_blue_") + lang)
                 .isEmpty());
    }
};

VANTI_REGISTER_TEST(TestFloatingBall)
#include "tst_floatingball.moc"
