#include "tests/support/TestMain.h"

#include "core/ai/ChatService.h"
#include "core/ai/coze/CozeService.h"
#include "core/platform/Bilingual.h"
#include "tests/support/AiTestSupport.h"

#include <QElapsedTimer>

using namespace vanti;
using namespace vanti::test;

namespace {

const QByteArray kCreated = R"({"code":0,"data":{"id":"chat-1","conversation_id":"conv-1","status":"in_progress"}})";

QByteArray statusReply(const char *status)
{
    return json::dumpUtf8(Record{{"code", 0}, {"data", {{"id", "chat-1"}, {"status", status}}}});
}

const QByteArray kMessages = R"({"code":0,"data":[
    {"role":"user","type":"question","content":"q"},
    {"role":"assistant","type":"function_call","content":"{}"},
    {"role":"assistant","type":"answer","content":"  The answer\n"},
    {"role":"assistant","type":"answer","content":"second"}]})";

// The bound on polling is a bound for a hang unless a test is about it: a short one would have
// the polls a test waits for race it on a busy machine.
CozeOptions fastPolling(int intervalMs = 50, int maxWaitMs = vanti::test::kWaitMs)
{
    CozeOptions o;
    o.pollIntervalMs = intervalMs;
    o.maxWaitMs = maxWaitMs;
    return o;
}

std::unique_ptr<CozeService> cozeFor(const LoopbackServer &server, CozeOptions options = fastPolling())
{
    return std::make_unique<CozeService>(QStringLiteral("pat-secret"), server.url(QStringLiteral("/v3//")),
                                         QStringLiteral("bot-9"), options);
}

AIChatRequest sample()
{
    return chatRequest(QStringLiteral("ignored"),
                       {msg(AIMessageRole::system, QStringLiteral("S")),
                        msg(AIMessageRole::user, QStringLiteral("U"), QStringList{QStringLiteral("https://x/img.png")}),
                        msg(AIMessageRole::assistant, QStringLiteral("A"))},
                       0.9);
}

QByteArray cozeEvent(const char *name, const QByteArray &data)
{
    return QByteArray("event:") + name + "\ndata:" + data + "\n\n";
}

} // namespace

class TestCozeService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { T::setChinese(false); }

    void wholeReplyCreatesPollsAndReadsTheAnswer()
    {
        LoopbackServer server;
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        connect(&server, &LoopbackServer::requestReceived, this, [&] { at << clock.elapsed(); });
        server.route("POST", "/v3/chat", ScriptedReply::json(kCreated));
        int polls = 0;
        server.route("GET", "/v3/chat/retrieve", [&](const RecordedRequest &) {
            return ScriptedReply::json(statusReply(++polls < 3 ? "in_progress" : "completed"));
        });
        server.route("GET", "/v3/chat/message/list", ScriptedReply::json(kMessages));
        auto service = cozeFor(server, fastPolling(300));
        auto [reply, error] = await(service->createChatCompletion(sample()));
        QVERIFY2(!error, qPrintable(error ? error->message : QString()));
        QCOMPARE(reply->content, QStringLiteral("The answer"));

        const auto &requests = server.requests();
        QCOMPARE(requests.size(), 5);
        QCOMPARE(requests[0].target, QByteArray("/v3/chat"));
        QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer pat-secret"));
        QCOMPARE(requests[0].header("content-type"), QByteArray("application/json"));
        Record body = bodyOf(requests[0]);
        QVERIFY(body["user_id"].get<std::string>().rfind("vanti_user_", 0) == 0);
        body["user_id"] = "u";
        QCOMPARE(json::dumpQ(body), QStringLiteral(
            R"({"bot_id":"bot-9","user_id":"u","auto_save_history":true,"additional_messages":[)"
            R"({"role":"user","content":"S","content_type":"text"},{"role":"user","content":"U","content_type":"text"},)"
            R"({"role":"assistant","content":"A","content_type":"text"}]})"));
        QCOMPARE(requests[1].target, QByteArray("/v3/chat/retrieve?conversation_id=conv-1&chat_id=chat-1"));
        QCOMPARE(requests[4].target, QByteArray("/v3/chat/message/list?conversation_id=conv-1&chat_id=chat-1"));
        // The first status request waits for the interval.
        QVERIFY(at[1] - at[0] >= 250);
    }

    void wholeReplyFailures_data()
    {
        QTest::addColumn<QByteArray>("created");
        QTest::addColumn<int>("createdStatus");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("messages");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requestCount");
        QTest::newRow("create 201") << QByteArray("{}") << 201 << QByteArray() << QByteArray()
                                    << "Create chat failed: 201 {}" << 1;
        QTest::newRow("empty body") << QByteArray("null") << 200 << QByteArray() << QByteArray() << "API response empty" << 1;
        QTest::newRow("no data") << QByteArray(R"({"code":4100})") << 200 << QByteArray() << QByteArray()
                                 << "API response missing data field" << 1;
        QTest::newRow("no conversation id") << QByteArray(R"({"data":{"id":"c"}})") << 200 << QByteArray() << QByteArray()
                                            << "API response missing id or conversation id field" << 1;
        QTest::newRow("failed stops polling") << kCreated << 200 << statusReply("failed") << QByteArray()
                                              << "Chat not completed, status: failed" << 2;
        QTest::newRow("requires action") << kCreated << 200 << statusReply("requires_action") << QByteArray()
                                         << "Chat not completed, status: requires_action" << 2;
        QTest::newRow("no answer") << kCreated << 200 << statusReply("completed")
                                   << QByteArray(R"({"data":[{"role":"assistant","type":"verbose","content":"x"}]})")
                                   << "No assistant reply message" << 3;
    }
    void wholeReplyFailures()
    {
        QFETCH(QByteArray, created);
        QFETCH(int, createdStatus);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, messages);
        QFETCH(QString, message);
        QFETCH(int, requestCount);
        LoopbackServer server;
        server.route("POST", "/v3/chat", ScriptedReply::json(created, createdStatus));
        server.route("GET", "/v3/chat/retrieve", ScriptedReply::json(status));
        server.route("GET", "/v3/chat/message/list", ScriptedReply::json(messages));
        auto [reply, error] = await(cozeFor(server)->createChatCompletion(sample()));
        QVERIFY(error);
        QCOMPARE(error->message, message);
        QCOMPARE(server.requests().size(), requestCount);
    }

    void httpErrorsPassThrough()
    {
        LoopbackServer server;
        server.route("POST", "/v3/chat", ScriptedReply::json(R"({"code":4101,"msg":"token invalid"})", 401));
        auto [reply, error] = await(cozeFor(server)->createChatCompletion(sample()));
        QCOMPARE(error->httpStatus, 401);
        QCOMPARE(error->body, QByteArray(R"({"code":4101,"msg":"token invalid"})"));
    }

    void pollingIsBounded()
    {
        LoopbackServer server;
        server.route("POST", "/v3/chat", ScriptedReply::json(kCreated));
        server.route("GET", "/v3/chat/retrieve", ScriptedReply::json(statusReply("in_progress")));
        T::setChinese(true);
        // A poll waits at least the interval, so there can be no more than the bound allows. How
        // many fit depends on how fast the machine answers them: the status shows that one was
        // answered, and a reply that takes several polls is shown above.
        auto [reply, error] = await(cozeFor(server, fastPolling(50, 1500))->createChatCompletion(sample()));
        QVERIFY(error);
        QCOMPARE(error->message, QString::fromUtf8("聊天未完成，状态: in_progress"));
        const int polls = int(server.requests().size()) - 1;
        QVERIFY2(polls >= 1, qPrintable(QString::number(polls)));
        QVERIFY2(polls <= 1500 / 50 + 1, qPrintable(QString::number(polls)));
    }

    void disposeStopsPolling()
    {
        LoopbackServer server;
        server.route("POST", "/v3/chat", ScriptedReply::json(kCreated));
        server.route("GET", "/v3/chat/retrieve", ScriptedReply::json(statusReply("in_progress")));
        auto service = cozeFor(server, fastPolling(200));
        std::optional<AIError> error;
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            try {
                co_await service->createChatCompletion(sample());
            } catch (const AIServiceError &e) {
                error = e.error();
            }
            done = true;
        };
        auto task = run();
        QVERIFY(server.waitForRequests(2));
        service->dispose();
        QTRY_VERIFY(done);
        QVERIFY(error);
        const auto count = server.requests().size();
        // No poll may come within two and a half polling intervals (a longer wait only slows).
        QTest::qWait(500);
        QCOMPARE(server.requests().size(), count);
    }

    void streamedReply()
    {
        const QByteArray bytes = cozeEvent("conversation.chat.created", R"({"id":"chat-1"})")
            + cozeEvent("conversation.message.delta", R"({"role":"assistant","type":"answer","content":"你好"})")
            + cozeEvent("conversation.message.delta", R"({"content":""})")
            + "event:conversation.message.delta\ndata:\n\n"
            + cozeEvent("conversation.message.delta", "not json")
            + cozeEvent("conversation.message.delta", R"({"content":"，世界"})")
            + cozeEvent("conversation.message.completed", R"({"content":"你好，世界"})")
            + cozeEvent("conversation.chat.completed", R"({"id":"chat-1"})") + cozeEvent("done", "\"[DONE]\"");
        LoopbackServer server;
        for (qsizetype cut : {qsizetype(5), bytes.size() / 3}) {
            server.enqueue(ScriptedReply::rawChunks({bytes.left(cut), bytes.mid(cut)}));
            const StreamOutcome s = collect(cozeFor(server)->createChatCompletionStream(sample()));
            QVERIFY(!s.error);
            QCOMPARE(s.textPieces(), (QStringList{QString::fromUtf8("你好"), QString::fromUtf8("，世界"), "|done"}));
            QCOMPARE(s.pieces.size(), 3);
        }
        const auto request = server.lastRequest();
        QCOMPARE(request.header("accept"), QByteArray("text/event-stream"));
        const Record body = bodyOf(request);
        QCOMPARE(body["stream"], Record(true));
        QCOMPARE(body["auto_save_history"], Record(false));
    }

    void streamEndings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("done");
        QTest::newRow("[DONE] without an event line") << cozeEvent("conversation.message.delta", R"({"content":"a"})") + "data: [DONE]\n\n"
                                                      << "" << 1;
        QTest::newRow("ERROR event") << cozeEvent("conversation.message.delta", R"({"content":"a"})")
                + cozeEvent("ERROR", R"({"error_information":{"err_code":4000,"err_msg":"bot offline"}})")
                                     << "bot offline" << 0;
        QTest::newRow("ERROR with message") << cozeEvent("ERROR", R"({"message":"m"})") << "m" << 0;
        QTest::newRow("ERROR unreadable") << cozeEvent("ERROR", R"({})") << "Unknown error" << 0;
        // Cut off: an error, as with every other family, never a complete reply.
        QTest::newRow("ends without a marker") << cozeEvent("conversation.message.delta", R"({"content":"a"})")
                                               << incompleteReplyText() << 0;
    }
    void streamEndings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(int, done);
        LoopbackServer server;
        server.enqueue(ScriptedReply::rawChunks({bytes}));
        const StreamOutcome s = collect(cozeFor(server)->createChatCompletionStream(sample()));
        QVERIFY(s.closed);
        QCOMPARE(s.doneCount(), done);
        if (error.isEmpty())
            QVERIFY(!s.error);
        else
            QCOMPARE(s.error->message, error);
    }

    void cutStreamIsNotACompleteReplyToTheSentences()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::rawChunks({cozeEvent("conversation.message.delta", "{\"content\":\"One. Two\"}")}));
        const Record config{{"apiSpec", "coze"}, {"apiKey", "pat-secret"},
                            {"apiBaseUrl", toStd(server.url(QStringLiteral("/v3")))}, {"chatModel", "bot-9"}};
        ChatService chat;
        std::unique_ptr<SentenceStream> stream(
            chat.sendMessageStream(config, Record::array({Record{{"role", "user"}, {"content", "hi"}}})));
        QString failure;
        connect(stream.get(), &SentenceStream::failed, this, [&](const QString &e) { failure = e; });
        QSignalSpy closed(stream.get(), &SentenceStream::closed);
        QVERIFY(closed.wait(test::kWaitMs));
        QVERIFY2(failure.contains(incompleteReplyText()), qPrintable(failure));
    }

    void streamStatusErrors()
    {
        LoopbackServer server;
        auto accepted = ScriptedReply::rawChunks({"data: x\n\n"});
        accepted.status = 202;
        server.enqueue(accepted);
        server.enqueue(ScriptedReply::json(R"({"code":4100})", 403));
        auto service = cozeFor(server);
        StreamOutcome s = collect(service->createChatCompletionStream(sample()));
        QCOMPARE(s.error->message, QStringLiteral("Stream message error: 202"));
        s = collect(service->createChatCompletionStream(sample()));
        QCOMPARE(s.error->httpStatus, 403);
    }

    void cancelClosesTheStream()
    {
        LoopbackServer server;
        auto script = ScriptedReply::rawChunks({cozeEvent("conversation.message.delta", R"({"content":"a"})"),
                                                cozeEvent("conversation.message.delta", R"({"content":"b"})")});
        script.chunks[1].held = true; // until the test lets it go
        server.enqueue(script);
        auto service = cozeFor(server);
        AIChatStream *stream = service->createChatCompletionStream(sample());
        int pieces = 0;
        connect(stream, &AIChatStream::piece, this, [&] { ++pieces; });
        QTRY_COMPARE(pieces, 1);
        stream->cancel();
        QTRY_COMPARE(server.openConnections(), 0);
        // The next piece would go now, but the connection is closed: none may come within this
        // period (a longer one only makes the test slower).
        server.releaseHeld();
        QTest::qWait(600);
        QCOMPARE(pieces, 1);
        delete stream;
    }

    void modelListIsTheBot()
    {
        CozeService empty(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:9"), QString());
        auto [models, error] = await(empty.getModelList());
        QCOMPARE(*models, QStringList{QString()});
    }
};

VANTI_REGISTER_TEST(TestCozeService)
#include "tst_cozeservice.moc"
