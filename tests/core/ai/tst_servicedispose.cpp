// Disposing a service ends its own whole replies at once (the connection closes) and leaves
// the requests of other services alone.
#include "core/ai/AIServiceFactory.h"
#include "core/platform/Bilingual.h"
#include "tests/support/AiTestSupport.h"
#include "tests/support/TestMain.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// Long enough that only a closed connection can end the request within the test.
constexpr int kHeldMs = 60000;

// Gives a complete, unstreamed reply in the shape the family's service parses: Gemini nests the
// text in candidates, content and parts, while the other shape has it in the message of the first
// choice.
QByteArray wholeReply(const QString &spec, const char *text)
{
    if (spec == u"gemini") {
        const Record c = {
            {"content", {{"role", "model"}, {"parts", Record::array({{{"text", text}}})}}}};
        return json::dumpUtf8(Record{{"candidates", Record::array({c})}});
    }
    return json::dumpUtf8(Record{
        {"choices", Record::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", text}}}}})}});
}

// Both services of a test get an equal config, so any difference in how they end comes from
// dispose() and not from their settings. Gemini has its own version path.
Record configFor(const QString &spec, const LoopbackServer &server)
{
    return Record{{"id", "c1"},
                  {"apiSpec", toStd(spec)},
                  {"apiKey", "key-1234567890"},
                  {"apiBaseUrl", toStd(server.url(spec == u"gemini" ? QStringLiteral("/v1beta")
                                                                    : QStringLiteral("/v1")))},
                  {"chatModel", "m"}};
}

} // namespace

// Two services of the same kind share one server, and each has a whole reply pending when the
// first is disposed.
class TestServiceDispose : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { T::setChinese(false); }

    void disposeClosesHeldWholeReply_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::newRow("openai") << QStringLiteral("openai");
        QTest::newRow("gemini") << QStringLiteral("gemini");
    }
    void disposeClosesHeldWholeReply()
    {
        QFETCH(QString, spec);
        LoopbackServer server;
        ScriptedReply held = ScriptedReply::json(wholeReply(spec, "never"));
        held.firstByteDelayMs = kHeldMs;
        server.enqueue(held);
        // The other service's reply waits until the first was disposed.
        ScriptedReply later = ScriptedReply::json(wholeReply(spec, "still here"));
        later.held = true;
        server.enqueue(later);

        std::unique_ptr<AIService> disposed =
            AIServiceFactory::createSummaryService(configFor(spec, server));
        std::unique_ptr<AIService> other =
            AIServiceFactory::createSummaryService(configFor(spec, server));

        // The requests are named locals so that they outlive the suspended calls that were given
        // them.
        const AIChatRequest firstRequest =
            chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("a"))});
        const AIChatRequest secondRequest =
            chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("b"))});
        std::optional<AIError> disposedError;
        bool disposedDone = false;
        // The captures live in the lambda object and not in the coroutine frame. The lambda must
        // therefore be a named variable that outlives the call; invoking a temporary would leave
        // the references dangling after the first suspension.
        auto first = [&]() -> QCoro::Task<> {
            try {
                co_await disposed->createChatCompletion(firstRequest);
            } catch (const AIServiceError &e) {
                disposedError = e.error();
            }
            // Set outside the try block, so a call that wrongly succeeds also ends the wait below
            // and then fails on the missing error, instead of showing up only as a timeout.
            disposedDone = true;
        };
        auto running = first();
        // The first request must be at the server before the second call starts, so that the
        // minute-long script goes to the service about to be disposed.
        QVERIFY(server.waitForRequests(1));

        std::optional<QString> otherText;
        const QString failedText = QStringLiteral("failed");
        auto second = [&]() -> QCoro::Task<> {
            try {
                const AIChatResponse r = co_await other->createChatCompletion(secondRequest);
                otherText = r.content;
            } catch (const AIServiceError &) {
                // A failure is recorded as a text of its own, so the comparison below reports
                // "failed" instead of waiting for a value that never comes.
                otherText = failedText;
            }
        };
        auto runningOther = second();
        QVERIFY(server.waitForRequests(2));
        // Both connections are known to be open, so the final count of zero proves that they were
        // closed.
        QTRY_COMPARE(server.openConnections(), 2);

        disposed->dispose();
        QTRY_VERIFY(disposedDone);
        QVERIFY(disposedError.has_value());
        QVERIFY(!otherText);
        // The other reply is still held at this point, which shows that its call was pending
        // throughout the disposal and not finished beforehand.
        QCOMPARE(server.heldPieces(), 1);
        server.releaseHeld();
        QTRY_COMPARE(otherText, std::optional<QString>(QStringLiteral("still here")));
        // The first script would keep its connection open for a minute, so reaching zero here
        // means that dispose() closed it.
        QTRY_COMPARE(server.openConnections(), 0);

        // A disposed service refuses further requests.
        auto [reply, error] =
            await(disposed->createChatCompletion(chatRequest(QStringLiteral("m"), {})));
        QVERIFY(!reply);
        QVERIFY(error);
    }
};

VANTI_REGISTER_TEST(TestServiceDispose)
#include "tst_servicedispose.moc"
