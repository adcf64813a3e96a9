// The real web view library, loaded by path at the first view into a process that did not link
// it (as the app does): the engine starts then and shows the page. Run through
// tests/support/with-webengine (the engine's settings for this machine).
#include "tests/support/TestMain.h"
#include "tests/support/Waits.h"
#include "ui/common/WebPageView.h"
#include "ui/shell/WebEngineLoader.h"

#include <QFile>
#include <QWidget>

using namespace vanti;
using namespace vanti::ui;

class TestWebEngineLoadedLater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        WebPageViewFactory::reset();
        test::resetGlobals();
    }

    void theFirstViewLoadsTheEngineAndShowsItsPage()
    {
        const QString library = qEnvironmentVariable("VANTI_TEST_WEBVIEW_LIBRARY");
        QVERIFY2(QFile::exists(library), "VANTI_TEST_WEBVIEW_LIBRARY");
        WebEngineLoader::install(library, "vanti_webview_install");
        QWidget window;
        window.resize(400, 300);
        window.show();
        WebPageView *view = WebPageViewFactory::create({}, &window);
        QVERIFY(WebEngineLoader::isLoaded());
        QVERIFY(view);
        view->resize(400, 300);
        view->setDocument(QStringLiteral("<title>loaded</title><p>x</p>"), QUrl());
        view->show();
        QTRY_COMPARE(view->title(), QStringLiteral("loaded"));
        delete view;
    }
};

VANTI_REGISTER_TEST(TestWebEngineLoadedLater)
#include "tst_webengineloadedlater.moc"
