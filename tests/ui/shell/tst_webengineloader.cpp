// The web views are installed without loading the web engine: its library is loaded when the
// first view is asked for, once, and that request is handed on to the factories the library
// installs. A library that cannot be loaded, or installs nothing, leaves every view refused.
// A stand-in library (tests/support/webview-fake) takes the engine's place.
#include "core/platform/Log.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "ui/common/WebPageView.h"
#include "ui/creator/BrowserView.h"
#include "ui/shell/WebEngineLoader.h"

#include "tests/ui/shell/FakeWebViewLibrary.h"

#include <QOpenGLContext>
#include <QWidget>

using namespace vanti;
using namespace vanti::ui;

namespace {

QString fakeLibrary()
{
    return test::fakeWebViewLibrary();
}

bool mapped(const QString &path)
{
    return test::mappedHere(path);
}

// A counter of the stand-in library (it must be loaded).
int counter(const char *name)
{
    return test::fakeWebViewValue<int>(name, -1);
}

} // namespace

class TestWebEngineLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFile::exists(fakeLibrary()), "VANTI_TEST_FAKE_WEBVIEW"); }
    void cleanup()
    {
        WebPageViewFactory::reset();
        BrowserViewFactory::reset();
        test::resetGlobals();
    }

    // First in this process: the stand-in library is not loaded yet.
    void loadsTheLibraryAtTheFirstViewOnly()
    {
        QVERIFY(!mapped(fakeLibrary()));
        WebEngineLoader::install(fakeLibrary(), "vanti_fake_install");
        QVERIFY(WebPageViewFactory::isInstalled());
        QVERIFY(BrowserViewFactory::isInstalled());
        // Nothing loaded, and no OpenGL context made for the engine: it makes one when it starts.
        QVERIFY(!mapped(fakeLibrary()));
        QVERIFY(!WebEngineLoader::isLoaded());
        QVERIFY(!QOpenGLContext::globalShareContext());

        QWidget parent;
        QVERIFY(
            !BrowserViewFactory::create(QUrl(QStringLiteral("https://example.com/")), {}, &parent));
        QVERIFY(mapped(fakeLibrary()));
        QVERIFY(WebEngineLoader::isLoaded());
        QCOMPARE(counter("vanti_fake_entry_runs"), 1);
        // The request that loaded the library went to the library's factory.
        QCOMPARE(counter("vanti_fake_browser_views_asked"), 1);

        // Later views come from the library's factories; it is not entered again.
        QVERIFY(!WebPageViewFactory::create({}, &parent));
        QVERIFY(!WebPageViewFactory::create({}, &parent));
        QCOMPARE(counter("vanti_fake_page_views_asked"), 2);
        QCOMPARE(counter("vanti_fake_entry_runs"), 1);
    }

    void refusesViewsWhereTheLibraryFails_data()
    {
        QTest::addColumn<bool>("libraryExists");
        QTest::newRow("no library") << false;
        QTest::newRow("no entry point") << true;
    }
    void refusesViewsWhereTheLibraryFails()
    {
        QFETCH(bool, libraryExists);
        const QString path =
            libraryExists ? fakeLibrary() : fakeLibrary() + QStringLiteral(".missing");
        WebEngineLoader::install(path, "vanti_no_such_entry");
        test::LogCapture log;
        QWidget parent;
        QVERIFY(!WebPageViewFactory::create({}, &parent));
        QVERIFY(
            !BrowserViewFactory::create(QUrl(QStringLiteral("https://example.com/")), {}, &parent));
        QVERIFY(!WebPageViewFactory::create({}, &parent));
        QVERIFY(!WebEngineLoader::isLoaded());
        // Told once, not at every view.
        QCOMPARE(log.lines().filter(QStringLiteral("web engine cannot be loaded")).size(), 1);
    }

    void anEntryPointThatInstallsNothingRefusesViews()
    {
        WebEngineLoader::install(fakeLibrary(), "vanti_fake_install_nothing");
        QWidget parent;
        const int runs = counter("vanti_fake_entry_runs");
        // Handed on to the loader's own factory again, which answers null instead of looping.
        QVERIFY(!WebPageViewFactory::create({}, &parent));
        QVERIFY(!WebPageViewFactory::create({}, &parent));
        QCOMPARE(counter("vanti_fake_entry_runs"), runs + 1);
    }
};

VANTI_REGISTER_TEST(TestWebEngineLoader)
#include "tst_webengineloader.moc"
