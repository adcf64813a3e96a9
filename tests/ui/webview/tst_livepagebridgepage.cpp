// Runs under tests/support/with-webengine (the real engine, offscreen).
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"

#include "core/livepages/LivePageManager.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/livepages/LivePageOverlayDialog.h"
#include "ui/webview/WebEnginePageView.h"

using namespace vanti;
using namespace vanti::ui;

namespace bridgepagetest {

// Records, in the page, what the page half sends over the channel: the page may wrap the
// channel's constructor before its first call.
const char *kRecorder =
    "<script>"
    "window.sent = [];"
    "(function () { var Original = QWebChannel;"
    "  QWebChannel = function (transport, ready) {"
    "    return new Original(transport, function (channel) {"
    "      var host = channel.objects.vantiBridge; var call = host.call;"
    "      host.call = function (name, args, done) {"
    "        window.sent.push([name, JSON.parse(args)]); return call.call(host, name, args, done); };"
    "      ready(channel); }); }; })();"
    "</script>";

} // namespace bridgepagetest

using namespace bridgepagetest;

// Runs a live page in the real engine and checks what its script can do through the vanti object:
// store values, ask the AI, fetch, and go to another page. A call is followed at up to three
// points: the result the page gets, the arguments recorded in window.sent, and what arrived at the
// loopback server or in the database. init() must have made the server and the network rules
// before open() builds a dialog on them; evaluate() and resultOf() then read the page's state
// back.
class TestLivePageBridgePage : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<test::LoopbackServer> m_server;

    // Needs m_server, whose address becomes the API base URL. Calling it again replaces m_window,
    // so a dialog from an earlier call must no longer be used.
    LivePageOverlayDialog *open(const QString &script, const QString &chatId,
                                const Record &chatEnvironment = Record::object())
    {
        LivePageOverlayDialog::Inputs inputs;
        inputs.slug = QStringLiteral("first");
        inputs.name = QStringLiteral("First");
        // Scripts run in document order, so the recorder stands ahead of the case's script. The
        // other way round, calls made at once by that script could miss the recording.
        inputs.htmlCode = QStringLiteral("<html><head><title>first</title></head>"
                                         "<body style='color:#eee;font:18px sans-serif'><h3>Bridge</h3>")
                          + QString::fromLatin1(kRecorder) + QStringLiteral("<script>") + script
                          + QStringLiteral("</script></body></html>");
        // The value differs from the next page's own a of 1, so goShowsTheNextPage can tell whose
        // data it sees.
        inputs.data = Record{{"a", 0}};
        inputs.chatId = chatId;
        inputs.chatEnvironment = chatEnvironment;
        inputs.apiConfig = Record{{"apiSpec", "openai"}, {"apiKey", "k"},
                                  {"apiBaseUrl", toStd(m_server->url(QStringLiteral("/v1")))},
                                  {"chatModel", "main-model"}, {"speechModel", "voice-1"}};
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 760);
        m_window->show();
        return LivePageOverlayDialog::show(std::move(inputs), m_window.get());
    }

    // The value of a script expression in the page, as JSON text; empty until it is known.
    static QString evaluate(LivePageOverlayDialog *dialog, const QString &expression)
    {
        if (!dialog->pageView())
            return {};
        QString out;
        bool done = false;
        // The expression lands inside the parentheses of JSON.stringify, so it has to be a single
        // expression, not statements. Objects and arrays come back as text in this way, ready for
        // json::tryParse.
        dialog->pageView()->runJavaScript(QStringLiteral("JSON.stringify(%1)").arg(expression),
                                          [&](const QVariant &value) {
                                              out = value.toString();
                                              done = true;
                                          });
        // Waits on the answer (the callback runs from the event loop).
        if (!QTest::qWaitFor([&done] { return done; }, vanti::test::kWaitMs))
            return {};
        return out;
    }

    // Waits until the page's `window.result` is set and answers it.
    static Record resultOf(LivePageOverlayDialog *dialog)
    {
        QString text;
        // An unset result is turned into null, and null means "not yet". A page that sets
        // window.result to null would therefore be waited on until the time runs out. An empty
        // text, from a missing view or a late answer, also leads to another try.
        const auto ready = [&] {
            text = evaluate(dialog, QStringLiteral("window.result === undefined ? null : window.result"));
            return !text.isEmpty() && text != u"null";
        };
        if (!QTest::qWaitFor(ready, vanti::test::kWaitMs))
            return Record();
        return json::tryParse(text).value_or(Record());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once, ahead of the first init(), which already asks for the database path.
        PathUtils::init();
        WebEnginePageView::install();
    }

    void init()
    {
        // Each case on a database of its own.
        test::closeSharedDatabase(DbService::getDatabasePath());
        // The shared connection is closed first, so that no open handle is left on files that are
        // being deleted.
        test::removeDatabaseFiles(DbService::getDatabasePath());
        m_server = std::make_unique<test::LoopbackServer>();
        // The body has the shape of a chat completion; "pong" is the text the page is expected to
        // get out of it.
        m_server->route("POST", "/v1/chat/completions",
                        test::ScriptedReply::json("{\"choices\":[{\"message\":{\"content\":\"pong\"}}]}"));
        m_server->route("POST", "/v1/audio/speech", test::ScriptedReply::text("ID3 audio", 200, "audio/mpeg"));
        // Sends the request's body straight back, which lets the page show what its body option
        // became on the wire. The unusual content type proves that the header the page reads came
        // from this reply.
        m_server->route("POST", "/echo", [](const test::RecordedRequest &request) {
            return test::ScriptedReply::text(request.body, 200, "text/x-echo");
        });
        // The loopback server stands for a public site named "public.test".
        CheckedRequest::Network network;
        // A name other than public.test gets an empty list, which means that it does not resolve.
        network.resolve = [](const QString &host) {
            return host == u"public.test" ? QList<QHostAddress>{QHostAddress::LocalHost} : QList<QHostAddress>();
        };
        const quint16 port = m_server->port();
        // A local address is refused unless the port is the server's own. So public.test, which
        // resolves to loopback, is reached on that port and on no other. The port is captured by
        // value, so the rule does not depend on m_server.
        network.isRefused = [port](const QHostAddress &address, int p) {
            return CheckedRequest::isLocalAddress(address) && p != port;
        };
        LivePageOverlayDialog::setBridgeNetworkForTests(network);
    }

    void cleanup()
    {
        // The window goes before the network rules and the server, so no dialog is left using them
        // when they are taken away.
        m_window.reset();
        LivePageOverlayDialog::setBridgeNetworkForTests(std::nullopt);
        m_server.reset();
        test::resetGlobals();
        test::closeSharedDatabase(DbService::getDatabasePath());
    }

    void pageHalfCallsTheHost()
    {
        // The name public.test is used instead of the server's own URL, so the request has to pass
        // through the resolver and the refusal rule set in init().
        const QString site = QStringLiteral("http://public.test:%1/echo").arg(m_server->port());
        // window.result is assigned last, so resultOf() sees a finished object. Just the refused
        // fetch stands in a try: a rejection of another call would leave the result unset and let
        // the wait run out.
        LivePageOverlayDialog *dialog = open(
            QStringLiteral(
                "(async function () { var r = {};"
                "  await vanti.kv.set('k', 'v');"
                "  r.kv = await vanti.kv.get('k', 'livepage');"
                "  r.chat = await vanti.ai.chat([{role: 'user', content: 'ping'}]);"
                "  r.audio = (await vanti.ai.audio('hello')).base64;"
                "  var zero = await vanti.fetch('%1', {method: 'POST', body: 0, timeout: 0});"
                "  r.zero = await zero.text();"
                "  r.type = zero.headers.get('Content-Type');"
                "  r.status = zero.status;"
                "  var none = await vanti.fetch({url: '%1'}, {method: 'POST'});"
                "  r.none = await none.text();"
                "  try { await vanti.fetch('http://10.0.0.5/'); r.refused = 'answered'; }"
                "  catch (e) { r.refused = e.message; }"
                "  r.empty = await vanti.livepage.go('');"
                "  window.result = r; })();")
                .arg(site),
            QStringLiteral("chat-1"), Record{{"role", Record{{"language_params", "voice=alloy"}}}});
        const Record result = resultOf(dialog);
        QCOMPARE(result["kv"], Record("v"));
        QCOMPARE(result["chat"], Record("pong"));
        // The page gets audio as base64, so it is decoded before it is compared with the bytes the
        // server sent.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(result["audio"].get<std::string>())),
                 QByteArray("ID3 audio"));
        // Zero is falsy in script, yet it has to count as a body: the echo gives back "0", not an
        // empty text.
        QCOMPARE(result["zero"], Record("0"));
        QCOMPARE(result["type"], Record("text/x-echo"));
        QCOMPARE(result["status"], Record(200));
        QCOMPARE(result["none"], Record(""));
        // The refusal reaches the page as a rejected promise with a general message that does not
        // name the address.
        QCOMPARE(result["refused"], Record("vantiFetch failed"));
        // An empty slug is answered with ok false and an error text; the promise itself is
        // fulfilled, as the script does not catch here.
        QCOMPARE(result["empty"]["ok"], Record(false));
        QVERIFY(json::toText(result["empty"]["error"]).contains(QStringLiteral("slug required")));

        // What the page half sent.
        const Record sent = json::tryParse(evaluate(dialog, QStringLiteral("window.sent"))).value_or(Record());
        QList<Record> fetches;
        // An entry is a pair of the call's name and its argument list, so call[1][0] is the first
        // argument. Names without a branch, such as that of the kv read, are passed over. The
        // script gave kv.set two arguments; the third, "livepage", was filled in before sending.
        for (const Record &call : sent) {
            const QString name = json::toText(call[0]);
            if (name == u"kvdata_set")
                QCOMPARE(call[1], (Record::array({"k", "v", "livepage"})));
            else if (name == u"aichat")
                QCOMPARE(call[1][1], Record("chat"));
            else if (name == u"aiaudio")
                QCOMPARE(call[1][0]["roleConfig"], (Record{{"language_params", "voice=alloy"}}));
            else if (name == u"vanti_fetch")
                fetches.append(call[1][0]);
        }
        // The refused fetch is counted too: it was sent over the channel, so the refusal came from
        // the host and not from the page half.
        QCOMPARE(fetches.size(), 3);
        QCOMPARE(fetches[0]["body"], Record(0));
        // The script asked for a timeout of 0, and 30 is what goes over the channel.
        QCOMPARE(fetches[0]["timeout"], Record(30));
        QCOMPARE(fetches[0]["method"], Record("POST"));
        // A missing body is sent as null, which keeps it apart from the body 0 of the first fetch.
        QCOMPARE(fetches[1]["body"], Record());
        QCOMPARE(fetches[1]["method"], Record("POST"));
        QCOMPARE(fetches[2]["method"], Record("GET"));

        // At the servers: the chat model, the role's voice, and the stored entry.
        bool sawChat = false;
        // The two flags are needed because the comparisons in the loop would not run at all if a
        // request had never arrived.
        bool sawSpeech = false;
        for (const test::RecordedRequest &request : m_server->requests()) {
            const Record body = json::tryParse(request.body).value_or(Record());
            if (request.path == "/v1/chat/completions") {
                sawChat = true;
                QCOMPARE(body["model"], Record("main-model"));
            } else if (request.path == "/v1/audio/speech") {
                sawSpeech = true;
                // The role's language_params text "voice=alloy" has become the voice field of the
                // speech request.
                QCOMPARE(body["voice"], Record("alloy"));
            }
        }
        QVERIFY(sawChat && sawSpeech);
        DbService db;
        // Reads the entry from the database itself, under the chat's id, to show that the value
        // was stored and not just remembered by the page.
        const auto row = test::wait(db.getKvDataByKey(QStringLiteral("chat-1"), QStringLiteral("livepage"),
                                                      QStringLiteral("k")));
        QVERIFY(row.has_value());
        dialog->close();
    }

    void previewAudioHasNoRole()
    {
        // The empty chat id makes this a preview, and no chat environment is given, so there is no
        // role to take a voice from.
        LivePageOverlayDialog *dialog = open(QStringLiteral(
            "(async function () { await vanti.ai.audio('hello'); window.result = {done: true}; })();"),
            QString());
        QCOMPARE(resultOf(dialog)["done"], Record(true));
        const Record sent = json::tryParse(evaluate(dialog, QStringLiteral("window.sent"))).value_or(Record());
        // With exactly one recorded call, sent[0] below is certain to be the audio call.
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0][1][0]["roleConfig"], Record());
        dialog->close();
    }

    void goShowsTheNextPage_data()
    {
        // Both rows ask for the same page with the same data, once as an object and once as two
        // arguments, and must end alike.
        QTest::addColumn<QString>("call");
        QTest::newRow("object") << "vanti.livepage.go({slug: 'second', data: {b: 2}})";
        QTest::newRow("two arguments") << "vanti.livepage.go('second', {b: 2})";
    }
    void goShowsTheNextPage()
    {
        QFETCH(QString, call);
        StorageService storage;
        LivePageManager manager(storage);
        LivePageManager::NewPage next;
        next.name = QStringLiteral("Second");
        next.slug = QStringLiteral("second");
        next.htmlCode = QStringLiteral(
            "<html><head></head><body><script>"
            "document.title = 'second ' + JSON.stringify(window.vantiLivePageData);</script></body></html>");
        // The data given to go() is laid over this demo data: {"a":1,"b":1} with {b: 2} gives
        // {"a":1,"b":2}. The first page's a of 0 must not show up.
        next.dataDemo = QStringLiteral("{\"a\":1,\"b\":1}");
        // The page has to be stored before the dialog opens, since the opening script asks for its
        // slug at once.
        QVERIFY(test::wait(manager.createLivePage(next)));

        LivePageOverlayDialog *dialog = open(call + QStringLiteral(";"), QStringLiteral("chat-1"));
        // The expression is evaluated anew on each poll, and a missing view counts as an empty
        // title instead of being followed.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->pageView() ? dialog->pageView()->title() : QString(),
                                  QStringLiteral("second {\"a\":1,\"b\":2}"), vanti::test::kWaitMs);
        QCOMPARE(dialog->currentSlug(), QStringLiteral("second"));
        QCOMPARE(dialog->currentData(), (Record{{"a", 1}, {"b", 2}}));
        dialog->close();
    }

    void errorHooksReportToThePanel_data() { test::addLanguageRows(); }
    void errorHooksReportToThePanel()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        // Three ways for a page to fail, one for each hook: a console error with an object among
        // its arguments, a rejection nobody handles, and a throw from a timer, outside the first
        // run of the script.
        LivePageOverlayDialog *dialog = open(
            QStringLiteral("console.error('a', {b: 1});"
                           "Promise.reject(new Error('nobody caught me'));"
                           "setTimeout(function () { throw new Error('thrown late'); }, 0);"),
            QString());
        // The type must match exactly, but the message need only contain the text, because the
        // engine puts words such as "Uncaught Error:" in front.
        const auto has = [dialog](const char *type, const QString &message) {
            for (const LivePageJsError &error : dialog->errors()) {
                if (error.type == QLatin1String(type) && error.message.contains(message))
                    return true;
            }
            return false;
        };
        // The first wait also covers the loading of the page and so gets the longer limit; the
        // later two use the default one.
        QTRY_VERIFY_WITH_TIMEOUT(has("console", QStringLiteral("a {\"b\":1}")),
                                 vanti::test::kWaitMs);
        QTRY_VERIFY(has("promise", QStringLiteral("nobody caught me")));
        QTRY_VERIFY(has("error", QStringLiteral("thrown late")));
        QWidget *dot = dialog->findChild<QWidget *>(QStringLiteral("errorDot"));
        QVERIFY(dot && dot->isVisible());
        dialog->toggleErrorPanel();
        // The screenshot waits for the end of loading, so that it shows the page and the open
        // panel.
        QTRY_VERIFY(!dialog->isLoading());
        QVERIFY(!test::saveScreenshot(dialog, QStringLiteral("livepage_bridge_errors")
                                                  + (chinese ? QStringLiteral("_zh") : QStringLiteral("_en")))
                     .isEmpty());
        dialog->close();
    }
};

VANTI_REGISTER_TEST(TestLivePageBridgePage)
#include "tst_livepagebridgepage.moc"
