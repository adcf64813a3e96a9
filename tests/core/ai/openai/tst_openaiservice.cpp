/*
 * Runs OpenAIService against a local scripted server and checks the requests it sends, how it
 * reads whole and streamed replies, and how a stream is cancelled. The helpers at the top build
 * chunks in the provider's format and frame them as server-sent events, so that tests can cut,
 * delay, hold or drop the bytes at chosen places. Stream tests mostly collect the whole outcome
 * and then look at the text, the number of done pieces, the error and whether the stream closed.
 * The tests for cancelling connect to the stream themselves, because they have to act while it is
 * still running. The server counts its open connections, which shows whether the client really let
 * go of one.
 */
#include "core/ai/AIServiceFactory.h"
#include "core/ai/openai/OpenAIService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Worker.h"
#include "tests/support/AiTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NestedJson.h"
#include "tests/support/TestMain.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// Builds one stream chunk. A null content leaves the delta empty, while "" writes an empty content
// member. Without a finish reason the member is present with the value null, so the reader must
// treat null as "not finished".
QByteArray chunk(const char *content, const char *finish = nullptr)
{
    Record c = {{"id", "c1"}, {"object", "chat.completion.chunk"}};
    Record choice = {{"index", 0}, {"delta", Record::object()}};
    if (content)
        choice["delta"]["content"] = content;
    choice["finish_reason"] = finish ? Record(finish) : Record();
    c["choices"] = Record::array({choice});
    return json::dumpUtf8(c);
}

// Frames each payload as a data line followed by the blank line that ends an event. The result is
// one run of bytes, so a test can cut it anywhere, even inside a line or a character.
QByteArray sseBytes(const QList<QByteArray> &payloads)
{
    QByteArray out;
    for (const auto &p : payloads)
        out += "data: " + p + "\n\n";
    return out;
}

// Builds a service with a client of its own for the server's /v1 address. The optional record
// holds the extra parameters of the configuration, which are merged into each request body; the
// options of a chat request are a separate thing.
std::unique_ptr<OpenAIService> openAiFor(const LoopbackServer &server, const QString &key = QStringLiteral("sk-test-key-123456"),
                                          std::optional<Record> extra = {})
{
    return std::make_unique<OpenAIService>(std::make_shared<OpenAIClient>(key, server.url(QStringLiteral("/v1"))),
                                           std::move(extra));
}

} // namespace

class TestOpenAIService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The messages are compared in English, so a test that switches to Chinese must not affect the
    // ones after it.
    void init() { T::setChinese(false); }

    void wholeReplySendsTheRequestAndReadsTheContent()
    {
        LoopbackServer server;
        server.route("POST", "/v1/chat/completions",
                     ScriptedReply::json(R"({"choices":[{"index":0,"message":{"role":"assistant","content":"  Hi there\n"}}]})"));
        auto service = openAiFor(server);
        auto [reply, error] = await(service->createChatCompletion(chatRequest(
            QStringLiteral("gpt-x"),
            {msg(AIMessageRole::system, QStringLiteral("S")), msg(AIMessageRole::user, QStringLiteral("U")),
             msg(AIMessageRole::assistant, QStringLiteral("A"))},
            0.5, Record{{"max_tokens", 300}})));
        QVERIFY(!error);
        // The blanks around the text are part of the reply; the service does not trim them.
        QCOMPARE(reply->content, QStringLiteral("  Hi there\n"));
        const auto request = server.lastRequest();
        QCOMPARE(request.header("authorization"), QByteArray("Bearer sk-test-key-123456"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        // The "max_tokens" option is not sent: only the config's extra parameters are.
        const Record expected = Record::parse(R"({"model":"gpt-x","messages":[{"role":"system","content":"S"},
            {"role":"user","content":"U"},{"role":"assistant","content":"A"}],"temperature":0.5,"stream":false})");
        // Comparing the dumped body as a whole also catches members that should not be there.
        QCOMPARE(json::dumpQ(bodyOf(request)), json::dumpQ(expected));
    }

    void wholeReplyEmptiness_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("error");
        // An empty string is a valid reply, while null content, an empty list of choices and a
        // missing one are all reported as an empty response.
        QTest::newRow("empty content is a reply") << QByteArray(R"({"choices":[{"message":{"content":""}}]})") << "" << "";
        QTest::newRow("no choices") << QByteArray(R"({"choices":[]})") << "" << "Empty response received";
        QTest::newRow("choices missing") << QByteArray(R"({"id":"x"})") << "" << "Empty response received";
        QTest::newRow("content null") << QByteArray(R"({"choices":[{"message":{"content":null}}]})") << ""
                                      << "Empty response received";
        // This error comes in a reply that is queued without an error status, so it has to be
        // found in the body, and its message is passed on.
        QTest::newRow("provider error member") << QByteArray(R"({"error":{"message":"quota exceeded"}})") << ""
                                               << "quota exceeded";
        // A reply nested deeper than any record may nest reads as one that is not JSON.
        const auto deep = [](int depth) -> QByteArray {
            // The outer object is one level, so depth - 1 nested arrays inside it make exactly the
            // depth asked for. The choices come after the nested part, so the text "deep" can be
            // returned only if the parser got through all of it.
            return "{\"extra\":" + nestedArrays(depth - 1) +
                   R"(,"choices":[{"message":{"content":"deep"}}]})";
        };
        QTest::newRow("nested at the limit") << deep(json::kMaxDepth) << "deep" << "";
        // The expected message is made from the same bytes by the function that builds this error,
        // so the row holds whatever wording that function uses.
        QTest::newRow("nested one deeper") << deep(json::kMaxDepth + 1) << ""
                                           << AIError::unreadable(deep(json::kMaxDepth + 1)).message;
        // Far beyond the limit the outcome must be the same error; a parser that recursed once per
        // level without a limit could use up the stack here.
        QTest::newRow("nested 20000 deep") << deep(20000) << "" << AIError::unreadable(deep(20000)).message;
        QTest::newRow("not JSON") << QByteArray(R"({"choices":[)") << ""
                                  << AIError::unreadable(R"({"choices":[)").message;
    }
    void wholeReplyEmptiness()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, content);
        QFETCH(QString, error);
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(body));
        auto [reply, failure] = await(openAiFor(server)->createChatCompletion(
            chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q"))})));
        // The error column decides which way a row goes, because the content column is empty for
        // failures and also for the row whose valid reply is empty.
        if (error.isEmpty()) {
            QVERIFY(!failure);
            QCOMPARE(reply->content, content);
        } else {
            QVERIFY(failure);
            QCOMPARE(failure->message, error);
        }
    }

    void emptyReplyTextIsBilingual()
    {
        T::setChinese(true);
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(R"({"choices":[]})"));
        auto [reply, failure] = await(openAiFor(server)->createChatCompletion(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(failure);
        QCOMPARE(failure->message, QStringLiteral("接收到空响应"));
    }

    void statusErrorBodyReachesTheCallerUnchanged()
    {
        const QByteArray body = R"({"error":{"message":"Incorrect API key provided: sk-***","type":"invalid_request_error","code":"invalid_api_key"}})";
        LoopbackServer server;
        // One reply is for the whole-reply call and the other for the stream; each call uses up
        // one.
        server.enqueue(ScriptedReply::json(body, 401));
        server.enqueue(ScriptedReply::json(body, 401));
        auto service = openAiFor(server);
        auto [reply, failure] = await(service->createChatCompletion(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(failure);
        QCOMPARE(failure->kind, AIError::Kind::Status);
        QCOMPARE(failure->httpStatus, 401);
        // The body is compared byte for byte, so it must not be parsed and written again on the
        // way.
        QCOMPARE(failure->body, body);

        const StreamOutcome s = collect(service->createChatCompletionStream(chatRequest(QStringLiteral("m"), {})));
        // A stream that fails on its status still closes, so a caller can rely on closed to learn
        // that it is over.
        QVERIFY(s.closed);
        QVERIFY(s.pieces.isEmpty());
        QVERIFY(s.error);
        QCOMPARE(s.error->httpStatus, 401);
        QCOMPARE(s.error->body, body);
    }

    // The reply text is the same however the bytes were cut; the final chunk carries text and
    // the finish reason; "[DONE]" ends the stream.
    void streamIndependentOfChunking()
    {
        // The sequence mixes cases a reader must get through: a first chunk with empty content,
        // characters that take three bytes each in UTF-8, a usage chunk without choices between
        // the text, and a last chunk that has both text and a finish reason.
        const QByteArray bytes = sseBytes({chunk(""), chunk("Hel"), chunk("lo, 世"), chunk("界"),
                                           R"({"id":"u","choices":[],"usage":{"total_tokens":9}})",
                                           chunk("!", "stop"), "[DONE]"});
        const QString expected = QStringLiteral("Hello, 世界!");
        LoopbackServer server;
        auto service = openAiFor(server);
        // A failing QVERIFY or QCOMPARE returns only from this lambda, not from the test. That is
        // why the loop below asks currentTestFailed after each round.
        auto check = [&](const QList<QByteArray> &pieces) {
            server.enqueue(ScriptedReply::rawChunks(pieces));
            const StreamOutcome s = collect(service->createChatCompletionStream(
                chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q"))})));
            QVERIFY2(!s.error, qPrintable(s.error ? s.error->message : QString()));
            QVERIFY(s.closed);
            QCOMPARE(s.text(), expected);
            // The finish reason and "[DONE]" both mark the end, but done may be told only once.
            QCOMPARE(s.doneCount(), 1);
            QCOMPARE(s.pieces.last().content, QStringLiteral("!"));
            // Here the piece with the last text is itself the done piece; no empty one follows it.
            QVERIFY(s.pieces.last().done);
        };
        // The cut runs from 1 to size - 1, so both parts hold at least one byte. Each position is
        // a request of its own to the same service, which also shows that no half-read line is
        // carried over into the next stream.
        for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
            check({bytes.left(cut), bytes.mid(cut)});
            if (QTest::currentTestFailed()) {
                // The position is logged because the failure message alone would not tell which
                // cut broke the reading.
                qWarning() << "cut at" << cut;
                return;
            }
        }
        // The extreme case, with each byte in a piece of its own, so that a multi-byte character
        // and a line ending are never delivered together.
        QList<QByteArray> single;
        for (char c : bytes)
            single << QByteArray(1, c);
        check(single);
        const auto body = bodyOf(server.lastRequest());
        QCOMPARE(body["stream"], Record(true));
    }

    void streamErrorsAndShortReplies_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        // Pieces that came before the connection broke stay with the caller; the error is told in
        // addition to them.
        QTest::newRow("dropped mid-stream") << sseBytes({chunk("Hel"), chunk("lo")}) << true << "Hello"
                                            << int(AIError::Kind::Incomplete);
        // The connection ends without a fault, but neither a finish reason nor "[DONE]" was seen,
        // so the text may be cut and counts as incomplete.
        QTest::newRow("clean end without any end marker") << sseBytes({chunk("Hel")}) << false << "Hel"
                                                          << int(AIError::Kind::Incomplete);
        // The status was already sent as a success when the error came, so the stream has to
        // recognise the error member in the middle of the events.
        QTest::newRow("error member mid-stream")
            << sseBytes({chunk("Hel"), R"({"error":{"message":"overloaded","code":529}})"}) << false << "Hel"
            << int(AIError::Kind::Provider);
        // One unreadable event ends the stream with an error instead of being skipped, because
        // skipping it would leave a gap in the text.
        QTest::newRow("unreadable chunk") << sseBytes({chunk("a"), "{not json"}) << false << "a"
                                          << int(AIError::Kind::Reply);
    }
    void streamErrorsAndShortReplies()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, drop);
        QFETCH(QString, text);
        QFETCH(int, kind);
        LoopbackServer server;
        auto script = ScriptedReply::rawChunks({bytes});
        script.dropMidStream = drop;
        server.enqueue(script);
        const StreamOutcome s = collect(openAiFor(server)->createChatCompletionStream(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(s.closed);
        QCOMPARE(s.text(), text);
        // No row here has reached a proper end, so done must not be told, whatever text came
        // before.
        QCOMPARE(s.doneCount(), 0);
        QVERIFY(s.error);
        QCOMPARE(int(s.error->kind), kind);
    }

    // A line that never ends ends the stream once it passes the parser's limit, as a cut stream
    // ends: the pieces before it stay, the reason is told, the connection is closed. The server
    // would send 64 MB more.
    void streamWithoutLineEndStopsAtTheLimit()
    {
        LoopbackServer server;
        // The first piece holds two complete events. The second opens a data line that gets no
        // line break, so all the megabytes after it belong to that one line and have to be kept in
        // memory until the limit stops them.
        QList<QByteArray> pieces{sseBytes({chunk("Hel"), chunk("lo")}), "data: {\"choices\":\""};
        const QByteArray run(1024 * 1024, 'a');
        for (int i = 0; i < 80; ++i)
            pieces << run;
        auto script = ScriptedReply::rawChunks(pieces);
        // The first two pieces are the opening ones, so the long runs start at index 2, and every
        // eighth of them is delayed.
        for (int i = 2; i < script.chunks.size(); i += 8)
            script.chunks[i].delayMs = 20; // sent while the client reads, as a server streams
        server.enqueue(script);
        const StreamOutcome s = collect(openAiFor(server)->createChatCompletionStream(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(s.closed);
        QCOMPARE(s.text(), QStringLiteral("Hello"));
        QVERIFY(s.error);
        // The kind is the same as for a dropped stream, so only the message tells that the limit
        // was the cause.
        QCOMPARE(int(s.error->kind), int(AIError::Kind::Incomplete));
        QCOMPARE(s.error->message, QStringLiteral("The reply is longer than 16 MB in one piece and was stopped"));
        // The server notices the closing a little later than the client, so the count is polled
        // instead of read once.
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // A server that sends past the line limit and then cuts the stream: the cut is on its way
    // when the client stops the reply, and Qt reports it to a reply that was aborted as a second
    // error ("must only be called once"). The reply is ended once, and Qt has nothing to say.
    void lineLimitThenCutEndsTheReplyOnce()
    {
        LoopbackServer server;
        QList<QByteArray> pieces{"data: "};
        const QByteArray run(1024 * 1024, 'a');
        // The loop runs from 0 to 17 and adds 18 runs of 1 MB, which is just over the 16 MB limit.
        for (int i = 0; i <= 17; ++i)
            pieces << run;
        ScriptedReply script = ScriptedReply::rawChunks(pieces);
        script.sentAtOnceThenCut = true;
        server.enqueue(script);
        // The capture has to be in place before the stream starts, or a warning logged during the
        // reading would be missed.
        LogCapture log;
        const StreamOutcome s = collect(
            openAiFor(server)->createChatCompletionStream(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(s.error);
        QCOMPARE(s.error->message,
                 QStringLiteral("The reply is longer than 16 MB in one piece and was stopped"));
        QTRY_COMPARE(server.openConnections(), 0);
        // What the network thread still had on its way has arrived.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Qt names the class in the warning this test looks for, so filtering on that name keeps
        // other log lines from failing the test.
        const QStringList qtLines = log.lines().filter(QStringLiteral("QNetworkReply"));
        QVERIFY2(qtLines.isEmpty(), qPrintable(qtLines.join(u'\n')));
    }

    void finishedReplyWithoutDoneMarkerIsComplete()
    {
        LoopbackServer server;
        // The finish reason alone completes a reply. It is "length" here, so a reason other than
        // "stop" must count as an end too.
        server.enqueue(ScriptedReply::sse({chunk("a"), chunk("b", "length")}));
        const StreamOutcome s = collect(openAiFor(server)->createChatCompletionStream(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(!s.error);
        QCOMPARE(s.text(), QStringLiteral("ab"));
        QCOMPARE(s.doneCount(), 1);
    }

    void cancelClosesTheConnectionAtOnce()
    {
        LoopbackServer server;
        // After the first piece the rest waits until the test lets it go.
        auto script = ScriptedReply::sse({chunk("one "), chunk("two "), chunk("three "), chunk("four", "stop"), "[DONE]"});
        // The index starts at 1, so the first event goes out freely and the stream is known to be
        // running when the test cancels it.
        for (qsizetype i = 1; i < script.chunks.size(); ++i)
            script.chunks[i].held = true;
        server.enqueue(script);
        auto service = openAiFor(server);
        AIChatStream *stream = service->createChatCompletionStream(chatRequest(QStringLiteral("m"), {}));
        QStringList seen;
        bool closed = false;
        // The two handlers write to local variables of this test, so the stream has to be gone
        // before the test returns; the delete at the end sees to that.
        connect(stream, &AIChatStream::piece, this, [&](const AIStreamChatResponse &p) { seen << p.content; });
        connect(stream, &AIChatStream::closed, this, [&] { closed = true; });
        QTRY_COMPARE(seen.size(), 1);
        // Without this check, the zero after cancelling would also be reached by a connection that
        // had never been counted.
        QCOMPARE(server.openConnections(), 1);
        stream->cancel();
        QTRY_COMPARE(server.openConnections(), 0);
        // The rest would go now, but the connection is closed: nothing may come within this
        // period (a longer one only makes the test slower).
        server.releaseHeld();
        // Something that must not happen cannot be polled for, so the test has to wait for a fixed
        // time.
        QTest::qWait(800);
        QCOMPARE(seen, QStringList{QStringLiteral("one ")});
        // Cancelling does not emit closed, so code that cancels a stream must not wait for that
        // signal.
        QVERIFY(!closed);
        // The caller owns the stream and still has to delete it after cancelling.
        delete stream;
    }

    void deletingTheStreamCancelsIt()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::sse({chunk("one "), chunk("two", "stop")}, 300));
        auto service = openAiFor(server);
        AIChatStream *stream = service->createChatCompletionStream(chatRequest(QStringLiteral("m"), {}));
        QVERIFY(server.waitForRequests(1));
        // The request must have arrived and the connection must be open before the delete, so that
        // it hits a stream in progress and not one that has yet to start.
        QTRY_COMPARE(server.openConnections(), 1);
        delete stream;
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // A stream whose body was prepared on a worker sends the bytes the direct stream sends,
    // headers included, and reads its reply the same way.
    void streamPreparedOnAWorkerSendsTheSameBytes()
    {
        LoopbackServer server;
        // An extra parameter is set so that the comparison also covers merging the configuration
        // into a body prepared on the worker.
        auto service = openAiFor(server, QStringLiteral("sk-test-key-123456"),
                                 AIServiceFactory::parseNestedQueryString(QStringLiteral("top_p=0.9")));
        // Quotes, a line break, characters outside ASCII and angle brackets are places where two
        // ways of writing JSON could escape differently and give other bytes for the same content.
        const AIChatRequest request = chatRequest(
            QStringLiteral("m"),
            {msg(AIMessageRole::system, QStringLiteral("Be \"brief\"\n")),
             msg(AIMessageRole::user, QStringLiteral("你好 \u00e9")),
             msg(AIMessageRole::assistant, QStringLiteral("<b>x</b>"))},
            0.5);
        const QByteArray reply = sseBytes({chunk("o"), chunk("k", "stop"), "[DONE]"});
        server.enqueue(ScriptedReply::rawChunks({reply}));
        const StreamOutcome direct = collect(service->createChatCompletionStream(request));
        QVERIFY(!direct.error);
        const auto sentDirectly = server.lastRequest();

        server.enqueue(ScriptedReply::rawChunks({reply}));
        OpenAIService *shared = service.get();
        // The request is copied into the task, but the service is reached through a plain pointer.
        // That holds because the test waits for the task on the next line, while the service is
        // still alive.
        auto preparing = worker::run([shared, request] { return shared->prepareStream(request); });
        AIService::PreparedStream prepared = test::wait(std::move(preparing));
        // Preparing gives either a body or an error, and nothing has been sent at this point; the
        // request goes out only in openPreparedStream.
        QVERIFY(prepared.body);
        QVERIFY(!prepared.error);
        // The prepared stream is moved in, so it serves for one call and must not be used
        // afterwards.
        const StreamOutcome viaWorker = collect(service->openPreparedStream(std::move(prepared)));
        QVERIFY(!viaWorker.error);
        QCOMPARE(viaWorker.text(), direct.text());
        const auto sentPrepared = server.lastRequest();
        QCOMPARE(sentPrepared.body, sentDirectly.body);
        // Comparing with buildBody as well makes sure the two paths are not merely wrong in the
        // same way.
        QCOMPARE(sentPrepared.body, json::dumpUtf8(OpenAIService::buildBody(request, true, service->extraParams())));
        QCOMPARE(sentPrepared.headers, sentDirectly.headers);
        QCOMPARE(sentPrepared.path, sentDirectly.path);
    }

    void extraParameters_data()
    {
        QTest::addColumn<QString>("params");
        // An invalid QVariant stands for a request without a temperature, which is different from
        // a temperature of 0.
        QTest::addColumn<QVariant>("temperature");
        QTest::addColumn<QString>("expected"); // the optional members of the body
        QTest::newRow("max_tokens and top_p keep the request temperature")
            << "max_tokens=4096&top_p=0.9" << QVariant(0.7) << R"({"temperature":0.7,"max_tokens":4096,"top_p":0.9})";
        // A value that is not a number is dropped without failing the request: the temperature
        // falls back to the request's 0.8, and top_p, which has nothing to fall back to, is not
        // sent.
        QTest::newRow("unparsable temperature keeps the request one, bad top_p left out")
            << "temperature=abc&top_p=abc" << QVariant(0.8) << R"({"temperature":0.8})";
        // The configuration goes before the request: 1.2 is sent and 0.8 is not.
        QTest::newRow("temperature from the parameters wins") << "temperature=1.2" << QVariant(0.8)
                                                             << R"({"temperature":1.2})";
        // "4096.0" is dropped rather than rounded. With no temperature in the request either, none
        // is sent, so the provider's default applies.
        QTest::newRow("max_tokens 4096.0 is not a whole number") << "max_tokens=4096.0" << QVariant() << R"({})";
        QTest::newRow("nested parameters change nothing") << "extra.mode=fast&stop=x" << QVariant(0.3)
                                                          << R"({"temperature":0.3})";
        // The whole number -1 goes out as the real number -1.0, because the penalties are read as
        // reals.
        QTest::newRow("penalties") << "frequency_penalty=0.5&presence_penalty=-1" << QVariant()
                                   << R"({"frequency_penalty":0.5,"presence_penalty":-1.0})";
        // The dot makes top_p a map with the member x. The name is known, but the value is not a
        // number, so it is left out.
        QTest::newRow("a nested map under a known key is left out") << "top_p.x=1" << QVariant() << R"({})";
    }
    void extraParameters()
    {
        QFETCH(QString, params);
        QFETCH(QVariant, temperature);
        QFETCH(QString, expected);
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(R"({"choices":[{"message":{"content":"ok"}}]})"));
        const auto extra = AIServiceFactory::parseNestedQueryString(params);
        auto service = openAiFor(server, QStringLiteral("k"), extra);
        std::optional<double> t;
        if (temperature.isValid())
            t = temperature.toDouble();
        auto [reply, failure] = await(service->createChatCompletion(chatRequest(QStringLiteral("m"), {}, t)));
        QVERIFY(!failure);
        Record body = bodyOf(server.lastRequest());
        Record optional = Record::object();
        // The members are collected in this fixed order, and the expected texts list them in the
        // same order, so their place in the body does not matter. A member that is absent stays
        // absent and is not turned into null.
        for (const char *key : {"temperature", "max_tokens", "top_p", "frequency_penalty", "presence_penalty"}) {
            if (body.contains(key))
                optional[key] = body[key];
        }
        QCOMPARE(json::dumpQ(optional), json::dumpQ(Record::parse(expected.toStdString())));
    }

    void imageParts()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(R"({"choices":[{"message":{"content":"ok"}}]})"));
        auto service = openAiFor(server);
        // Images turn the content into a list of parts that starts with the text, even when that
        // text is empty. Both kinds of address are passed on unchanged with the detail "high". The
        // second message has an empty image list and keeps its content as a plain string.
        auto [reply, failure] = await(service->createChatCompletion(chatRequest(
            QStringLiteral("vision"),
            {msg(AIMessageRole::user, QString(),
                 QStringList{QStringLiteral("data:image/png;base64,iVBORw0KGgo="), QStringLiteral("https://example.org/cat.jpg")}),
             msg(AIMessageRole::user, QStringLiteral("plain"), QStringList{})})));
        QVERIFY(!failure);
        const Record messages = bodyOf(server.lastRequest())["messages"];
        const Record expected = Record::parse("[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"\"},"
            "{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,iVBORw0KGgo=\",\"detail\":\"high\"}},"
            "{\"type\":\"image_url\",\"image_url\":{\"url\":\"https://example.org/cat.jpg\",\"detail\":\"high\"}}]},"
            "{\"role\":\"user\",\"content\":\"plain\"}]");
        QCOMPARE(json::dumpQ(messages), json::dumpQ(expected));
    }

    void modelList()
    {
        LoopbackServer server;
        server.route("GET", "/v1/models", ScriptedReply::json(R"({"object":"list","data":[{"id":"b"},{"id":"a"}]})"));
        auto [models, failure] = await(openAiFor(server)->getModelList());
        QVERIFY(!failure);
        // The names come back in the order the server gave them, "b" before "a"; sorting them is
        // left to the caller.
        QCOMPARE(*models, (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(server.lastRequest().header("authorization"), QByteArray("Bearer sk-test-key-123456"));
    }
};

VANTI_REGISTER_TEST(TestOpenAIService)
#include "tst_openaiservice.moc"
