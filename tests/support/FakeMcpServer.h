#pragma once

// An MCP server over streamable HTTP for tests, on the loopback server: it answers JSON or
// Server-Sent Events, requires a custom header, hands out a session id and checks it.

#include "core/platform/Json.h"
#include "tests/support/LoopbackServer.h"

#include <QByteArrayList>
#include <functional>

namespace vanti::test {

class FakeMcpServer
{
public:
    FakeMcpServer();

    LoopbackServer http;
    bool sse = false;                    // answer requests as event streams
    int listDelayMs = 0;                 // pause before answering tools/list
    bool holdListing = false;            // tools/list waits for http.releaseHeld()
    bool holdGoodbyes = false;           // a DELETE's answer waits for http.releaseHeld()
    int failStatus = 0;                  // answer every request with this status when not 0
    bool forgetSessionOnce = false;      // the next request with a session gets 404
    // The answer to a request naming no session or another: the reference server's 400 with a
    // JSON-RPC error ("Bad Request: No valid session ID provided").
    int unknownSessionStatus = 400;
    // Each initialize hands out a session of its own ("session-1", "session-2", ...) that a
    // DELETE ends; otherwise every initialize hands out `session`.
    bool numberedSessions = false;
    QByteArray requiredHeader = "X-Api-Key";
    QByteArray requiredValue = "secret-token-123";
    QByteArray session = "session-42";
    QString firstToolName = QStringLiteral("read_file"); // the name of the first listed tool
    QString callReplyText = QStringLiteral("world");     // the last text part of a call's result
    int sessionsOpened = 0;
    // When set, a tools/call is answered with this body (as JSON, or as one event with sse)
    // instead of a built result: the request's id is given, so malformed text can be sent.
    std::function<QByteArray(qint64 id)> rawCallReply;
    // When set, a tools/call is answered with this reply as it is (status, headers, chunks).
    std::function<ScriptedReply(qint64 id)> scriptedCallReply;

    QString url() const { return http.url(QStringLiteral("/mcp")); }
    // As a restarted server: the session handed out so far is unknown from now on, and the
    // next initialize hands out a new one.
    void restart();
    // The session ids that DELETE requests named, in the order they arrived.
    QByteArrayList closedSessions() const;
    // With numbered sessions: those handed out and not ended by a DELETE yet.
    QByteArrayList openSessions() const { return m_open; }
    // JSON-RPC methods in the order they arrived.
    QByteArrayList methods() const;
    // The arguments and the tool name of the last tools/call.
    Record lastCallArguments() const { return m_lastArguments; }
    QString lastCallName() const { return m_lastName; }

private:
    ScriptedReply answer(const RecordedRequest &request);
    ScriptedReply reply(const Record &message) const;

    QByteArrayList m_open;
    Record m_lastArguments;
    QString m_lastName;
    int m_restarts = 0;
};

} // namespace vanti::test
