// An MCP client's replies from a loopback server: text nested deeper than any record may nest
// is refused like malformed text, in a single reply and in a batch; a reply longer than one
// message may be ends the call with the reason. A session the server no longer knows is set up
// again, once per call, and only then; closing the client, dropping it or quitting ends the
// session on the server.
#include "tests/support/CoroWait.h"
#include "tests/support/FakeMcpServer.h"
#include "tests/support/NestedJson.h"
#include "tests/support/TestMain.h"

#include "core/mcp/McpClient.h"
#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"

using namespace vanti;
using namespace vanti::test;

// The body of a tools/call answer, given the request's id.
using CallReply = std::function<QByteArray(qint64)>;
Q_DECLARE_METATYPE(CallReply)

namespace {

// A tools/call answer whose result carries arrays that make the whole message `depth` deep.
QByteArray callAnswer(qint64 id, int depth)
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id) +
           ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"ok\"}],\"extra\":" +
           nestedArrays(depth - 2) + "}}";
}

// A tools/call answer whose text makes the whole message `size` bytes long.
QByteArray callAnswerOfSize(qint64 id, qsizetype size)
{
    const QByteArray head = "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id) +
                            ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"";
    const QByteArray tail = "\"}]}}";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

using ScriptedCall = std::function<ScriptedReply(qint64)>;

std::shared_ptr<McpClient> clientOf(const FakeMcpServer &mcp)
{
    return McpClient::create(QStringLiteral("files"), QUrl(mcp.url()),
                             McpServerConfig::Headers{{QString::fromLatin1(mcp.requiredHeader),
                                                       QString::fromLatin1(mcp.requiredValue)}});
}

} // namespace

Q_DECLARE_METATYPE(ScriptedCall)

class TestMcpClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { T::setChinese(false); }

    void deepRepliesAreMalformed_data()
    {
        QTest::addColumn<bool>("sse");
        QTest::addColumn<CallReply>("body");
        QTest::addColumn<QString>("answer"); // empty: the call fails as with malformed text
        const int limit = json::kMaxDepth;
        for (const bool sse : {false, true}) {
            const char *shape = sse ? "event stream: " : "JSON body: ";
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(QByteArray(QByteArray(shape) + name).constData()) << sse;
            };
            row("at the limit") << CallReply([=](qint64 id) -> QByteArray { return callAnswer(id, limit); })
                                 << QStringLiteral("ok");
            row("one deeper") << CallReply([=](qint64 id) -> QByteArray { return callAnswer(id, limit + 1); })
                               << QString();
            row("malformed") << CallReply([](qint64 id) -> QByteArray {
                return "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id) + ",\"result\":{";
            }) << QString();
            row("result 20000 deep, then a member") << CallReply([](qint64 id) -> QByteArray {
                return "{\"jsonrpc\":\"2.0\",\"result\":" + nestedArrays(20000) +
                       ",\"id\":" + QByteArray::number(id) + "}";
            }) << QString();
            row("batch") << CallReply([=](qint64 id) -> QByteArray {
                return "[" + callAnswer(id, limit - 1) + "]";
            }) << QStringLiteral("ok");
            // A batch holds messages, not batches: an answer inside nested arrays is no answer.
            row("batch nested in batches") << CallReply([=](qint64 id) -> QByteArray {
                return nestedArrays(3, callAnswer(id, 10));
            }) << QString();
            row("batch nested 20000 deep") << CallReply([=](qint64 id) -> QByteArray {
                return nestedArrays(20000, callAnswer(id, 10));
            }) << QString();
        }
    }
    void deepRepliesAreMalformed()
    {
        QFETCH(bool, sse);
        QFETCH(CallReply, body);
        QFETCH(QString, answer);
        FakeMcpServer mcp;
        mcp.sse = sse;
        mcp.rawCallReply = body;
        auto client = McpClient::create(QStringLiteral("deep"), QUrl(mcp.url()),
                                        McpServerConfig::Headers{{QString::fromLatin1(mcp.requiredHeader),
                                                                  QString::fromLatin1(mcp.requiredValue)}});
        try {
            const QString text = wait(client->callTool(QStringLiteral("read_file"), Record::object()));
            QCOMPARE(text, answer);
        } catch (const VantiError &e) {
            QVERIFY2(answer.isEmpty(), qPrintable(e.message()));
            QCOMPARE(e.message(), QStringLiteral("The MCP server sent no answer to tools/call"));
        }
        QCOMPARE(mcp.methods().count("tools/call"), 1);
    }

    // A reply is taken in up to the length of one message (the longest event of a streamed
    // reply): past it, whether announced, chunked, an error page or a stream, the call ends
    // with the reason in the user's language.
    void repliesPastTheCapEndTheCall_data()
    {
        QTest::addColumn<ScriptedCall>("reply");
        QTest::addColumn<bool>("chinese");
        const qsizetype over = McpClient::kMaxReplyBytes + 1;
        QTest::newRow("JSON body with its length") << ScriptedCall([=](qint64 id) {
            return ScriptedReply::json(callAnswerOfSize(id, over));
        }) << false;
        QTest::newRow("JSON body with its length, Chinese") << ScriptedCall([=](qint64 id) {
            return ScriptedReply::json(callAnswerOfSize(id, over));
        }) << true;
        QTest::newRow("JSON body in chunks") << ScriptedCall([=](qint64 id) {
            const QByteArray body = callAnswerOfSize(id, over);
            return ScriptedReply::rawChunks({body.left(body.size() / 2), body.mid(body.size() / 2)}, 0,
                                            "application/json");
        }) << false;
        QTest::newRow("error page") << ScriptedCall([=](qint64) {
            return ScriptedReply::text(QByteArray(over, 'e'), 500);
        }) << false;
        QTest::newRow("one event of a stream") << ScriptedCall([=](qint64 id) {
            return ScriptedReply::rawChunks({"event: message\ndata: " + callAnswerOfSize(id, over) + "\n\n"});
        }) << false;
    }
    void repliesPastTheCapEndTheCall()
    {
        QFETCH(ScriptedCall, reply);
        QFETCH(bool, chinese);
        T::setChinese(chinese);
        FakeMcpServer mcp;
        mcp.scriptedCallReply = reply;
        auto client = McpClient::create(QStringLiteral("big"), QUrl(mcp.url()),
                                        McpServerConfig::Headers{{QString::fromLatin1(mcp.requiredHeader),
                                                                  QString::fromLatin1(mcp.requiredValue)}});
        QString message;
        try {
            wait(client->callTool(QStringLiteral("read_file"), Record::object()));
        } catch (const VantiError &e) {
            message = e.message();
        }
        QCOMPARE(message, chinese ? QStringLiteral("MCP 服务器的回复超过 16 MB")
                                  : QStringLiteral("The MCP server's reply is larger than 16 MB"));
        QCOMPARE(mcp.methods().count("tools/call"), 1);
    }

    // A restarted server refuses the session the client still holds (the protocol says 404,
    // servers in use answer 400): the next call sets a new one up, once, and succeeds; the
    // calls after it go with the new session.
    void restartedServerGetsANewSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sse");
        QTest::newRow("400") << 400 << false;
        QTest::newRow("400, event stream") << 400 << true;
        QTest::newRow("404") << 404 << false;
    }
    void restartedServerGetsANewSession()
    {
        QFETCH(int, status);
        QFETCH(bool, sse);
        FakeMcpServer mcp;
        mcp.unknownSessionStatus = status;
        mcp.sse = sse;
        auto client = clientOf(mcp);
        QCOMPARE(wait(client->callTool(QStringLiteral("read_file"), Record::object())),
                 QStringLiteral("Hello world"));
        mcp.restart();
        const qsizetype before = mcp.methods().size();
        QCOMPARE(wait(client->callTool(QStringLiteral("read_file"), Record::object())),
                 QStringLiteral("Hello world"));
        QCOMPARE(mcp.methods().mid(before),
                 (QByteArrayList{"tools/call", "initialize", "notifications/initialized",
                                 "tools/call"}));
        QCOMPARE(client->sessionId(), mcp.session);
        QCOMPARE(wait(client->listTools()).size(), 2);
        QCOMPARE(mcp.sessionsOpened, 2);
    }

    // Only an answer that the session is gone (404, or the 400 that names the session, as the
    // reference server words it) sets a new session up and repeats the call, once. Any other
    // refusal ends the call with the server's answer and keeps the session: a refused tool
    // does not leave one session behind per call, and a rate limit is not asked again at once.
    // A request that named no session is never repeated.
    void refusalsKeepTheSessionUnlessItIsGone_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withSession"); // whether the server hands out a session
        QTest::addColumn<bool>("gone");        // whether the refusal says the session is gone
        const QByteArray noSession =
            R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: No valid session ID provided"},"id":null})";
        const QByteArray invalid =
            R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params"},"id":1})";
        const QList<std::tuple<const char *, int, QByteArray, bool>> rows{
            {"400 no valid session", 400, noSession, true},
            {"400 session as text", 400, "Session not found", true},
            {"400 invalid params", 400, invalid, false},
            {"401", 401, R"({"error":"unauthorized"})", false},
            {"403", 403, "Forbidden", false},
            {"404", 404, R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"},"id":null})", true},
            {"409", 409, "Conflict", false},
            {"429", 429, "Too Many Requests", false},
        };
        for (const auto &[name, status, body, gone] : rows) {
            for (const bool withSession : {true, false}) {
                QTest::newRow(QByteArray(QByteArray(name) + (withSession ? ", with a session" : ", without a session")).constData())
                    << status << body << withSession << gone;
            }
        }
    }
    void refusalsKeepTheSessionUnlessItIsGone()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, withSession);
        QFETCH(bool, gone);
        FakeMcpServer mcp;
        if (!withSession)
            mcp.session.clear();
        int calls = 0;
        // The first call is refused, the ones after it answered.
        mcp.scriptedCallReply = [&calls, status, body](qint64 id) {
            if (++calls == 1)
                return ScriptedReply::text(body, status, body.startsWith('{') ? "application/json" : "text/plain");
            return ScriptedReply::json("{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id)
                                       + ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"ok\"}]}}");
        };
        auto client = clientOf(mcp);
        QString answer;
        QString message;
        try {
            answer = wait(client->callTool(QStringLiteral("read_file"), Record::object()));
        } catch (const VantiError &e) {
            message = e.message();
        }
        const QByteArrayList once{"initialize", "notifications/initialized", "tools/call"};
        if (gone && withSession) {
            QCOMPARE(answer, QStringLiteral("ok"));
            QCOMPARE(mcp.methods(), once + once);
            QCOMPARE(mcp.sessionsOpened, 2);
        } else {
            QCOMPARE(message, QStringLiteral("HTTP %1: %2").arg(status).arg(QString::fromUtf8(body)));
            QCOMPARE(mcp.methods(), once);
            // The session stays: the next call goes with it.
            QCOMPARE(client->sessionId(), mcp.session);
            QCOMPARE(wait(client->callTool(QStringLiteral("read_file"), Record::object())), QStringLiteral("ok"));
            QCOMPARE(mcp.methods(), once + QByteArrayList{"tools/call"});
            QCOMPARE(mcp.sessionsOpened, 1);
        }
        QVERIFY(mcp.closedSessions().isEmpty());
    }

    // The same refusal to the call on a new session ends it: never a loop.
    void sessionGoneTwiceEndsTheCall()
    {
        FakeMcpServer mcp;
        mcp.scriptedCallReply = [](qint64) { return ScriptedReply::text("Session not found", 404); };
        auto client = clientOf(mcp);
        QString message;
        try {
            wait(client->callTool(QStringLiteral("read_file"), Record::object()));
        } catch (const VantiError &e) {
            message = e.message();
        }
        QCOMPARE(message, QStringLiteral("HTTP 404: Session not found"));
        QCOMPARE(mcp.methods(), (QByteArrayList{"initialize", "notifications/initialized", "tools/call",
                                                "initialize", "notifications/initialized", "tools/call"}));
    }

    // Closing tells the server that the session is over, also when the client goes at once
    // (as a connection test's does).
    void closeEndsTheSessionOnTheServer()
    {
        FakeMcpServer mcp;
        auto client = clientOf(mcp);
        QCOMPARE(wait(client->listTools()).size(), 2);
        client->close();
        QVERIFY(!client->isConnected());
        client.reset();
        QTRY_COMPARE(mcp.closedSessions(), QByteArrayList{"session-42"});
    }

    // A client that goes without being closed (its last tool let go: a chat left, a page
    // closed) ends its session too; one that never connected, or was closed, says nothing.
    void clientThatGoesEndsItsSession()
    {
        FakeMcpServer mcp;
        mcp.numberedSessions = true;
        auto client = clientOf(mcp);
        QCOMPARE(wait(client->callTool(QStringLiteral("read_file"), Record::object())), QStringLiteral("Hello world"));
        QCOMPARE(mcp.openSessions(), QByteArrayList{"session-1"});
        client.reset();
        QTRY_COMPARE(mcp.closedSessions(), QByteArrayList{"session-1"});
        QVERIFY(mcp.openSessions().isEmpty());

        auto closed = clientOf(mcp);
        wait(closed->listTools());
        closed->close();
        closed.reset();
        clientOf(mcp).reset();
        QTRY_COMPARE(mcp.closedSessions(), (QByteArrayList{"session-1", "session-2"}));
        QTRY_COMPARE(McpClient::goodbyesUnderWay(), 0);
        QCOMPARE(mcp.closedSessions().size(), 2);
    }

    // The list of goodbyes holds only those under way: each answered one leaves it as it ends,
    // not when the app quits, so a long session with many chats opened and left keeps none.
    void answeredGoodbyesLeaveTheList()
    {
        FakeMcpServer mcp;
        mcp.numberedSessions = true;
        constexpr int kClients = 12;
        for (int i = 0; i < kClients; ++i) {
            auto client = clientOf(mcp);
            wait(client->listTools());
            if (i % 2 == 0)
                client->close(); // the rest say goodbye as they go
        }
        QTRY_COMPARE(mcp.closedSessions().size(), kClients);
        QTRY_COMPARE(McpClient::goodbyesUnderWay(), 0);

        // One the server holds stays counted until its answer comes.
        mcp.holdGoodbyes = true;
        auto held = clientOf(mcp);
        wait(held->listTools());
        held.reset();
        QTRY_COMPARE(mcp.closedSessions().size(), kClients + 1);
        QCOMPARE(McpClient::goodbyesUnderWay(), 1);
        mcp.http.releaseHeld();
        QTRY_COMPARE(McpClient::goodbyesUnderWay(), 0);
    }

    // Quitting ends the session of every client still there and waits for the answers, but
    // only so long: a server that does not answer the goodbye does not hold the quit.
    void quittingEndsEverySession()
    {
        FakeMcpServer answering;
        answering.numberedSessions = true;
        FakeMcpServer silent;
        silent.numberedSessions = true;
        auto a = clientOf(answering);
        auto b = clientOf(answering);
        wait(a->listTools());
        wait(b->callTool(QStringLiteral("ping"), Record::object()));
        QCOMPARE(answering.openSessions().size(), 2);
        QVERIFY(McpClient::endAllSessions(kWaitMs));
        QVERIFY(answering.openSessions().isEmpty());
        QVERIFY(!a->isConnected());

        auto c = clientOf(silent);
        wait(c->listTools());
        silent.holdGoodbyes = true;
        QVERIFY(!McpClient::endAllSessions(100));
        QTRY_COMPARE(silent.closedSessions(), QByteArrayList{"session-1"});
        QCOMPARE(McpClient::goodbyesUnderWay(), 1);
        silent.http.releaseHeld();
        QTRY_COMPARE(McpClient::goodbyesUnderWay(), 0);
    }
};

VANTI_REGISTER_TEST(TestMcpClient)

#include "tst_mcpclient.moc"
