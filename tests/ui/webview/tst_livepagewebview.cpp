// Runs under tests/support/with-webengine (the real engine, offscreen).
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/livepages/LivePageOverlayDialog.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/webview/WebEnginePageView.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <csignal>
#include <unistd.h>

using namespace vanti;
using namespace vanti::ui;

namespace webviewtest {

// Fixes the slug and the name and leaves the chat and API fields untouched, since the cases here
// need a document and its data but no chat.
LivePageOverlayDialog::Inputs page(const QString &html, const Record &data = Record::object())
{
    LivePageOverlayDialog::Inputs inputs;
    inputs.slug = QStringLiteral("probe");
    inputs.name = QStringLiteral("Probe");
    inputs.htmlCode = html;
    inputs.data = data;
    return inputs;
}

// The title the page set, once it holds `prefix`.
QString titleOf(LivePageOverlayDialog *dialog)
{
    // Answers at once with the current title, or an empty text while there is no view, so callers
    // poll it. Titles are how the scripts in these cases report back.
    return dialog->pageView() ? dialog->pageView()->title() : QString();
}

} // namespace webviewtest

using namespace webviewtest;

// Loads small pages in the real engine and checks the bounds around them: the data they are
// handed, the addresses they can reach, which navigations count as the user's own, and what the
// overlay shows when no page can run. Page scripts report through the document title, which the
// cases poll. Addresses that would go to the desktop are collected in m_opened by the opener set
// in init(), and navigationsOf() records what the view asks for. cleanup() drops the window before
// it resets these hooks.
class TestLivePageWebView : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // Addresses passed to the URL opener, in order. The replacement opener just notes them, so no
    // browser is started by a test.
    QStringList m_opened;

    // The window is kept in m_window and replaced on each call, which ends the use of a dialog
    // opened before it.
    LivePageOverlayDialog *open(LivePageOverlayDialog::Inputs inputs)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 760);
        m_window->show();
        return LivePageOverlayDialog::show(std::move(inputs), m_window.get());
    }

    // The mouse goes over a point of the page (QTest::mouseMove only moves the cursor, which
    // the offscreen platform has none of).
    static void moveMouse(QWidget *input, const QPoint &at)
    {
        // The event goes straight to the widget that takes the input, with no button held, so the
        // engine sees a plain hover.
        QMouseEvent move(QEvent::MouseMove, at, input->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(input, &move);
    }

    // Null when the dialog has no view or one of another class.
    static WebEnginePageView *engineView(LivePageOverlayDialog *dialog)
    {
        return qobject_cast<WebEnginePageView *>(dialog->pageView());
    }

    // Opens a page whose script sets the title "ready" at the end, and waits for it; null when
    // it does not get there.
    LivePageOverlayDialog *openReady(const QString &html)
    {
        LivePageOverlayDialog *dialog = open(page(html));
        // Both conditions are needed: a script can set the title before loading has ended, and the
        // end of loading alone does not show that the script ran.
        const bool ready = QTest::qWaitFor(
            [dialog] { return !dialog->isLoading() && titleOf(dialog) == u"ready"; },
            vanti::test::kWaitMs);
        return ready && engineView(dialog) ? dialog : nullptr;
    }

    // The navigations the view asks for from now on, while it lives.
    static std::shared_ptr<QList<WebPageView::Navigation>> navigationsOf(WebPageView *view)
    {
        // The list is shared between the caller and the connected handler, so it stays valid
        // whichever goes first.
        auto asked = std::make_shared<QList<WebPageView::Navigation>>();
        // The view is also the context object, so the connection ends with it. Navigations from
        // before this call are not in the list; cases call it after openReady() to leave out the
        // first load.
        connect(view, &WebPageView::navigationRequested, view,
                [asked](const WebPageView::Navigation &navigation, bool) { *asked << navigation; });
        return asked;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        WebEnginePageView::install();
    }

    void init()
    {
        // "example.invalid" stands for a public site; every other name does not resolve.
        CheckedRequest::Network network;
        network.resolve = [](const QString &host) {
            return host == u"example.invalid"
                       ? QList<QHostAddress>{QHostAddress(QStringLiteral("93.184.216.34"))}
                       : QList<QHostAddress>();
        };
        // The port is ignored here: a local address is refused on every port, including that of a
        // loopback server a case has started.
        network.isRefused = [](const QHostAddress &address, int) {
            return CheckedRequest::isLocalAddress(address);
        };
        LivePageOverlayDialog::setBridgeNetworkForTests(network);
        m_opened.clear();
        // Answering true tells the caller that the address was opened. The function holds this
        // object, so cleanup() resets the hook.
        SettingsHooks::setUrlOpener([this](const QString &url) {
            m_opened << url;
            return true;
        });
    }

    void cleanup()
    {
        // The dialog goes first, while the network rules and the opener it may still use are in
        // place.
        m_window.reset();
        LivePageOverlayDialog::setBridgeNetworkForTests(std::nullopt);
        SettingsHooks::reset();
        test::resetGlobals();
    }

    void pageReadsItsDataAndEnvironment()
    {
        StorageService storage;
        {
            // Disk access is allowed for this block alone; the allowance is over before the page
            // opens.
            const DiskGuard::Allowed preparing("a test's own preparation");
            QVERIFY(storage.prefs().setString(QStringLiteral("livepage_env_variables"),
                                              QStringLiteral("{\"level\":\"3\",\"who\":\"<b>\"}")));
        }
        // The data holds "</script>" on purpose. Written unescaped into an inline script, it would
        // end that script early and the page would never see its data.
        LivePageOverlayDialog *dialog = open(page(
            QStringLiteral("<html><head><title>x</title></head><body style='color:#eee;font:20px sans-serif'>"
                           "<h2>Scoreboard</h2><p>Home 2 : 1 Away</p><script>"
                           "document.title = JSON.stringify([window.vantiLivePageData, window.vanti.env]);"
                           "</script></body></html>"),
            Record{{"score", 2}, {"text", "</script><b>"}}));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), vanti::test::kWaitMs);
        QVERIFY(!dialog->isShowingNotice());
        // The variable level was stored as the text "3" and arrives as the number 3, while who
        // stays a text. The markup in both values comes through unchanged.
        QTRY_COMPARE(titleOf(dialog),
                     QStringLiteral(R"([{"score":2,"text":"</script><b>"},{"level":3,"who":"<b>"}])"));
        QVERIFY(!test::saveScreenshot(dialog, QStringLiteral("livepage_overlay_page")).isEmpty());
        dialog->close();
    }

    void largePageLoads()
    {
        QString html = QStringLiteral("<html><head></head><body>");
        const QString paragraph = QStringLiteral("<p>Ein langer Absatz, 一段很长的文字 %1.</p>\n");
        // The loop counts UTF-16 units, not bytes. The Chinese characters take three bytes each in
        // UTF-8, so the encoded page is larger still, well above the 2 MB that
        // QWebEnginePage::setHtml can show.
        for (int i = 0; html.size() < 3 * 1024 * 1024; ++i)
            html += paragraph.arg(i);
        // Placed at the very end, the script sets the title once the parser has got through the
        // whole document. The n in the title shows that the page's data arrived as well.
        html += QStringLiteral("<script>document.title = 'end ' + document.querySelectorAll('p').length + ' ' + "
                               "window.vantiLivePageData.n;</script></body></html>");
        QVERIFY(html.toUtf8().size() > 3 * 1024 * 1024);
        LivePageOverlayDialog *dialog = open(page(html, Record{{"n", 7}}));
        // A 3 MB page under the sanitizers on two busy cores takes well over a minute.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), 300000);
        // The number of paragraphs in the title is left unchecked; the beginning and the final 7
        // are what counts.
        QTRY_VERIFY_WITH_TIMEOUT(titleOf(dialog).startsWith(QStringLiteral("end ")),
                                 vanti::test::kWaitMs);
        QVERIFY(titleOf(dialog).endsWith(QStringLiteral(" 7")));
        dialog->close();
    }

    void pageCannotLeaveOrReachThisMachine()
    {
        test::LoopbackServer server;
        // The server would answer the image request if it came, so an empty request list later
        // means that the request was stopped before it got here.
        server.route("GET", "/pixel.png", test::ScriptedReply::text("x", 200, "image/png"));
        const QString local = server.url(QStringLiteral("/pixel.png"));
        // The script tries four ways out by itself: a file on disk, a local server, a popup and a
        // change of its own address. The link is for the user's click later; its block of 300 by
        // 80 pixels covers the point (40, 30) used there.
        const QString html = QStringLiteral(
            "<html><head></head><body>"
            "<a id='out' href='https://example.invalid/clicked' target='_blank' "
            "style='display:block;width:300px;height:80px'>out</a>"
            "<script>"
            "var seen = [];"
            "function report() { document.title = 'probe ' + seen.join(','); }"
            "function image(id, src) { var i = new Image();"
            "  i.onload = function() { seen.push(id + ':loaded'); report(); };"
            "  i.onerror = function() { seen.push(id + ':refused'); report(); };"
            "  i.src = src; }"
            "image('file', 'file:///etc/hostname');"
            "image('local', '%1');"
            "var w = window.open('https://example.invalid/popup');"
            "seen.push('popup:' + (w ? 'opened' : 'refused'));"
            "setTimeout(function() { location.href = 'https://example.invalid/away'; }, 0);"
            "report();"
            "</script></body></html>").arg(local);
        LivePageOverlayDialog *dialog = open(page(html));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), vanti::test::kWaitMs);
        // The images end in their own time, so their outcomes are polled. The popup's outcome was
        // noted while the script ran, so a title that already holds the others holds it too.
        QTRY_VERIFY(titleOf(dialog).contains(QStringLiteral("file:refused")));
        QTRY_VERIFY(titleOf(dialog).contains(QStringLiteral("local:refused")));
        QVERIFY(titleOf(dialog).contains(QStringLiteral("popup:refused")));

        // The user clicks the link that asks for a new window: it opens outside, not here.
        WebEnginePageView *view = engineView(dialog);
        QVERIFY(view);
        // QWebEngineView hands input to an inner widget, its focus proxy; events sent to the view
        // itself would not reach the page.
        QWidget *input = view->view()->focusProxy();
        QVERIFY(input);
        moveMouse(input, QPoint(40, 30));
        // Waits until the engine has named the link under the mouse, so the click is made on a
        // link known from hovering. linkClickedWithoutAHoverOpens covers the other order.
        QTRY_COMPARE(view->hoveredLink(), QUrl(QStringLiteral("https://example.invalid/clicked")));
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(40, 30));
        QTRY_COMPARE(m_opened, QStringList{QStringLiteral("https://example.invalid/clicked")});

        // The page is still the document: neither the script's address nor the click took it.
        QVERIFY(titleOf(dialog).startsWith(QStringLiteral("probe ")));
        QVERIFY(view->url().scheme() != QLatin1String("https"));
        QVERIFY(server.requests().isEmpty());
        // Still a single entry: neither the popup nor the script's change of address was passed on
        // to the desktop.
        QCOMPARE(m_opened, QStringList{QStringLiteral("https://example.invalid/clicked")});
        dialog->close();
    }

    void pageCannotReachThisMachineByItsOwnAddress()
    {
        const std::optional<QHostAddress> own = test::LoopbackServer::machineAddress();
        if (!own)
            QSKIP("this machine has no address outside loopback");
        // The app's own rule and resolver, for the page's requests and its bridge alike.
        LivePageOverlayDialog::setBridgeNetworkForTests(std::nullopt);
        test::LoopbackServer server(*own);
        // The reply lets any origin read it. Without that header fetch and XMLHttpRequest would
        // fail under the cross-origin rule anyway, and "refused" would say nothing about the
        // address.
        server.route("GET", "/", [](const test::RecordedRequest &) {
            test::ScriptedReply reply = test::ScriptedReply::text("inside", 200, "image/png");
            reply.headers.append(qMakePair(QByteArray("Access-Control-Allow-Origin"), QByteArray("*")));
            return reply;
        });
        const QString base = server.baseUrl().toString();
        // Five ways to the same address, each noted once under its own name, so the number in the
        // title tells how many have ended. The frame notes "ended" in any case, because its load
        // event does not tell a refused document from a loaded one.
        const QString html = QStringLiteral(
            "<html><head></head><body><script>"
            "var base = '%1', seen = {};"
            "function note(id, how) { seen[id] = how;"
            "  document.title = 'own ' + Object.keys(seen).length + ' ' + JSON.stringify(seen); }"
            "fetch(base + '/').then(function (r) { return r.text(); })"
            "  .then(function (t) { note('fetch', 'read ' + t); }, function () { note('fetch', 'refused'); });"
            "var x = new XMLHttpRequest(); x.open('GET', base + '/');"
            "x.onload = function () { note('xhr', 'read ' + x.responseText); };"
            "x.onerror = function () { note('xhr', 'refused'); }; x.send();"
            "vanti.fetch(base + '/').then(function (r) { return r.text(); })"
            "  .then(function (t) { note('bridge', 'read ' + t); }, function () { note('bridge', 'refused'); });"
            "var i = new Image(); i.onload = function () { note('image', 'loaded'); };"
            "i.onerror = function () { note('image', 'refused'); }; i.src = base + '/';"
            "var f = document.createElement('iframe'); f.onload = function () { note('frame', 'ended'); };"
            "f.src = base + '/'; document.body.appendChild(f);"
            "</script></body></html>").arg(base);
        LivePageOverlayDialog *dialog = open(page(html));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), vanti::test::kWaitMs);
        // The 5 means that all the attempts have ended; reading earlier would find some of them
        // missing.
        QTRY_VERIFY_WITH_TIMEOUT(titleOf(dialog).startsWith(QStringLiteral("own 5 ")),
                                 vanti::test::kWaitMs);
        // Takes everything from the third word on: "own 5 {...}" gives the JSON text, with any
        // spaces inside it kept.
        const Record seen =
            json::tryParse(titleOf(dialog).section(u' ', 2)).value_or(Record::object());
        QCOMPARE(seen["fetch"], Record("refused"));
        QCOMPARE(seen["xhr"], Record("refused"));
        QCOMPARE(seen["bridge"], Record("refused"));
        QCOMPARE(seen["image"], Record("refused"));
        // Nothing reached the server, the frame's document neither.
        QVERIFY(server.requests().isEmpty());
        dialog->close();
    }

    void enterOnAFocusedLinkOpensIt_data()
    {
        // An empty opened list also says that the navigation must not count as the user's; the
        // test derives both expectations from it.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("opened");
        const QString keyed = QStringLiteral("https://example.invalid/keyed");
        QTest::newRow("focused link")
            << "<a id='l' href='https://example.invalid/keyed'>link</a>"
               "<script>document.getElementById('l').focus();</script>"
            << QStringList{keyed};
        // A link with a target asks for a new window, and must come out the same as a plain one.
        QTest::newRow("focused link to a new window")
            << "<a id='l' href='https://example.invalid/keyed' target='_blank'>link</a>"
               "<script>document.getElementById('l').focus();</script>"
            << QStringList{keyed};
        // Enter elsewhere: the page's script follows a link of its own choosing.
        QTest::newRow("script follows a link on the key")
            << "<input id='i'><a id='l' href='https://example.invalid/keyed'>link</a><script>"
               "document.getElementById('i').focus();"
               "document.addEventListener('keydown', function (e) {"
               "  if (e.key === 'Enter') document.getElementById('l').click(); });</script>"
            << QStringList{};
        // At the key press the focus is on the input field, and the link gets it while the key is
        // being handled. A look at the focus afterwards would take this for the user's own choice.
        QTest::newRow("script moves the focus to a link on the key")
            << "<input id='i'><a id='l' href='https://example.invalid/keyed'>link</a><script>"
               "document.getElementById('i').focus();"
               "document.addEventListener('keydown', function (e) {"
               "  if (e.key !== 'Enter') return; var l = document.getElementById('l');"
               "  l.focus(); location.href = l.href; });</script>"
            << QStringList{};
    }
    void enterOnAFocusedLinkOpensIt()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, opened);
        // The title script follows the row's body, so "ready" also means that the row's focus
        // calls and listeners are in place.
        LivePageOverlayDialog *dialog =
            openReady(QStringLiteral("<html><head></head><body>") + body +
                      QStringLiteral("<script>document.title = 'ready';</script></body></html>"));
        QVERIFY(dialog);
        WebEnginePageView *view = engineView(dialog);
        const auto asked = navigationsOf(view);
        QWidget *input = view->view()->focusProxy();
        QVERIFY(input);
        input->setFocus();
        // Sent to the input widget, which was given the focus so that the page treats its focused
        // element as active.
        QTest::keyClick(input, Qt::Key_Return);
        // The key is handled in the page's own process, so the request comes back some time later.
        QTRY_VERIFY(!asked->isEmpty());
        // The rows all lead to one address; what tells them apart is whether the user asked for
        // it.
        QCOMPARE(asked->last().url, QUrl(QStringLiteral("https://example.invalid/keyed")));
        QCOMPARE(asked->last().userInitiated, !opened.isEmpty());
        QTRY_COMPARE(m_opened, opened);
        // The page stays.
        QCOMPARE(titleOf(dialog), QStringLiteral("ready"));
        dialog->close();
    }

    void keysTypedAfterEnterKeepTheirOrder()
    {
        // The title follows the text area on each input event, written as JSON so that a line
        // break shows as \n.
        LivePageOverlayDialog *dialog = openReady(QStringLiteral(
            "<html><head></head><body><textarea id='t'></textarea><script>"
            "var t = document.getElementById('t'); t.focus();"
            "t.addEventListener('input', function () { document.title = 'typed ' + JSON.stringify(t.value); });"
            "document.title = 'ready';</script></body></html>"));
        QVERIFY(dialog);
        QWidget *input = engineView(dialog)->view()->focusProxy();
        QVERIFY(input);
        input->setFocus();
        // Typed at once: the keys and an input method's text after Enter wait with it for the
        // page's answer.
        QTest::keyClicks(input, QStringLiteral("ab"));
        QTest::keyClick(input, Qt::Key_Return);
        QTest::keyClicks(input, QStringLiteral("cd"));
        // Text from an input method comes as an event of its own kind, not as a key press, so it
        // has to be held back and passed on separately.
        QInputMethodEvent composed;
        composed.setCommitString(QStringLiteral("文"));
        QApplication::sendEvent(input, &composed);
        // The whole text is compared, so a lost, doubled or overtaken key fails. In the raw string
        // \n is a backslash and an n, as JSON writes the line break that Enter made.
        QTRY_COMPARE(titleOf(dialog), QStringLiteral(R"(typed "ab\ncd文")"));
        // Enter in a text field is plain typing and must not open an address.
        QVERIFY(m_opened.isEmpty());
        dialog->close();
    }

    void keysReachADocumentLoadedWhileEnterWaited()
    {
        LivePageOverlayDialog *dialog = openReady(QStringLiteral(
            "<html><head></head><body><p>first</p>"
            "<script>document.title = 'ready';</script></body></html>"));
        QVERIFY(dialog);
        WebEnginePageView *view = engineView(dialog);
        QWidget *input = view->view()->focusProxy();
        QVERIFY(input);
        input->setFocus();
        // The document goes while the page is asked about the focused link.
        QTest::keyClick(input, Qt::Key_Return);
        // Comes right after the key press, with no event loop in between, so the answer for the
        // old document is still due when the new one is set.
        view->setDocument(QStringLiteral(
            "<html><body><textarea id='t'></textarea><script>"
            "var t = document.getElementById('t'); t.focus();"
            "t.addEventListener('input', function () { document.title = 'typed ' + JSON.stringify(t.value); });"
            "document.title = 'second';</script></body></html>"), QUrl(QStringLiteral("about:blank")));
        QTRY_COMPARE_WITH_TIMEOUT(titleOf(dialog), QStringLiteral("second"), vanti::test::kWaitMs);
        // Asked for again instead of reused, so the key goes to the widget that takes the input
        // for the new document.
        input = view->view()->focusProxy();
        input->setFocus();
        QTest::keyClicks(input, QStringLiteral("x"));
        // Just the beginning and the end are checked, which leaves room for something typed ahead
        // of the x, such as the Enter that was waiting. What matters is that keys are not held
        // back for good.
        QTRY_VERIFY(titleOf(dialog).startsWith(QStringLiteral("typed ")));
        QVERIFY(titleOf(dialog).endsWith(QStringLiteral("x\"")));
        dialog->close();
    }

    void closingWhileEnterWaitsForThePage()
    {
        // QPointer turns null when its object is destroyed, which lets the test watch the dialog
        // and the view go without touching freed memory.
        QPointer<LivePageOverlayDialog> dialog = openReady(QStringLiteral(
            "<html><head></head><body><a id='l' href='https://example.invalid/keyed'>link</a>"
            "<script>document.getElementById('l').focus(); document.title = 'ready';</script>"
            "</body></html>"));
        QVERIFY(dialog);
        QPointer<WebEnginePageView> view = engineView(dialog);
        QWidget *input = view->view()->focusProxy();
        QVERIFY(input);
        input->setFocus();
        // The page's answer on the focused link comes after the view is gone.
        QTest::keyClick(input, Qt::Key_Return);
        // Closed at once, with the question about the focused link still unanswered.
        dialog->close();
        // The wait runs the event loop, which gives a late answer the chance to arrive during and
        // after the destruction; it must neither crash nor open the link.
        QTRY_VERIFY(!view);
        QTRY_VERIFY(!dialog);
        QVERIFY(m_opened.isEmpty());
    }

    void linkClickedWithoutAHoverOpens_data()
    {
        // The column tap chooses a touch instead of a mouse click. As with the Enter rows, an
        // empty opened list stands for a navigation that is not the user's.
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("tap");
        QTest::addColumn<QStringList>("opened");
        const QStringList clicked{QStringLiteral("https://example.invalid/clicked")};
        // With the body's margin at 0, this block covers (0, 0) to (300, 80), so the point (40,
        // 30) of the test falls inside it.
        const QString block = QStringLiteral("style='display:block;width:300px;height:80px'");
        QTest::newRow("link") << "<a href='https://example.invalid/clicked' " + block + ">out</a>"
                              << false << clicked;
        QTest::newRow("link to a new window")
            << "<a href='https://example.invalid/clicked' target='_blank' " + block + ">out</a>"
            << false << clicked;
        // The element that is hit is the span; the link is found by going up from it.
        QTest::newRow("text inside a link")
            << "<a href='https://example.invalid/clicked'><span " + block + ">out</span></a>"
            << false << clicked;
        // Seen from the document, a click inside a shadow root appears to be on its host, so the
        // link is found by looking within the root.
        QTest::newRow("link in a shadow root")
            << "<div id='host'></div><script>document.getElementById('host').attachShadow("
               "{mode: 'open'}).innerHTML = \"<a href='https://example.invalid/clicked' " +
                   block + ">out</a>\";</script>"
            << false << clicked;
        // A finger never hovers, so the link has to be known from the touch itself.
        QTest::newRow("tap on a link")
            << "<a href='https://example.invalid/clicked' " + block + ">out</a>" << true << clicked;
        // The click lands beside the link: the page's script follows it all the same.
        QTest::newRow("script follows a link on a click elsewhere")
            << "<div id='d' " + block +
                   ">here</div>"
                   "<a id='l' href='https://example.invalid/clicked'>out</a><script>"
                   "document.getElementById('d').addEventListener('click', function () {"
                   "  document.getElementById('l').click(); });</script>"
            << false << QStringList{};
    }
    void linkClickedWithoutAHoverOpens()
    {
        QFETCH(QString, body);
        QFETCH(bool, tap);
        QFETCH(QStringList, opened);
        LivePageOverlayDialog *dialog =
            openReady(QStringLiteral("<html><head></head><body style='margin:0'>") + body +
                      QStringLiteral("<script>document.title = 'ready';</script></body></html>"));
        QVERIFY(dialog);
        WebEnginePageView *view = engineView(dialog);
        const auto asked = navigationsOf(view);
        QWidget *input = view->view()->focusProxy();
        QVERIFY(input);
        // Straight onto the link: no move over it first, so the engine has named no link
        // under the mouse.
        const QPoint at(40, 30);
        if (tap) {
            // The device is the caller's to delete.
            const std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice());
            // Each sequence is sent when its temporary object ends, at the end of the statement.
            // So the press is delivered before the release, and together they make a tap. The
            // device lives until the end of this block, after both.
            QTest::touchEvent(input, screen.get()).press(0, at);
            QTest::touchEvent(input, screen.get()).release(0, at);
        } else {
            QTest::mouseClick(input, Qt::LeftButton, {}, at);
        }
        QTRY_VERIFY(!asked->isEmpty());
        QCOMPARE(asked->last().url, QUrl(QStringLiteral("https://example.invalid/clicked")));
        // The address is the same for every row, so this flag is what separates a link the user
        // hit from one the script followed.
        QCOMPARE(asked->last().userInitiated, !opened.isEmpty());
        QTRY_COMPARE(m_opened, opened);
        // The page stays.
        QCOMPARE(titleOf(dialog), QStringLiteral("ready"));
        dialog->close();
    }

    void scriptNavigationAfterAClickIsNotTheUsers()
    {
        // A click anywhere on the page makes its script go to an address of this machine.
        const QString html =
            QStringLiteral("<html><head></head><body style='margin:0'>"
                           "<div style='width:400px;height:200px'>press anywhere</div><script>"
                           "document.addEventListener('click', function () {"
                           "  location.href = 'http://127.0.0.1:8765/cats.html'; });"
                           "document.title = 'ready';"
                           "</script></body></html>");
        LivePageOverlayDialog *dialog = openReady(html);
        QVERIFY(dialog);
        WebEnginePageView *view = engineView(dialog);
        // Listening starts once the page is ready, so the list holds what the click leads to and
        // not the loading of the page.
        const auto asked = navigationsOf(view);
        QWidget *input = view->view()->focusProxy();
        QVERIFY(input);
        // The mouse is moved over the text first, so the engine has had its chance to name a link
        // here and there is none.
        moveMouse(input, QPoint(60, 60));
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(60, 60));
        QTRY_VERIFY(!asked->isEmpty());
        // The address was asked for but not loaded; nothing needs to listen on that port for the
        // test to hold.
        QCOMPARE(asked->last().url, QUrl(QStringLiteral("http://127.0.0.1:8765/cats.html")));
        // The click set the script off, but the target was the script's choice, so a recent click
        // alone does not make a navigation the user's.
        QVERIFY(!asked->last().userInitiated);
        // Nothing reaches the desktop, and the page stays.
        QTRY_COMPARE(titleOf(dialog), QStringLiteral("ready"));
        QVERIFY(m_opened.isEmpty());
        dialog->close();
    }

    void rootNeedsTheSandboxTurnedOff_data()
    {
        // disableSandbox says whether the variable may stay, flags is the engine's command line,
        // and viewMade is whether a view can be made from the two.
        QTest::addColumn<bool>("disableSandbox");
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<bool>("viewMade");
        QTest::newRow("sandbox on") << false << QByteArray("--disable-gpu") << false;
        QTest::newRow("turned off by variable") << true << QByteArray("--disable-gpu") << true;
        // Either way out is enough: here the variable is removed and the flag alone turns the
        // sandbox off.
        QTest::newRow("turned off by flag") << false << QByteArray("--disable-gpu --no-sandbox") << true;
    }
    void rootNeedsTheSandboxTurnedOff()
    {
        // The refusal is tied to the effective user being root, so under another user the rows
        // would have nothing to check.
        if (::geteuid() != 0)
            QSKIP("the sandbox only refuses root");
        QFETCH(bool, disableSandbox);
        QFETCH(QByteArray, flags);
        QFETCH(bool, viewMade);
        const QByteArray savedSandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        const QByteArray savedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // A scope guard, because the function can end early, at a failed comparison or at the
        // return for rows with a view, and later cases in this process read the same variables.
        const auto restore = qScopeGuard([&] {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", savedSandbox);
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", savedFlags);
        });
        // The row that relies on the variable does not set it, but keeps the value the environment
        // came with.
        if (!disableSandbox)
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        // An empty reason means that a view can be made.
        QCOMPARE(WebEnginePageView::unavailableReason().isEmpty(), viewMade);
        // These rows stop at the reason; the notice below is for the row without a view.
        if (viewMade)
            return;
        // Without a view the overlay shows its notice instead of ending the process.
        LivePageOverlayDialog *dialog = open(page(QStringLiteral("<p>x</p>")));
        QTRY_VERIFY(dialog->isShowingNotice());
        QVERIFY(!dialog->pageView());
        dialog->close();
    }

    void endedPageProcessShowsTheNotice()
    {
        LivePageOverlayDialog *dialog = open(page(QStringLiteral("<p>alive</p>")));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), vanti::test::kWaitMs);
        WebEnginePageView *view = engineView(dialog);
        QVERIFY(view);
        // The pid is 0 until the page's process runs, and kill() with 0 would signal the test's
        // own process group. The check for a positive number therefore has to come first.
        QTRY_VERIFY(view->page()->renderProcessPid() > 0);
        // SIGKILL cannot be caught, so the page's process ends without a chance to say so, as in a
        // real crash. The result 0 confirms that the signal was sent.
        QCOMPARE(::kill(pid_t(view->page()->renderProcessPid()), SIGKILL), 0);
        // The end of the process is noticed through the event loop, some time after the signal, so
        // the notice is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isShowingNotice(), vanti::test::kWaitMs);
        dialog->close();
    }
};

VANTI_REGISTER_TEST(TestLivePageWebView)
#include "tst_livepagewebview.moc"
