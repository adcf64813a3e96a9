// Runs under tests/support/with-webengine (the real engine, offscreen).
// The image browser's web view on the real engine, against pages of a loopback server: its
// reports, the user agents, history, element hiding, and the refusals of a hostile page.
#include "core/creator/AdBlockerService.h"
#include "core/platform/Json.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/creator/BrowserPage.h"
#include "ui/creator/BrowserView.h"
#include "ui/webview/WebEngineBrowserView.h"

#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>
#include <unistd.h>

using namespace vanti;
using namespace vanti::ui;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

QByteArray servedHtml(const QByteArray &title, const QByteArray &body)
{
    return "<!doctype html><html><head><meta charset='utf-8'><title>" + title
         + "</title></head><body>" + body + "</body></html>";
}

ScriptedReply servedPage(const QByteArray &title, const QByteArray &body = "<p>text</p>")
{
    return ScriptedReply::text(servedHtml(title, body), 200, "text/html; charset=utf-8");
}

} // namespace

class TestWebEngineBrowserView : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ShellFixture> m_shell;
    std::unique_ptr<QWidget> m_window;

    WebEngineBrowserView *make(const QString &url)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        BrowserView::Settings settings;
        settings.userAgent = BrowserPage::mobileUserAgent;
        auto *view = new WebEngineBrowserView(QUrl(url), settings, m_window.get());
        view->resize(800, 600);
        view->setSelectorSource([](const QUrl &u) {
            return AdBlockerService::instance().getCssRulesForUrl(u.toString());
        });
        m_window->show();
        return view;
    }
    static QVariant evaluate(WebEngineBrowserView *view, const QString &script)
    {
        QVariant result;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, vanti::test::kWaitMs))
            return QStringLiteral("<no answer>");
        return result;
    }

    // The element-hiding scripts the page holds.
    static int hidingScripts(WebEngineBrowserView *view)
    {
        const QList<QWebEngineScript> scripts = view->page()->scripts().toList();
        return int(
            std::count_if(scripts.begin(), scripts.end(), [](const QWebEngineScript &script) {
                return script.name().startsWith(QLatin1String("vanti-element-hiding"));
            }));
    }

private Q_SLOTS:
    void init()
    {
        m_shell = std::make_unique<test::ShellFixture>();
        AdBlockerService::instance().resetForTests();
    }
    void cleanup()
    {
        m_window.reset();
        AdBlockerService::instance().resetForTests();
        m_shell.reset();
    }

    void reportsAndUserAgents()
    {
        LoopbackServer server;
        server.route("GET", "/a", servedPage("Page A"));
        const QString url = server.url(QStringLiteral("/a"));
        WebEngineBrowserView *view = nullptr;
        QList<double> progress;
        m_window = std::make_unique<QWidget>();
        BrowserView::Settings settings;
        settings.userAgent = BrowserPage::mobileUserAgent;
        view = new WebEngineBrowserView(QUrl(), settings, m_window.get());
        QSignalSpy finished(view, &BrowserView::loadFinished);
        connect(view, &BrowserView::progressChanged, this, [&](double p) { progress << p; });
        m_window->show();
        view->load(QUrl(url));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), vanti::test::kWaitMs);
        QCOMPARE(finished.last().at(0).toUrl(), QUrl(url));
        QCOMPARE(finished.last().at(1).toString(), QStringLiteral("Page A"));
        QVERIFY(finished.last().at(2).toBool());
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        QCOMPARE(server.requests().last().header("User-Agent"), BrowserPage::mobileUserAgent.toUtf8());

        view->setUserAgent(BrowserPage::desktopUserAgent);
        view->reload();
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 2, vanti::test::kWaitMs);
        QCOMPARE(server.requests().last().header("User-Agent"), BrowserPage::desktopUserAgent.toUtf8());
    }

    void backAndForward()
    {
        LoopbackServer server;
        server.route("GET", "/one", servedPage("One"));
        server.route("GET", "/two", servedPage("Two"));
        WebEngineBrowserView *view = make(server.url(QStringLiteral("/one")));
        QSignalSpy back(view, &BrowserView::canGoBackChanged);
        QSignalSpy forward(view, &BrowserView::canGoForwardChanged);
        QSignalSpy finished(view, &BrowserView::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, vanti::test::kWaitMs);
        view->load(QUrl(server.url(QStringLiteral("/two"))));
        QTRY_VERIFY_WITH_TIMEOUT(!back.isEmpty() && back.last().at(0).toBool(),
                                 vanti::test::kWaitMs);
        view->back();
        QTRY_VERIFY_WITH_TIMEOUT(!forward.isEmpty() && forward.last().at(0).toBool(),
                                 vanti::test::kWaitMs);
        QTRY_COMPARE(view->page()->title(), QStringLiteral("One"));
    }

    void elementHiding()
    {
        LoopbackServer server;
        server.route("GET", "/ad",
                     servedPage("Ad", "<div class='ad-frame-container' id='ad'>ad</div>"
                                "<div class='plain' id='plain'>plain</div>"));
        AdBlockerService &service = AdBlockerService::instance();
        service.addTestRule(QStringLiteral("127.0.0.1##"));
        service.addTestRule(QStringLiteral("127.0.0.1##div[[["));
        service.addTestRule(QStringLiteral("127.0.0.1##x{} .plain"));
        service.addTestRule(QStringLiteral("127.0.0.1##.ad-frame-container"));
        const QString display =
            QStringLiteral("getComputedStyle(document.getElementById('%1')).display");

        WebEngineBrowserView *view = make(server.url(QStringLiteral("/ad")));
        QSignalSpy finished(view, &BrowserView::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), vanti::test::kWaitMs);
        QCOMPARE(evaluate(view, display.arg("ad")).toString(), QStringLiteral("none"));
        // A selector that tried to leave its rule hid nothing.
        QCOMPARE(evaluate(view, display.arg("plain")).toString(), QStringLiteral("block"));

        // The same server by another host name, with a rule of its own: the first host's
        // rule does not apply, and its script is replaced rather than kept beside the new one.
        service.addTestRule(QStringLiteral("localhost##.plain"));
        QUrl other(server.url(QStringLiteral("/ad")));
        other.setHost(QStringLiteral("localhost"));
        view->load(other);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 2, vanti::test::kWaitMs);
        QVERIFY(finished.last().at(2).toBool());
        QCOMPARE(evaluate(view, display.arg("ad")).toString(), QStringLiteral("block"));
        // Each document runs every script of the page.
        QCOMPARE(hidingScripts(view), 1);
    }

    void hostilePage()
    {
        LoopbackServer server;
        server.route("GET", "/start",
                     servedPage("Start", "<a id='file' href='file:///etc/passwd'>f</a>"
                                   "<a id='js' href='javascript:void(document.title=\"ran\")'>j</a>"));
        server.route("GET", "/opened", servedPage("Opened"));
        server.route("GET", "/where",
                     servedPage("Where", "<script>navigator.geolocation.getCurrentPosition("
                                   "function () { document.title = 'granted'; },"
                                   "function (e) { document.title = 'denied ' + e.code; });"
                                   "</script>"));
        WebEngineBrowserView *view = make(server.url(QStringLiteral("/start")));
        QSignalSpy finished(view, &BrowserView::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), vanti::test::kWaitMs);
        const QUrl start = view->page()->url();

        evaluate(view, QStringLiteral("document.getElementById('file').click(); true"));
        evaluate(view, QStringLiteral("document.getElementById('js').click(); true"));
        // The refusals are decided synchronously by the navigation request: one more script
        // round trip shows the page where it was.
        QCOMPARE(evaluate(view, QStringLiteral("document.title")).toString(), QStringLiteral("Start"));
        QCOMPARE(view->page()->url(), start);

        // window.open loads in the same view.
        evaluate(view, QStringLiteral("window.open('/opened'); true"));
        QTRY_COMPARE_WITH_TIMEOUT(view->page()->title(), QStringLiteral("Opened"),
                                  vanti::test::kWaitMs);
        QCOMPARE(view->page()->url().path(), QStringLiteral("/opened"));

        view->load(QUrl(server.url(QStringLiteral("/where"))));
        QTRY_VERIFY_WITH_TIMEOUT(view->page()->title().startsWith(QStringLiteral("denied")),
                                 vanti::test::kWaitMs);
        QVERIFY(!view->page()->title().contains(QStringLiteral("granted")));
    }

    void rootWithTheSandboxOnShowsTheNotice()
    {
        if (::geteuid() != 0)
            QSKIP("the sandbox only refuses root");
        const QByteArray savedSandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        const QByteArray savedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        const auto restore = qScopeGuard([&] {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", savedSandbox);
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", savedFlags);
            BrowserViewFactory::reset();
        });
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        WebEngineBrowserView::install();
        BrowserPage page;
        page.resize(480, 700);
        page.show();
        page._loadUrl(QStringLiteral("example.org"));
        QVERIFY(!page.browserView());
        QTRY_VERIFY(page.notice()->isVisible());
    }

    void screenshotOfAServedPage_data() { test::addLanguageRows(); }
    void screenshotOfAServedPage()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        LoopbackServer server;
        server.route("GET", "/gallery",
                     servedPage("Gallery", "<h1 style='font-family:sans-serif'>Gallery</h1>"
                                     "<div style='display:flex;gap:8px;flex-wrap:wrap'>"
                                     "<div style='width:140px;height:140px;background:#c96'></div>"
                                     "<div style='width:140px;height:140px;background:#69c'></div>"
                                     "<div style='width:140px;height:140px;background:#9c6'></div>"
                                     "</div>"));
        WebEngineBrowserView::install();
        const auto reset = qScopeGuard([] { BrowserViewFactory::reset(); });
        BrowserPage page;
        page.resize(480, 760);
        page.show();
        page._loadUrl(server.url(QStringLiteral("/gallery")));
        QVERIFY(page.browserView());
        QTRY_COMPARE_WITH_TIMEOUT(page.pageTitle(), QStringLiteral("Gallery"),
                                  vanti::test::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!page.isLoading(), vanti::test::kWaitMs);
        QVERIFY(!test::saveScreenshot(&page, chinese ? QStringLiteral("browser_webview_zh")
                                                     : QStringLiteral("browser_webview_en"))
                     .isEmpty());
    }
};

VANTI_REGISTER_TEST(TestWebEngineBrowserView)
#include "tst_webenginebrowserview.moc"
