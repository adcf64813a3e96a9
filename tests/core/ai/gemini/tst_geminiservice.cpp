/*
 * Runs GeminiService against a local server that answers with scripted replies and keeps the
 * requests it received. A test queues its replies in the order the service will ask for them,
 * makes a whole-reply or a streaming call, waits for the outcome, and then checks both the result
 * and what was sent. The cases go from the shape of the request body, through replies without
 * text, where the service may send a second probing request, to streams that end well, are blocked
 * or break off. The interface language is shared state, so it is set back before each test.
 */
#include "tests/support/TestMain.h"

#include "core/ai/gemini/GeminiService.h"
#include "core/platform/Bilingual.h"
#include "tests/support/AiTestSupport.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// Builds a reply with one candidate holding one text part. The same bytes serve as a whole reply,
// as one stream event and as the answer to a probe. An empty text still produces a part, so "no
// text" and "no candidates" are different cases.
QByteArray candidate(const char *text, const char *finish = nullptr)
{
    Record c = {{"content", {{"role", "model"}, {"parts", Record::array({{{"text", text}}})}}}};
    // With a null finish the member is left out altogether, which the row without a reason relies
    // on.
    if (finish)
        c["finishReason"] = finish;
    return json::dumpUtf8(Record{{"candidates", Record::array({c})}});
}

// The service is given only the address of the server, so the server must stay alive for as long
// as calls run. The model is fixed here; the name in a chat request does not replace it.
std::unique_ptr<GeminiService> geminiFor(const LoopbackServer &server, const QString &model = QStringLiteral("gemini-1.5-pro"))
{
    return std::make_unique<GeminiService>(QStringLiteral("g-key"), server.url(QStringLiteral("/v1beta")), model);
}

} // namespace

class TestGeminiService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init before each test function and each data row, so the switch to Chinese in
    // one test cannot reach the English messages compared in the others.
    void init() { T::setChinese(false); }

    void wholeReplyRequest()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(candidate("Answer")));
        auto service = geminiFor(server);
        // Each message here takes a different path. The assistant turn becomes the role "model".
        // The two system messages are joined with a line break and put before the next user text
        // after a blank line, giving "A\nB\n\nC"; the later user message "D" does not get them
        // again.
        auto [reply, error] = await(service->createChatCompletion(chatRequest(
            QStringLiteral("gpt-4o"),
            {msg(AIMessageRole::assistant, QStringLiteral("Hi")), msg(AIMessageRole::system, QStringLiteral("A")),
             msg(AIMessageRole::system, QStringLiteral("B")),
             msg(AIMessageRole::user, QStringLiteral("C"), QStringList{QStringLiteral("data:image/png;base64,iVBORw0KGgo="),
                                                                    QStringLiteral("https://x/y.png")}),
             msg(AIMessageRole::user, QStringLiteral("D"))},
            {}, Record{{"maxOutputTokens", 500}, {"topP", 0.9}, {"topK", 40}, {"stopSequences", Record::array({"END", 7})},
                       {"max_tokens", "ignored"}})));
        QVERIFY(!error);
        QCOMPARE(reply->content, QStringLiteral("Answer"));
        const auto request = server.lastRequest();
        // The model bound at construction, whatever the request names.
        QCOMPARE(request.target, QByteArray("/v1beta/models/gemini-1.5-pro:generateContent"));
        QCOMPARE(request.header("x-goog-api-key"), QByteArray("g-key"));
        const Record body = bodyOf(request);
        const Record expectedContents = Record::parse(R"([
            {"role":"model","parts":[{"text":"Hi"}]},
            {"role":"user","parts":[{"text":"A\nB\n\nC"},{"inlineData":{"mimeType":"image/png","data":"iVBORw0KGgo="}}]},
            {"role":"user","parts":[{"text":"D"}]}])");
        // Both sides are dumped to text first, so a failure prints the two JSON texts.
        QCOMPARE(json::dumpQ(body["contents"]), json::dumpQ(expectedContents));
        QCOMPARE(json::dumpQ(body["generationConfig"]),
                 json::dumpQ(Record::parse(R"({"temperature":0.0,"maxOutputTokens":500,"topP":0.9,"topK":40,"stopSequences":["END","7"]})")));
        QCOMPARE(body["safetySettings"].size(), size_t(4));
        QCOMPARE(body["safetySettings"][0]["threshold"], Record("BLOCK_NONE"));
    }

    void modelWithACollection()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(candidate("x")));
        // The temporary service lives until the end of this full expression, so it is still there
        // while await runs. A model name that already has a collection goes into the path as it
        // is, without "models/" in front.
        auto [reply, error] = await(geminiFor(server, QStringLiteral("tunedModels/abc"))->createChatCompletion(
            chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q"))})));
        QVERIFY(!error);
        QCOMPARE(server.lastRequest().target, QByteArray("/v1beta/tunedModels/abc:generateContent"));
    }

    void requestBuildFailures_data()
    {
        QTest::addColumn<Record>("options");
        QTest::addColumn<QStringList>("images");
        // A number given as text is refused rather than converted, and so is a real number for
        // topK in the next row.
        QTest::newRow("maxOutputTokens as text") << Record{{"maxOutputTokens", "500"}} << QStringList{};
        QTest::newRow("topK as real") << Record{{"topK", 1.5}} << QStringList{};
        QTest::newRow("undecodable image data") << Record::object() << QStringList{QStringLiteral("data:image/png;base64,@@@")};
    }
    void requestBuildFailures()
    {
        QFETCH(Record, options);
        QFETCH(QStringList, images);
        LoopbackServer server;
        auto service = geminiFor(server);
        const AIChatRequest request = chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q"), images)}, {}, options);
        auto [reply, error] = await(service->createChatCompletion(request));
        QVERIFY(error);
        // The streaming call must report the same build failure through its own outcome, without a
        // single piece before it.
        const StreamOutcome s = collect(service->createChatCompletionStream(request));
        QVERIFY(s.error);
        QVERIFY(s.pieces.isEmpty());
        // The failure comes before anything is sent, which is also why no reply was queued.
        QCOMPARE(server.requests().size(), 0);
    }

    void emptyReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("probe"); // empty: no probe expected
        QTest::addColumn<int>("probeStatus");
        QTest::addColumn<QString>("message");
        // Text wins over the finish reason: a candidate with content is a reply even when it is
        // marked SAFETY.
        QTest::newRow("text despite SAFETY is a reply") << candidate("ok", "SAFETY") << QByteArray() << 0 << "";
        QTest::newRow("no candidates") << QByteArray(R"({"candidates":[]})") << QByteArray() << 0 << "Empty response received";
        QTest::newRow("safety") << candidate("", "SAFETY") << QByteArray() << 0 << "Generated content filtered by safety";
        QTest::newRow("recitation") << candidate("", "RECITATION") << QByteArray() << 0 << "Generated content detected as recitation";
        QTest::newRow("other") << candidate("", "OTHER") << QByteArray() << 0 << "Generated content filtered by other";
        // An empty text with the reason STOP does not explain itself, so the service sends a short
        // probe. If the probe gets text back, the API works and the user's request is to blame;
        // the next two rows cover a probe that comes back empty and one that fails.
        QTest::newRow("stop, probe answers")
            << candidate("", "STOP") << candidate("你好") << 200
            << "The API works, but your request produced empty content. The input may be too long "
               "or too complex; please try a simpler request";
        QTest::newRow("stop, probe empty") << candidate("", "STOP") << candidate("") << 200
                                           << "The API returned empty content. Please check that "
                                              "the API key and configuration are correct";
        // The provider's "bad key" text is not passed on here; any reader of the error sees the
        // general advice instead.
        QTest::newRow("no reason, probe fails")
            << candidate("") << QByteArray(R"({"error":{"message":"bad key"}})") << 400
            << "The API connection or configuration has a problem. Please check the API key and "
               "the network connection";
    }
    void emptyReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, probe);
        QFETCH(int, probeStatus);
        QFETCH(QString, message);
        LoopbackServer server;
        // Replies are used up in the order they are queued, so the answer to the real request must
        // come before the one for the probe.
        server.enqueue(ScriptedReply::json(reply));
        if (!probe.isEmpty())
            server.enqueue(ScriptedReply::json(probe, probeStatus));
        auto [r, error] = await(geminiFor(server)->createChatCompletion(
            chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("long question"))})));
        // An empty message column marks the one row that succeeds, and its text is "ok".
        if (message.isEmpty()) {
            QVERIFY(!error);
            QCOMPARE(r->content, QStringLiteral("ok"));
        } else {
            QVERIFY(error);
            QCOMPARE(error->message, message);
        }
        // The count also proves the opposite case: when the finish reason already explains the
        // empty text, no second request is sent.
        QCOMPARE(server.requests().size(), probe.isEmpty() ? 1 : 2);
        if (!probe.isEmpty()) {
            const Record probeBody = bodyOf(server.requests().at(1));
            // The probe carries its own short text and its own limits, not the user's "long
            // question".
            QCOMPARE(probeBody["contents"][0]["parts"][0]["text"], Record("你好"));
            QCOMPARE(json::dumpQ(probeBody["generationConfig"]), QStringLiteral(R"({"maxOutputTokens":10,"temperature":0.7})"));
        }
    }

    void chineseSafetyText()
    {
        // The switch must be set before the call, since the error text is made while the reply is
        // read.
        T::setChinese(true);
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(candidate("", "SAFETY")));
        auto [r, error] = await(geminiFor(server)->createChatCompletion(chatRequest(QStringLiteral("m"), {})));
        QCOMPARE(error->message, QString::fromUtf8("生成的内容被安全过滤拦截，请修改请求或尝试减少敏感内容"));
    }

    void streamedReply()
    {
        LoopbackServer server;
        // The third event holds only usage data and no candidate; it must neither add text nor end
        // the stream.
        server.enqueue(ScriptedReply::sse({candidate("Hel"), candidate("lo"), R"({"usageMetadata":{}})", candidate("!", "STOP")}));
        const StreamOutcome s = collect(geminiFor(server)->createChatCompletionStream(
            chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q"))}, 0.5)));
        QVERIFY(!s.error);
        // Four events give five pieces: the end is reported in a piece of its own with empty
        // content, after the one that carried "!".
        QCOMPARE(s.pieces.size(), 5);
        QCOMPARE(s.text(), QStringLiteral("Hello!"));
        QVERIFY(s.pieces.last().done);
        QVERIFY(s.pieces.last().content.isEmpty());
        const auto request = server.lastRequest();
        // Streaming uses another method name in the path, and alt=sse asks for server-sent events.
        QCOMPARE(request.target, QByteArray("/v1beta/models/gemini-1.5-pro:streamGenerateContent?alt=sse"));
        QCOMPARE(bodyOf(request)["generationConfig"]["temperature"], Record(0.5));
    }

    void streamErrors_data()
    {
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("message");
        // The text "a" has already been delivered when the block arrives. The message names the
        // raw reason, unlike the sentences used for whole replies.
        QTest::newRow("safety stop") << QList<QByteArray>{candidate("a"), candidate("", "SAFETY")} << false
                                     << "Generation blocked: SAFETY";
        // A blocked prompt has no candidates at all, so the reason has to be read from
        // promptFeedback.
        QTest::newRow("blocked prompt") << QList<QByteArray>{QByteArray(R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})")}
                                        << false << "Generation blocked: PROHIBITED_CONTENT";
        // The empty message means that the wording is not compared; the row asks only for an error
        // and for no done piece.
        QTest::newRow("dropped") << QList<QByteArray>{candidate("a")} << true << "";
    }
    void streamErrors()
    {
        QFETCH(QList<QByteArray>, events);
        QFETCH(bool, drop);
        QFETCH(QString, message);
        LoopbackServer server;
        auto script = ScriptedReply::sse(events);
        script.dropMidStream = drop;
        server.enqueue(script);
        const StreamOutcome s = collect(geminiFor(server)->createChatCompletionStream(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(s.error);
        // A stream that fails must not report done, or a caller would take the cut text for a
        // complete answer.
        QCOMPARE(s.doneCount(), 0);
        if (!message.isEmpty())
            QCOMPARE(s.error->message, message);
    }

    void statusErrorPassesThrough()
    {
        const QByteArray body = R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})";
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(body, 400));
        // The error arrives as a plain JSON body and not as events, and the streaming call must
        // still hand over its status and its exact bytes.
        const StreamOutcome s = collect(geminiFor(server)->createChatCompletionStream(chatRequest(QStringLiteral("m"), {})));
        QCOMPARE(s.error->httpStatus, 400);
        QCOMPARE(s.error->body, body);
    }
};

VANTI_REGISTER_TEST(TestGeminiService)
#include "tst_geminiservice.moc"
