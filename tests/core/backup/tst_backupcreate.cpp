/*
 * Makes backups through BackupService and reads them back to check what went in. The cases plant
 * files, preferences or database rows, run createBackup to its end and compare the archive's
 * entries with the lists in its index.json. Others look at what must not happen: a failed run
 * leaving files behind, a password being accepted that other tools read differently, two runs at
 * once, or a clean-up that takes the user's own files. They share the process-wide preferences,
 * clock, language and folders, which init and cleanup set up and reset around every run.
 */
#include "core/backup/BackupService.h"
#include "core/backup/BackupZipReader.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/BackupFixtures.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QTemporaryDir>
#include <sys/stat.h>

using namespace vanti;

namespace {

QString docs()
{
    return AppPaths::documentsDir();
}

// Runs a whole backup and returns the archive's path. The services are locals, so the task has to
// finish inside this call; a failure comes out as an exception.
QString createBackup(const QString &password = {})
{
    StorageService storage;
    BackupService service(storage);
    return test::wait(service.createBackup(password));
}

// Runs the task to its end and returns the message of its failure. An empty text means that it
// succeeded, and the path it returned is dropped. Exceptions other than VantiError pass through
// and fail the test.
QString failureOf(QCoro::Task<QString> task)
{
    try {
        test::wait(std::move(task));
    } catch (const VantiError &e) {
        return e.message();
    }
    return {};
}

// A missing or unreadable index.json gives an empty record, so the caller's comparison fails
// instead of the parsing.
Record indexOf(const QMap<QString, QByteArray> &entries)
{
    return json::tryParse(entries.value(QStringLiteral("index.json"))).value_or(Record());
}

QStringList filesOf(const Record &index)
{
    return json::getStringList(index, "files");
}


// Roles are stored as JSON text inside one preference, so the backup has to decode that text to
// find the images they name.
void setRoles(const Record &roles)
{
    PreferenceStore::instance().setStringLater("role_configs", json::dumpQ(roles));
}

} // namespace

// Qt Test calls a function once for every row of its "_data" twin, with init before and cleanup
// after each row, so rows must not rely on one another.
class TestBackupCreate : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;

private Q_SLOTS:
    void init()
    {
        m_prefs = std::make_unique<test::FreshPreferences>();
        PathUtils::init();
        test::clearDocuments();
        // Several cases expect no archive at all in this folder, so one made by an earlier case
        // has to go first.
        for (const QString &name : test::archivesInTemp())
            QFile::remove(AppPaths::temporaryDir() + QLatin1Char('/') + name);
        // The archive's name carries the clock's milliseconds; a fixed clock makes it predictable.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1709287200123));
    }
    // Runs after a failed case too. A failing QVERIFY or QCOMPARE returns from its function at
    // once, so resetting shared state cannot be left to the end of a test.
    void cleanup()
    {
        test::clearDocuments();
        m_prefs.reset();
        test::resetGlobals();
    }

    // The broad case: a filled documents folder is backed up once, then the index, the entries,
    // the preferences and the file permissions are checked against what was planted.
    void wholeTree()
    {
        const test::DocumentsTree tree = test::fillDocuments();
        const QString archive = createBackup();
        QCOMPARE(archive, AppPaths::temporaryDir() + QStringLiteral("/vanti_backup_1709287200123.zip"));
        const auto entries = test::readArchive(archive);
        const Record index = indexOf(entries);

        // Compact, and its members in their order.
        QVERIFY(!entries.value(QStringLiteral("index.json")).contains('\n'));
        // Writing the parsed index again must give the same bytes, which also catches spacing or
        // number formats that differ from the app's own writer.
        QCOMPARE(json::dumpQ(index).toUtf8(), entries.value(QStringLiteral("index.json")));
        QStringList members;
        for (const auto &[key, value] : index.items())
            members << QString::fromStdString(key);
        QCOMPARE(members, (QStringList{"shared_preferences", "files", "memories"}));

        // Copy order; the image of r1 named by the role and by the mask twice; event books
        // only in the archive.
        const QStringList copied = tree.contentFiles +
                                   QStringList{"memories/c1.json", "avatars/avatar_r1.png",
                                               "media/bg_r1.png", "avatars/avatar_r1.png",
                                               "database/vanti_chat.db"};
        QCOMPARE(filesOf(index), copied);
        // The keys of a QMap are sorted and unique. The avatar, listed twice in "files", therefore
        // counts once here, and the expected names need sorting before the comparison.
        QStringList names = entries.keys();
        QStringList expected = tree.contentFiles +
                               QStringList{"memories/c1.json", "avatars/avatar_r1.png",
                                           "media/bg_r1.png", "database/vanti_chat.db",
                                           "index.json", "eventbooks/e1.json"};
        expected.sort();
        QCOMPARE(names, expected);
        for (const QString &file : tree.contentFiles)
            QCOMPARE(entries.value(file), test::readFile(docs() + QLatin1Char('/') + file));
        QCOMPARE(entries.value(QStringLiteral("media/bg_r1.png")), test::pngBytes());

        QCOMPARE(index["memories"], Record::array({Record{{"chatId", "c1"},
                                                           {"fileName", "c1.json"},
                                                           {"count", 2},
                                                           {"path", "memories/c1.json"}}}));
        const Record &prefs = index["shared_preferences"];
        QVERIFY(!prefs.contains("shortcut_favorites")); // a list of texts
        QCOMPARE(prefs["history_count"], test::prefEntry("int", 20));
        QCOMPARE(prefs["enable_temperature"], test::prefEntry("bool", true));
        QCOMPARE(prefs["temperature"], test::prefEntry("double", 0.7));
        QCOMPARE(prefs["system_prompt"], test::prefEntry("String", "Be kind"));
        // Role references stay as they were stored.
        QVERIFY(json::getString(prefs["role_configs"], "value").contains("rel://avatars/avatar_r1.png"));

        // The database copy was only there while the backup ran; the archive is private.
        QVERIFY(!QFileInfo::exists(BackupService::databaseCopyFolder()));
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(archive).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for anyone else. The folder must be closed to others as well.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(AppPaths::temporaryDir()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    // Without any content the archive still holds the database and the index. The index does not
    // list itself under "files", and the preference adds no file.
    void noContentFolders()
    {
        PreferenceStore::instance().setStringLater("system_prompt", "x");
        const auto entries = test::readArchive(createBackup());
        QCOMPARE(filesOf(indexOf(entries)), QStringList{"database/vanti_chat.db"});
        QCOMPARE(entries.keys(), (QStringList{"database/vanti_chat.db", "index.json"}));
    }

    void preferenceTypes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // the entry's JSON text; empty: absent
        QTest::newRow("integer") << "n" << R"({"type":"int","value":1})";
        // Must keep its ".0": written as a bare 1, the value would look like an integer despite
        // its type.
        QTest::newRow("double holding a whole number") << "d" << R"({"type":"double","value":1.0})";
        QTest::newRow("boolean") << "b" << R"({"type":"bool","value":false})";
        // Looks like a JSON list but was stored as text, so it has to stay a quoted string.
        QTest::newRow("text") << "s" << R"({"type":"String","value":"[1,2]"})";
        QTest::newRow("list of texts") << "l" << QString();
    }
    // All five preferences are set in every row, and the row's key picks the one to check. That
    // way a type is also tested with the others around it.
    void preferenceTypes()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        PreferenceStore &prefs = PreferenceStore::instance();
        prefs.setIntLater("n", 1);
        prefs.setDoubleLater("d", 1.0);
        prefs.setBoolLater("b", false);
        prefs.setStringLater("s", "[1,2]");
        prefs.setStringListLater("l", {"a"});
        const QByteArray index = test::readArchive(createBackup()).value("index.json");
        const Record prefsEntry = json::tryParse(index).value()["shared_preferences"];
        if (expected.isEmpty())
            QVERIFY(!prefsEntry.contains(key.toStdString()));
        else
            QCOMPARE(json::dumpQ(prefsEntry[key.toStdString()]), expected);
    }

    // Memory files are decoded before they are archived.
    void memoryFiles()
    {
        // Valid JSON that is not a list: the file is archived all the same, with a count of 0,
        // while b.json counts its 3 elements.
        test::writeFile(docs() + "/memories/a.json", R"({"not":"a list"})");
        test::writeFile(docs() + "/memories/b.json", R"([1,2,3])");
        // Does not decode, so it must be missing from the index and from the archive alike.
        test::writeFile(docs() + "/memories/bad.json", "{not json");
        test::writeFile(docs() + "/memories/notes.txt", "[1]");
        // Lies a folder deeper, and is expected neither in "memories" nor in "files".
        test::writeFile(docs() + "/memories/sub/c.json", "[1]");
        const auto entries = test::readArchive(createBackup());
        const Record index = indexOf(entries);
        QCOMPARE(index["memories"],
                 Record::array({Record{{"chatId", "a"}, {"fileName", "a.json"}, {"count", 0},
                                       {"path", "memories/a.json"}},
                                Record{{"chatId", "b"}, {"fileName", "b.json"}, {"count", 3},
                                       {"path", "memories/b.json"}}}));
        QCOMPARE(filesOf(index),
                 (QStringList{"memories/a.json", "memories/b.json", "database/vanti_chat.db"}));
        QVERIFY(!entries.contains("memories/bad.json"));
        QVERIFY(!entries.contains("memories/notes.txt"));
    }

    // Where each kind of image reference lands in the archive.
    void mediaReferences_data()
    {
        // The real folders are not known yet when the rows are built, hence the placeholders that
        // the test fills in.
        QTest::addColumn<QString>("reference"); // "{docs}" and "{out}" are replaced
        QTest::addColumn<QString>("entry");     // empty: nothing archived
        QTest::newRow("rel") << "rel://avatars/a.png" << "avatars/a.png";
        QTest::newRow("inside, absolute") << "{docs}/avatars/a.png" << "avatars/a.png";
        QTest::newRow("outside, file://") << "file://{out}/pic.png" << "media/pic.png";
        QTest::newRow("outside, plain path") << "{out}/pic.png" << "media/pic.png";
        QTest::newRow("web address") << "https://example.com/a.png" << QString();
        QTest::newRow("inline data") << "data:image/png;base64,AAAA" << QString();
        QTest::newRow("missing file") << "rel://avatars/none.png" << QString();
        // The file it points to does exist, because the test writes it, so a missing file cannot
        // be the reason that nothing is archived.
        QTest::newRow("climbing reference") << "rel://../outside.png" << QString();
        QTest::newRow("fifo") << "rel://avatars/fifo.png" << QString();
        // Reading it would never come to an end, so a backup that tried to copy it would hang or
        // fill the disk.
        QTest::newRow("device") << "file:///dev/zero" << QString();
        QTest::newRow("folder") << "rel://avatars" << QString();
    }
    void mediaReferences()
    {
        QFETCH(QString, reference);
        QFETCH(QString, entry);
        QTemporaryDir out;
        test::writeFile(docs() + "/avatars/a.png", test::pngBytes());
        test::writeFile(out.filePath("pic.png"), "outside picture");
        test::writeFile(docs() + "/../outside.png", "not ours");
        // Opening a FIFO for reading normally blocks until somebody writes to it. A backup that
        // opened it without looking at its type first would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(docs() + "/avatars/fifo.png").constData(), 0600), 0);
        reference.replace("{docs}", docs()).replace("{out}", out.path());
        setRoles(Record::array({Record{{"id", "r1"}, {"name", "A"}, {"avatar", reference.toStdString()}}}));

        const auto entries = test::readArchive(createBackup());
        // The database is in every backup and comes last in "files", so the image, if one is
        // expected, goes in front of it.
        QStringList expected{"database/vanti_chat.db"};
        if (!entry.isEmpty()) {
            expected.prepend(entry);
            QVERIFY(entries.contains(entry));
        }
        QCOMPARE(filesOf(indexOf(entries)), expected);
        QVERIFY(!entries.contains("avatars/fifo.png"));
    }

    // Two outside files of one name share "media/<name>": the one named last is in it.
    void sameNameOutside()
    {
        // Both references map to media/p.png. The index lists that path once for each role, while
        // the archive yields a single content for it, the second file's.
        QTemporaryDir one, two;
        test::writeFile(one.filePath("p.png"), "first");
        test::writeFile(two.filePath("p.png"), "second");
        setRoles(Record::array({Record{{"id", "r1"}, {"avatar", toStd(one.filePath("p.png"))}},
                                Record{{"id", "r2"}, {"avatar", toStd(two.filePath("p.png"))}}}));
        const auto entries = test::readArchive(createBackup());
        QCOMPARE(entries.value("media/p.png"), QByteArray("second"));
        QCOMPARE(filesOf(indexOf(entries)),
                 (QStringList{"media/p.png", "media/p.png", "database/vanti_chat.db"}));
    }

    // A file of a content folder that cannot be read ends the backup: an error, no archive, and
    // no database copy left behind.
    void failingFolderCopy()
    {
        test::fillDocuments();
        // /proc/self/mem opens as a regular file and fails to read at offset 0, even for root.
        QVERIFY(QFile::link("/proc/self/mem", docs() + "/stories/broken.json"));
        // The services are built here and not through createBackup, because failureOf needs the
        // task itself.
        StorageService storage;
        BackupService service(storage);
        // The message has to name the file, so that the user can tell which one stopped the
        // backup.
        QVERIFY(failureOf(service.createBackup(QString())).contains("stories/broken.json"));
        QCOMPARE(test::archivesInTemp(), QStringList());
        QVERIFY(!QFileInfo::exists(BackupService::databaseCopyFolder()));
    }

    // Rows still in the write-ahead log (not yet in the main file) are in the archived copy,
    // which is a sound database.
    void databaseSnapshotHoldsTheLog()
    {
        // Has to stay open until the backup is made: SQLite moves the log into the main file when
        // the last connection closes, and the test would then prove nothing.
        StorageService storage;
        test::wait(storage.ensureDatabaseInitialized());
        auto write = storage.dbService().onWorker([](Database &db) {
            Transaction tx(db);
            for (int i = 0; i < 50; ++i) {
                // The value is a marker that occurs nowhere else, so the raw bytes of the database
                // file can be searched for it.
                Statement st(db, "INSERT INTO kvdata (chat_id, category, key, value, created_at, "
                                 "updated_at) VALUES ('c', 'n', ?, 'wal-marker-7e1', 't', 't')");
                st.bind(1, QStringLiteral("k%1").arg(i));
                st.exec();
            }
            tx.commit();
        });
        test::wait(std::move(write));
        const QString dbPath = DbService::getDatabasePath();
        // These two checks guard the test itself. If the rows were already in the main file, a
        // plain copy of that file would pass as well.
        QVERIFY(QFileInfo(dbPath + "-wal").size() > 0);
        QVERIFY(!test::readFile(dbPath).contains("wal-marker-7e1"));

        const auto entries = test::readArchive(createBackup());
        QTemporaryDir out;
        // Written alone into an empty folder, with no log beside it, so the 50 rows can only come
        // from the archived file itself.
        const QString copy = test::writeFile(out.filePath("copy.db"),
                                             entries.value("database/vanti_chat.db"));
        Database db(copy, Database::Access::ReadOnly);
        Statement count(db, "SELECT COUNT(*) FROM kvdata WHERE value = 'wal-marker-7e1'");
        QVERIFY(count.step());
        QCOMPARE(count.int64(0), 50);
        // SQLite answers with the single row "ok" when it finds nothing wrong with the file.
        Statement check(db, "PRAGMA integrity_check");
        QVERIFY(check.step());
        QCOMPARE(check.text(0), QStringLiteral("ok"));
    }

    // Opens the archive with the password, then tries every entry without one, then hands it to
    // 7-Zip. The index and the event books are looked for by name, as they are entries that
    // "files" does not list.
    void encryptedEveryEntry()
    {
        test::fillDocuments();
        // Letters, digits, a space and symbols: what a new backup's password may hold.
        const QString password = QStringLiteral(" Pa$$ w0rd~{\"'\\}");
        const QString archive = createBackup(password);
        const auto entries = test::readArchive(archive, password);
        QVERIFY(entries.contains("index.json"));
        QVERIFY(entries.contains("eventbooks/e1.json"));
        // Opened without a password. Listing the entries still works, as ZIP encryption of this
        // kind leaves the names readable; reading the content must fail for each one.
        BackupZipReader reader(archive, std::nullopt);
        for (qint64 i = 0; i < reader.count(); ++i) {
            bool refused = false;
            try {
                reader.readAll(i, 1 << 30);
            } catch (const VantiError &) {
                refused = true;
            }
            QVERIFY2(refused, qPrintable(reader.entry(i).name));
        }
        // Another ZIP tool opens it with the same password.
        QCOMPARE(test::run7z({QStringLiteral("t"), QStringLiteral("-p") + password, archive}), 0);
        // The password without its leading space and its tail. It must be refused, which shows
        // that the space and everything after "$$" really count.
        QVERIFY(test::run7z({QStringLiteral("t"), QStringLiteral("-pPa$$"), archive}) != 0);
    }

    // A password that other ZIP tools would read otherwise is refused before anything is
    // written, in the user's language.
    void refusesPasswordOthersReadOtherwise_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("umlauts") << QStringLiteral("p\u00e4ssw\u00f6rd") << false;
        QTest::newRow("sharp s") << QStringLiteral("pa\u00dfwort") << false;
        QTest::newRow("euro") << QStringLiteral("\u20acuro") << false;
        // The same password appears twice, once for each language of the message.
        QTest::newRow("Chinese") << QStringLiteral("\u5bc6\u7801") << false;
        QTest::newRow("Chinese, zh") << QStringLiteral("\u5bc6\u7801") << true;
        // ASCII, but a control character: the space is allowed and the tab is not.
        QTest::newRow("tab") << QStringLiteral("pass\tword") << false;
    }
    void refusesPasswordOthersReadOtherwise()
    {
        QFETCH(QString, password);
        QFETCH(bool, chinese);
        // The language is global to the process.
        T::setChinese(chinese);
        StorageService storage;
        BackupService service(storage);
        const QString failure = failureOf(service.createBackup(password));
        // Set back before the comparison, which returns from the function when it fails and would
        // leave the next row running in Chinese.
        T::setChinese(false);
        QCOMPARE(failure,
                 chinese ? QStringLiteral("备份密码只能包含英文字母（A-Z、a-z）、数字、空格和半角英文"
                                          "符号（如 ! @ # $ % - _），这样其他 ZIP 工具也能用同一密码"
                                          "打开备份")
                         : QStringLiteral("Backup password may contain only the letters A-Z and "
                                          "a-z, digits, spaces and ASCII symbols (such as ! @ # $ "
                                          "% - _), so that other ZIP tools open the backup with "
                                          "the same password"));
        // Refused before any work was done, so not even an unfinished archive may be there.
        QCOMPARE(test::archivesInTemp(), QStringList());
    }

    // What a backup interrupted by the end of the app leaves behind goes at the next start;
    // nothing else in those folders does, the user's saved backups least of all.
    void leftoversRemoved_data()
    {
        // Rows come in near pairs, so that the name and the place are both tested: a name that is
        // removed in one folder, or with one more character, is kept otherwise.
        QTest::addColumn<QString>("where"); // "temporary", "documents", "downloads"
        QTest::addColumn<QString>("name");  // a file, or a file in a folder
        QTest::addColumn<bool>("removed");
        QTest::newRow("archive") << "temporary" << "vanti_backup_1700000000123.zip" << true;
        QTest::newRow("archive being written")
            << "temporary" << "vanti_backup_1700000000123.zip.aB3xY9" << true;
        QTest::newRow("extracted for a preview") << "temporary" << "preview/index.json" << true;
        QTest::newRow("extracted for a restore") << "temporary" << "restore/chats/c.json" << true;
        QTest::newRow("database copy") << "documents" << "backup_temp/database/vanti.db" << true;
        QTest::newRow("unfinished copy")
            << "downloads" << ".vanti_backup_1700000000123.zip.aB3xY9.part" << true;
        QTest::newRow("saved backup") << "downloads" << "vanti_backup_1700000000123.zip" << false;
        QTest::newRow("saved backup, numbered")
            << "downloads" << "vanti_backup_1700000000123 (1).zip" << false;
        QTest::newRow("another program's unfinished copy")
            << "downloads" << ".holiday.zip.aB3xY9.part" << false;
        // The fill has five characters here, "aB3xY", against the six of the row that is removed.
        QTest::newRow("unfinished copy, short fill")
            << "downloads" << ".vanti_backup_1700000000123.zip.aB3xY.part" << false;
        QTest::newRow("unfinished copy, no dot")
            << "downloads" << "vanti_backup_1700000000123.zip.aB3xY9.part" << false;
        // In the temporary folder a file of this name is removed; in downloads it belongs to the
        // user and stays.
        QTest::newRow("archive in downloads, unfinished write")
            << "downloads" << "vanti_backup_1700000000123.zip.aB3xY9" << false;
        QTest::newRow("no time") << "temporary" << "vanti_backup_.zip" << false;
        // Digits are required all the way between the prefix and ".zip"; a single letter is enough
        // to keep the file.
        QTest::newRow("not a time") << "temporary" << "vanti_backup_12a4.zip" << false;
        QTest::newRow("other prefix") << "temporary" << "my_vanti_backup_1.zip" << false;
        QTest::newRow("other export") << "temporary" << "memories_1700000000123.json" << false;
        QTest::newRow("archive, other suffix") << "temporary" << "vanti_backup_1.zip.part" << false;
        QTest::newRow("other folder") << "documents" << "chats/c1.json" << false;
    }
    void leftoversRemoved()
    {
        QFETCH(QString, where);
        QFETCH(QString, name);
        QFETCH(bool, removed);
        // Three folders of the test's own are passed in, so the clean-up does not run on the app's
        // real ones.
        QTemporaryDir temporary;
        QTemporaryDir documents;
        QTemporaryDir downloads;
        const QString folder = where == u"temporary"   ? temporary.path()
                               : where == u"documents" ? documents.path()
                                                       : downloads.path();
        const QString file = folder + QLatin1Char('/') + name;
        test::writeFile(file, "left");
        // Kept beside it in every case.
        const QString kept = downloads.filePath(QStringLiteral("notes.txt"));
        // A plain file in downloads, the folder where the user's own files matter most. A clean-up
        // that emptied the whole folder would take it too.
        test::writeFile(kept, "mine");
        const int count = test::wait(
            BackupService::removeLeftovers(temporary.path(), documents.path(), downloads.path()));
        QCOMPARE(QFileInfo::exists(file), !removed);
        // Every row plants one leftover at most, and one lying inside a folder, such as
        // preview/index.json, also counts as 1.
        QCOMPARE(count, removed ? 1 : 0);
        QVERIFY(QFileInfo::exists(kept));
    }

    // One backup, preview or restore at a time.
    void secondRunRefused()
    {
        StorageService storage;
        test::wait(storage.ensureDatabaseInitialized());
        BackupService service(storage);
        // A QCoro task starts to run when it is called, without being waited for. It is kept here
        // unfinished, so the backup is under way when the second one asks.
        QCoro::Task<QString> first = service.createBackup(QString());
        const QString second = failureOf(service.createBackup(QString()));
        QCOMPARE(second, QStringLiteral("Another backup or restore is running. Please try again "
                                        "when it has finished."));
        // The refusal must not disturb the first backup, which still ends with an archive on disk.
        QVERIFY(QFileInfo::exists(test::wait(std::move(first))));
        // Free again afterwards.
        QVERIFY(!createBackup().isEmpty());
    }
};

// A class with Q_OBJECT in a source file needs its moc output included after the declaration, or
// its meta-object is missing at link time.
VANTI_REGISTER_TEST(TestBackupCreate)
#include "tst_backupcreate.moc"
