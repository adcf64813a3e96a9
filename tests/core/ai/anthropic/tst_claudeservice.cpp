#include "tests/support/TestMain.h"

#include "core/ai/anthropic/ClaudeModels.h"
#include "core/ai/anthropic/ClaudeService.h"
#include "core/platform/Bilingual.h"
#include "tests/support/AiTestSupport.h"

using namespace vanti;
using namespace vanti::test;

namespace {

QByteArray sseEvent(const char *name, const QByteArray &data)
{
    return QByteArray("event: ") + name + "\ndata: " + data + "\n\n";
}

QByteArray textDelta(const char *text)
{
    return sseEvent("content_block_delta", json::dumpUtf8(Record{{"type", "content_block_delta"}, {"index", 0},
                                                              {"delta", {{"type", "text_delta"}, {"text", text}}}}));
}

} // namespace

class TestClaudeService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { T::setChinese(false); }

    void modelAliases_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("sent");
        QTest::newRow("mixed case alias") << "Claude-3-Haiku" << "claude-3-haiku-20240307";
        QTest::newRow("dotted alias") << "claude-3.5-sonnet" << "claude-3-5-sonnet-20240620";
        QTest::newRow("not in the table") << "claude-3-7-sonnet-latest" << "claude-3-7-sonnet-latest";
        QTest::newRow("unknown keeps its case") << "My-Model" << "My-Model";
    }
    void modelAliases()
    {
        QFETCH(QString, requested);
        QFETCH(QString, sent);
        QCOMPARE(ClaudeModels::getModel(requested), sent);
    }

    void wholeReplyRequestAndText()
    {
        LoopbackServer server;
        server.route("POST", "/v1/messages",
                     ScriptedReply::json(R"({"type":"message","content":[{"type":"text","text":"Hel"},{"type":"tool_use","id":"t"},{"type":"text","text":"lo"}]})"));
        ClaudeService service(QStringLiteral("sk-ant-1"), server.url(QStringLiteral("/v1")));
        auto [reply, error] = await(service.createChatCompletion(chatRequest(
            QStringLiteral("claude-3-haiku"),
            {msg(AIMessageRole::system, QStringLiteral("A")), msg(AIMessageRole::system, QStringLiteral("B")),
             msg(AIMessageRole::user, QStringLiteral("Q"),
                 QStringList{QStringLiteral("data:image/png;base64,AAA"), QStringLiteral("data:image/svg+xml;base64,BBB"),
                             QStringLiteral("https://x/y.png"), QStringLiteral("data:image/png;base64,a,b")}),
             msg(AIMessageRole::assistant, QString())},
            0.4)));
        QVERIFY(!error);
        QCOMPARE(reply->content, QStringLiteral("Hello"));
        const auto request = server.lastRequest();
        QCOMPARE(request.header("x-api-key"), QByteArray("sk-ant-1"));
        QCOMPARE(request.header("anthropic-version"), QByteArray("2023-06-01"));
        const Record expected = Record::parse(R"({"model":"claude-3-haiku-20240307","max_tokens":1024,"messages":[
            {"role":"user","content":"B"},
            {"role":"user","content":[{"type":"text","text":"Q"},
              {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAA"}},
              {"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"BBB"}}]},
            {"role":"assistant","content":[]}],"temperature":0.4,"stream":false})");
        QCOMPARE(json::dumpQ(bodyOf(request)), json::dumpQ(expected));
    }

    void emptyKeyOmitsTheHeaderAndMaxTokensOption()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(R"({"content":[{"type":"text","text":"x"}]})"));
        ClaudeService service(QString(), server.url(QStringLiteral("/v1")));
        auto [reply, error] = await(service.createChatCompletion(
            chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q")), msg(AIMessageRole::system, QStringLiteral("S"))},
                        {}, Record{{"max_tokens", 1000}})));
        QVERIFY(!error);
        const auto request = server.lastRequest();
        QVERIFY(!request.headers.contains("x-api-key"));
        const Record body = bodyOf(request);
        QCOMPARE(body["max_tokens"], Record(1000));
        QVERIFY(!body.contains("temperature"));
        // A system text that comes last still goes first.
        QCOMPARE(body["messages"][0]["content"], Record("S"));
    }

    void maxTokensAsTextIsATypeError()
    {
        LoopbackServer server;
        ClaudeService service(QStringLiteral("k"), server.url(QStringLiteral("/v1")));
        const AIChatRequest request = chatRequest(QStringLiteral("m"), {}, {}, Record{{"max_tokens", "1000"}});
        auto [reply, error] = await(service.createChatCompletion(request));
        QVERIFY(error);
        const StreamOutcome s = collect(service.createChatCompletionStream(request));
        QVERIFY(s.error);
        QCOMPARE(s.error->kind, AIError::Kind::Request);
        QVERIFY(s.pieces.isEmpty());
        QCOMPARE(server.requests().size(), 0);
    }

    void wholeReplyErrors()
    {
        LoopbackServer server;
        const QByteArray unauthorized = R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
        server.enqueue(ScriptedReply::json(unauthorized, 401));
        server.enqueue(ScriptedReply::json(R"({"content":[]})"));
        ClaudeService service(QStringLiteral("k"), server.url(QStringLiteral("/v1")));
        auto [r1, e1] = await(service.createChatCompletion(chatRequest(QStringLiteral("m"), {})));
        QCOMPARE(e1->httpStatus, 401);
        QCOMPARE(e1->body, unauthorized);
        T::setChinese(true);
        auto [r2, e2] = await(service.createChatCompletion(chatRequest(QStringLiteral("m"), {})));
        QCOMPARE(e2->message, QStringLiteral("接收到空响应"));
    }

    void streamedReply()
    {
        const QByteArray bytes = sseEvent("message_start", R"({"type":"message_start","message":{"id":"m"}})")
            + sseEvent("content_block_start", R"({"type":"content_block_start","index":0})") + sseEvent("ping", R"({"type":"ping"})")
            + textDelta("Hel") + textDelta("lo ") + textDelta("世界")
            + sseEvent("content_block_delta", "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\"}}")
            + sseEvent("content_block_stop", R"({"type":"content_block_stop","index":0})")
            + sseEvent("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})")
            + sseEvent("message_stop", R"({"type":"message_stop"})");
        LoopbackServer server;
        ClaudeService service(QStringLiteral("k"), server.url(QStringLiteral("/v1")));
        for (qsizetype cut : {qsizetype(1), qsizetype(7), bytes.size() / 2, bytes.size() - 3}) {
            server.enqueue(ScriptedReply::rawChunks({bytes.left(cut), bytes.mid(cut)}));
            const StreamOutcome s = collect(service.createChatCompletionStream(chatRequest(QStringLiteral("m"), {})));
            QVERIFY(!s.error);
            QCOMPARE(s.textPieces(), (QStringList{"Hel", "lo ", QString::fromUtf8("世界"), "|done"}));
            QCOMPARE(s.pieces.size(), 10);
            QVERIFY(s.pieces.last().done);
        }
        QCOMPARE(bodyOf(server.lastRequest())["stream"], Record(true));
    }

    void streamErrors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("message");
        QTest::newRow("error event") << textDelta("a") + sseEvent("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")
                                     << false << "overloaded_error: Overloaded";
        QTest::newRow("dropped") << textDelta("a") << true << "";
        QTest::newRow("ends without message_stop") << textDelta("a") << false << "The reply ended before it was complete";
    }
    void streamErrors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, drop);
        QFETCH(QString, message);
        LoopbackServer server;
        auto script = ScriptedReply::rawChunks({bytes});
        script.dropMidStream = drop;
        server.enqueue(script);
        ClaudeService service(QStringLiteral("k"), server.url(QStringLiteral("/v1")));
        const StreamOutcome s = collect(service.createChatCompletionStream(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(s.error);
        QCOMPARE(s.text(), QStringLiteral("a"));
        QCOMPARE(s.doneCount(), 0);
        if (!message.isEmpty())
            QCOMPARE(s.error->message, message);
    }

    void disposeEndsRequests()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::rawChunks({textDelta("a"), textDelta("b")}, 400));
        ClaudeService service(QStringLiteral("k"), server.url(QStringLiteral("/v1")));
        AIChatStream *stream = service.createChatCompletionStream(chatRequest(QStringLiteral("m"), {}));
        QSignalSpy failed(stream, &AIChatStream::failed);
        QVERIFY(server.waitForRequests(1));
        service.dispose();
        QTRY_COMPARE(failed.size(), 1);
        QTRY_COMPARE(server.openConnections(), 0);
        auto [reply, error] = await(service.createChatCompletion(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(error);
        delete stream;
    }

    void modelList()
    {
        ClaudeService service(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:9/v1"));
        auto [models, error] = await(service.getModelList());
        QCOMPARE(models->size(), 15);
        QCOMPARE(models->at(1), QStringLiteral("claude-3-7-sonnet-latest"));
        QCOMPARE(models->at(11), QStringLiteral("claude-3-7-sonnet-latest"));
    }
};

VANTI_REGISTER_TEST(TestClaudeService)
#include "tst_claudeservice.moc"
