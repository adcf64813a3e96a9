/*
 * Checks HttpClient against a loopback server that plays scripted replies, covering headers, error
 * kinds, time-outs, the body cap, streaming and shutdown. Requests go out in two ways: fetch()
 * gives one whole response, while open() gives a reply object that signals data piece by piece.
 * The helpers runTask() and runStream() wait for either one, so most tests read as script,
 * request, compare. Queued replies are handed out in the order of the requests, whatever the path,
 * so the order of enqueue() calls has to match the order of requests. Tests share no server or
 * client; the message language is process-wide and is put back by the test that changes it.
 */
#include "tests/support/TestMain.h"

#include "core/net/HttpClient.h"
#include "core/net/HttpStreamReply.h"
#include "core/platform/Bilingual.h"
#include "tests/support/LoopbackServer.h"

#include <QTcpServer>
#include <QTemporaryFile>
#include <qcoro/qcorotask.h>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

// Blocks the test but keeps the event loop running, so network events and timers still arrive
// while the task is pending.
template <typename T>
T runTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// What a streamed request delivered. The error is filled in only when ended is true; after a wait
// that ran out it keeps its default, so ended has to be checked before a missing error means
// success. The pieces count data signals, which need not match the chunks the server sent.
struct StreamResult
{
    QByteArray data;
    int pieces = 0;
    HttpError error;
    bool ended = false;
};

// Opens a stream, gathers its data and waits for the end. The reply is declared after the result
// its handler writes to, so on return it is destroyed first.
StreamResult runStream(HttpClient &client, const HttpRequest &request)
{
    StreamResult result;
    std::unique_ptr<HttpStreamReply> reply(client.open(request));
    QObject::connect(reply.get(), &HttpStreamReply::dataReceived, [&](const QByteArray &d) {
        result.data += d;
        ++result.pieces;
    });
    // The spy is attached after open() has returned, so this works only because the end is
    // signalled later, from the event loop. An end raised inside open() would be missed and the
    // wait would run out.
    QSignalSpy ended(reply.get(), &HttpStreamReply::ended);
    if (!ended.wait(test::kWaitMs))
        return result;
    result.ended = true;
    result.error = reply->error();
    return result;
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fetchSendsHeadersAndBody()
    {
        LoopbackServer server;
        server.route("POST", "/v1/x", ScriptedReply::json(R"({"ok":1})"));
        HttpClientOptions options;
        // The first default has no rival and must arrive as it is. The second clashes with the
        // application/json that the post request carries by itself.
        options.defaultHeaders = {{"X-Default", "d"}, {"Content-Type", "text/plain"}};
        HttpClient client(options);
        HttpRequest request = HttpRequest::post(QUrl(server.url("/v1/x")), "{\"a\":1}");
        // Header names are compared without regard to case, so the second call replaces the first
        // and the server sees only "Bearer k2".
        request.header("Authorization", "Bearer k").header("authorization", "Bearer k2");
        const HttpResponse response = runTask(client.fetch(request));
        QVERIFY(response.ok());
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray(R"({"ok":1})"));
        const auto seen = server.lastRequest();
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.body, QByteArray("{\"a\":1}"));
        QCOMPARE(seen.header("authorization"), QByteArray("Bearer k2"));
        QCOMPARE(seen.header("x-default"), QByteArray("d"));
        // The request's own header wins over the client default.
        QCOMPARE(seen.header("content-type"), QByteArray("application/json"));
    }

    void statusErrorKeepsTheBodyUnchanged()
    {
        LoopbackServer server;
        const QByteArray body = R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})";
        // The fetch of /a takes the 401 and the stream of /b takes the 500, so the two statuses
        // also tell which request an error came from.
        server.enqueue(ScriptedReply::json(body, 401));
        server.enqueue(ScriptedReply::json(body, 500));
        HttpClient client;
        HttpResponse r = runTask(client.fetch(HttpRequest::get(QUrl(server.url("/a")))));
        QCOMPARE(r.error.kind, HttpError::Kind::Status);
        QCOMPARE(r.error.status, 401);
        QCOMPARE(r.error.body, body);
        // The message includes the server's raw text, so the cause stays readable where only the
        // message is shown.
        QVERIFY(r.error.message.contains(QString::fromUtf8(body)));
        // Streamed: no data signal for an error body, the body goes to the error.
        const StreamResult s = runStream(client, HttpRequest::get(QUrl(server.url("/b"))));
        QVERIFY(s.ended);
        QCOMPARE(s.pieces, 0);
        QCOMPARE(s.error.kind, HttpError::Kind::Status);
        QCOMPARE(s.error.status, 500);
        QCOMPARE(s.error.body, body);
    }

    void connectionRefused()
    {
        // Finds a port nobody listens on: the system picks a free one for the probe, and the probe
        // closes at the end of its block. The request that follows then meets a refusal and not a
        // silent wait.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        HttpClient client;
        const HttpResponse r = runTask(client.fetch(HttpRequest::get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)))));
        QCOMPARE(r.error.kind, HttpError::Kind::Connection);
        QVERIFY(!r.error.message.isEmpty());
    }

    void idleTimeout()
    {
        LoopbackServer server;
        auto slow = ScriptedReply::text("late");
        slow.firstByteDelayMs = 60'000; // only the time-out ends it within the test
        server.enqueue(slow);
        // The limit of 200 ms is far below the server's delay of 60 seconds, so the reply cannot
        // win. The message names the configured limit and not the time that really passed.
        HttpClientOptions options;
        options.idleTimeoutMs = 200;
        HttpClient client(options);
        const HttpResponse r = runTask(client.fetch(HttpRequest::get(QUrl(server.url("/slow")))));
        QCOMPARE(r.error.kind, HttpError::Kind::Timeout);
        QCOMPARE(r.error.message, QStringLiteral("No data received for 200 ms"));
    }

    // What the user is told of a refused reply is in the user's language, with the cap in the
    // unit the user knows it by.
    void failuresAreToldInTheUsersLanguage_data()
    {
        // The expected texts also fix the unit: 999 is told in bytes, while 8 * 1024 * 1024 =
        // 8388608 becomes 8 MB, so one MB is 1024 * 1024 bytes here.
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QString>("tooLarge");
        QTest::addColumn<QString>("stalled");
        QTest::newRow("en, bytes") << false << qint64(999) << "The reply is longer than 999 bytes"
                                   << "No data received for 200 ms";
        QTest::newRow("zh, bytes") << true << qint64(999) << "回复超过 999 字节" << "200 毫秒内没有收到数据";
        QTest::newRow("en, MB") << false << qint64(8 * 1024 * 1024) << "The reply is longer than 8 MB"
                                << "No data received for 200 ms";
        QTest::newRow("zh, MB") << true << qint64(8 * 1024 * 1024) << "回复超过 8 MB"
                                << "200 毫秒内没有收到数据";
    }
    void failuresAreToldInTheUsersLanguage()
    {
        QFETCH(bool, chinese);
        QFETCH(qint64, cap);
        QFETCH(QString, tooLarge);
        QFETCH(QString, stalled);
        // Set before the requests, so that their messages are built in the chosen language.
        T::setChinese(chinese);
        LoopbackServer server;
        // One byte over the cap is enough to be refused: 1000 bytes against 999, or 8388609
        // against 8388608.
        server.enqueue(ScriptedReply::text(QByteArray(int(cap) + 1, 'x')));
        auto slow = ScriptedReply::text("late");
        slow.firstByteDelayMs = 60'000; // only the time-out ends it within the test
        server.enqueue(slow);
        // The cap is decided by bytes alone: a short idle time-out beside it would race the
        // large body on a busy machine, so the stall is shown by a client of its own.
        HttpClientOptions capped;
        capped.maxBodyBytes = cap;
        HttpClient cappedClient(capped);
        HttpClientOptions quick;
        quick.idleTimeoutMs = 200;
        HttpClient quickClient(quick);
        // This fetch has to come first, since the oversized reply is first in the queue.
        const HttpResponse big = runTask(cappedClient.fetch(HttpRequest::get(QUrl(server.url("/big")))));
        const HttpResponse late = runTask(quickClient.fetch(HttpRequest::get(QUrl(server.url("/slow")))));
        // Put back before the comparisons: a failing QCOMPARE leaves the function at once, and the
        // tests after it would then run in Chinese.
        T::setChinese(false);
        QCOMPARE(big.error.kind, HttpError::Kind::TooLarge);
        QCOMPARE(big.error.message, tooLarge);
        QCOMPARE(late.error.kind, HttpError::Kind::Timeout);
        QCOMPARE(late.error.message, stalled);
    }

    void idleTimeoutBetweenStreamPieces()
    {
        LoopbackServer server;
        // Ten pieces 250 ms apart outlast the time-out, and each pause is far shorter than it,
        // however a busy machine stretches one.
        QList<QByteArray> pieces;
        for (char c = 'a'; c < 'a' + 10; ++c)
            pieces << "data: " + QByteArray(1, c) + "\n\n";
        // The nine pauses between the pieces alone add up to 2250 ms, more than the limit of 2000
        // ms. The stream can finish only if each piece starts the idle time anew.
        server.enqueue(ScriptedReply::rawChunks(pieces, 250));
        HttpClientOptions options;
        options.idleTimeoutMs = 2000;
        HttpClient fine(options);
        const StreamResult whole = runStream(fine, HttpRequest::get(QUrl(server.url("/s"))));
        QCOMPARE(whole.error.kind, HttpError::Kind::None);
        QCOMPARE(whole.data, pieces.join());

        // After the first piece nothing comes within the test: only the time-out ends it.
        auto stalled = ScriptedReply::rawChunks({"data: a\n\n", "data: b\n\n"});
        // Only the second chunk is delayed, so the stream has already delivered data when it
        // stalls. The limit still applies then, not just to the first byte.
        stalled.chunks[1].delayMs = 60'000;
        server.enqueue(stalled);
        options.idleTimeoutMs = 300;
        HttpClient strict(options);
        QCOMPARE(runStream(strict, HttpRequest::get(QUrl(server.url("/s")))).error.kind, HttpError::Kind::Timeout);
    }

    // Each piece after the first is sent only once the one before has been handed on: a reply
    // that held its data back until the end would never end.
    void streamsPiecesAsTheyArrive()
    {
        LoopbackServer server;
        auto script = ScriptedReply::sse({"1", "2", "3"});
        // Both later chunks wait for releaseHeld(), which is called only from the data handler
        // below.
        script.chunks[1].held = true;
        script.chunks[2].held = true;
        server.enqueue(script);
        HttpClient client;
        std::unique_ptr<HttpStreamReply> reply(client.open(HttpRequest::get(QUrl(server.url("/s")))));
        QList<QByteArray> pieces;
        connect(reply.get(), &HttpStreamReply::dataReceived, this, [&](const QByteArray &d) {
            pieces << d;
            server.releaseHeld();
        });
        QSignalSpy ended(reply.get(), &HttpStreamReply::ended);
        QVERIFY(ended.wait(test::kWaitMs));
        QCOMPARE(reply->error().kind, HttpError::Kind::None);
        QCOMPARE(pieces.join(), QByteArray("data: 1\n\ndata: 2\n\ndata: 3\n\n"));
        // A lower bound, because one chunk may be read in several parts; the joined bytes above
        // settle the content.
        QVERIFY(pieces.size() >= 3);
    }

    // Data received before the break is still handed on. The Incomplete error is what tells this
    // stream from one that ended properly after one piece.
    void droppedMidStreamIsIncomplete()
    {
        LoopbackServer server;
        auto script = ScriptedReply::sse({"1"}, 10);
        script.dropMidStream = true;
        server.enqueue(script);
        HttpClient client;
        const StreamResult s = runStream(client, HttpRequest::get(QUrl(server.url("/s"))));
        QVERIFY(s.ended);
        QCOMPARE(s.data, QByteArray("data: 1\n\n"));
        QCOMPARE(s.error.kind, HttpError::Kind::Incomplete);
    }

    void abortClosesTheConnectionAtOnce()
    {
        LoopbackServer server;
        // After the first piece the rest waits until the test lets it go.
        auto script = ScriptedReply::sse({"1", "2", "3", "4", "5"});
        for (qsizetype i = 1; i < script.chunks.size(); ++i)
            script.chunks[i].held = true;
        server.enqueue(script);
        HttpClient client;
        // A plain pointer, because the reply has to stay alive through the wait after abort(): a
        // late signal could not be noticed on a deleted object.
        auto *reply = client.open(HttpRequest::get(QUrl(server.url("/s"))));
        int pieces = 0;
        int ends = 0;
        connect(reply, &HttpStreamReply::dataReceived, this, [&] { ++pieces; });
        connect(reply, &HttpStreamReply::ended, this, [&] { ++ends; });
        QTRY_VERIFY(pieces >= 1);
        QCOMPARE(server.openConnections(), 1);
        reply->abort();
        // The server notices the closed connection only through later events, so the count is
        // polled and not read once.
        QTRY_COMPARE(server.openConnections(), 0);
        // The rest would go now, but the connection is closed: none may come within this
        // period (a longer one only makes the test slower).
        server.releaseHeld();
        QTest::qWait(700);
        QCOMPARE(pieces, 1);
        // An aborted reply does not signal its end, unlike one stopped by closing the client. A
        // caller that aborts must not wait for ended.
        QCOMPARE(ends, 0);
        delete reply;
    }

    void bodyCap_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("streamed");
        // A cap can be broken by a length known in advance or only while reading, on a success or
        // an error status, and in either way of requesting.
        QTest::newRow("announced length") << false << 200 << false;
        QTest::newRow("chunked, no length") << true << 200 << false;
        QTest::newRow("error body") << false << 500 << false;
        QTest::newRow("streamed") << true << 200 << true;
    }

    void bodyCap()
    {
        QFETCH(bool, chunked);
        QFETCH(int, status);
        QFETCH(bool, streamed);
        LoopbackServer server;
        auto script = ScriptedReply::text(QByteArray(1000, 'x'), status);
        if (chunked) {
            script.body.clear();
            // No length is announced, and the first 600 bytes fit. The excess shows only in the
            // second chunk, when the total reaches 1200.
            script.chunks = {{0, QByteArray(600, 'x')}, {50, QByteArray(600, 'y')}};
        }
        server.enqueue(script);
        // Queued for the last request of the test, which uses the same client and so also shows
        // that it still works after a refused body.
        server.enqueue(ScriptedReply::text(QByteArray(999, 'z')));
        HttpClientOptions options;
        options.maxBodyBytes = 999;
        HttpClient client(options);
        const HttpRequest request = HttpRequest::get(QUrl(server.url("/big")));
        HttpError error;
        if (streamed) {
            const StreamResult s = runStream(client, request);
            QVERIFY(s.ended);
            // A successful stream hands on what fits under the cap, wherever its reads end.
            if (chunked && status == 200)
                QCOMPARE(s.data, QByteArray(600, 'x') + QByteArray(399, 'y'));
            else
                QVERIFY(s.data.isEmpty());
            error = s.error;
        } else {
            const HttpResponse r = runTask(client.fetch(request));
            // Unlike a stream, fetch() gives back nothing of a body that was too long, so a cut
            // text cannot pass for a whole one.
            QVERIFY(r.body.isEmpty());
            error = r.error;
        }
        QCOMPARE(error.kind, HttpError::Kind::TooLarge);
        // The error keeps the HTTP status next to its kind, so it can say 200 although the request
        // failed. Success has to be judged by the kind.
        QCOMPARE(error.status, status);
        // Exactly at the cap is fine.
        const HttpResponse fits = runTask(client.fetch(HttpRequest::get(QUrl(server.url("/fits")))));
        QVERIFY(fits.ok());
        QCOMPARE(fits.body.size(), 999);
    }

    void onlyHttpAndHttpsAreRequested_data()
    {
        QTest::addColumn<QString>("url");
        // Rows with %1 get the path of a real temporary file; the others are used as written.
        QTest::newRow("file") << "file://%1";
        QTest::newRow("FILE upper case") << "FILE://%1";
        QTest::newRow("data") << "data:text/plain;base64,c2VjcmV0";
        QTest::newRow("qrc") << "qrc:/vanti/tokens/cl100k_base.json";
        QTest::newRow("no scheme") << "%1";
    }

    void onlyHttpAndHttpsAreRequested()
    {
        QFETCH(QString, url);
        // The file exists and has content, so an empty body below means that the scheme was
        // refused and not that there was nothing to read.
        QTemporaryFile secret;
        QVERIFY(secret.open());
        secret.write("secret");
        secret.flush();
        HttpClient client;
        const QUrl target(url.contains(QLatin1String("%1")) ? url.arg(secret.fileName()) : url);
        const HttpResponse r = runTask(client.fetch(HttpRequest::get(target)));
        // A refused address is reported with the same kind as a failed connection.
        QCOMPARE(r.error.kind, HttpError::Kind::Connection);
        QVERIFY(r.body.isEmpty());
        const StreamResult s = runStream(client, HttpRequest::get(target));
        // The refusal of a stream also arrives as an end signal after open() has returned, so
        // callers need no separate path for it.
        QVERIFY(s.ended);
        QCOMPARE(s.error.kind, HttpError::Kind::Connection);
        QVERIFY(s.data.isEmpty());
    }

    void closingTheClientEndsRequests()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::sse({"1", "2"}, 500));
        HttpClient client;
        auto *reply = client.open(HttpRequest::get(QUrl(server.url("/s"))));
        QSignalSpy ended(reply, &HttpStreamReply::ended);
        // Waits until the request has reached the server, so that close() meets a running request
        // and not one still to be sent.
        QVERIFY(server.waitForRequests(1));
        client.close();
        // No event loop runs between close() and this check, so the end is signalled from within
        // close() itself. Handlers of ended must expect to be called during that call.
        QCOMPARE(ended.size(), 1);
        QCOMPARE(reply->error().kind, HttpError::Kind::Closed);
        QTRY_COMPARE(server.openConnections(), 0);
        // The reply survives the closing of its client, and its error could still be read above;
        // the test deletes it itself.
        delete reply;
        // Closing is final for the client: a later fetch fails with Closed, and the server's count
        // of one shows that nothing was sent.
        const HttpResponse after = runTask(client.fetch(HttpRequest::get(QUrl(server.url("/s")))));
        QCOMPARE(after.error.kind, HttpError::Kind::Closed);
        QCOMPARE(server.requests().size(), 1);
    }
};

VANTI_REGISTER_TEST(TestHttpClient)
#include "tst_httpclient.moc"
