// A page that can wait for its first view has the web engine's library read on a worker, so
// that the window goes on meanwhile; only the library's entry point runs on the window's thread,
// and the view is then made at once. A stand-in library (tests/support/webview-fake) takes the
// engine's place.
#include "tests/support/CoroWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "tests/ui/shell/FakeWebViewLibrary.h"
#include "ui/common/WebPageView.h"
#include "ui/shell/WebEngineLoader.h"

#include <QThread>
#include <QWidget>

using namespace vanti;
using namespace vanti::ui;

class TestWebEnginePreparation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(test::fakeWebViewLibrary()), "VANTI_TEST_FAKE_WEBVIEW");
    }
    void cleanup()
    {
        WebPageViewFactory::reset();
        test::resetGlobals();
    }

    // First in this process: the stand-in library is not loaded yet.
    void readsTheLibraryOnAWorkerThenEntersItHere()
    {
        const QString library = test::fakeWebViewLibrary();
        QVERIFY(!test::mappedHere(library));
        WebEngineLoader::install(library, "vanti_fake_install");
        QVERIFY(!WebPageViewFactory::isReady());
        test::wait(WebPageViewFactory::prepare());
        QVERIFY(WebPageViewFactory::isReady());
        QVERIFY(WebEngineLoader::isLoaded());
        const Qt::HANDLE loadedOn =
            test::fakeWebViewValue<Qt::HANDLE>("vanti_fake_loaded_on_thread", nullptr);
        QVERIFY(loadedOn);
        QVERIFY(loadedOn != QThread::currentThreadId());
        QCOMPARE(test::fakeWebViewValue<int>("vanti_fake_entry_runs", -1), 1);
        QCOMPARE(test::fakeWebViewValue<int>("vanti_fake_page_views_asked", -1), 0);

        // The view comes from the library's factory; nothing is read or entered again.
        QWidget parent;
        QVERIFY(!WebPageViewFactory::create({}, &parent));
        QCOMPARE(test::fakeWebViewValue<int>("vanti_fake_page_views_asked", -1), 1);
        test::wait(WebPageViewFactory::prepare());
        QCOMPARE(test::fakeWebViewValue<int>("vanti_fake_entry_runs", -1), 1);
    }

    void aLibraryThatCannotBeReadLeavesViewsRefused()
    {
        WebEngineLoader::install(test::fakeWebViewLibrary() + QStringLiteral(".missing"),
                                 "vanti_fake_install");
        test::LogCapture log;
        test::wait(WebPageViewFactory::prepare());
        // Tried: a view is refused at once, without a second attempt.
        QVERIFY(WebPageViewFactory::isReady());
        QVERIFY(!WebEngineLoader::isLoaded());
        QWidget parent;
        QVERIFY(!WebPageViewFactory::create({}, &parent));
        QCOMPARE(log.lines().filter(QStringLiteral("web engine cannot be loaded")).size(), 1);
    }
};

VANTI_REGISTER_TEST(TestWebEnginePreparation)
#include "tst_webenginepreparation.moc"
