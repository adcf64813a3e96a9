// The API connection test against the loopback server: whole and streamed requests, timings
// and the missing-version hint.
#include "tests/support/TestMain.h"

#include "core/ai/AIServiceFactory.h"
#include "core/apiconfig/ApiConnectionTest.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// A complete chat completion reply: one choice with the full assistant message and its finish
// reason.
QByteArray wholeReply(const QString &content)
{
    return json::dumpUtf8(Record{{"choices", Record::array({Record{{"index", 0},
                                                                   {"message", {{"role", "assistant"}, {"content", toStd(content)}}},
                                                                   {"finish_reason", "stop"}}})}});
}

// One streamed piece. It carries its text in delta instead of message and has no finish_reason, so
// the stream goes on.
QByteArray chunk(const QString &content)
{
    return json::dumpUtf8(Record{{"choices", Record::array({Record{{"index", 0}, {"delta", {{"content", toStd(content)}}}}})}});
}

// Closes a streamed answer: the delta is an empty object, so it adds no text, and finish_reason is
// set.
QByteArray lastChunk()
{
    return json::dumpUtf8(Record{{"choices", Record::array({Record{{"index", 0}, {"delta", Record::object()}, {"finish_reason", "stop"}}})}});
}

// Answers whole and streamed chat requests on the path; streamed ones are told by their body.
void serveChat(LoopbackServer &server, const QByteArray &path, const QString &whole, const QStringList &pieces,
               int streamStatus = 200)
{
    // The handler is called when a request arrives, after serveChat has returned, so it captures
    // its arguments by copy.
    server.route("POST", path, [=](const RecordedRequest &request) {
        const std::optional<Record> body = json::tryParse(request.body);
        // A body that does not parse as JSON counts as not streamed and gets the whole reply.
        const bool stream = body && json::getBool(*body, "stream");
        if (!stream)
            return ScriptedReply::json(wholeReply(whole));
        // streamStatus affects only streamed requests, so a test can let the whole request succeed
        // while the streamed one fails.
        if (streamStatus != 200)
            return ScriptedReply::json("{\"error\":{\"message\":\"stream refused\"}}", streamStatus);
        QList<QByteArray> payloads;
        for (const QString &p : pieces)
            payloads << chunk(p);
        // The finishing chunk and the [DONE] marker are sent even when there are no pieces, so an
        // empty stream still ends properly.
        payloads << lastChunk() << "[DONE]";
        return ScriptedReply::sse(payloads, 5);
    });
}

ApiTestReport runTest(const QString &baseUrl)
{
    // Key and model are padded with blanks on purpose: the request must arrive with "Bearer key"
    // and model "m".
    const Record config = ApiConnectionTest::testConfig(baseUrl, QStringLiteral(" key "), QStringLiteral(" m "),
                                                        QStringLiteral("openai"));
    // The current base URL is supplied through a callback, which here gives back the one under
    // test. The wait runs the coroutine to its end, so callers get a finished report.
    return wait(ApiConnectionTest::run(config, [baseUrl] { return baseUrl; }));
}

} // namespace

// Each connection test starts its own LoopbackServer, runs one whole and one streamed request
// through runTest and then looks at the report and the recorded requests. A server without a
// matching route answers 404, which serves as the failure case.
class TestApiConnectionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function. The error texts are compared in English, so the language
    // must not depend on what ran earlier.
    void init() { T::setChinese(false); }

    void bothRequestsSucceed()
    {
        LoopbackServer server;
        serveChat(server, "/v1/chat/completions", QStringLiteral("Vanti 😀"), {QStringLiteral("Vanti, "), QStringLiteral("chat.")});
        const ApiTestReport report = runTest(server.url("/v1"));
        QVERIFY2(report.whole.status, qPrintable(report.whole.error));
        QVERIFY2(report.streamed.status, qPrintable(report.streamed.error));
        // Lengths are in UTF-16 units: five letters, a blank and a surrogate pair make 8.
        QCOMPARE(report.whole.contentLength, 8); // the emoji counts two
        QCOMPARE(report.streamed.contentLength, QStringLiteral("Vanti, chat.").size());
        QVERIFY(report.streamed.firstCharMs <= report.streamed.totalMs);
        QVERIFY(!report.whole.timePerChar.isEmpty());
        QVERIFY(!report.versionHint);

        // One user message: the time, a blank and the instruction; the trimmed key and model.
        QCOMPARE(server.requests().size(), 2);
        const Record body = *json::tryParse(server.requests().first().body);
        QCOMPARE(json::getString(body, "model"), QStringLiteral("m"));
        QCOMPARE(body["messages"].size(), std::size_t(1));
        const QString content = json::getString(body["messages"][0], "content");
        QVERIFY(content.endsWith(QStringLiteral(" ") + ApiConnectionTest::testInstruction()));
        // Everything up to the first blank is the time. toLongLong gives 0 for text that is not a
        // number, so a positive result proves it is one.
        QVERIFY(content.section(' ', 0, 0).toLongLong() > 0);
        QCOMPARE(server.requests().first().header("authorization"), QByteArray("Bearer key"));
    }

    void bothFailOnApiPathGiveTheHint()
    {
        LoopbackServer server; // no route: every request gets 404
        // Both conditions for the hint hold: the address does not end in a version and both
        // requests fail.
        const ApiTestReport report = runTest(server.url("/api"));
        QVERIFY(!report.whole.status);
        QVERIFY(!report.streamed.status);
        QVERIFY(report.whole.error.startsWith(QStringLiteral("Send message error: ")));
        QVERIFY(report.streamed.error.startsWith(QStringLiteral("Stream message error: ")));
        QVERIFY(report.versionHint);
        QCOMPARE(report.baseUrlSnapshot, server.url("/api"));
        // The streamed request is still sent after the whole one has failed.
        QCOMPARE(server.requests().size(), 2);
    }

    void noHintWhenOneRequestWorksOrTheUrlHasAVersion_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("streamStatus");
        QTest::addColumn<bool>("serve");
        // Each row lacks one condition for the hint: the first two have a version in the address,
        // the last has a request that works.
        QTest::newRow("both fail on /v1") << "/v1" << 200 << false;
        QTest::newRow("both fail on /v3") << "/v3" << 200 << false;
        QTest::newRow("whole works, stream fails") << "/api" << 500 << true;
    }
    void noHintWhenOneRequestWorksOrTheUrlHasAVersion()
    {
        QFETCH(QString, path);
        QFETCH(int, streamStatus);
        QFETCH(bool, serve);
        LoopbackServer server;
        if (serve)
            serveChat(server, path.toUtf8() + "/chat/completions", QStringLiteral("ok"), {}, streamStatus);
        const ApiTestReport report = runTest(server.url(path));
        // serve doubles as the expected result, since without a route the whole request gets 404.
        QCOMPARE(report.whole.status, serve);
        QVERIFY(!report.streamed.status);
        QVERIFY(!report.versionHint);
    }

    void emptyReply()
    {
        LoopbackServer server;
        // No pieces means the stream holds only the finishing chunk and [DONE], which must still
        // count as a success.
        serveChat(server, "/v1/chat/completions", QString(), {});
        const ApiTestReport report = runTest(server.url("/v1"));
        QVERIFY(report.whole.status);
        QCOMPARE(report.whole.contentLength, 0);
        QVERIFY(report.whole.timePerChar.isEmpty());
        // With a length of 0 there is no time per character. The report holds an empty text, which
        // perCharSeconds shows as zero.
        QCOMPARE(ApiConnectionTest::perCharSeconds(report.whole.timePerChar), QStringLiteral("0.0000"));
        QVERIFY(report.streamed.status);
        // No character ever arrived, so the time to the first one stays 0.
        QCOMPARE(report.streamed.firstCharMs, 0);
    }

    void hasVersion_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("version");
        QTest::newRow("/v1") << "https://x/v1" << true;
        QTest::newRow("/v10") << "https://x/api/v10" << true;
        QTest::newRow("/api") << "https://x/api" << false;
        // Only a version at the very end of the address counts: /v followed by digits and nothing
        // more, not even a slash.
        QTest::newRow("inside the path") << "https://x/v1/chat" << false;
        QTest::newRow("/v1beta") << "https://x/v1beta" << false;
        QTest::newRow("trailing slash") << "https://x/v1/" << false;
    }
    void hasVersion()
    {
        QFETCH(QString, url);
        QFETCH(bool, version);
        QCOMPARE(ApiConnectionTest::hasVersion(url), version);
    }

    void reportArithmetic()
    {
        QCOMPARE(ApiConnectionTest::seconds(1234), QStringLiteral("1.2340"));
        QCOMPARE(ApiConnectionTest::seconds(0), QStringLiteral("0.0000"));
        // 1234 ms over 56 characters is 22.0357, rounded to two places.
        QCOMPARE(ApiConnectionTest::timePerChar(1234, 56), QStringLiteral("22.04"));
        // Takes the rounded text in milliseconds: 22.04 / 1000 = 0.02204, shown with four places.
        QCOMPARE(ApiConnectionTest::perCharSeconds(QStringLiteral("22.04")), QStringLiteral("0.0220"));
        // A length of 0 gives an empty text instead of a division by zero.
        QCOMPARE(ApiConnectionTest::timePerChar(10, 0), QString());
    }

    void modelListFromTheServer()
    {
        LoopbackServer server;
        // The list is requested at /models below the base URL, and the ids come back in the
        // server's order.
        server.route("GET", "/v1/models", ScriptedReply::json("{\"data\":[{\"id\":\"a\"},{\"id\":\"b\"}]}"));
        Record config{{"apiBaseUrl", toStd(server.url("/v1"))}, {"apiKey", "k"}, {"apiSpec", "openai"}};
        QCOMPARE(wait(AIServiceFactory::getModelList(config)), QStringList({"a", "b"}));
    }
};

VANTI_REGISTER_TEST(TestApiConnectionTest)
#include "tst_apiconnectiontest.moc"
