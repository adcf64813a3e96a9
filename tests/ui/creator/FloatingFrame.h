#pragma once

// The app's frame in a window, past the consent, for the floating ball and panel tests: the
// creator tools' controller installed as at start-up, the ball switched on or off.

#include "core/shell/WindowManagerService.h"
#include "tests/ui/creator/CreatorTestSupport.h"
#include "ui/common/AppNavigator.h"
#include "ui/creator/CreatorPages.h"
#include "ui/creator/FloatingBallWidget.h"
#include "ui/creator/FloatingLayer.h"
#include "ui/creator/FloatingPanelDialog.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/MyHomePage.h"

#include <QTest>
#include <memory>

namespace vanti::test::creator {

class FloatingFrame
{
public:
    explicit FloatingFrame(bool ballEnabled = true, QSize size = {1000, 700})
    {
        PreferenceStore &prefs = fixture.prefs();
        prefs.setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        prefs.setStringLater(QStringLiteral("api_configs"),
                             QStringLiteral("[{\"id\":\"a\",\"apiKey\":\"sk-1\"}]"));
        prefs.setBoolLater(QStringLiteral("floating_ball_enabled"), ballEnabled);
        ui::MyHomePage::setQuitHandler([] {});
        ui::installCreatorPages();
        ui::FloatingBallController::install();
        fixture.shell.startLanguage();
        window = std::make_unique<ui::MainWindow>();
        app = new ui::MyApp(QColor::fromRgba(0xFFD4AF37));
        window->setCentralWidget(app);
        window->resize(size);
        window->show();
    }
    ~FloatingFrame()
    {
        WindowManagerService::setWindow(nullptr);
        window.reset();
        ui::MyHomePage::setQuitHandler({});
    }

    ui::FloatingLayer *layer() const { return qobject_cast<ui::FloatingLayer *>(app->floatingWidget()); }
    ui::FloatingBallWidget *ball() const { return layer()->ball(); }
    ui::FloatingPanelDialog *panel() const { return layer()->panel(); }
    ui::AppNavigator *root() const { return app->navigator(); }

    // A click in the middle of the ball, as the user does it.
    void clickBall() const
    {
        QTest::mouseClick(ball(), Qt::LeftButton, {}, ball()->rect().center());
    }

    CreatorFixture fixture;
    std::unique_ptr<ui::MainWindow> window;
    ui::MyApp *app = nullptr;
};

} // namespace vanti::test::creator
