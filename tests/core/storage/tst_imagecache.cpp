/*
 * Checks the image cache on real files: pictures are stored under the hash of their bytes, the
 * oldest are evicted once the size cap is passed, pictures that stored data refers to are spared,
 * and old ones expire by age. Before each test init() pins the clock to m_now and clears the
 * preferences and the cache folder, so limits and files of one test do not reach the next. Tests
 * that need chosen sizes and ages write into the cache folder directly and date the files with
 * setModified(). They then call ImageCacheService and judge it by the files left on disk.
 */
#include "core/platform/AppPaths.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/ImageCacheService.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vanti;

namespace {
// One day is 86,400,000 ms. The LL keeps the products 64-bit: the 5000 days used in expiry() are
// 432,000,000,000 ms, too many for 32 bits.
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

void setModified(const QString &path, qint64 msSinceEpoch)
{
    // ReadWrite keeps the content, where WriteOnly alone would cut the picture to 0 bytes and
    // spoil the size sums of the cap tests. The file must be open for setFileTime() to work.
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) ||
        !f.setFileTime(QDateTime::fromMSecsSinceEpoch(msSinceEpoch),
                       QFileDevice::FileModificationTime))
        qFatal("cannot set file time");
}

// Lists plain files by name and leaves sub-folders out. Hidden files are included, so a leftover
// whose name starts with a dot would show up in the counts. A missing folder gives an empty list.
QStringList cachedFiles()
{
    return QDir(ImageCacheService::cacheDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}
} // namespace

class TestImageCache : public QObject
{
    Q_OBJECT
    QTemporaryDir m_sources;
    // Noon, local time, on a fixed day. File ages are subtracted from this value and the clock is
    // pinned to it, so the results do not depend on the day of the run.
    const qint64 m_now = QDateTime(QDate(2026, 3, 1), QTime(12, 0)).toMSecsSinceEpoch();

private Q_SLOTS:
    // Clearing the preferences matters because some tests store a 1 MB cap or another expiry,
    // which would change the outcome of the next one. m_sources is not emptied: it lives as long
    // as the test object, so its file names are shared by all tests.
    void init()
    {
        test::resetGlobals();
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(m_now));
        const DiskGuard::Allowed preparing("a test's own preparation");
        PreferenceStore::instance().clear();
        QDir(ImageCacheService::cacheDir()).removeRecursively();
    }

    // The same bytes come from two folders under different names, one ending in .PNG, and must
    // still lead to one cached file.
    void samePictureIsStoredOnce()
    {
        const QByteArray png("\x89PNG fake picture bytes");
        const QString a = test::writeFile(m_sources.filePath("one/a.png"), png);
        const QString b = test::writeFile(m_sources.filePath("two/other-name.PNG"), png);
        const auto first = QCoro::waitFor(ImageCacheService::cacheImage(a));
        const auto second = QCoro::waitFor(ImageCacheService::cacheImage(b));
        QVERIFY(first && second);
        QCOMPARE(*first, *second);
        QCOMPARE(cachedFiles().size(), 1);
        // The expected name is worked out here from the bytes alone: 64 hex digits of SHA-256 plus
        // the lower-case extension. Nothing of the source's own name remains in it.
        const QString hex =
            QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
        QCOMPARE(QFileInfo(*first).fileName(), hex + ".png");
        QCOMPARE(QFileInfo(*first).absolutePath(),
                 QDir(ImageCacheService::cacheDir()).absolutePath());
        QFile copy(*first);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), png);
    }

    // None of these paths is created; the answer comes from the text of the path alone, is in
    // lower case, and falls back to .jpg.
    void extension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::newRow("upper case") << "/x/photo.PNG"
                                    << ".png";
        QTest::newRow("none") << "/x/photo"
                              << ".jpg";
        QTest::newRow("last dot wins") << "/x/a.tar.GZ"
                                       << ".gz";
        // Searching the whole path for its last dot would give ".d/photo" here, so only the part
        // after the last slash may count.
        QTest::newRow("dot in folder only") << "/x.d/photo"
                                            << ".jpg";
        // A dot that opens the name marks a hidden file and does not start an extension.
        QTest::newRow("hidden file") << "/x/.picture"
                                     << ".jpg";
    }
    void extension()
    {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QCOMPARE(ImageCacheService::extensionOf(path), extension);
    }

    void missingOrUnreadableSourceGivesNothing()
    {
        QVERIFY(!QCoro::waitFor(ImageCacheService::cacheImage(m_sources.filePath("absent.png"))));
        // The source here is a folder, which exists but cannot be read as a picture. Like the
        // absent file it gives an empty result, not an exception.
        QVERIFY(!QCoro::waitFor(ImageCacheService::cacheImage(m_sources.path())));
        QVERIFY(cachedFiles().isEmpty());
    }

    // With a 1 MB cap and three 600 KB pictures cached, caching a fourth first evicts the two
    // oldest: of the three only the newest stays.
    void capEvictsOldestFirst()
    {
        // The cap is in bytes. Three pictures of 614,400 bytes make 1,843,200; without the oldest
        // 1,228,800 are left, still over 1,048,576; without the second 614,400 are left, and the
        // new 1,000 bytes fit as well.
        QVERIFY(test::written(ImageCacheService::setMaxCacheSize(1048576)));
        QStringList cached;
        for (int i = 0; i < 3; ++i) {
            // Names in reverse time order on purpose: eviction goes by time, not by name.
            const QString path =
                test::writeFile(ImageCacheService::cacheDir() + QString("/%1.jpg").arg(char('c' - i)),
                          QByteArray(600 * 1024, char('a' + i)));
            // c.jpg is 10 days old, b.jpg 9 and a.jpg 8. All are younger than the default expiry
            // of 30 days, so age alone is no reason to remove them.
            setModified(path, m_now - (10 - i) * kDayMs);
            cached << path;
        }
        QCOMPARE(cachedFiles().size(), 3);
        const QString fourth = test::writeFile(m_sources.filePath("cap3.jpg"), QByteArray(1000, 'z'));
        const auto added = QCoro::waitFor(ImageCacheService::cacheImage(fourth));
        QVERIFY(added);
        QVERIFY(!QFile::exists(cached[0]));
        QVERIFY(!QFile::exists(cached[1]));
        QVERIFY(QFile::exists(cached[2]));
        QVERIFY(QFile::exists(*added));
        QCOMPARE(cachedFiles().size(), 2);
    }

    // A picture that stored data still shows is never evicted, wherever the reference is kept;
    // when the references cannot be read, nothing is evicted.
    void referencedPictureSurvivesTheTrim_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("message") << "message";
        QTest::newRow("chat record") << "record";
        QTest::newRow("role config") << "preferences";
        QTest::newRow("topic archive") << "archive";
        QTest::newRow("recycle bin copy") << "bin";
        QTest::newRow("unreadable database") << "broken";
    }
    void referencedPictureSurvivesTheTrim()
    {
        QFETCH(QString, where);
        QVERIFY(test::written(ImageCacheService::setMaxCacheSize(1048576)));
        QStringList cached;
        for (int i = 0; i < 3; ++i) {
            const QByteArray bytes(600 * 1024, char('a' + i));
            // The files get names of the form the cache itself gives, hash plus extension, so the
            // references below look like those in real data.
            const QString name = QString::fromLatin1(
                QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) + ".jpg";
            const QString path = test::writeFile(ImageCacheService::cacheDir() + "/" + name, bytes);
            setModified(path, m_now - (10 - i) * kDayMs);
            cached << path;
        }
        const QString oldest = QFileInfo(cached[0]).fileName();
        const QString link = "![photo](rel://image_cache/" + oldest + ")";
        const QString docs = AppPaths::documentsDir();
        const QString dbPath = DbService::getDatabasePath();
        StorageService storage;
        if (where == QLatin1String("message") || where == QLatin1String("record")) {
            Record chat{{"id", "pics"}, {"title", "Pictures"}};
            // The record row puts the reference into the avatar of the role inside the chat; the
            // message row keeps the chat plain and puts a link into a message's text.
            if (where == QLatin1String("record"))
                chat["role"] = Record{{"id", "r1"}, {"avatar", toStd("rel://image_cache/" + oldest)}};
            test::wait(storage.saveChatRecord(chat));
            if (where == QLatin1String("message"))
                test::wait(storage.appendChatMessage("pics", Record{{"role", "user"}, {"content", toStd(link)}}));
        } else if (where == QLatin1String("preferences")) {
            Record roles = Record::array({Record{{"id", "r1"}, {"avatar", toStd(docs + "/image_cache/" + oldest)}}});
            PreferenceStore::instance().setStringLater("role_configs", json::dumpQ(roles));
            QVERIFY(test::written(PreferenceStore::instance().flushAsync()));
        } else if (where == QLatin1String("archive")) {
            test::writeFile(docs + "/chats/pics/history/1.json",
                            json::dumpUtf8(Record{{"messages", Record::array({Record{{"content", toStd(link)}}})}}));
        } else if (where == QLatin1String("bin")) {
            test::writeFile(docs + "/recycle_bin/pics_1.json",
                            json::dumpUtf8(Record{{"messages", Record::array({Record{{"content", toStd(link)}}})}}));
        } else {
            // An open database is closed before its file is overwritten, so that the next reader
            // has to open the spoiled file. 4096 times 'x' lacks the header a SQLite file begins
            // with.
            if (auto open = Database::findShared(dbPath))
                open->close();
            test::writeFile(dbPath, QByteArray(4096, 'x'));
        }

        const QString fourth = test::writeFile(m_sources.filePath("new.jpg"), QByteArray(1000, 'z'));
        QVERIFY(QCoro::waitFor(ImageCacheService::cacheImage(fourth)));
        QVERIFY(QFile::exists(cached[0]));
        // The referenced picture keeps its 614,400 bytes, so both others must go: with just the
        // second removed, 1,229,800 bytes including the new picture would still exceed the cap.
        // With the broken database all three stay, although the cap is exceeded.
        const bool trimmed = where != QLatin1String("broken");
        QCOMPARE(QFile::exists(cached[1]), !trimmed);
        QCOMPARE(QFile::exists(cached[2]), !trimmed);

        // Leave no trace for the next row.
        if (auto open = Database::findShared(dbPath))
            open->close();
        // SQLite may keep -wal and -shm files beside the database. They go with it, so the next
        // row does not start with the log of a deleted database.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath + QLatin1String(suffix));
        QDir(docs + "/chats").removeRecursively();
        QDir(docs + "/recycle_bin").removeRecursively();
    }

    void expiry_data()
    {
        QTest::addColumn<int>("expiryDays");
        QTest::addColumn<int>("expectedExpired");
        // Files aged 30 days, 31 days and 5000 days.
        QTest::newRow("30 days keeps age 30") << 30 << 2;
        // The file aged 5000 days would be past a limit of 3650, so a count of 0 shows that this
        // value switches expiry off. One day less, in the next row, and that file expires.
        QTest::newRow("3650 means never") << 3650 << 0;
        QTest::newRow("3649 is a real limit") << 3649 << 1;
    }
    void expiry()
    {
        QFETCH(int, expiryDays);
        QFETCH(int, expectedExpired);
        const QString dir = ImageCacheService::cacheDir();
        // The first file is 1 ms short of 31 days. Age counts in whole days and must exceed the
        // limit: 30 > 30 is false, so it stays, while 31 > 30 expires.
        const QList<qint64> ages = {30 * kDayMs + kDayMs - 1, 31 * kDayMs, 5000 * kDayMs};
        for (int i = 0; i < ages.size(); ++i)
            setModified(test::writeFile(dir + QString("/f%1.jpg").arg(i), "x"), m_now - ages[i]);
        // A sub-folder is neither counted nor touched.
        test::writeFile(dir + "/sub/inner.jpg", "inner");
        QVERIFY(test::written(ImageCacheService::setCacheExpiryDays(expiryDays)));

        const Record stats = QCoro::waitFor(ImageCacheService::getCacheStats());
        QCOMPARE(stats["fileCount"].get<int>(), 3);
        QCOMPARE(stats["expiredCount"].get<int>(), expectedExpired);
        // The number of removed files must equal the number the statistics announced just before.
        QCOMPARE(QCoro::waitFor(ImageCacheService::clearExpiredCache()), expectedExpired);
        QCOMPARE(cachedFiles().size(), 3 - expectedExpired);
        QVERIFY(QFile::exists(dir + "/sub/inner.jpg"));
        QVERIFY(QFile::exists(dir + "/f0.jpg"));
    }

    void statsShape()
    {
        Record stats = QCoro::waitFor(ImageCacheService::getCacheStats());
        // The whole text is compared, so the order of the keys and the fact that both MB values
        // are strings are part of the check. The figures are for an empty cache and the default
        // cap.
        QCOMPARE(
            QString::fromStdString(stats.dump()),
            QString(
                R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00","expiredCount":0,"maxCacheSizeMB":"200"})"));
        // 1536 * 1024 is 1,572,864 bytes, or 1.50 MB at 1,048,576 bytes each. The total is given
        // with two decimals, the cap as a whole number.
        test::writeFile(ImageCacheService::cacheDir() + "/a.png", QByteArray(1536 * 1024, 'a'));
        QVERIFY(test::written(ImageCacheService::setMaxCacheSize(300 * 1048576LL)));
        stats = QCoro::waitFor(ImageCacheService::getCacheStats());
        QCOMPARE(stats["totalSize"].get<qint64>(), 1536 * 1024);
        QCOMPARE(stats["totalSizeMB"].get<std::string>(), std::string("1.50"));
        QCOMPARE(stats["maxCacheSizeMB"].get<std::string>(), std::string("300"));
    }

    void clearAllKeepsSubfolders()
    {
        const QString dir = ImageCacheService::cacheDir();
        test::writeFile(dir + "/a.png", "a");
        test::writeFile(dir + "/b.png", "b");
        test::writeFile(dir + "/nested/c.png", "c");
        // The result counts the removed files directly in the folder, here two; the nested one is
        // neither counted nor deleted.
        QCOMPARE(QCoro::waitFor(ImageCacheService::clearAllCache()), 2);
        QVERIFY(QFile::exists(dir + "/nested/c.png"));
    }

    void defaultsAndStoredLimits()
    {
        // 209715200 is 200 * 1024 * 1024 bytes. The defaults show because init() cleared the
        // preferences.
        QCOMPARE(ImageCacheService::getMaxCacheSize(), 209715200);
        QCOMPARE(ImageCacheService::getCacheExpiryDays(), 30);
        QVERIFY(test::written(ImageCacheService::setCacheExpiryDays(3650)));
        QCOMPARE(PreferenceStore::instance().integer("image_cache_expiry_days"), 3650);
    }
};

VANTI_REGISTER_TEST(TestImageCache)
#include "tst_imagecache.moc"
