/*
 * Runs card downloads against a scripted loopback HTTP server and checks both the returned
 * resource or error text and what is left on disk. Each test sets up replies, blocks on the
 * download coroutine, then lists the documents and temporary directories for imported pictures and
 * leftovers. The clock and the message language are process-wide, so a test sets them before the
 * download that depends on them, and the shared reset runs after every test. Pictures from earlier
 * tests are removed first, because several tests compare the whole listing.
 */
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/VantiError.h"
#include "core/roles/CardLinkImport.h"
#include "core/roles/CardReader.h"
#include "tests/core/roles/CardTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

// Turns a thrown VantiError into its message, so table rows can compare plain text. A download
// that succeeds yields "(no error)", which equals no expected message, so an unwanted success
// fails the comparison. Exceptions of other types pass through and fail the test.
QString downloadError(const QString &url, const HttpClientOptions &options)
{
    try {
        test::wait(CardLinkImport::download(url, options));
    } catch (const VantiError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Sorted by name, because concurrentDownloads() compares the result with an ordered list.
QStringList importedFiles()
{
    return QDir(AppPaths::documentsDir()).entryList({QStringLiteral("imported_*.png")}, QDir::Files, QDir::Name);
}

// Matches the temporary files by name prefix. The list must be empty after a success as well as
// after a failure.
QStringList downloadLeftovers()
{
    return QDir(AppPaths::temporaryDir()).entryList({QStringLiteral("card-download-*")}, QDir::Files);
}

// A small cap, with the time-outs users have: the cap needs no clock, and a short idle time-out
// beside it would race a large body on a busy machine.
HttpClientOptions cappedOptions()
{
    HttpClientOptions options = CardLinkImport::defaultOptions();
    // 1,048,576 bytes. The "over the cap" row sends one byte more and its message says "1 MiB", so
    // all three must change together.
    options.maxBodyBytes = 1024 * 1024;
    return options;
}

// For a stall, which only the idle time-out ends: the rest of the body comes far later.
HttpClientOptions stallOptions()
{
    HttpClientOptions options = cappedOptions();
    // One second against the 30'000 ms gap of the "stalled" row: the time-out wins by a wide
    // margin, and the two downloads of that row cost about two seconds.
    options.idleTimeoutMs = 1000;
    return options;
}

} // namespace

class TestCardLinkImport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so each row
    // starts with no imported pictures.
    void init()
    {
        for (const QString &name : importedFiles())
            QFile::remove(AppPaths::documentsDir() + QLatin1Char('/') + name);
    }
    void cleanup() { test::resetGlobals(); }

    void defaults()
    {
        const HttpClientOptions options = CardLinkImport::defaultOptions();
        QCOMPARE(options.connectTimeoutMs, 30'000);
        QCOMPARE(options.idleTimeoutMs, 30'000);
        // The product is 33,554,432, which still fits an int before it is widened.
        QCOMPARE(options.maxBodyBytes, qint64(32 * 1024 * 1024));
    }

    // A PNG answer (a parameter after the type) is kept as "imported_<ms>.png" and reads back.
    void pngCard()
    {
        LoopbackServer server;
        const QByteArray png = test::cards::fixture(QStringLiteral("v2_chara.png"));
        server.route("GET", "/card", ScriptedReply::text(png, 200, "image/png; charset=x"));
        // Must come before the download, since the file name is built from the clock:
        // 1700000000123 gives "imported_1700000000123.png".
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000123));
        const CardLinkResource r = test::wait(CardLinkImport::download(server.url("/card"), cappedOptions()));
        QCOMPARE(r.kind, CardLinkResource::Kind::Png);
        QCOMPARE(r.pngPath, AppPaths::documentsDir() + QStringLiteral("/imported_1700000000123.png"));
        // Byte for byte the served file: the picture is not re-encoded, which could drop the text
        // chunk that holds the card.
        QCOMPARE(test::readFile(r.pngPath), png);
        QVERIFY(downloadLeftovers().isEmpty());
        QCOMPARE(test::cards::cardName(test::wait(CardReader::extractFromPngFile(r.pngPath))), QStringLiteral("Ann"));
        QCOMPARE(server.lastRequest().method, QByteArray("GET"));
    }

    // Downloads running at once never share a file, even in the same millisecond.
    void concurrentDownloads()
    {
        LoopbackServer server;
        const QByteArray first = test::cards::fixture(QStringLiteral("v2_chara.png"));
        const QByteArray second = test::cards::fixture(QStringLiteral("ztxt_card.png"));
        server.route("GET", "/a", ScriptedReply::text(first, 200, "image/png"));
        server.route("GET", "/b", ScriptedReply::text(second, 200, "image/png"));
        // Both downloads see the same millisecond, so the clock alone would give them one name.
        // The later one to claim a name has to move on from ...000 to ...001.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        // The closure is a named local because the coroutine reaches the server through its
        // captures after resuming. It must live until wait() returns.
        auto both = [&]() -> QCoro::Task<QList<CardLinkResource>> {
            // A QCoro task starts running when it is called, so both downloads are under way
            // before the first co_await. Awaiting each call directly would run them one after the
            // other and test nothing.
            auto a = CardLinkImport::download(server.url("/a"), cappedOptions());
            auto b = CardLinkImport::download(server.url("/b"), cappedOptions());
            CardLinkResource ra = co_await a;
            CardLinkResource rb = co_await b;
            co_return QList<CardLinkResource>{ra, rb};
        };
        const QList<CardLinkResource> results = test::wait(both());
        // Which download gets which name is left open: the names are checked as a sorted set, and
        // the contents through each result's own path.
        QCOMPARE(importedFiles(), QStringList({"imported_1700000000000.png", "imported_1700000000001.png"}));
        QVERIFY(results[0].pngPath != results[1].pngPath);
        QCOMPARE(test::readFile(results[0].pngPath), first);
        QCOMPARE(test::readFile(results[1].pngPath), second);
        QVERIFY(downloadLeftovers().isEmpty());
    }

    void jsonCard()
    {
        LoopbackServer server;
        server.route("GET", "/card.json",
                     ScriptedReply::json("{\"spec\":\"chara_card_v2\",\"data\":{\"name\":\"J 九\"}}"));
        const CardLinkResource r = test::wait(CardLinkImport::download(server.url("/card.json"), cappedOptions()));
        // A JSON card comes back in memory as r.card, with no picture written. The non-ASCII name
        // shows that the body is read as UTF-8.
        QCOMPARE(r.kind, CardLinkResource::Kind::Json);
        QCOMPARE(test::cards::cardName(r.card), QStringLiteral("J 九"));
        QVERIFY(importedFiles().isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType"); // empty: no header
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("HTML page") << 200 << QByteArray("text/html; charset=utf-8") << QByteArray("<html></html>") << 0
                                   << "Unsupported file type: text/html; charset=utf-8"
                                   << "不支持的文件类型: text/html; charset=utf-8";
        // With no header the type is empty, so the expected text ends right after the colon and
        // the space.
        QTest::newRow("no content type") << 200 << QByteArray() << QByteArray("x") << 0
                                         << "Unsupported file type: " << "不支持的文件类型: ";
        // The type is one that pngCard() accepts, so only the status can cause the failure. The
        // 201 row does the same with a JSON type and body.
        QTest::newRow("404") << 404 << QByteArray("image/png") << QByteArray("missing") << 0
                             << "Cannot get data from URL: 404" << "无法从URL获取数据: 404";
        QTest::newRow("201 is not 200") << 201 << QByteArray("application/json") << QByteArray("{}") << 0
                                        << "Cannot get data from URL: 201" << "无法从URL获取数据: 201";
        // 1,048,577 bytes, the smallest body that breaks the cap.
        QTest::newRow("over the cap") << 200 << QByteArray("image/png") << QByteArray(1024 * 1024 + 1, 'x') << 0
                                      << "Cannot get data from URL: the file is larger than 1 MiB"
                                      << "无法从URL获取数据: 文件大于 1 MiB";
        QTest::newRow("stalled") << 200 << QByteArray("image/png") << QByteArray("\x89PNG") << 30'000
                                 << "Cannot get data from URL: the request timed out"
                                 << "无法从URL获取数据: 请求超时";
        QTest::newRow("JSON not valid") << 200 << QByteArray("application/json") << QByteArray("{\"a\":") << 0
                                        << "Invalid JSON data" << "无效的JSON数据";
        // The byte 0xff cannot occur in UTF-8. The JSON is otherwise well formed, so this row
        // fails only if the encoding is checked.
        QTest::newRow("JSON malformed UTF-8") << 200 << QByteArray("application/json") << QByteArray("{\"a\":\"\xff\"}") << 0
                                              << "Invalid JSON data" << "无效的JSON数据";
        // This text parses, so it gets a message of its own rather than "Invalid JSON data".
        QTest::newRow("JSON not an object") << 200 << QByteArray("application/json") << QByteArray("[1]") << 0
                                            << "The role card data is not a JSON object" << "角色卡数据不是JSON对象";
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, stallMs);
        QFETCH(QString, error);
        QFETCH(QString, chinese);
        LoopbackServer server;
        ScriptedReply reply;
        reply.status = status;
        // An empty type must leave the header out altogether, not send it with an empty value.
        if (!contentType.isEmpty())
            reply.headers = {{"Content-Type", contentType}};
        if (stallMs > 0)
            reply.chunks = {{0, body}, {stallMs, body}}; // the rest never comes in time
        else
            reply.body = body;
        // Queued twice because the method downloads twice, once for each language.
        server.enqueue(reply);
        server.enqueue(reply);
        const HttpClientOptions options = stallMs > 0 ? stallOptions() : cappedOptions();
        QCOMPARE(downloadError(server.url("/x"), options), error);
        // The switch is global and is not turned back here, so the English message has to be
        // checked first.
        T::setChinese(true);
        QCOMPARE(downloadError(server.url("/x"), options), chinese);
        QVERIFY(importedFiles().isEmpty());
        QVERIFY(downloadLeftovers().isEmpty());
    }

    // Nothing but http and https is fetched: no local file is ever read through a link.
    void otherSchemes_data()
    {
        QTest::addColumn<QString>("url");
        // Points at a card fixture, so the refusal must come from the scheme and not from a
        // missing or unreadable file.
        QTest::newRow("file") << QStringLiteral("file://%1").arg(test::fixturePath(QStringLiteral("cards/v2_chara.png")));
        QTest::newRow("data") << QStringLiteral("data:image/png;base64,iVBORw0KGgo=");
        QTest::newRow("no scheme") << QStringLiteral("/etc/passwd");
    }

    void otherSchemes()
    {
        QFETCH(QString, url);
        QCOMPARE(downloadError(url, cappedOptions()),
                 QStringLiteral("Cannot get data from URL: only http and https links are supported"));
        QVERIFY(importedFiles().isEmpty());
    }

    void connectionRefused()
    {
        // The probe server is destroyed at the closing brace, which leaves a port number that was
        // just valid but has no listener behind it.
        quint16 port = 0;
        {
            LoopbackServer probe;
            port = probe.port();
        }
        const QString error = downloadError(QStringLiteral("http://127.0.0.1:%1/card").arg(port), cappedOptions());
        // The prefix is 26 characters long, so a size above 27 demands at least two characters of
        // cause after it. The cause itself is not compared.
        QVERIFY2(error.startsWith(QLatin1String("Cannot get data from URL: ")) && error.size() > 27, qPrintable(error));
    }
};

VANTI_REGISTER_TEST(TestCardLinkImport)
#include "tst_cardlinkimport.moc"
