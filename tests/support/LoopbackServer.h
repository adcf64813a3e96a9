#pragma once

#include "tests/support/Waits.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace vanti::test {

// One request as the server received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;                 // path with query, as sent
    QByteArray path;                   // path without query
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// What the server answers to one request.
struct ScriptedReply
{
    struct Chunk
    {
        int delayMs = 0;   // pause before this piece is written
        QByteArray data;
        bool held = false; // written only once the test calls releaseHeld(), after the pause
    };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;             // whole body, sent with Content-Length
    QList<Chunk> chunks;         // when not empty: sent with chunked transfer encoding
    bool sizedChunks = false;    // the chunks as plain pieces of a body with Content-Length
    int firstByteDelayMs = 0;    // pause before the status line
    bool held = false;           // the status line waits for releaseHeld(), after the pause
    bool dropMidStream = false;  // after the chunks, cut the connection without ending the body
    bool dropBeforeReply = false; // cut the connection without answering at all
    // Every chunk written and the connection closed without ending the body, before the server
    // returns to the event loop: the client has the whole stream and its cut end on the way
    // before it has handled any of it.
    bool sentAtOnceThenCut = false;

    static ScriptedReply json(const QByteArray &body, int status = 200);
    static ScriptedReply text(const QByteArray &body, int status = 200,
                              const QByteArray &contentType = "text/plain; charset=utf-8");
    // Server-Sent Events: each payload becomes "data: <payload>\n\n", sent as its own chunk
    // after pauseMs.
    static ScriptedReply sse(const QList<QByteArray> &dataPayloads, int pauseMs = 0);
    // Raw SSE bytes cut at the given positions, to show parsers are independent of chunking.
    static ScriptedReply rawChunks(const QList<QByteArray> &pieces, int pauseMs = 0,
                                   const QByteArray &contentType = "text/event-stream");
};

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for network tests. It records
// every request and answers from routes (method + path) or, failing that, from a queue of
// scripted replies; with neither it answers 404. Each connection is closed after its reply.
class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest &)>;

    explicit LoopbackServer(QObject *parent = nullptr);
    // A server on another address of this machine (machineAddress()): what the app must not
    // reach by it is shown to stay out.
    explicit LoopbackServer(const QHostAddress &address, QObject *parent = nullptr);
    ~LoopbackServer() override;

    // An address of this machine's own interfaces outside loopback (IPv4 first, then a global
    // IPv6 one); nothing where the machine has none.
    static std::optional<QHostAddress> machineAddress();

    quint16 port() const;
    // "http://127.0.0.1:<port>", or the address the server listens on.
    QUrl baseUrl() const;
    QString url(const QString &path) const;

    void enqueue(const ScriptedReply &reply);
    void route(const QByteArray &method, const QByteArray &path, Handler handler);
    void route(const QByteArray &method, const QByteArray &path, const ScriptedReply &reply);

    const QList<RecordedRequest> &requests() const { return m_requests; }
    RecordedRequest lastRequest() const { return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last(); }
    // Runs the event loop until n requests arrived in all or the time is up (a bound for a
    // hang, as long as the tests' other waits).
    bool waitForRequests(int n, int timeoutMs = kWaitMs);
    // Connections that are still open (a client that cancelled shows up as closed).
    int openConnections() const;
    // Held replies and pieces that wait for releaseHeld().
    int heldPieces() const { return int(m_held.size()); }
    // Writes the held replies and pieces that wait now: a test lets a reply go on at the event it needs
    // instead of after a time. A piece held later waits for the next call.
    void releaseHeld();

Q_SIGNALS:
    void requestReceived(const vanti::test::RecordedRequest &request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const RecordedRequest &request);
    void sendChunks(QTcpSocket *socket, std::shared_ptr<const ScriptedReply> reply, int index);

    QTcpServer *m_server = nullptr;
    QList<RecordedRequest> m_requests;
    QList<ScriptedReply> m_queue;
    QList<QPair<QByteArray, QPair<QByteArray, Handler>>> m_routes;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QList<std::function<void()>> m_held;
};

} // namespace vanti::test

// Rows of data-driven tests carry scripted replies.
Q_DECLARE_METATYPE(vanti::test::ScriptedReply)
