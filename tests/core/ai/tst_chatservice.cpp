/*
 * Runs ChatService against a scripted LoopbackServer and checks what it sends, what it delivers
 * and how it reports failure. Streamed replies leave the server as events built by chunk() and
 * come out of a SentenceStream as whole sentences, which collectSentences() gathers until the
 * stream closes. Whole replies are awaited directly, or run in the background through sendInto()
 * when a test has to act while they are still pending. Scripts are queued on the server before the
 * calls that use them, so the order of calls decides which reply a call gets.
 */
#include "tests/support/TestMain.h"

#include "core/ai/ChatService.h"
#include "core/platform/Bilingual.h"
#include "tests/support/AiTestSupport.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// Builds one streamed event with a single choice. finish_reason stays null until the last piece,
// where it is "stop"; chunk({}, true) ends a reply without adding any text.
QByteArray chunk(const QString &content, bool finish = false)
{
    Record choice = {{"index", 0}, {"delta", {{"content", toStd(content)}}}};
    choice["finish_reason"] = finish ? Record("stop") : Record();
    return json::dumpUtf8(Record{{"choices", Record::array({choice})}});
}

// The base URL is taken from the running server, so a call made with this config reaches that
// server and nothing else.
Record configFor(const LoopbackServer &server)
{
    return Record{{"apiSpec", "openai"}, {"apiKey", "k"}, {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                  {"chatModel", "m"}};
}

Record userMessages()
{
    // The explicit array() keeps a conversation of one message a list; the inner braces form the
    // message object.
    return Record::array({{{"role", "user"}, {"content", "hi"}}});
}

struct Sentences
{
    QStringList sentences;
    QString error;
    // Stays false when the closed signal does not arrive within the wait, which lets a test tell a
    // stream that hangs from one that ended without sentences.
    bool closed = false;
};

// Takes ownership of the raw stream and deletes it on return, so callers pass the result of
// sendMessageStream() straight in. The handlers are connected only after that call has returned:
// this relies on the stream emitting nothing before control is back in the event loop, as an
// earlier signal would be lost and the wait would run out.
Sentences collectSentences(SentenceStream *raw)
{
    std::unique_ptr<SentenceStream> stream(raw);
    Sentences out;
    QObject::connect(stream.get(), &SentenceStream::sentence, [&](const QString &s) { out.sentences << s; });
    QObject::connect(stream.get(), &SentenceStream::failed, [&](const QString &e) { out.error = e; });
    QSignalSpy closed(stream.get(), &SentenceStream::closed);
    // wait() runs the event loop, which is what lets the server and the stream make progress; it
    // returns false on timeout.
    out.closed = closed.wait(test::kWaitMs);
    return out;
}

// One whole-reply call run in the background: its reply or its error once it ended.
struct Sent
{
    // Both stay empty while the call is pending, and sendInto() fills one of them, so a test can
    // assert that a call has not ended yet.
    std::optional<QString> reply;
    std::optional<QString> error;
    bool ended() const { return reply || error; }
};

// A QCoro task starts running at the call and continues from the event loop, so chat and out are
// held by reference across the suspension and must outlive it. The config is taken by value
// because callers pass a temporary, which would be gone by the time the coroutine resumes.
QCoro::Task<void> sendInto(ChatService &chat, Record config, Sent &out)
{
    try {
        out.reply = co_await chat.sendMessage(std::move(config), userMessages());
    } catch (const VantiError &e) {
        out.error = e.message();
    }
}

} // namespace

class TestChatService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The language is global state and sendMessageFailures() switches it to Chinese. Resetting it
    // before each test keeps the checks on English error prefixes independent of the order of
    // tests.
    void init() { T::setChinese(false); }

    void cutSentences_data()
    {
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<QStringList>("sentences");
        QTest::addColumn<QString>("rest");
        // Each mark stays with the sentence it ends. "D" has no mark after it, so it is left in
        // the buffer for the text that follows.
        QTest::newRow("three sentences") << QString::fromUtf8("A。BB！CCC？D")
                                         << QStringList{QString::fromUtf8("A。"), QString::fromUtf8("BB！"), QString::fromUtf8("CCC？")}
                                         << "D";
        // The cut comes after the last mark of a run: "真的！？好" gives "真的！？" and leaves "好", not a
        // separate sentence holding only "？".
        QTest::newRow("a run stays whole") << QString::fromUtf8("真的！？好") << QStringList{QString::fromUtf8("真的！？")}
                                           << QString::fromUtf8("好");
        QTest::newRow("only a mark") << QString::fromUtf8("。") << QStringList{QString::fromUtf8("。")} << "";
        QTest::newRow("ascii marks, untrimmed") << " Yes! No?? maybe" << QStringList{" Yes!", " No??"} << " maybe";
        QTest::newRow("no mark") << "plain" << QStringList{} << "plain";
    }
    void cutSentences()
    {
        QFETCH(QString, buffer);
        QFETCH(QStringList, sentences);
        QFETCH(QString, rest);
        // cutSentences() changes its argument: it returns the finished sentences and leaves the
        // unfinished tail in buffer. The comparison with rest therefore has to come second.
        QCOMPARE(SentenceStream::cutSentences(buffer), sentences);
        QCOMPARE(buffer, rest);
    }

    void sentenceStream_data()
    {
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QStringList>("sentences");
        QTest::addColumn<bool>("failed");
        // "今天" has no mark when the first piece ends, so it waits and is joined with "天气很好！" from
        // the second. "还有" never gets a mark and is released when the reply finishes.
        QTest::newRow("pieces across sentences")
            << QList<QByteArray>{chunk(QString::fromUtf8("你好。今天")), chunk(QString::fromUtf8("天气很好！还有")), chunk({}, true), "[DONE]"}
            << false
            << QStringList{QString::fromUtf8("你好。"), QString::fromUtf8("今天天气很好！"), QString::fromUtf8("还有")} << false;
        QTest::newRow("no end mark comes out whole at done")
            << QList<QByteArray>{chunk(QStringLiteral("no marks ")), chunk(QStringLiteral("at all"), true), "[DONE]"} << false
            << QStringList{QStringLiteral("no marks at all")} << false;
        // "好。" goes out as soon as its piece arrives, so the mark in the next piece can no longer
        // join that run and becomes a sentence of its own.
        QTest::newRow("a lone mark after a sentence")
            << QList<QByteArray>{chunk(QString::fromUtf8("好。")), chunk(QString::fromUtf8("。")), chunk({}, true), "[DONE]"}
            << false << QStringList{QString::fromUtf8("好。"), QString::fromUtf8("。")} << false;
        // No piece here carries a finish_reason; "[DONE]" alone has to release the remaining "二".
        QTest::newRow("ended without a done piece keeps the last words")
            << QList<QByteArray>{chunk(QString::fromUtf8("一。二")), "[DONE]"} << false
            << QStringList{QString::fromUtf8("一。"), QString::fromUtf8("二")} << false;
        // The connection drops while "二" is still waiting for its mark. A failed stream reports
        // the error and does not deliver that tail, while "一。", already complete, is still
        // delivered.
        QTest::newRow("failure after a sentence")
            << QList<QByteArray>{chunk(QString::fromUtf8("一。二"))} << true << QStringList{QString::fromUtf8("一。")} << true;
    }
    void sentenceStream()
    {
        QFETCH(QList<QByteArray>, events);
        QFETCH(bool, drop);
        QFETCH(QStringList, sentences);
        QFETCH(bool, failed);
        LoopbackServer server;
        auto script = ScriptedReply::sse(events, 5);
        script.dropMidStream = drop;
        server.enqueue(script);
        ChatService chat;
        const Sentences s = collectSentences(chat.sendMessageStream(configFor(server), userMessages()));
        // A stream that fails must close as well, since the dropped row passes through this check
        // too.
        QVERIFY(s.closed);
        QCOMPARE(s.sentences, sentences);
        QCOMPARE(!s.error.isEmpty(), failed);
        if (failed)
            QVERIFY(s.error.startsWith(QStringLiteral("Stream message error: ")));
        // The body must ask for streaming explicitly; the scripted server sends its events
        // whatever was asked, so the sentences alone would not show a missing flag.
        const Record body = bodyOf(server.lastRequest());
        QCOMPARE(body["stream"], Record(true));
    }

    void requestFromTheConfig_data()
    {
        QTest::addColumn<Record>("extra");
        // An invalid QVariant means the caller named no temperature, which keeps "not given" apart
        // from a given 0.
        QTest::addColumn<QVariant>("named");
        QTest::addColumn<QString>("temperature"); // "" = absent
        QTest::newRow("enabled") << Record{{"enableTemperature", "true"}, {"temperature", "0.3"}} << QVariant() << "0.3";
        // Text that is not a number leaves the temperature out of the request instead of sending
        // 0.
        QTest::newRow("unparsable") << Record{{"enableTemperature", "true"}, {"temperature", "abc"}} << QVariant() << "";
        QTest::newRow("disabled") << Record{{"enableTemperature", "false"}, {"temperature", "0.3"}} << QVariant() << "";
        // A temperature named by the caller is used even though the config switches temperature
        // off.
        QTest::newRow("named wins") << Record{{"enableTemperature", "false"}} << QVariant(0.9) << "0.9";
    }
    void requestFromTheConfig()
    {
        QFETCH(Record, extra);
        QFETCH(QVariant, named);
        QFETCH(QString, temperature);
        Record config = Record{{"chatModel", "m"}};
        // The row's keys are laid over the minimal config, so each row states only what it is
        // about.
        config.update(extra);
        std::optional<double> t;
        if (named.isValid())
            t = named.toDouble();
        const AIChatRequest request = ChatService::buildRequest(config, userMessages(), t, false);
        // Presence is compared before the value, so a row expecting "" passes only if the request
        // has no temperature at all.
        QCOMPARE(request.temperature.has_value(), !temperature.isEmpty());
        if (request.temperature)
            QCOMPARE(*request.temperature, temperature.toDouble());
        // Without maxTokens the limit is 1000. The config stores numbers as text, so "250" has to
        // arrive in the options as the number 250.
        QCOMPARE((*request.options)["max_tokens"], Record(1000));
        config["maxTokens"] = "250";
        QCOMPARE((*ChatService::buildRequest(config, userMessages(), t, true).options)["max_tokens"], Record(250));
    }

    void sendMessage()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(R"({"choices":[{"message":{"content":"whole"}}]})"));
        ChatService chat;
        auto [reply, error] = await(chat.sendMessage(configFor(server), userMessages()));
        QVERIFY(!error);
        QCOMPARE(*reply, QStringLiteral("whole"));
        QCOMPARE(bodyOf(server.lastRequest())["model"], Record("m"));
    }

    // Covers a reply that arrives but holds no choice, which is an error and not an empty text,
    // and a config without a chat model, which fails before anything is sent. The second case runs
    // in Chinese to show that both the whole and the streamed call translate their prefix.
    void sendMessageFailures()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::json(R"({"choices":[]})"));
        ChatService chat;
        auto [r1, e1] = await(chat.sendMessage(configFor(server), userMessages()));
        QCOMPARE(e1->message, QStringLiteral("Send message error: Empty response received"));
        Record noModel = configFor(server);
        noModel.erase("chatModel");
        T::setChinese(true);
        auto [r2, e2] = await(chat.sendMessage(noModel, userMessages()));
        QVERIFY(e2->message.startsWith(QString::fromUtf8("发送消息出错: ")));
        const Sentences s = collectSentences(chat.sendMessageStream(noModel, userMessages()));
        QVERIFY(s.error.startsWith(QString::fromUtf8("流式请求出错: ")));
        // Only the first call reached the server; the two without a model were refused locally.
        QCOMPARE(server.requests().size(), 1);
    }

    // The caller's idle time holds for both kinds of request of every provider: a server that
    // accepts the request and never answers fails the call, and its connection is closed.
    void idleLimitOfEveryProvider_data()
    {
        QTest::addColumn<QString>("spec");
        for (const char *spec : {"openai", "gemini", "claude", "coze"})
            QTest::newRow(spec) << QString::fromLatin1(spec);
    }
    void idleLimitOfEveryProvider()
    {
        QFETCH(QString, spec);
        LoopbackServer server;
        ScriptedReply silent = ScriptedReply::json("{}");
        // The first byte would come after five minutes, far beyond the 300 ms limit given to the
        // service below, so the limit has to end the call.
        silent.firstByteDelayMs = 300'000;
        server.enqueue(silent);
        server.enqueue(silent);
        Record config = configFor(server);
        config["apiSpec"] = toStd(spec);
        // The second limit is the idle time in milliseconds; the first is left unset so that it
        // cannot be what ends the call.
        ChatService chat(AIRequestLimits{std::nullopt, 300});

        auto [reply, error] = await(chat.sendMessage(config, userMessages()), vanti::test::kWaitMs);
        QVERIFY(!reply);
        QVERIFY(error);
        QVERIFY2(error->message.startsWith(QStringLiteral("Send message error: ")), qPrintable(error->message));
        // The message must quote the limit, which tells an idle timeout from some other failure
        // with the same prefix.
        QVERIFY2(error->message.contains(QStringLiteral("300 ms")), qPrintable(error->message));

        std::unique_ptr<SentenceStream> stream(chat.sendMessageStream(config, userMessages()));
        QString failure;
        connect(stream.get(), &SentenceStream::failed, this, [&](const QString &e) { failure = e; });
        QSignalSpy closed(stream.get(), &SentenceStream::closed);
        QVERIFY(closed.wait(vanti::test::kWaitMs));
        // The text is read after closed, so failed has to be emitted before it.
        QVERIFY2(failure.startsWith(QStringLiteral("Stream message error: ")), qPrintable(failure));
        QCOMPARE(server.requests().size(), 2);
        // The closing of a connection reaches the server through the event loop, so the count is
        // polled instead of read once.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, vanti::test::kWaitMs);
    }

    // Two streams of one ChatService run at the same time. Handlers are connected to both before
    // the event loop runs, and one collectSentences() per stream would not do, as it waits for the
    // first to close before the second is watched.
    void overlappingCallsOnOneObject()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::sse({chunk(QStringLiteral("A.")), chunk(QStringLiteral("One!"), true), "[DONE]"}, 50));
        server.enqueue(ScriptedReply::sse({chunk(QStringLiteral("Two?"), true), "[DONE]"}, 50));
        ChatService chat;
        std::unique_ptr<SentenceStream> first(chat.sendMessageStream(configFor(server), userMessages()));
        std::unique_ptr<SentenceStream> second(chat.sendMessageStream(configFor(server), userMessages()));
        Sentences a, b;
        connect(first.get(), &SentenceStream::sentence, this, [&](const QString &t) { a.sentences << t; });
        connect(second.get(), &SentenceStream::sentence, this, [&](const QString &t) { b.sentences << t; });
        connect(first.get(), &SentenceStream::failed, this, [&](const QString &e) { a.error = e; });
        connect(second.get(), &SentenceStream::failed, this, [&](const QString &e) { b.error = e; });
        connect(first.get(), &SentenceStream::closed, this, [&] { a.closed = true; });
        connect(second.get(), &SentenceStream::closed, this, [&] { b.closed = true; });
        QTRY_VERIFY(a.closed && b.closed);
        // Each call has its own service: neither disposes the other's.
        QVERIFY(a.error.isEmpty());
        QVERIFY(b.error.isEmpty());
        // "." is not an end mark, so "A." and "One!" make the single sentence "A.One!", and "Two?"
        // is the other: 1 + 1 = 2. Comparing the sum leaves open which stream got which script.
        QCOMPARE(a.sentences.size() + b.sentences.size(), 2);
    }

    void cancelAllEndsOnlyItsOwnCalls()
    {
        LoopbackServer server;
        // Held for a minute: only a closed connection ends these within the test.
        ScriptedReply held = ScriptedReply::json(R"({"choices":[{"message":{"content":"never"}}]})");
        held.firstByteDelayMs = 60000;
        server.enqueue(held);
        server.enqueue(held);
        // Answered only once the others were cancelled.
        ScriptedReply other = ScriptedReply::json(R"({"choices":[{"message":{"content":"other"}}]})");
        other.held = true;
        server.enqueue(other);

        ChatService cancelled;
        ChatService untouched;
        Sent first, second, third;
        auto runFirst = sendInto(cancelled, configFor(server), first);
        auto runSecond = sendInto(cancelled, configFor(server), second);
        // Both requests must have arrived before the third call starts; otherwise that call could
        // take one of the minute-long scripts meant for the calls to be cancelled.
        QVERIFY(server.waitForRequests(2));
        auto runThird = sendInto(untouched, configFor(server), third);
        QVERIFY(server.waitForRequests(3));
        // Three open connections are confirmed first, so that the later count of zero shows
        // connections closing and not connections that were never made.
        QTRY_COMPARE(server.openConnections(), 3);

        cancelled.cancelAll();
        QTRY_VERIFY(first.ended() && second.ended());
        QVERIFY(first.error && first.error->startsWith(QStringLiteral("Send message error: ")));
        QVERIFY(second.error && second.error->startsWith(QStringLiteral("Send message error: ")));
        // The other service's call must still be pending, with its reply still held by the server,
        // before the release; only then does its later success show that cancelling did not touch
        // it.
        QVERIFY(!third.ended());
        QCOMPARE(server.heldPieces(), 1);
        server.releaseHeld();
        QTRY_VERIFY(third.ended());
        QCOMPARE(third.reply, std::optional<QString>(QStringLiteral("other")));
        // Zero within the wait shows that the cancelled connections were closed, as their scripts
        // would have kept them open for a minute.
        QTRY_COMPARE(server.openConnections(), 0);

        // The object still sends: cancelling ended only what was under way.
        server.enqueue(ScriptedReply::json(R"({"choices":[{"message":{"content":"again"}}]})"));
        auto [reply, error] = await(cancelled.sendMessage(configFor(server), userMessages()));
        QVERIFY(!error);
        QCOMPARE(*reply, QStringLiteral("again"));
    }
};

VANTI_REGISTER_TEST(TestChatService)
#include "tst_chatservice.moc"
