/*
 * Checks a scripted HTTP server by talking to it over real loopback connections. A test first
 * gives the server a reply, either tied to a method and path or queued for whichever request comes
 * next, then sends a request and compares what the client receives; the first test also looks at
 * what the server recorded. Requests go through QNetworkAccessManager, except where a stream is
 * cut short and a bare socket shows the raw bytes. Waiting is done in the event loop, with
 * test::kWaitMs as the limit.
 */
#include "tests/support/TestMain.h"

#include "tests/support/LoopbackServer.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

class TestLoopbackServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void recordsRequestsAndAnswersRoutes()
    {
        LoopbackServer server;
        QVERIFY(server.baseUrl().host() == QStringLiteral("127.0.0.1"));
        // The route is given without a query, while the request below adds ?x=1: routes match on
        // the path alone, and only the recorded target keeps the query.
        server.route("POST", "/v1/chat/completions", ScriptedReply::json(R"({"ok":true})"));
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(server.url("/v1/chat/completions?x=1")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        req.setRawHeader("Authorization", "Bearer k");
        QNetworkReply *reply = nam.post(req, QByteArray(R"({"model":"m"})"));
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(test::kWaitMs));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->readAll(), QByteArray(R"({"ok":true})"));
        QCOMPARE(server.requests().size(), 1);
        const auto r = server.lastRequest();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(r.target, QByteArray("/v1/chat/completions?x=1"));
        // The header was sent as "Authorization"; asking for it in lower case shows that the
        // name's case does not matter.
        QCOMPARE(r.header("authorization"), QByteArray("Bearer k"));
        QCOMPARE(r.body, QByteArray(R"({"model":"m"})"));
        reply->deleteLater();
    }

    void unscriptedGives404AndQueueIsFifo()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::text("first", 500));
        QNetworkAccessManager nam;
        // Gives the HTTP status of one finished GET. If the wait times out there is no status
        // attribute, so the result is 0 and the comparison fails. Reading the reply after
        // deleteLater() works because the deletion waits for the event loop.
        auto get = [&](const QString &path) {
            QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(server.url(path))));
            QSignalSpy done(reply, &QNetworkReply::finished);
            done.wait(test::kWaitMs);
            reply->deleteLater();
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        QCOMPARE(get("/a"), 500);
        // The single queued reply went to /a whatever its path, so /b finds neither a queued reply
        // nor a route.
        QCOMPARE(get("/b"), 404);
    }

    void streamsServerSentEventsInPieces()
    {
        LoopbackServer server;
        auto script = ScriptedReply::sse({R"({"n":1})", R"({"n":2})", "[DONE]"});
        // Held pieces go on only when the test says so: here once the piece before has come,
        // which makes the events arrive separately.
        script.chunks[1].held = true;
        script.chunks[2].held = true;
        server.enqueue(script);
        QNetworkAccessManager nam;
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(server.url("/stream"))));
        QList<QByteArray> pieces;
        // The first piece is not held and starts the chain: its arrival releases what follows.
        // Without the release here the stream would stall and the wait below would time out.
        connect(reply, &QNetworkReply::readyRead, this, [&] {
            pieces << reply->readAll();
            server.releaseHeld();
        });
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(test::kWaitMs));
        pieces << reply->readAll();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(pieces.join(), QByteArray("data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: [DONE]\n\n"));
        // The read after finished may have found nothing left, and an empty piece must not count
        // as an arrival.
        pieces.removeAll(QByteArray());
        // At least three, not exactly three, since the network may split an event further.
        QVERIFY(pieces.size() >= 3);
        QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("text/event-stream"));
        QCOMPARE(server.heldPieces(), 0);
        reply->deleteLater();
    }

    // The stream's chunks arrive, then the connection ends without the chunk that ends the body.
    // Read from the socket as sent: how a client takes such an end is its own affair (Qt's
    // network access now and then reports it as a finished reply).
    void dropsTheConnectionMidStream()
    {
        LoopbackServer server;
        auto script = ScriptedReply::sse({R"({"n":1})"}, 10);
        script.dropMidStream = true;
        server.enqueue(script);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
        QVERIFY(socket.waitForConnected(test::kWaitMs));
        socket.write("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
        // The macro keeps the event loop running while it waits, which lets the readyRead handler
        // above collect the bytes.
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, test::kWaitMs);
        received += socket.readAll();
        QVERIFY(received.startsWith("HTTP/1.1 200"));
        QVERIFY(received.contains("Transfer-Encoding: chunked"));
        QVERIFY(received.contains("data: {\"n\":1}\n\n"));
        // A chunked body ends with a zero-length chunk, "0\r\n\r\n"; its absence shows that the
        // body was cut off and not completed.
        QVERIFY(!received.endsWith("0\r\n\r\n"));
    }

    void slowFirstByteAndDropBeforeReply()
    {
        LoopbackServer server;
        auto slow = ScriptedReply::text("late");
        slow.firstByteDelayMs = 300;
        server.enqueue(slow);
        auto dropped = ScriptedReply::text("never");
        dropped.dropBeforeReply = true;
        // Queue order pairs the replies with the requests: /slow takes the delayed one and /drop
        // the dropped one.
        server.enqueue(dropped);

        QNetworkAccessManager nam;
        QElapsedTimer timer;
        timer.start();
        QNetworkReply *first = nam.get(QNetworkRequest(QUrl(server.url("/slow"))));
        QSignalSpy firstDone(first, &QNetworkReply::finished);
        QVERIFY(firstDone.wait(test::kWaitMs));
        // The delay is 300 ms; the limit of 250 leaves 50 ms for timers that fire a little early.
        QVERIFY(timer.elapsed() >= 250);
        QCOMPARE(first->readAll(), QByteArray("late"));

        QNetworkReply *second = nam.get(QNetworkRequest(QUrl(server.url("/drop"))));
        QSignalSpy secondDone(second, &QNetworkReply::finished);
        QVERIFY(secondDone.wait(test::kWaitMs));
        QVERIFY(second->error() != QNetworkReply::NoError);
        first->deleteLater();
        second->deleteLater();
    }
};

VANTI_REGISTER_TEST(TestLoopbackServer)
#include "tst_loopbackserver.moc"
