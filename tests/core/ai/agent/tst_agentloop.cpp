/*
 * Runs the agent loop against a loopback server that plays scripted model replies in OpenAI,
 * Claude and Gemini form, and checks both what the caller gets and what the server was sent.
 * ToolBench supplies tools that record their calls, makeService joins them to a provider that
 * talks to the server, and send puts one question, streamed or whole, and folds either result into
 * an Outcome. Replies are enqueued in the order the loop asks for them: a tool call first, then
 * the answer to its result.
 */
#include "tests/support/TestMain.h"

#include "core/ai/agent/AgentService.h"
#include "core/ai/agent/CustomProviders.h"
#include "core/ai/agent/ToolSchema.h"
#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/ThinkingLog.h"
#include "tests/support/AgentWire.h"

#include <qcoro/qcorotimer.h>

using namespace vanti;
using namespace vanti::test;

namespace {

// Tools whose calls the test can see.
struct ToolBench
{
    // Filled as a tool starts, before any delay, so a call shows here while its tool is still
    // running.
    QList<QPair<QString, Record>> calls;
    int toolDelayMs = 0;
    int weatherEnded = 0;
    std::function<void()> onCall;

    // The tools hold a pointer to this bench, so it has to outlive the service that runs them; the
    // tests declare it first, which destroys it last. The three differ in how they end: with an
    // object, a bare string and an exception.
    QList<AgentTool> tools()
    {
        auto record = [this](const QString &name, const Record &args) {
            calls << qMakePair(name, args);
            if (onCall)
                onCall();
        };
        // `args` is taken by value so that it lives in the coroutine's frame across the wait. The
        // captures stay in the lambda object instead, so the tool must not be destroyed while a
        // call is suspended.
        AgentTool weather{QStringLiteral("get_weather"), QStringLiteral("The weather of a city"),
                          ToolSchema().string(QStringLiteral("city"), QStringLiteral("City name"), ToolSchema::Required).build(),
                          [this, record](Record args) -> QCoro::Task<Record> {
                              record(QStringLiteral("get_weather"), args);
                              if (toolDelayMs > 0) {
                                  QTimer timer;
                                  timer.start(toolDelayMs);
                                  co_await timer;
                              }
                              ++weatherEnded;
                              co_return Record{{"temp", 21}};
                          }};
        AgentTool time{QStringLiteral("get_time"), QStringLiteral("The time in a zone"),
                       ToolSchema().string(QStringLiteral("zone"), QStringLiteral("Time zone")).build(),
                       [record](Record args) -> QCoro::Task<Record> {
                           record(QStringLiteral("get_time"), args);
                           co_return Record("10:00");
                       }};
        AgentTool explode{QStringLiteral("explode"), QStringLiteral("Always fails"), ToolSchema().build(),
                          [record](Record args) -> QCoro::Task<Record> {
                              record(QStringLiteral("explode"), args);
                              throw VantiError(QStringLiteral("boom"));
                              // Not reached, but it makes the lambda a coroutine: the exception is
                              // then kept in the task and comes out where that is awaited, instead
                              // of leaving the call itself.
                              co_return Record();
                          }};
        return {weather, time, explode};
    }
};

Record configFor(const AgentWire &wire, const LoopbackServer &server)
{
    return Record{{"apiSpec", toStd(wire.family())},
                  {"apiKey", "sk-test-0123456789"},
                  {"apiBaseUrl", toStd(wire.baseUrl(server))},
                  {"chatModel", wire.family() == u"gemini" ? "gemini-test" : "model-test"}};
}

std::unique_ptr<AgentService> makeService(const AgentWire &wire, const LoopbackServer &server, QList<AgentTool> tools,
                                          AgentLimits limits = {})
{
    auto service = std::make_unique<AgentService>(
        CustomProviderFactory::createFromConfig(configFor(wire, server)), std::move(tools), wire.family());
    // Set even when the caller passes none, so the default AgentLimits replace whatever the
    // service would take from the preferences. A test of the preferences has to build its service
    // itself.
    service->setLimits(limits);
    return service;
}

AIChatRequest question()
{
    return chatRequest(QStringLiteral("ignored"), {msg(AIMessageRole::system, QStringLiteral("Be brief")),
                                                   msg(AIMessageRole::user, QStringLiteral("Weather?"))});
}

// The reply text, or the error, of one send in the given mode.
struct Outcome
{
    QString text;
    std::optional<AIError> error;
    // Filled in streamed mode; a whole reply leaves it as constructed, so checks on it belong
    // under `if (streamed)`.
    StreamOutcome stream;
};

// Brings both modes to the same shape so that one test body can check either. A stream is
// collected first and its text and error are copied out; a whole reply leaves the text empty when
// there is none, and the error then says why.
Outcome send(AgentService &service, const AIChatRequest &request, bool streamed)
{
    Outcome out;
    if (streamed) {
        out.stream = collect(service.createChatCompletionStream(request), vanti::test::kWaitMs);
        out.text = out.stream.text();
        out.error = out.stream.error;
        return out;
    }
    auto [reply, error] = await(service.createChatCompletion(request));
    if (reply)
        out.text = reply->content;
    out.error = error;
    return out;
}

// How a family names a tool reply: by the call's id, or (Gemini) by the tool's name.
QString resultKey(const AgentWire &wire, const QString &id, const QString &name)
{
    // For the call c1 of get_weather this gives "get_weather" with Gemini and "c1" with the
    // others.
    return wire.family() == u"gemini" ? name : id;
}

} // namespace

class TestAgentLoop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        T::setChinese(false);
        // The log outlives a test, so without this an entry of an earlier run could satisfy a
        // later check.
        ThinkingLog::clear();
    }

    // Three families in two modes make six rows, from "openai whole" to "gemini streamed". Other
    // tests that need this table call it from their own `_data` slot.
    void familiesAndModes_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("streamed");
        for (const char *family : {"openai", "claude", "gemini"}) {
            QTest::addRow("%s whole", family) << QString::fromLatin1(family) << false;
            QTest::addRow("%s streamed", family) << QString::fromLatin1(family) << true;
        }
    }

    void toolCallThenAnswer_data() { familiesAndModes_data(); }
    void toolCallThenAnswer()
    {
        QFETCH(QString, family);
        QFETCH(bool, streamed);
        const AgentWire wire(family);
        LoopbackServer server;
        // The model says something before it asks for the tool: that is not part of the answer,
        // streamed or whole.
        server.enqueue(wire.toolCalls({{QStringLiteral("c1"), QStringLiteral("get_weather"), Record{{"city", "Paris"}}}},
                                      streamed, QStringLiteral("I'll check.")));
        server.enqueue(wire.text({QStringLiteral("Sunny, "), QStringLiteral("21°")}, streamed));
        ToolBench bench;
        auto service = makeService(wire, server, bench.tools());

        const Outcome out = send(*service, question(), streamed);
        QVERIFY2(!out.error, qPrintable(out.error ? out.error->message : QString()));
        QCOMPARE(out.text, QStringLiteral("Sunny, 21°"));
        QCOMPARE(bench.calls.size(), 1);
        QCOMPARE(bench.calls[0].first, QStringLiteral("get_weather"));
        QCOMPARE(json::dumpQ(bench.calls[0].second), QStringLiteral(R"({"city":"Paris"})"));

        QCOMPARE(server.requests().size(), 2);
        for (const RecordedRequest &r : server.requests())
            QCOMPARE(r.path, wire.path(streamed));
        // The first request must offer the tools but hold no results yet. The second must repeat
        // the model's call beside its result, since the model knows of the earlier round just what
        // the request tells it.
        const Record first = bodyOf(server.requests()[0]);
        const Record second = bodyOf(server.requests()[1]);
        QCOMPARE(wire.declaredTools(first), (QStringList{"get_weather", "get_time", "explode"}));
        QVERIFY(wire.toolResults(first).isEmpty());
        QCOMPARE(wire.echoedCalls(second), QStringList{QStringLiteral(R"(get_weather({"city":"Paris"}))")});
        // Expected is c1={"temp":21} for OpenAI and Claude, and get_weather={"temp":21} for
        // Gemini.
        QCOMPARE(wire.toolResults(second),
                 QStringList{resultKey(wire, QStringLiteral("c1"), QStringLiteral("get_weather")) + QStringLiteral(R"(={"temp":21})")});
        // The round that asked for the tool was a stream with an end of its own, yet the caller
        // must see a single end: one empty `done` piece, the last, after the answer.
        if (streamed) {
            QVERIFY(out.stream.closed);
            QCOMPARE(out.stream.doneCount(), 1);
            QVERIFY(out.stream.pieces.last().done);
            QVERIFY(out.stream.pieces.last().content.isEmpty());
        }
    }

    void twoToolCallsInOneTurn_data() { familiesAndModes_data(); }
    void twoToolCallsInOneTurn()
    {
        QFETCH(QString, family);
        QFETCH(bool, streamed);
        const AgentWire wire(family);
        LoopbackServer server;
        server.enqueue(wire.toolCalls({{QStringLiteral("c1"), QStringLiteral("get_weather"), Record{{"city", "Oslo"}}},
                                       {QStringLiteral("c2"), QStringLiteral("get_time"), Record{{"zone", "UTC"}}}},
                                      streamed));
        server.enqueue(wire.text({QStringLiteral("Cold at 10:00")}, streamed));
        ToolBench bench;
        auto service = makeService(wire, server, bench.tools());

        const Outcome out = send(*service, question(), streamed);
        QVERIFY2(!out.error, qPrintable(out.error ? out.error->message : QString()));
        QCOMPARE(out.text, QStringLiteral("Cold at 10:00"));
        QCOMPARE(bench.calls.size(), 2);
        QCOMPARE(json::dumpQ(bench.calls[0].second), QStringLiteral(R"({"city":"Oslo"})"));
        QCOMPARE(json::dumpQ(bench.calls[1].second), QStringLiteral(R"({"zone":"UTC"})"));
        // A Gemini function response has to be a JSON object, so the bare string is wrapped as
        // {"result":"10:00"}; the others send it as plain text.
        const QString timeResult = family == u"gemini" ? QStringLiteral(R"({"result":"10:00"})") : QStringLiteral("10:00");
        QCOMPARE(wire.toolResults(bodyOf(server.requests()[1])),
                 (QStringList{resultKey(wire, QStringLiteral("c1"), QStringLiteral("get_weather")) + QStringLiteral(R"(={"temp":21})"),
                              resultKey(wire, QStringLiteral("c2"), QStringLiteral("get_time")) + u'=' + timeResult}));
    }

    void failingToolReturnsItsErrorToTheModel_data() { familiesAndModes_data(); }
    void failingToolReturnsItsErrorToTheModel()
    {
        QFETCH(QString, family);
        QFETCH(bool, streamed);
        const AgentWire wire(family);
        LoopbackServer server;
        // One tool throws and the other does not exist. Neither may end the run: the model gets
        // both errors as results and still gives its answer.
        server.enqueue(wire.toolCalls({{QStringLiteral("c1"), QStringLiteral("explode"), Record::object()},
                                       {QStringLiteral("c2"), QStringLiteral("no_such_tool"), Record::object()}},
                                      streamed));
        server.enqueue(wire.text({QStringLiteral("Sorry, that failed.")}, streamed));
        ToolBench bench;
        auto service = makeService(wire, server, bench.tools());

        const Outcome out = send(*service, question(), streamed);
        QVERIFY2(!out.error, qPrintable(out.error ? out.error->message : QString()));
        QCOMPARE(out.text, QStringLiteral("Sorry, that failed."));
        // A failure reads c1=boom for OpenAI, whose tool message has no error field, c1=error:boom
        // for Claude and explode=error:boom for Gemini.
        const QString marker = family == u"openai" ? QString() : QStringLiteral("error:");
        QCOMPARE(wire.toolResults(bodyOf(server.requests()[1])),
                 (QStringList{resultKey(wire, QStringLiteral("c1"), QStringLiteral("explode")) + u'=' + marker + QStringLiteral("boom"),
                              resultKey(wire, QStringLiteral("c2"), QStringLiteral("no_such_tool")) + u'=' + marker
                                  + QStringLiteral("Tool not found: no_such_tool")}));
        QVERIFY(ThinkingLog::getLogsAsString().contains(QStringLiteral("Tool explode failed: boom")));
    }

    void modelThatAlwaysAsksStopsAtTheCap_data() { familiesAndModes_data(); }
    void modelThatAlwaysAsksStopsAtTheCap()
    {
        QFETCH(QString, family);
        QFETCH(bool, streamed);
        const AgentWire wire(family);
        LoopbackServer server;
        // Six replies for a cap of three: a loop that overran the cap would find more to fetch and
        // show it in the request count, rather than stall for lack of a reply.
        for (int i = 0; i < 6; ++i)
            server.enqueue(wire.toolCalls({{QStringLiteral("c%1").arg(i), QStringLiteral("get_time"), Record::object()}}, streamed));
        ToolBench bench;
        auto service = makeService(wire, server, bench.tools(), AgentLimits{3, 60});

        const Outcome out = send(*service, question(), streamed);
        QVERIFY(out.error);
        QCOMPARE(out.error->message,
                 QStringLiteral("The agent stopped after 3 rounds of tool calls without giving an answer"));
        QCOMPARE(server.requests().size(), 3);
        // The third round's tool still runs; the run stops before a fourth request.
        QCOMPARE(bench.calls.size(), 3);
        if (streamed) {
            QCOMPARE(out.stream.doneCount(), 0);
            QVERIFY(out.stream.closed);
        }
    }

    void roundCapComesFromThePreferences()
    {
        const AgentWire wire(QStringLiteral("openai"));
        LoopbackServer server;
        for (int i = 0; i < 4; ++i)
            server.enqueue(wire.toolCalls({{QStringLiteral("c%1").arg(i), QStringLiteral("get_time"), Record::object()}}, false));
        // A cap of 2 is below both the four replies waiting and the default of 10, so a stop after
        // two requests has to come from this value.
        PreferenceStore::instance().setIntLater(QStringLiteral("agent_max_tool_rounds"), 2);
        ToolBench bench;
        // Built directly because makeService would set limits of its own over the stored ones.
        AgentService service(CustomProviderFactory::createFromConfig(configFor(wire, server)), bench.tools(), wire.family());
        const Outcome out = send(service, question(), false);
        // Removed before the checks: a failing QVERIFY returns at once and would leave the cap of
        // 2 to the tests that follow.
        PreferenceStore::instance().removeLater(QStringLiteral("agent_max_tool_rounds"));
        QVERIFY(out.error);
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(AgentLimits::fromPreferences().maxRounds, 10);
    }

    void wallTimeBound_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("whole") << false;
        QTest::newRow("streamed") << true;
    }
    void wallTimeBound()
    {
        QFETCH(bool, streamed);
        const AgentWire wire(QStringLiteral("claude"));
        LoopbackServer server;
        ScriptedReply slow = wire.text({QStringLiteral("late")}, streamed);
        slow.held = true; // never answered: only the bound ends the run
        server.enqueue(slow);
        ToolBench bench;
        // Ten rounds and one second: with a single reply the round cap is out of reach.
        auto service = makeService(wire, server, bench.tools(), AgentLimits{10, 1});
        QElapsedTimer clock;
        clock.start();
        const Outcome out = send(*service, question(), streamed);
        QVERIFY(out.error);
        QCOMPARE(out.error->message, QStringLiteral("The agent stopped after running for more than 1 seconds"));
        QVERIFY(out.text.isEmpty());
    }

    void cancellingTheStreamStopsTheLoop_data()
    {
        QTest::addColumn<QString>("family");
        for (const char *family : {"openai", "claude", "gemini"})
            QTest::addRow("%s", family) << QString::fromLatin1(family);
    }
    void cancellingTheStreamStopsTheLoop()
    {
        QFETCH(QString, family);
        const AgentWire wire(family);
        LoopbackServer server;
        server.enqueue(wire.toolCalls({{QStringLiteral("c1"), QStringLiteral("get_weather"), Record{{"city", "Rome"}}}}, true));
        server.enqueue(wire.text({QStringLiteral("never asked for")}, true));
        ToolBench bench;
        // Holds the tool in its wait for 200 ms after the cancel, which is made as the tool
        // starts, so the tool ends when the stream is already cancelled.
        bench.toolDelayMs = 200;
        auto service = makeService(wire, server, bench.tools());

        // The test owns the stream and deletes it at the end. Hooking up onCall and the signals
        // afterwards is early enough, since no reply can arrive until the event loop runs in
        // QTRY_VERIFY.
        AIChatStream *stream = service->createChatCompletionStream(question());
        int signalsAfterCancel = 0;
        bool cancelled = false;
        bench.onCall = [&] {
            // The flag is set after cancel() has returned, so a signal emitted during cancel()
            // itself is not counted; what counts is anything later.
            stream->cancel();
            cancelled = true;
        };
        QObject::connect(stream, &AIChatStream::piece, [&] { signalsAfterCancel += cancelled ? 1 : 0; });
        QObject::connect(stream, &AIChatStream::failed, [&] { signalsAfterCancel += cancelled ? 1 : 0; });
        QObject::connect(stream, &AIChatStream::closed, [&] { signalsAfterCancel += cancelled ? 1 : 0; });
        QTRY_VERIFY(cancelled);
        // The tool ends after the cancel; its result must go nowhere: no request or signal may
        // come of it within this period (a longer one only makes the test slower).
        QTRY_COMPARE(bench.weatherEnded, 1);
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(signalsAfterCancel, 0);
        delete stream;
    }

    void deletingTheStreamMidAnswerClosesTheConnection()
    {
        const AgentWire wire(QStringLiteral("openai"));
        LoopbackServer server;
        ScriptedReply slow = wire.text({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}, true);
        // With 300 ms to each chunk the first text arrives long before the reply is over, which
        // leaves time to delete the stream in the middle.
        for (auto &chunk : slow.chunks)
            chunk.delayMs = 300;
        server.enqueue(slow);
        auto service = makeService(wire, server, {});
        AIChatStream *stream = service->createChatCompletionStream(question());
        bool sawText = false;
        QObject::connect(stream, &AIChatStream::piece, [&](const AIStreamChatResponse &p) { sawText = sawText || !p.content.isEmpty(); });
        // Waiting for text shows that the connection is open and in use; without it, zero
        // connections below could mean that none was made yet.
        QTRY_VERIFY(sawText);
        delete stream;
        QTRY_COMPARE(server.openConnections(), 0);
        QCOMPARE(server.requests().size(), 1);
    }

    void toolCallsGoToTheThinkingLogWithSecretsMasked()
    {
        const AgentWire wire(QStringLiteral("openai"));
        LoopbackServer server;
        server.enqueue(wire.toolCalls({{QStringLiteral("c1"), QStringLiteral("get_weather"),
                                        Record{{"city", "Paris"}, {"api_key", "sk-secret-abcdef123456"}}}},
                                      false));
        server.enqueue(wire.text({QStringLiteral("ok")}, false));
        ToolBench bench;
        auto service = makeService(wire, server, bench.tools());
        const Outcome out = send(*service, question(), false);
        QVERIFY(!out.error);
        const QString log = ThinkingLog::getLogsAsString();
        // The text stops at the opening quote of the value: the key must stay visible, and the
        // form of its mask is left open.
        QVERIFY2(log.contains(QStringLiteral("Calling tool get_weather with arguments: {\"city\":\"Paris\",\"api_key\":\"")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral(R"(Tool get_weather returned: {"temp":21})")));
        QVERIFY(!log.contains(QStringLiteral("sk-secret-abcdef123456")));
        // The tool itself still gets the real value.
        QCOMPARE(json::getString(bench.calls[0].second, "api_key"), QStringLiteral("sk-secret-abcdef123456"));
    }

    void providerErrorEndsTheTurn_data() { familiesAndModes_data(); }
    void providerErrorEndsTheTurn()
    {
        QFETCH(QString, family);
        QFETCH(bool, streamed);
        const AgentWire wire(family);
        LoopbackServer server;
        // The first round succeeds and the error comes with the second, so this covers a failure
        // after a tool has run.
        server.enqueue(wire.toolCalls({{QStringLiteral("c1"), QStringLiteral("get_time"), Record::object()}}, streamed));
        const QByteArray body = R"({"error":{"message":"rate limited"}})";
        server.enqueue(ScriptedReply::json(body, 429));
        ToolBench bench;
        auto service = makeService(wire, server, bench.tools());
        const Outcome out = send(*service, question(), streamed);
        QVERIFY(out.error);
        QCOMPARE(out.error->httpStatus, 429);
        QCOMPARE(out.error->body, body);
        if (streamed)
            QCOMPARE(out.stream.doneCount(), 0);
    }

    void streamCutOffIsNotAnAnswer()
    {
        // Claude's stream ends with an explicit message_stop event, so a lost connection can be
        // told from a finished answer by its absence.
        const AgentWire wire(QStringLiteral("claude"));
        LoopbackServer server;
        ScriptedReply cut = wire.text({QStringLiteral("Half")}, true);
        cut.chunks.removeLast(); // no message_stop
        cut.dropMidStream = true;
        server.enqueue(cut);
        auto service = makeService(wire, server, {});
        const Outcome out = send(*service, question(), true);
        QVERIFY(out.error);
        // The text "Half" may have reached the caller by then, but without a `done` piece it does
        // not pass for a full reply.
        QCOMPARE(out.stream.doneCount(), 0);
    }

    // A line that never ends stops the exchange at the event-stream parser's limit, as a cut
    // stream does, with the reason, and closes the connection; the server would send more.
    void lineWithoutEndStopsAtTheLimit()
    {
        const AgentWire wire(QStringLiteral("claude"));
        LoopbackServer server;
        ScriptedReply endless = wire.text({QStringLiteral("Half")}, true);
        endless.chunks.removeLast(); // no message_stop
        // Opens a data line that gets no newline, so the parser has no complete line to hand on
        // and has to keep gathering.
        endless.chunks << ScriptedReply::Chunk{0, "data: "};
        // 24 chunks of 1 MiB are 8 more than the limit of 16, so the stop has to come while the
        // server still has data to send. The pauses of 20 ms fall on chunks 0, 8 and 16; the rest
        // follow without delay.
        for (int i = 0; i < 24; ++i)
            endless.chunks << ScriptedReply::Chunk{i % 8 == 0 ? 20 : 0, QByteArray(1024 * 1024, 'a')};
        server.enqueue(endless);
        auto service = makeService(wire, server, {});
        const Outcome out = send(*service, question(), true);
        QVERIFY(out.error);
        QCOMPARE(int(out.error->kind), int(AIError::Kind::Incomplete));
        QCOMPARE(out.error->message,
                 QStringLiteral("The reply is longer than 16 MB in one piece and was stopped"));
        QCOMPARE(out.stream.doneCount(), 0);
        // The server notices the close a moment after the error is reported, hence the polling.
        QTRY_COMPARE(server.openConnections(), 0);
    }
};

VANTI_REGISTER_TEST(TestAgentLoop)
#include "tst_agentloop.moc"
