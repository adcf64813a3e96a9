/*
 * Checks that a chat stream can be prepared on a worker thread and opened later without changing
 * what goes over the wire. Each test builds a service with serviceFor(), sends a request through
 * createChatCompletionStream() as the reference, then sends the same request through
 * prepareStream() and openPreparedStream() and compares the two. A PreparedStream carries either a
 * finished body or an error, and opening one that carries an error gives a stream that fails
 * without contacting the server.
 */
#include "tests/support/TestMain.h"

#include "core/ai/AIChatStream.h"
#include "core/ai/agent/AgentService.h"
#include "core/ai/anthropic/ClaudeService.h"
#include "core/ai/coze/CozeService.h"
#include "core/ai/gemini/GeminiService.h"
#include "core/ai/openai/OpenAIService.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "tests/support/AiTestSupport.h"
#include "tests/support/CoroWait.h"

#include <QTimeZone>

using namespace vanti;
using namespace vanti::test;

namespace {

// For "agent openai", mid(6) drops the six characters "agent " and leaves "openai" as the apiSpec.
// A kind that matches none of the tests below falls through to the OpenAI service, so a misspelt
// row name would test that one unnoticed.
std::unique_ptr<AIService> serviceFor(const QString &kind, const LoopbackServer &server)
{
    // "agent openai" and so on: an agent speaking the family's wire format.
    if (kind.startsWith(u"agent "))
        return AgentService::fromConfig(Record{{"apiSpec", toStd(kind.mid(6))},
                                               {"apiKey", "a-key"},
                                               {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}});
    if (kind == u"gemini")
        return std::make_unique<GeminiService>(QStringLiteral("g-key"),
                                               server.url(QStringLiteral("/v1beta")),
                                               QStringLiteral("gemini-pro"));
    if (kind == u"claude")
        return std::make_unique<ClaudeService>(QStringLiteral("c-key"),
                                               server.url(QStringLiteral("/v1")));
    if (kind == u"coze")
        return std::make_unique<CozeService>(QStringLiteral("pat-secret"),
                                             server.url(QStringLiteral("/v3")),
                                             QStringLiteral("bot-9"));
    return std::make_unique<OpenAIService>(
        std::make_shared<OpenAIClient>(QStringLiteral("sk-key"), server.url(QStringLiteral("/v1"))));
}

// A request with the text a serialiser gets wrong: quotes, escapes, non-ASCII, an image.
AIChatRequest awkwardRequest()
{
    // The image here is valid base64, so every family can build this request; the failure test
    // replaces it with a broken one.
    return chatRequest(
        QStringLiteral("claude-3-haiku"),
        {msg(AIMessageRole::system, QStringLiteral("Be \"brief\"\n\t\\")),
         msg(AIMessageRole::user, QStringLiteral("你好 \u00e9 </script>"),
             QStringList{QStringLiteral("data:image/png;base64,iVBORw0KGgo=")}),
         msg(AIMessageRole::assistant, QStringLiteral("<b>x</b>")),
         msg(AIMessageRole::user, QStringLiteral("\U0001F600 again"))},
        0.5, Record{{"max_tokens", 300}});
}

} // namespace

// Every service that builds its body ahead sends, from a request prepared on a worker, what
// its direct stream sends: the same bytes, headers and path.
class TestPreparedStream : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after each row even when a check has failed, so the fixed time cannot leak into later
    // tests.
    void cleanup() { Clock::reset(); }

    void preparedOnAWorkerSendsWhatTheDirectStreamSends_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("openai") << "openai";
        QTest::newRow("gemini") << "gemini";
        QTest::newRow("claude") << "claude";
        QTest::newRow("coze") << "coze";
        QTest::newRow("agent openai") << "agent openai";
        QTest::newRow("agent claude") << "agent claude";
        QTest::newRow("agent gemini") << "agent gemini";
    }

    void preparedOnAWorkerSendsWhatTheDirectStreamSends()
    {
        QFETCH(QString, kind);
        // The two bodies are built at different moments. With the clock fixed, a time that a
        // service writes into its request through Clock is the same in both, and the byte
        // comparison stays meaningful.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc()));
        LoopbackServer server;
        std::shared_ptr<AIService> service = serviceFor(kind, server);
        const AIChatRequest request = awkwardRequest();

        // The reply has no events, because only the request matters here. Whether a service treats
        // such a stream as an error is left open; the last check only demands that both ways
        // agree.
        server.enqueue(ScriptedReply::sse({}));
        const StreamOutcome direct = collect(service->createChatCompletionStream(request));
        QVERIFY(direct.closed);
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest sentDirectly = server.lastRequest();

        server.enqueue(ScriptedReply::sse({}));
        // The lambda copies the shared pointer and the request, so the worker shares no request
        // object with this thread and the service stays alive while it prepares.
        auto preparing = worker::run([service, request] { return service->prepareStream(request); });
        AIService::PreparedStream prepared = test::wait(std::move(preparing));
        QVERIFY(prepared.body);
        QVERIFY(!prepared.error);
        // The body is compared before the move below, which gives the prepared stream away.
        QCOMPARE(*prepared.body, sentDirectly.body);
        const StreamOutcome viaWorker = collect(service->openPreparedStream(std::move(prepared)));
        QVERIFY(viaWorker.closed);
        QCOMPARE(server.requests().size(), 2);
        const RecordedRequest sentPrepared = server.lastRequest();
        // Guards against a comparison of two empty bodies, which would pass without showing
        // anything.
        QVERIFY(!sentDirectly.body.isEmpty());
        QCOMPARE(sentPrepared.body, sentDirectly.body);
        QCOMPARE(sentPrepared.headers, sentDirectly.headers);
        QCOMPARE(sentPrepared.method, sentDirectly.method);
        QCOMPARE(sentPrepared.target, sentDirectly.target);
        QCOMPARE(bool(viaWorker.error), bool(direct.error));
    }

    // A request the service cannot build fails its stream the same way both ways, and opens
    // no connection.
    void unbuildableRequestFailsWithoutARequest_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("gemini") << "gemini";
        QTest::newRow("claude") << "claude";
        QTest::newRow("agent openai") << "agent openai";
    }

    void unbuildableRequestFailsWithoutARequest()
    {
        QFETCH(QString, kind);
        LoopbackServer server;
        std::shared_ptr<AIService> service = serviceFor(kind, server);
        AIChatRequest request = awkwardRequest();
        // A broken image for some services, a wrong option type for another.
        request.messages.last().imageUrls = QStringList{QStringLiteral("data:image/png;base64,@@@")};
        // The token limit is text where a number is expected. With the broken image set above,
        // each listed kind finds at least one thing it cannot build.
        request.options = Record{{"max_tokens", "many"}};

        const StreamOutcome direct = collect(service->createChatCompletionStream(request));
        QVERIFY(direct.error);
        AIService::PreparedStream prepared = service->prepareStream(request);
        QVERIFY(prepared.error);
        // Error and body exclude each other: a failed preparation leaves no partial body that
        // could be sent.
        QVERIFY(!prepared.body);
        // Opening a failed preparation is allowed. The error comes out through the stream, as in
        // the direct way, so callers need only one path for failures.
        const StreamOutcome viaPrepared = collect(service->openPreparedStream(std::move(prepared)));
        QVERIFY(viaPrepared.error);
        QCOMPARE(viaPrepared.error->kind, AIError::Kind::Request);
        QCOMPARE(viaPrepared.error->message, direct.error->message);
        // Checked after both ways have run, so it covers the direct stream as well as the prepared
        // one.
        QVERIFY(server.requests().isEmpty());
    }
};

VANTI_REGISTER_TEST(TestPreparedStream)
#include "tst_preparedstream.moc"
