#pragma once

#include "core/mcp/McpServerConfig.h"
#include "core/platform/Json.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vanti {

class HttpClient;

// One tool as an MCP server lists it.
struct McpToolInfo
{
    QString name;
    QString description;  // empty when the server gives none
    Record inputSchema;   // a JSON object schema
};

// A client of one remote MCP server over streamable HTTP: JSON-RPC 2.0 messages POSTed to the
// server's address, answered as a JSON body or as a Server-Sent-Events stream. The first
// request connects (initialize, then the initialized notification); the session id the server
// hands out goes with every later request, and so do the server's configured headers. A
// session the server says is gone (404 to a request that named it, as the protocol has it, or
// the 400 with which servers in use answer a session they do not know) is set up again, once
// per call; any other refusal ends the call with the server's answer and keeps the session.
// Make it with create(): running requests keep the client alive.
//
// A session the client opened is ended on the server (an HTTP DELETE) when the client is
// closed or goes, whichever comes first; quitting ends those of the clients still there.
class McpClient : public QObject, public std::enable_shared_from_this<McpClient>
{
    Q_OBJECT
public:
    static std::shared_ptr<McpClient> create(QString displayName, QUrl url,
                                             std::optional<McpServerConfig::Headers> headers);

    // The longest reply taken in: one message, as long as the longest event of a streamed
    // reply may be (error bodies and whole event streams count too). A longer one ends the
    // request with the reason in the user's language.
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
    static QString replyTooLargeText(qint64 limitBytes);
    ~McpClient() override;

    const QString &displayName() const { return m_displayName; }
    const QUrl &url() const { return m_url; }
    bool isConnected() const { return m_connected; }
    const QByteArray &sessionId() const { return m_sessionId; }

    // Connects unless connected. Throws VantiError when the server cannot be reached or
    // answers with an error.
    QCoro::Task<void> connectServer();
    // Every tool of the server, in the server's order (all pages). Throws VantiError.
    QCoro::Task<QList<McpToolInfo>> listTools();
    // Calls a tool and answers its text parts joined without separator (empty when there are
    // none). A reply marked as an error throws VantiError with its text.
    QCoro::Task<QString> callTool(QString name, Record arguments);

    // Ends the requests in flight, tells the server the session is over (without waiting) and
    // forgets the connection; the next request connects again. The goodbye (an HTTP DELETE)
    // runs to its end, or to its time-out, also when the client goes right after.
    void close();
    // How long the goodbye may take: to be sent, and then for each wait for the answer.
    static constexpr int kCloseTimeoutMs = 10'000;

    // The app quits: every client there is ends its session, and the goodbyes under way get at
    // most `waitMs` to be answered (answers whether all were). Runs the event loop meanwhile.
    static bool endAllSessions(int waitMs);
    // The goodbyes sent whose answer has not come yet: the entries the app holds for them
    // (tests).
    static int goodbyesUnderWay();

    // Whether a text is a usable server address: http or https (any letter case) with a host.
    static std::optional<QUrl> parseServerUrl(const QString &text);

Q_SIGNALS:
    void connectAttemptEnded();

private:
    McpClient(QString displayName, QUrl url, std::optional<McpServerConfig::Headers> headers);

    // A request that needs the connection; sets up a forgotten session again once.
    QCoro::Task<Record> request(QString method, Record params);
    // Posts one message. For a request, answers its "result"; for a notification, null.
    QCoro::Task<Record> post(Record message, bool sessionRetry = false);
    QCoro::Task<void> initialize();
    // Tells the server the session is over, without waiting; the request outlives the client.
    void sendGoodbye();

    QString m_displayName;
    QUrl m_url;
    std::optional<McpServerConfig::Headers> m_headers;
    std::shared_ptr<HttpClient> m_http;
    QByteArray m_sessionId;
    QByteArray m_protocolVersion;
    bool m_connected = false;
    bool m_connecting = false;
    QString m_connectError;
    qint64 m_nextId = 1;
};

} // namespace vanti
