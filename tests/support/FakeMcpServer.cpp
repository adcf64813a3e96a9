/*
 * Answers MCP's JSON-RPC on "/mcp" with replies that tests steer through public members. A POST
 * passes the checks in answer() in a fixed order, then initialize hands out a session id that
 * later requests must name. `session` holds the latest id and `m_open` the numbered ones still
 * valid; DELETE and restart() take ids away. What clients sent is read back from the request log
 * of `http`, apart from the last tool call, which answer() keeps.
 */
#include "tests/support/FakeMcpServer.h"

#include "core/platform/Text.h"

namespace vanti::test {

FakeMcpServer::FakeMcpServer()
{
    http.route("POST", "/mcp", [this](const RecordedRequest &r) { return answer(r); });
    // A goodbye skips the checks in answer(), `failStatus` included. Without numbered sessions
    // `m_open` is empty, so `session` stays valid after it.
    http.route("DELETE", "/mcp", [this](const RecordedRequest &r) {
        m_open.removeOne(r.header("Mcp-Session-Id"));
        ScriptedReply ended = ScriptedReply::text("", 200);
        ended.held = holdGoodbyes;
        return ended;
    });
}

// `sessionsOpened` is not reset, so numbered ids go on counting after a restart and none is handed
// out twice.
void FakeMcpServer::restart()
{
    ++m_restarts;
    session = "session-after-restart-" + QByteArray::number(m_restarts);
    m_open.clear();
}

QByteArrayList FakeMcpServer::closedSessions() const
{
    QByteArrayList out;
    for (const RecordedRequest &r : http.requests()) {
        if (r.method == "DELETE")
            out << r.header("Mcp-Session-Id");
    }
    return out;
}

QByteArrayList FakeMcpServer::methods() const
{
    QByteArrayList out;
    for (const RecordedRequest &r : http.requests()) {
        if (r.method != "POST")
            continue;
        // An unreadable body is listed as "?", so positions still match the POSTs; refused
        // requests are listed too.
        const auto body = json::tryParse(r.body);
        out << (body ? json::getString(*body, "method").toUtf8() : QByteArray("?"));
    }
    return out;
}

ScriptedReply FakeMcpServer::reply(const Record &message) const
{
    const QByteArray text = json::dumpUtf8(message);
    // The event is cut in the middle of its JSON, 101 bytes into 50 and 51, so a client must join
    // chunks up to the blank line before parsing.
    return sse ? ScriptedReply::rawChunks({"event: message\ndata: " + text.left(text.size() / 2),
                                           text.mid(text.size() / 2) + "\n\n"})
               : ScriptedReply::json(text);
}

ScriptedReply FakeMcpServer::answer(const RecordedRequest &request)
{
    if (failStatus)
        return ScriptedReply::text("server trouble", failStatus);
    if (request.header(requiredHeader) != requiredValue)
        return ScriptedReply::json(R"({"error":"unauthorized"})", 401);
    if (!request.header("Accept").contains("text/event-stream") || !request.header("Accept").contains("application/json"))
        return ScriptedReply::text("must accept both", 406);
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return ScriptedReply::text("bad json", 400);
    const QString method = json::getString(*body, "method");
    // The id is echoed in whatever type it came, and is null when absent.
    const Record id = body->value("id", Record());

    // Handled before the session check, because a client has no id to name yet.
    if (method == u"initialize") {
        ++sessionsOpened;
        if (numberedSessions) {
            session = "session-" + QByteArray::number(sessionsOpened);
            m_open << session;
        }
        ScriptedReply r = reply(Record{{"jsonrpc", "2.0"}, {"id", id},
                                       {"result", {{"protocolVersion", "2025-03-26"},
                                                   {"capabilities", {{"tools", Record::object()}}},
                                                   {"serverInfo", {{"name", "fake"}, {"version", "1"}}}}}});
        r.headers.append({"Mcp-Session-Id", session});
        return r;
    }
    const bool known = numberedSessions ? m_open.contains(request.header("Mcp-Session-Id"))
                                        : request.header("Mcp-Session-Id") == session;
    if (!known) {
        return ScriptedReply::json(R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: No valid session ID provided"},"id":null})",
                                   unknownSessionStatus);
    }
    // Cleared before replying, so only one request gets the 404 and the same id works again
    // afterwards. A request with an unknown session returns earlier and does not use it up.
    if (forgetSessionOnce) {
        forgetSessionOnce = false;
        return ScriptedReply::text("unknown session", 404);
    }
    if (method == u"notifications/initialized")
        return ScriptedReply::text("", 202);
    if (method == u"tools/list") {
        const Record schema = Record::parse("{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\"}},\"required\":[\"path\"]}");
        ScriptedReply r = reply(Record{{"jsonrpc", "2.0"}, {"id", id},
                                       {"result", {{"tools", Record::array({
                                                                  Record{{"name", toStd(firstToolName)}, {"description", "Reads a file"}, {"inputSchema", schema}},
                                                                  Record{{"name", "ping"}, {"inputSchema", {{"type", "object"}}}},
                                                              })}}}});
        r.firstByteDelayMs = listDelayMs;
        r.held = holdListing;
        return r;
    }
    if (method == u"tools/call") {
        // Recorded before the scripted replies, so lastCallArguments() and lastCallName() work
        // with those as well.
        m_lastArguments = body->value("params", Record::object()).value("arguments", Record());
        m_lastName = json::getString(body->value("params", Record::object()), "name");
        // This wins when `rawCallReply` is set too. Both are given 0 when the id is not an
        // integer.
        if (scriptedCallReply)
            return scriptedCallReply(id.is_number_integer() ? id.get<qint64>() : 0);
        if (rawCallReply) {
            const QByteArray text = rawCallReply(id.is_number_integer() ? id.get<qint64>() : 0);
            return sse ? ScriptedReply::rawChunks({"event: message\ndata: " + text + "\n\n"})
                       : ScriptedReply::json(text);
        }
        // The image sits between two text parts, so a client that joins only the text gets "Hello
        // world" by default.
        const Record content = Record::array({Record{{"type", "text"}, {"text", "Hello "}},
                                              Record{{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}},
                                              Record{{"type", "text"}, {"text", toStd(callReplyText)}}});
        return reply(Record{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", content}, {"isError", false}}}});
    }
    return reply(Record{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}});
}

} // namespace vanti::test
