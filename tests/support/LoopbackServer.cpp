/*
 * Plays an HTTP server on the test's own event loop and answers with scripted replies. Bytes
 * gather per socket in m_buffers until a request is whole; it is then recorded, announced and
 * handed to respond(), which picks a reply from the routes or the queue. The head and the pieces
 * go out at once, after a timer, or when releaseHeld() runs the writes parked in m_held. Since a
 * write may come long after its request, the delayed steps watch the socket through a QPointer.
 * The event loop has to run for requests to arrive, which waitForRequests() sees to.
 */
#include "tests/support/LoopbackServer.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest/QTest>
#include <utility>

namespace vanti::test {

// Leaves chunks empty, which makes respond() send the body in one go with its Content-Length.
ScriptedReply ScriptedReply::json(const QByteArray &body, int status)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

ScriptedReply ScriptedReply::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", contentType}};
    r.body = body;
    return r;
}

// The blank line ends an event: the payload "hi" becomes the piece "data: hi\n\n". The pause
// applies to each piece, so three payloads at 20 ms take about 60 ms.
ScriptedReply ScriptedReply::sse(const QList<QByteArray> &dataPayloads, int pauseMs)
{
    QList<QByteArray> pieces;
    for (const QByteArray &payload : dataPayloads)
        pieces << ("data: " + payload + "\n\n");
    return rawChunks(pieces, pauseMs);
}

ScriptedReply ScriptedReply::rawChunks(const QList<QByteArray> &pieces, int pauseMs,
                                       const QByteArray &contentType)
{
    ScriptedReply r;
    r.headers = {{"Content-Type", contentType}, {"Cache-Control", "no-cache"}};
    for (const QByteArray &piece : pieces)
        r.chunks << Chunk{pauseMs, piece};
    return r;
}

LoopbackServer::LoopbackServer(QObject *parent)
    : LoopbackServer(QHostAddress(QHostAddress::LocalHost), parent)
{
}

LoopbackServer::LoopbackServer(const QHostAddress &address, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this))
{
    // Port 0 lets the system choose a free port, so servers can run side by side. Failing to
    // listen ends the whole test program, as no test could go on without it.
    if (!m_server->listen(address, 0))
        qFatal("loopback server cannot listen: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackServer::onNewConnection);
}

LoopbackServer::~LoopbackServer() = default;

// The first usable IPv4 address returns at once. An IPv6 one is only remembered, the first of them
// kept, and returned when the whole list held no IPv4.
std::optional<QHostAddress> LoopbackServer::machineAddress()
{
    std::optional<QHostAddress> v6;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : all) {
        if (address.isLoopback() || address.isLinkLocal() || address.isMulticast())
            continue;
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
        if (!v6 && address.protocol() == QAbstractSocket::IPv6Protocol)
            v6 = address;
    }
    return v6;
}

quint16 LoopbackServer::port() const
{
    return m_server->serverPort();
}

QUrl LoopbackServer::baseUrl() const
{
    const QHostAddress address = m_server->serverAddress();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address == QHostAddress(QHostAddress::LocalHost) ? QStringLiteral("127.0.0.1")
                                                                 : address.toString());
    url.setPort(port());
    return url;
}

// The base has no trailing slash, so the path must bring its own: "/v1" on port 5000 ends in
// ":5000/v1".
QString LoopbackServer::url(const QString &path) const
{
    return baseUrl().toString() + path;
}

void LoopbackServer::enqueue(const ScriptedReply &reply)
{
    m_queue << reply;
}

// Routes stay for the server's life and are tried in the order added, so a second route for the
// same method and path is not reached. The path is compared exactly, without the query.
void LoopbackServer::route(const QByteArray &method, const QByteArray &path, Handler handler)
{
    m_routes << qMakePair(method.toUpper(), qMakePair(path, std::move(handler)));
}

void LoopbackServer::route(const QByteArray &method, const QByteArray &path, const ScriptedReply &reply)
{
    route(method, path, [reply](const RecordedRequest &) { return reply; });
}

// Counts from the server's start, not from this call: with 2 requests already in, waiting for 3
// needs one more. Returns false when the time runs out.
bool LoopbackServer::waitForRequests(int n, int timeoutMs)
{
    return QTest::qWaitFor([this, n] { return m_requests.size() >= n; }, timeoutMs);
}

int LoopbackServer::openConnections() const
{
    int n = 0;
    for (auto it = m_buffers.begin(); it != m_buffers.end(); ++it) {
        // A socket that is closing keeps its entry until its disconnected signal, so the state is
        // checked as well.
        if (it.key()->state() == QAbstractSocket::ConnectedState)
            ++n;
    }
    return n;
}

void LoopbackServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The entry has to exist before any data is handled, as onReadyRead() ignores sockets
        // without one.
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            // Deleted later, not here, because the socket is still emitting the signal that runs
            // this.
            socket->deleteLater();
        });
    }
}

// Data may arrive in any cut, so the request is parsed again from its start on each call until
// headers and body are complete. Nothing is recorded or answered before that.
void LoopbackServer::onReadyRead(QTcpSocket *socket)
{
    if (!m_buffers.contains(socket))
        return;
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    // "/v1/models?limit=2" gives the path "/v1/models"; without a '?' the whole target is the
    // path.
    request.path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                      : request.target.indexOf('?'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Splits at the first colon only, so a value may contain more of them. Lines without a
        // name are skipped, and a repeated header keeps its last value.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const qsizetype bodyStart = headerEnd + 4;
    // A missing Content-Length reads as 0, so such a request is complete with an empty body as
    // soon as its headers end.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    if (buffer.size() - bodyStart < length)
        return; // wait for the rest of the body
    request.body = buffer.mid(bodyStart, length);
    // Cleared before the signal and the reply: dropping the connection there removes the map
    // entry, and this reference with it.
    buffer.clear();

    m_requests << request;
    Q_EMIT requestReceived(request);
    respond(socket, request);
}

// A matching route wins and leaves the queue untouched; the queue gives each reply once, in order.
// The chosen reply is copied into the start step, which may run after this call has returned.
void LoopbackServer::respond(QTcpSocket *socket, const RecordedRequest &request)
{
    ScriptedReply reply;
    bool found = false;
    for (const auto &route : m_routes) {
        if (route.first == request.method.toUpper() && route.second.first == request.path) {
            reply = route.second.second(request);
            found = true;
            break;
        }
    }
    if (!found && !m_queue.isEmpty()) {
        reply = m_queue.takeFirst();
        found = true;
    }
    if (!found)
        reply = ScriptedReply::text("no scripted reply for " + request.method + ' ' + request.target, 404);

    QPointer<QTcpSocket> guard(socket);
    auto start = [this, guard, reply]() {
        if (!guard)
            return;
        if (reply.dropBeforeReply) {
            guard->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
        for (const auto &h : reply.headers)
            head += h.first + ": " + h.second + "\r\n";
        head += "Connection: close\r\n";
        if (reply.chunks.isEmpty()) {
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
            guard->write(head + reply.body);
            // Closes only after the bytes already written have gone out, unlike abort(), which
            // discards them.
            guard->disconnectFromHost();
            return;
        }
        if (reply.sizedChunks) {
            qsizetype total = 0;
            for (const auto &chunk : reply.chunks)
                total += chunk.data.size();
            head += "Content-Length: " + QByteArray::number(total) + "\r\n\r\n";
        } else {
            head += "Transfer-Encoding: chunked\r\n\r\n";
        }
        // The head is flushed on its own, so the client sees the status while the first piece is
        // still paused or held.
        guard->write(head);
        guard->flush();
        // Pauses and holds of the single pieces are ignored here. Leaving out the closing
        // zero-size chunk is what makes the body end as cut.
        if (reply.sentAtOnceThenCut) {
            for (const auto &chunk : reply.chunks)
                guard->write(QByteArray::number(chunk.data.size(), 16) + "\r\n" + chunk.data +
                             "\r\n");
            // The client reads on its own network thread, so the socket drains while this waits.
            while (guard->bytesToWrite() > 0 && guard->waitForBytesWritten(kWaitMs)) {
            }
            guard->disconnectFromHost();
            return;
        }
        sendChunks(guard, std::make_shared<const ScriptedReply>(reply), 0);
    };
    // The pause comes before the hold: a held reply joins m_held only when its timer fires, so a
    // releaseHeld() during the pause doesn't let it go.
    std::function<void()> begin = start;
    if (reply.held)
        begin = [this, start] { m_held << start; };
    if (reply.firstByteDelayMs > 0)
        QTimer::singleShot(reply.firstByteDelayMs, this, begin);
    else
        begin();
}

// Writes from index on until a piece has to wait, then leaves the rest to that piece's own step,
// which calls back here with the next index. With delays 0, 0, 50, 0 the loop writes the first
// two, the timer writes the third, and the next call writes the fourth and ends the body. As later
// pieces wait for the earlier one, a reply has at most one piece in m_held.
void LoopbackServer::sendChunks(QTcpSocket *socket, std::shared_ptr<const ScriptedReply> reply,
                                int index)
{
    // The reply is shared, not copied per piece, and pieces without a pause are written in a
    // loop: a stream of many thousand small pieces costs the server what it sends.
    QPointer<QTcpSocket> guard(socket);
    const auto writeAt = [reply](QTcpSocket *to, int at) {
        const QByteArray &data = reply->chunks.at(at).data;
        if (reply->sizedChunks)
            to->write(data);
        else
            to->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        to->flush();
    };
    for (; index < reply->chunks.size() && reply->chunks.at(index).delayMs <= 0 &&
           !reply->chunks.at(index).held;
         ++index) {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
        writeAt(guard, index);
    }
    if (index >= reply->chunks.size()) {
        if (!guard)
            return;
        if (reply->dropMidStream) {
            // abort() throws away unsent bytes, so what was written is pushed out first.
            guard->flush();
            guard->abort();
            return;
        }
        // The zero-size chunk ends a chunked body; a sized one ends by its Content-Length.
        if (!reply->sizedChunks)
            guard->write("0\r\n\r\n");
        guard->disconnectFromHost();
        return;
    }
    const auto writeOne = [this, guard, reply, index, writeAt] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
        writeAt(guard, index);
        sendChunks(guard, reply, index + 1);
    };
    const ScriptedReply::Chunk &chunk = reply->chunks.at(index);
    std::function<void()> next = writeOne;
    if (chunk.held)
        next = [this, writeOne] { m_held << writeOne; };
    if (chunk.delayMs > 0)
        QTimer::singleShot(chunk.delayMs, this, next);
    else
        next();
}

void LoopbackServer::releaseHeld()
{
    // The list is swapped out first because a write can park the reply's next held piece in
    // m_held. That piece then waits for the next call, so two held pieces in a row need two calls.
    const QList<std::function<void()>> waiting = std::exchange(m_held, {});
    for (const auto &write : waiting)
        write();
}

} // namespace vanti::test
