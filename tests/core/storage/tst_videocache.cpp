/*
 * Exercises the video cache end to end with Qt Test: real files in the cache folder, and downloads
 * served by a scripted loopback HTTP server. The service's calls are coroutines, so the tests pass
 * them to QCoro::waitFor, which runs an event loop until the result is there. The cache folder and
 * the size cap are shared by the tests, so init() restores both before a test or data row runs;
 * the folder listings compared below depend on that empty start.
 */
#include "core/platform/Clock.h"
#include "core/storage/VideoCacheService.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {
// The LL suffix keeps the arithmetic in 64 bits: the 30-day age used below is 2,592,000,000 ms,
// more than a 32-bit int can hold.
constexpr qint64 kVideoHourMs = 60LL * 60 * 1000;
constexpr qint64 kVideoDayMs = 24 * kVideoHourMs;

// Everything in the cache folder, hidden files included, so leftovers show.
QStringList folderContents()
{
    // Sorted by name and not recursive, so files in subfolders don't appear. A folder that doesn't
    // exist gives an empty list.
    return QDir(VideoCacheService::cacheDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A body that arrives in pieces and then loses its connection.
ScriptedReply droppedMidway()
{
    ScriptedReply reply;
    // 4000 + 4000 bytes are scripted, so the client already holds part of a body when the
    // connection goes, unlike a drop before the reply.
    reply.chunks = {{0, QByteArray(4000, 'v')}, {20, QByteArray(4000, 'w')}};
    reply.dropMidStream = true;
    return reply;
}
} // namespace

// m_now is a local time. Tests that judge age pin the clock to it and write files at m_now minus
// an age, so results don't depend on the day of the run.
class TestVideoCache : public QObject
{
    Q_OBJECT
    const qint64 m_now = QDateTime(QDate(2026, 5, 10), QTime(9, 30)).toMSecsSinceEpoch();

private Q_SLOTS:
    // Qt Test calls this before every test function and again for every data row. Clearing the cap
    // matters because a row that sets 4096 would otherwise pass it on to the next one.
    void init()
    {
        test::resetGlobals();
        VideoCacheService::setMaxCacheSizeForTests(std::nullopt);
        QDir(VideoCacheService::cacheDir()).removeRecursively();
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        // The extension is lowered, but the hash is taken over the address as given, capitals
        // included.
        QTest::newRow("upper case") << "https://cdn.example/v/clip.MP4"
                                    << ".mp4";
        // The dot in the folder "v.d" doesn't count: the last segment "clip" has none, so the
        // default .mp4 applies.
        QTest::newRow("no dot in last segment") << "https://cdn.example/v.d/clip"
                                                << ".mp4";
        QTest::newRow("query stays") << "https://cdn.example/clip.webm?t=1"
                                     << ".webm?t=1";
        // With no path, the text after the last slash is the host itself, and its last dot yields
        // ".example".
        QTest::newRow("host only") << "https://cdn.example"
                                   << ".example";
        // The extension would be 305 characters; with 32 hash digits the name would reach 337,
        // beyond the 255 that common file systems allow. The default is used instead.
        QTest::newRow("overlong query")
            << ("https://cdn.example/a.mov?" + QString(300, 'q')) << ".mp4";
    }
    void fileNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        const QString name = VideoCacheService::cachedFileName(url);
        const QString md5 = QString::fromLatin1(
            QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
        QCOMPARE(name, md5 + extension);
        // A slash would turn the name into a path below the cache folder.
        QVERIFY(!name.contains('/'));
    }

    void queryMakesAnotherFile()
    {
        QVERIFY(VideoCacheService::cachedFileName("https://a/v.mp4?x=1") !=
                VideoCacheService::cachedFileName("https://a/v.mp4?x=2"));
    }

    void downloadStoresTheBody()
    {
        LoopbackServer server;
        const QByteArray body(70000, 'm');
        server.route("GET", "/clip.mp4", ScriptedReply::text(body, 200, "video/mp4"));
        const QString url = server.url("/clip.mp4");
        const auto path = QCoro::waitFor(VideoCacheService::downloadAndCacheVideo(url));
        QVERIFY(path);
        QCOMPARE(*path, VideoCacheService::cachedPath(url));
        QCOMPARE(test::readFile(*path), body);
        QCOMPARE(server.lastRequest().header("user-agent"), QByteArray("Vanti/1.0"));
        // Exactly one file may remain, so a temporary file left beside the finished one fails
        // here.
        QCOMPARE(folderContents(), QStringList{QFileInfo(*path).fileName()});
        QVERIFY(QCoro::waitFor(VideoCacheService::isCached(url)));
        QCOMPARE(QCoro::waitFor(VideoCacheService::getCachedVideoPath(url)), path);
    }

    void simultaneousRequestsShareOneDownload()
    {
        LoopbackServer server;
        ScriptedReply slow = ScriptedReply::text(QByteArray(5000, 's'));
        // The delay holds the first transfer open while the second call is made.
        slow.firstByteDelayMs = 200;
        server.route("GET", "/shared.mp4", slow);
        const QString url = server.url("/shared.mp4");

        // Both calls start before either is awaited. Awaiting the first here would finish its
        // download, and the second would then make its own request.
        auto first = VideoCacheService::downloadAndCacheVideo(url);
        auto second = VideoCacheService::downloadAndCacheVideo(url);
        QCOMPARE(VideoCacheService::downloadsInProgress(), 1);
        const auto a = QCoro::waitFor(first);
        const auto b = QCoro::waitFor(second);
        QVERIFY(a && b);
        QCOMPARE(*a, *b);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(VideoCacheService::downloadsInProgress(), 0);
        // Once it is over, a new call downloads anew.
        QVERIFY(QCoro::waitFor(VideoCacheService::downloadAndCacheVideo(url)));
        // The file is already cached and valid at this point, so a second request shows that
        // downloading doesn't stop at an existing copy.
        QCOMPARE(server.requests().size(), 2);
    }

    void failureKeepsTheOldCopy_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        // A cap of 0 means the row leaves the default cap in force.
        QTest::addColumn<qint64>("cap");
        ScriptedReply dropped;
        dropped.dropBeforeReply = true;
        ScriptedReply chunkedTooLarge;
        chunkedTooLarge.chunks = {{0, QByteArray(3000, 'c')}, {10, QByteArray(3000, 'c')}};
        QTest::newRow("404") << ScriptedReply::text("missing", 404) << qint64(0);
        QTest::newRow("500") << ScriptedReply::text("oops", 500) << qint64(0);
        QTest::newRow("no answer") << dropped << qint64(0);
        QTest::newRow("dropped mid-stream") << droppedMidway() << qint64(0);
        QTest::newRow("empty body") << ScriptedReply::text("", 200) << qint64(0);
        QTest::newRow("declared length over cap")
            << ScriptedReply::text(QByteArray(5000, 'b')) << qint64(4096);
        // The first 3000 bytes fit under 4096; the total passes the cap with the second piece, at
        // 6000.
        QTest::newRow("streamed body over cap") << chunkedTooLarge << qint64(4096);
    }
    void failureKeepsTheOldCopy()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(qint64, cap);
        if (cap > 0)
            VideoCacheService::setMaxCacheSizeForTests(cap);
        LoopbackServer server;
        server.route("GET", "/v.mp4", reply);
        const QString url = server.url("/v.mp4");
        const QString cached = VideoCacheService::cachedPath(url);
        // Written at the very path the download would fill, so a failure that touched the target
        // early would show.
        test::writeFile(cached, "previous copy");

        QCOMPARE(QCoro::waitFor(VideoCacheService::downloadAndCacheVideo(url)), std::nullopt);
        // The network layer may retry a GET whose connection closed before any answer.
        QVERIFY(!server.requests().isEmpty());
        QCOMPARE(test::readFile(cached), QByteArray("previous copy"));
        // No partial file is left behind.
        QCOMPARE(folderContents(), QStringList{QFileInfo(cached).fileName()});
    }

    void failureWithoutOldCopyLeavesNoFile()
    {
        LoopbackServer server;
        server.route("GET", "/gone.mp4", ScriptedReply::text("no", 404));
        const QString url = server.url("/gone.mp4");
        QCOMPARE(QCoro::waitFor(VideoCacheService::downloadAndCacheVideo(url)), std::nullopt);
        QVERIFY(folderContents().isEmpty());
        QVERIFY(!QCoro::waitFor(VideoCacheService::isCached(url)));
    }

    void notAWebAddressIsRefused()
    {
        // Refusal has the same result as a failed download, an empty optional, and nothing may be
        // written.
        QCOMPARE(QCoro::waitFor(VideoCacheService::downloadAndCacheVideo("file:///etc/passwd")),
                 std::nullopt);
        QVERIFY(folderContents().isEmpty());
    }

    void validity_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("valid");
        QTest::newRow("fresh") << QByteArray("v") << qint64(kVideoHourMs) << true;
        // This row and the next bracket the age limit: 687,600,000 ms is still valid, 691,200,000
        // ms is not.
        QTest::newRow("7 days 23 hours") << QByteArray("v") << 7 * kVideoDayMs + 23 * kVideoHourMs << true;
        QTest::newRow("8 days") << QByteArray("v") << 8 * kVideoDayMs << false;
        // Only an hour old, so it is the missing content that makes it invalid.
        QTest::newRow("empty") << QByteArray() << qint64(kVideoHourMs) << false;
    }
    void validity()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, ageMs);
        QFETCH(bool, valid);
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(m_now));
        const QString url = "https://cdn.example/bg.mp4";
        const QString path = VideoCacheService::cachedPath(url);
        test::writeFile(path, content, m_now - ageMs);
        QCOMPARE(QCoro::waitFor(VideoCacheService::isCached(url)), valid);
        // An invalid copy is removed on sight.
        QCOMPARE(QFile::exists(path), valid);
        // For an invalid copy isCached has already removed the file, so this call meets a missing
        // one.
        QCOMPARE(QCoro::waitFor(VideoCacheService::getCachedVideoPath(url)).has_value(), valid);
    }

    void clearingAndStats()
    {
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(m_now));
        const QString dir = VideoCacheService::cacheDir();
        test::writeFile(dir + "/fresh.mp4", QByteArray(1024 * 1024, 'f'),
                  m_now - 7 * kVideoDayMs - 23 * kVideoHourMs);
        test::writeFile(dir + "/old.mp4", "o", m_now - 8 * kVideoDayMs);
        // Long expired but in a subfolder, so neither the counts nor the two clearing calls may
        // include it.
        test::writeFile(dir + "/sub/keep.mp4", "k", m_now - 30 * kVideoDayMs);

        Record stats = QCoro::waitFor(VideoCacheService::getCacheStats());
        QCOMPARE(stats["fileCount"].get<int>(), 2);
        QCOMPARE(stats["totalSize"].get<qint64>(), 1024 * 1024 + 1);
        // 1,048,577 bytes is a hair over 1 MB and rounds to two decimals.
        QCOMPARE(stats["totalSizeMB"].get<std::string>(), std::string("1.00"));
        QCOMPARE(stats["expiredCount"].get<int>(), 1);
        QCOMPARE(stats["maxCacheSizeMB"].get<std::string>(), std::string("500"));

        QCOMPARE(QCoro::waitFor(VideoCacheService::clearExpiredCache()), 1);
        QVERIFY(!QFile::exists(dir + "/old.mp4"));
        // The expired file went in the step before, so just fresh.mp4 is left to count.
        QCOMPARE(QCoro::waitFor(VideoCacheService::clearAllCache()), 1);
        QVERIFY(QFile::exists(dir + "/sub/keep.mp4"));
        stats = QCoro::waitFor(VideoCacheService::getCacheStats());
        // Comparing the dumped text pins the field order and number formats as well as the values.
        QCOMPARE(
            QString::fromStdString(stats.dump()),
            QString(
                R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00","expiredCount":0,"maxCacheSizeMB":"500"})"));
    }

    // Before a download the folder is trimmed to the cap, oldest first; partial files left by
    // an interrupted run are swept once stale.
    void downloadTrimsTheFolderFirst()
    {
        VideoCacheService::setMaxCacheSizeForTests(10000);
        const QString dir = VideoCacheService::cacheDir();
        // The clock isn't pinned here, so ages are taken from the system time.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        test::writeFile(dir + "/a.mp4", QByteArray(6000, 'a'), now - 3 * kVideoHourMs);
        test::writeFile(dir + "/b.mp4", QByteArray(6000, 'b'), now - 2 * kVideoHourMs);
        // Two hours old counts as stale, while the one written now may belong to a running
        // download and must stay.
        test::writeFile(dir + "/.b.mp4.1234abcd.part", "left by a crash", now - 2 * kVideoHourMs);
        test::writeFile(dir + "/.c.mp4.1234abcd.part", "still being written", now);
        LoopbackServer server;
        server.route("GET", "/n.mp4", ScriptedReply::text("new"));
        QVERIFY(QCoro::waitFor(VideoCacheService::downloadAndCacheVideo(server.url("/n.mp4"))));
        // The two videos total 12,000 bytes against a cap of 10,000. Dropping the older leaves
        // 6,000, so trimming stops there and b.mp4 survives.
        QVERIFY(!QFile::exists(dir + "/a.mp4"));
        QVERIFY(QFile::exists(dir + "/b.mp4"));
        QVERIFY(!QFile::exists(dir + "/.b.mp4.1234abcd.part"));
        QVERIFY(QFile::exists(dir + "/.c.mp4.1234abcd.part"));
    }
};

// The moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file gets
// its meta-object code that way.
VANTI_REGISTER_TEST(TestVideoCache)
#include "tst_videocache.moc"
