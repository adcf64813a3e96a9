// The selective restore: archives made by the app's own backup of one documents folder ("A")
// and by hand, restored into another documents folder ("B"); the rows of both database files
// and the file trees are compared afterwards.
#include "core/backup/BackupPageState.h"
#include "core/backup/BackupSupport.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZipWriter.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Worker.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/BackupFixtures.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>

using namespace vanti;

namespace {

using EntryMap = QMap<QString, QByteArray>;
// Stands for "no such file" in the expected maps. It is compared by value with the entry's bytes,
// so a real file must not be expected to hold this text. An empty QByteArray could not serve here,
// as it would mean a file that exists with nothing in it.
const QByteArray kNoFile = "<absent>";
// A fixed time handed to the zip writer, so the hand-made archives do not depend on the clock of
// the machine.
const QDateTime kRestoreArchiveTime(QDate(2024, 3, 1), QTime(10, 0, 0));

// The text goes through std::string_view, so it must end with a NUL. It is used where a test
// passes a raw string literal as a detailed selection or a preference value.
Record asJson(const char *text)
{
    return json::parse(std::string_view(text));
}

// Rows of a query on a database file, each row its values joined by "|".
QStringList sqlRows(const QString &path, const char *sql)
{
    // Opened read-only, so looking at a database cannot change what the next check sees. The
    // connection lives only as long as this call.
    Database db(path, Database::Access::ReadOnly);
    Statement st(db, sql);
    QStringList out;
    while (st.step()) {
        QStringList values;
        for (int i = 0; i < st.columnCount(); ++i)
            values.append(st.isNull(i) ? QStringLiteral("NULL") : st.text(i));
        // The joined form keeps comparisons short: comment 1 of moment mo7 reads as "1|mo7". A
        // text value "NULL" cannot be told from a real null, nor a "|" inside a value from a
        // separator, so the test data has to avoid both where it matters.
        out.append(values.join(QLatin1Char('|')));
    }
    return out;
}

// Reads the first row as a number. A query without rows gives an empty string from value(0), and
// toInt() turns that into 0, as it does with text that is no number; so 0 can also mean that
// nothing was found.
int sqlCount(const QString &path, const char *sql)
{
    return sqlRows(path, sql).value(0).toInt();
}

// Runs one or more statements, separated by semicolons, on a connection of its own. The path and
// the SQL are captured by value, and the connection is opened and closed within the task, so
// nothing of it is left when the wait ends and the shared connection is not involved.
void execOnWorker(const QString &path, const QString &sql)
{
    auto task = worker::run([path, sql] {
        Database db(path, Database::Access::Existing);
        db.exec(sql.toStdString());
    });
    test::wait(std::move(task));
}

// Packs exactly the given entries and answers the path, so a call can stand where an archive name
// is wanted. No index is added: a caller that wants one puts "index.json" in the map. QMap
// iterates by key, so entries are written in name order, "chats/x.json" before "index.json".
QString archiveOf(const QString &path, const EntryMap &entries, const QString &password = {})
{
    BackupZipWriter writer(path, password, kRestoreArchiveTime);
    for (auto it = entries.begin(); it != entries.end(); ++it)
        writer.addData(it.key(), it.value());
    // Must follow the last addData(), since a zip file ends with a directory of all its entries.
    writer.finish();
    return path;
}

// The names are written as they are given, without a look at whether the archive holds them. That
// lets a test list paths that match no entry, or leave out of the list an entry that is there.
QByteArray indexListing(const QStringList &files)
{
    return json::dumpUtf8(test::backupIndex(Record::object(), files, std::nullopt));
}

// Every member of `expected` is in `actual` with the same value (objects compared the same way,
// everything else exactly).
bool hasMembers(const Record &actual, const Record &expected)
{
    // Lists are compared here too, so they must match in length, order and content; members beyond
    // the expected ones are passed over only inside objects.
    if (!expected.is_object() || !actual.is_object())
        return actual == expected;
    // Walks the expected side only: {"id":"b1"} is satisfied by {"id":"b1","events":[]}, and {} by
    // any object. A test therefore proves that a member is gone only by other means.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const auto found = actual.find(it.key());
        if (found == actual.end() || !hasMembers(*found, it.value()))
            return false;
    }
    return true;
}

// What folder B holds before a restore: an opened database without chats, the same with a chat c1
// that the backup has as well, or no opened database at all. Test rows carry it as an int and cast
// it back.
enum class LocalState { EmptyDatabase, ChatC1, NoDatabase };

} // namespace

// Qt Test calls initTestCase() once, which fills folder A and makes the two archives, then runs
// each test function, or each of its data rows, between init() and cleanup(). A test may thus read
// A and the archives but must not change them, while B is new each time. The _data functions run
// after initTestCase(), which is why they can use m_kvIds.
class TestRestore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_archive;        // the full fixture of folder A, plain
    QString m_encrypted;      // the same, with the password "secret"
    QString m_sourceDatabase; // A's database file
    QStringList m_kvIds;      // A's five notepad sqlRows, by id
    std::unique_ptr<test::FreshPreferences> m_prefs;
    // Counts the B folders handed out. It is not set back between tests, so no two of them share a
    // folder name.
    int m_folder = 0;

    // Points the documents folder at a new empty folder and answers it.
    QString useDocuments(const QString &name)
    {
        // The order matters: the folder is made, the variable is set to it, and only then does
        // PathUtils::init() work out the paths again. An answer of documentsDir() kept from before
        // this call still names the former folder.
        const QString root = m_dir.filePath(name);
        QDir().mkpath(root);
        qputenv("XDG_DATA_HOME", root.toUtf8());
        PathUtils::init();
        return AppPaths::documentsDir();
    }

    // The counter is raised first, so the folders are named b1, b2 and so on, apart from folder
    // "a" of the source.
    QString newTarget() { return useDocuments(QStringLiteral("b%1").arg(++m_folder)); }

    // For tests that need only success or failure. Those that look at the lists of unreadable or
    // unmerged files, or at the error text, call the service themselves. The storage is declared
    // before the service that refers to it, so it is destroyed after it.
    bool restore(const QString &archive, const Record &options, const Record &detailed,
                 const std::optional<QString> &password = std::nullopt)
    {
        StorageService storage;
        BackupService service(storage);
        return test::wait(service.restoreBackupSelective(archive, options, detailed, password)).ok;
    }

    // Writes a value for every known option, so an option not chosen is an explicit false and not
    // a missing key. A chosen name that optionKeys() does not know is dropped without a word: a
    // misspelt name in a test simply chooses nothing.
    static Record onlyOptions(const QStringList &chosen)
    {
        Record options = Record::object();
        for (const QString &key : RestoreSelection::optionKeys())
            options[toStd(key)] = chosen.contains(key);
        return options;
    }

    // The local state a case starts from; answers the shared connection, if one is open.
    std::shared_ptr<Database> prepareLocal(LocalState local)
    {
        // Returns before DbService is asked for anything, so this helper opens no database in B.
        if (local == LocalState::NoDatabase)
            return nullptr;
        // Held by the caller during the restore, so that isOpen() can be asked afterwards: the
        // object stays alive even when the restore has closed the connection.
        auto shared = test::wait(DbService().database());
        // The id c1 is in the backup too, with two messages of its own, so this row sets up a
        // clash. The content "local only" is what later shows whose version survived.
        if (local == LocalState::ChatC1)
            execOnWorker(DbService::getDatabasePath(),
                         "INSERT INTO chats (id, title, data) VALUES ('c1', 'Local', '{}');"
                         "INSERT INTO messages (chat_id, role, content, timestamp, uuid) VALUES "
                         "('c1', 'user', 'local only', '2020-01-01T00:00:00.000', 'local-1')");
        return shared;
    }

    // The folder a restore works in, below the temporary folder of the current documents root. It
    // is expected to be gone after a success and after a failure.
    bool restoreFolderExists() const
    {
        return QFileInfo::exists(AppPaths::temporaryDir() + QStringLiteral("/restore"));
    }

private Q_SLOTS:
    // Order counts: A must be the current documents folder while it is filled and backed up, and
    // the extra rows must be in before the archives are made.
    void initTestCase()
    {
        m_prefs = std::make_unique<test::FreshPreferences>();
        useDocuments(QStringLiteral("a"));
        test::fillDocuments();
        m_sourceDatabase = DbService::getDatabasePath();
        // Five notepad sqlRows, and a chat whose 120 messages were stored out of order.
        QString sql = QStringLiteral(
            "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES "
            "('c2', 'notes', 'k3', 'v3', 'x', 'x'), ('c2', 'notes', 'k4', 'v4', 'x', 'x'), "
            "('c2', 'notes', 'k5', 'v5', 'x', 'x');"
            "INSERT INTO chats (id, title, data) VALUES ('c4', 'Long', '{}');");
        for (int i = 0; i < 120; ++i) {
            // 37 and 120 have no common factor, so i * 37 runs through all remainders: 0, 37, 74,
            // 111, 28 and on. Row ids follow i and timestamps follow n, so sorting by id and
            // sorting by timestamp give different orders.
            const int n = (i * 37) % 120; // every number once, out of order
            // "%1" stands twice, for the content and the uuid, and one arg() fills both. Every
            // seventh number is marked deleted, 0, 7, 14 up to 119, which makes 18 rows, so a
            // restore that loses the flag is noticed.
            sql += QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, uuid, "
                                  "is_deleted, is_synced) VALUES ('c4', 'user', 'm%1', '%2', "
                                  "'u-%1', %3, 1);")
                       .arg(n)
                       .arg(test::stampAt(1000 + n))
                       .arg(n % 7 == 0 ? 1 : 0);
        }
        execOnWorker(m_sourceDatabase, sql);
        // In the order of ids, the first two are the rows "weather" and "mood" of the common
        // fixture, and then come k3, k4 and k5 from above. The selection strings in
        // selectiveRun_data() count on these positions.
        m_kvIds = sqlRows(m_sourceDatabase, "SELECT id FROM kvdata ORDER BY id");
        // Two rows from the fixture and three added here. Stopping now keeps the later m_kvIds[0]
        // to m_kvIds[3] from reaching past the end.
        QCOMPARE(m_kvIds.size(), 5);

        StorageService storage;
        BackupService service(storage);
        m_archive = m_dir.filePath(QStringLiteral("full.zip"));
        // createBackup() answers the path of the file it made. It is moved out of the folder it
        // was made in, to a name that later tests can rely on.
        QVERIFY(QFile::rename(test::wait(service.createBackup({})), m_archive));
        // Made from the same unchanged folder as the plain one, so the rows for both can share
        // their expected numbers.
        m_encrypted = m_dir.filePath(QStringLiteral("secret.zip"));
        QVERIFY(
            QFile::rename(test::wait(service.createBackup(QStringLiteral("secret"))), m_encrypted));
        // Closed while A is still at hand. Later tests read this file by its path, each time over
        // a new read-only connection.
        test::closeSharedDatabase(m_sourceDatabase);
    }
    // Runs before every test function and every data row, so no preference, file or database row
    // of the one before can influence a result.
    void init()
    {
        m_prefs = std::make_unique<test::FreshPreferences>();
        newTarget();
    }
    void cleanup()
    {
        // getDatabasePath() answers for the current documents folder, so this has to happen before
        // the next init() points to another one; after that the path would name the wrong
        // database.
        test::closeSharedDatabase(DbService::getDatabasePath());
        m_prefs.reset();
    }
    void cleanupTestCase() { test::resetGlobals(); }

    // Each row names an archive, a password and a selection, and what B must hold afterwards. The
    // figure 125 is all messages of the backup: 120 of c4 and 5 of c1 and c2 together.
    void selectiveRun_data()
    {
        QTest::addColumn<QString>("archive"); // "full", "encrypted", "noDatabase", "noIndex"
        QTest::addColumn<std::optional<QString>>("password");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("detailed");
        QTest::addColumn<int>("local");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("chats");
        QTest::addColumn<int>("messages");
        QTest::addColumn<QStringList>("kvKeys");
        QTest::addColumn<bool>("stillOpen");
        QTest::addColumn<QStringList>("files"); // present in B afterwards
        QTest::addColumn<QStringList>("absent");

        const int empty = int(LocalState::EmptyDatabase);
        // A typed empty optional, since the type of a streamed value must be that of its column;
        // std::nullopt by itself has another type.
        const std::optional<QString> none;
        // Written in the order that the query's ORDER BY gives, because the lists are compared
        // element by element. The same holds for the chat ids below.
        const QStringList all5{"k3", "k4", "k5", "mood", "weather"};
        const QStringList allChats{"c1", "c2", "c4"};
        // Even with every option false, the avatar and the media file arrive, while the files of
        // chats, memories and stories do not. The database is not touched, so the connection stays
        // open.
        QTest::newRow("every option false")
            << "full" << none << QStringList{} << "{}" << empty << true << QStringList{} << 0
            << QStringList{} << true << QStringList{"avatars/avatar_r1.png", "media/bg_r1.png"}
            << QStringList{"chats/c3.json", "memories/c1.json", "stories/1700000000002.json"};
        // All options are chosen, so whatever is missing afterwards is missing because of the
        // password. A refused archive must leave the files, the rows and the open connection as
        // they were.
        QTest::newRow("wrong password")
            << "encrypted" << std::optional<QString>(QStringLiteral("nope"))
            << RestoreSelection::optionKeys() << "{}" << empty << false << QStringList{} << 0
            << QStringList{} << true << QStringList{}
            << QStringList{"avatars/avatar_r1.png", "chats/c3.json"};
        QTest::newRow("no password")
            << "encrypted" << none << RestoreSelection::optionKeys() << "{}" << empty << false
            << QStringList{} << 0 << QStringList{} << true << QStringList{}
            << QStringList{"avatars/avatar_r1.png", "chats/c3.json"};
        // Rows are brought into the database here, and the shared connection is found closed
        // afterwards. With no "chats" map in the detailed selection, the memory file comes along
        // with the chats.
        QTest::newRow("right password")
            << "encrypted" << std::optional<QString>(QStringLiteral("secret"))
            << QStringList{"chats"} << "{}" << empty << true << allChats << 125 << QStringList{}
            << false << QStringList{"chats/c3.json", "memories/c1.json"} << QStringList{};
        // Keys are the row id and the key with a colon between. Two are true, and only these two
        // arrive: k5 is not mentioned at all and stays out just like those set to false.
        QTest::newRow("kvdata 2 of 5")
            << "full" << none << QStringList{"kvdata"}
            << QStringLiteral(R"({"kvdata": {"%1:weather": false, "%2:mood": true,
                                 "%3:k3": false, "%4:k4": true}})")
                   .arg(m_kvIds[0], m_kvIds[1], m_kvIds[2], m_kvIds[3])
            << empty << true << QStringList{} << 0 << QStringList{"k4", "mood"} << false
            << QStringList{} << QStringList{};
        // No entry is true, and then the map does not filter: all five rows arrive, including the
        // two set to false. Chats behave the other way round, as the next row shows.
        QTest::newRow("kvdata all unticked")
            << "full" << none << QStringList{"kvdata"}
            << QStringLiteral(R"({"kvdata": {"%1:weather": false, "%2:mood": false}})")
                   .arg(m_kvIds[0], m_kvIds[1])
            << empty << true << QStringList{} << 0 << all5 << false << QStringList{}
            << QStringList{};
        // Here a map of nothing but false restores no chat and no memory file, and the database is
        // left alone, so the connection is still open.
        QTest::newRow("chats all unticked")
            << "full" << none << QStringList{"chats"}
            << R"({"chats": {"c1:First chat": false, "c2:Second chat": false}})" << empty << true
            << QStringList{} << 0 << QStringList{} << true << QStringList{}
            << QStringList{"memories/c1.json"};
        // An empty map lets all chats and their messages through, and the chat file too, but not
        // the memory file, which needs either no map or a chosen chat.
        QTest::newRow("empty chats map")
            << "full" << none << QStringList{"chats"} << R"({"chats": {}})" << empty << true
            << allChats << 125 << QStringList{} << false << QStringList{"chats/c3.json"}
            << QStringList{"memories/c1.json"};
        // c1 keeps its one local message and the backup's two for c1 are left out, so the total is
        // 125 - 2 + 1 = 124. That concerns the rows only: the topic archive and the memory file of
        // c1 are restored all the same.
        QTest::newRow("local chat kept")
            << "full" << none << QStringList{"chats"} << "{}" << int(LocalState::ChatC1) << true
            << allChats << 124 << QStringList{} << false
            << QStringList{"chats/c1/history/1700000000001.json", "memories/c1.json"}
            << QStringList{};
        // Only chats are chosen, yet the five notepad rows are expected as well: without a
        // database in B there is nothing to merge into, and the backup's whole content is taken.
        // The stillOpen column is not looked at, as there is no shared connection.
        QTest::newRow("no local database")
            << "full" << none << QStringList{"chats"} << "{}" << int(LocalState::NoDatabase) << true
            << allChats << 125 << all5 << false << QStringList{} << QStringList{};
        // An archive without a database entry is no failure: the result is ok, the local database
        // stays empty and its connection open.
        QTest::newRow("no database folder")
            << "noDatabase" << none << RestoreSelection::optionKeys() << "{}" << empty << true
            << QStringList{} << 0 << QStringList{} << true << QStringList{} << QStringList{};
        // Without "index.json" the archive is refused, even though the chat file in it is
        // readable.
        QTest::newRow("no index") << "noIndex" << none << RestoreSelection::optionKeys() << "{}"
                                  << empty << false << QStringList{} << 0 << QStringList{} << true
                                  << QStringList{} << QStringList{"chats/c3.json"};
    }
    // Gets the archive for the row, prepares B, restores, and then checks in turn the work folder,
    // the shared connection, the rows, the files and one preference.
    void selectiveRun()
    {
        QFETCH(QString, archive);
        QFETCH(std::optional<QString>, password);
        QFETCH(QStringList, chosen);
        QFETCH(QString, detailed);
        QFETCH(int, local);
        QFETCH(bool, ok);
        QFETCH(QStringList, chats);
        QFETCH(int, messages);
        QFETCH(QStringList, kvKeys);
        QFETCH(bool, stillOpen);
        QFETCH(QStringList, files);
        QFETCH(QStringList, absent);

        // The archives "noDatabase" and "noIndex" are made for their rows just below and replace
        // this first choice.
        QString path = archive == QLatin1String("encrypted") ? m_encrypted : m_archive;
        if (archive == QLatin1String("noDatabase"))
            path = archiveOf(m_dir.filePath(QStringLiteral("nodb.zip")),
                             {{"index.json", indexListing({"chats/x.json"})},
                              {"chats/x.json", R"({"id":"x"})"}});
        if (archive == QLatin1String("noIndex"))
            path = archiveOf(m_dir.filePath(QStringLiteral("noindex.zip")),
                             {{"chats/c3.json", R"({"id":"c3"})"}});

        const QString docs = AppPaths::documentsDir();
        // Kept until the end of the test for the isOpen() check, and null when the row starts
        // without a database.
        const auto shared = prepareLocal(LocalState(local));
        const bool hadChatC1 = LocalState(local) == LocalState::ChatC1;
        QCOMPARE(restore(path, onlyOptions(chosen), json::parse(detailed.toStdString()), password),
                 ok);
        // Checked before anything that depends on the outcome, so it covers the refused archives
        // as well as the restored ones.
        QVERIFY(!restoreFolderExists());
        if (shared)
            QCOMPARE(shared->isOpen(), stillOpen);

        const QString db = DbService::getDatabasePath();
        // The file may be missing only where no chats are expected; without this test, opening it
        // read-only would fail before the comparison could tell anything.
        if (QFileInfo::exists(db)) {
            QCOMPARE(sqlRows(db, "SELECT id FROM chats ORDER BY id"), chats);
            QCOMPARE(sqlCount(db, "SELECT COUNT(*) FROM messages"), messages);
            QCOMPARE(sqlRows(db, "SELECT key FROM kvdata ORDER BY key"), kvKeys);
            // No full-text sqlRows for restored messages.
            QCOMPARE(sqlCount(db, "SELECT COUNT(*) FROM fts_messages"), 0);
            // The total alone would not show which messages of c1 were kept. This list must hold
            // the local one and nothing from the backup.
            if (hadChatC1)
                QCOMPARE(sqlRows(db, "SELECT content FROM messages WHERE chat_id = 'c1'"),
                         QStringList{"local only"});
        } else {
            QVERIFY(chats.isEmpty());
        }
        for (const QString &file : files)
            QVERIFY2(QFileInfo::exists(docs + QLatin1Char('/') + file), qPrintable(file));
        for (const QString &file : absent)
            QVERIFY2(!QFileInfo::exists(docs + QLatin1Char('/') + file), qPrintable(file));
        // The preferences follow their categories, and a failed run changes none.
        // (the hand-made archives hold no preferences).
        const bool fromFixture = path == m_archive || path == m_encrypted;
        // Comes out false for each row of the table as it stands: rows that choose all options
        // either fail or use a hand-made archive. The case where the prompt does arrive is in
        // preferencesAwaitPendingWrites(). A new row that restores "systemPrompt" from a fixture
        // archive is handled here without further changes.
        const bool prefsChosen =
            ok && fromFixture && chosen.contains(QStringLiteral("systemPrompt"));
        QCOMPARE(PreferenceStore::instance().getString(QStringLiteral("system_prompt")).has_value(),
                 prefsChosen);
    }

    void preferencesAwaitPendingWrites()
    {
        // A local value still waiting for the batch is merged with, and the merge is on disk
        // when the restore answers.
        PreferenceStore &prefs = PreferenceStore::instance();
        // One hour in milliseconds. The batch cannot run out by itself during the test, so if the
        // value reaches the disk, the restore brought it there.
        prefs.setBatchInterval(60 * 60 * 1000);
        // Only queued at this point. A restore that merged with what is on disk and not with the
        // queue would lose the entry "local".
        prefs.setStringLater(QStringLiteral("api_configs"),
                             json::dumpQ(asJson(R"([{"id": "local", "name": "Mine"}])")));
        QVERIFY(restore(m_archive, onlyOptions({"apiConfigs", "systemPrompt"}), Record::object()));
        QVERIFY(!prefs.hasPendingWrites());
        const Record stored = json::parse(*prefs.getString(QStringLiteral("api_configs")));
        QStringList ids;
        for (const Record &config : stored)
            ids.append(json::toText(config["id"]));
        // The user's own entry stays first, and the one from the backup is added behind it.
        QCOMPARE(ids, (QStringList{"local", "a1"}));
        // On disk when the restore answered.
        const QByteArray file = test::readFile(prefs.filePath());
        QVERIFY(file.contains("Be kind"));
        QVERIFY(file.contains("local") && file.contains("a1"));
    }

    // The source rows have ids in the shuffled order of initTestCase(); the restored ones must get
    // ids that rise with the timestamp, so that reading by id gives the conversation in order.
    void messagesInTimestampOrder()
    {
        prepareLocal(LocalState::EmptyDatabase);
        // Only c4 is ticked, so c1 and c2 have to stay out although the "chats" option is on.
        QVERIFY(
            restore(m_archive, onlyOptions({"chats"}), asJson(R"({"chats": {"c4:Long": true}})")));
        const QString db = DbService::getDatabasePath();
        QCOMPARE(sqlRows(db, "SELECT id FROM chats"), QStringList{"c4"});
        // Sorted by timestamp here, while the restored rows are sorted by id below. Equal lists
        // prove both the new order and that the uuid and the two flags came along. By id, the
        // source would begin with m0, m37, m74.
        const QStringList expected =
            sqlRows(m_sourceDatabase,
                    "SELECT uuid, content, timestamp, is_deleted, is_synced FROM messages "
                    "WHERE chat_id = 'c4' ORDER BY timestamp");
        // Guards the comparison: two empty lists would be equal as well.
        QCOMPARE(expected.size(), 120);
        QCOMPARE(sqlRows(db, "SELECT uuid, content, timestamp, is_deleted, is_synced FROM messages "
                             "WHERE chat_id = 'c4' ORDER BY id"),
                 expected);
    }

    void failingChatAloneIsRolledBack()
    {
        // c1, c2 and c4 are written in one group; c2 fails at its second message, after its
        // chat row and first message were written.
        prepareLocal(LocalState::EmptyDatabase);
        // The trigger counts the messages of c2 that are already stored. For the first the count
        // is 0 and it goes in; for the second it is 1, and ABORT fails that insert. Messages of c1
        // and c4 do not meet the condition.
        execOnWorker(DbService::getDatabasePath(),
                     "CREATE TRIGGER fail_c2 BEFORE INSERT ON messages WHEN NEW.chat_id = 'c2' "
                     "AND (SELECT COUNT(*) FROM messages WHERE chat_id = 'c2') >= 1 "
                     "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
        // One failing chat makes the whole answer false, even though c1 was written.
        QVERIFY(!restore(m_archive, onlyOptions({"chats"}),
                         asJson(R"({"chats": {"c1:First chat": true, "c2:Second chat": true,
                                              "c4:Long": true}})")));
        const QString db = DbService::getDatabasePath();
        // c1 was done before the failure and stays; c2 has lost its chat row too, and c4 is not
        // there either.
        QCOMPARE(sqlRows(db, "SELECT id FROM chats"), QStringList{"c1"});
        // The left query has no condition on the chat, so it would also show a message of c2 left
        // behind without its chat.
        QCOMPARE(sqlRows(db, "SELECT uuid FROM messages ORDER BY id"),
                 sqlRows(m_sourceDatabase,
                         "SELECT uuid FROM messages WHERE chat_id = 'c1' ORDER BY timestamp"));
        // Makes sure that the equality above was not one of two empty lists.
        QCOMPARE(sqlCount(db, "SELECT COUNT(*) FROM messages WHERE chat_id = 'c1'"), 2);
    }

    void olderAndNewerSchemas_data()
    {
        QTest::addColumn<int>("fixture");
        QTest::newRow("version 1") << int(test::DbFixture::Version1);
        QTest::newRow("version 11") << int(test::DbFixture::Version11);
    }
    // A backup may hold a database of another schema version than the app's own. Its chats and
    // messages must still arrive, and are compared on the columns used in the queries below.
    void olderAndNewerSchemas()
    {
        QFETCH(int, fixture);
        // Holds the source database, which is read again in the comparisons, so the folder has to
        // last until the end of the function.
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("old.db"));
        test::buildFixture(test::DbFixture(fixture), source);
        // No shared connection may be open on the file when its bytes are read for the archive.
        test::closeSharedDatabase(source);
        // The index lists no files at all; the database is still found through its own entry.
        const QString archive = archiveOf(
            m_dir.filePath(QStringLiteral("schema.zip")),
            {{"index.json", indexListing({})}, {"database/vanti_chat.db", test::readFile(source)}});

        prepareLocal(LocalState::EmptyDatabase);
        QVERIFY(restore(archive, onlyOptions({"chats"}), Record::object()));
        const QString db = DbService::getDatabasePath();
        // A fixture without chats would let all comparisons after it pass with empty lists.
        QVERIFY(sqlCount(db, "SELECT COUNT(*) FROM chats") > 0);
        QCOMPARE(sqlRows(db, "SELECT id, title FROM chats ORDER BY id"),
                 sqlRows(source, "SELECT id, title FROM chats ORDER BY id"));
        // Each chat's messages in timestamp order, under new row ids.
        QCOMPARE(sqlRows(db, "SELECT chat_id, role, content, timestamp FROM messages "
                             "ORDER BY chat_id, id"),
                 sqlRows(source, "SELECT chat_id, role, content, timestamp FROM messages "
                                 "ORDER BY chat_id, timestamp, id"));
        QCOMPARE(sqlCount(db, "SELECT COUNT(*) FROM messages"),
                 sqlCount(source, "SELECT COUNT(*) FROM messages"));
        QCOMPARE(sqlRows(db, "SELECT content FROM messages ORDER BY content"),
                 sqlRows(source, "SELECT content FROM messages ORDER BY content"));
    }

    // Each row gives the files in the archive, the selection, the files B already has and those it
    // must have afterwards. A "*" in an expected name stands for a part the test cannot know.
    void contentFiles_data()
    {
        QTest::addColumn<EntryMap>("entries");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("detailed");
        QTest::addColumn<EntryMap>("local");
        QTest::addColumn<EntryMap>("expected"); // JSON compared by members, "<absent>": no file

        const QByteArray topicB = R"({"id":"1","v":"backup"})";
        const QByteArray topicL = R"({"id":"1","v":"local","x":1})";
        // The topic archive on disk gives way to the one from the backup, seen by "v" changing
        // from "local" to "backup". The comparison by members does not look at whether "x" is
        // still there.
        QTest::newRow("topic archive chosen")
            << EntryMap{{"chats/abc/history/1.json", topicB}} << QStringList{"chats"}
            << R"({"chats": {"abc:A": true}})" << EntryMap{{"chats/abc/history/1.json", topicL}}
            << EntryMap{{"chats/abc/history/1.json", topicB}};
        // Same files, but the map names another chat only. The folder name "abc" in the path
        // decides, and the local version stays.
        QTest::newRow("topic archive not chosen")
            << EntryMap{{"chats/abc/history/1.json", topicB}} << QStringList{"chats"}
            << R"({"chats": {"zzz:Z": true}})" << EntryMap{{"chats/abc/history/1.json", topicL}}
            << EntryMap{{"chats/abc/history/1.json", topicL}};
        // For a chat file, the backup wins where both have a member, as with "title", and members
        // that only the user has are kept.
        QTest::newRow("object merge keeps extra")
            << EntryMap{{"chats/c1.json", R"({"id":"c1","title":"B"})"}} << QStringList{"chats"}
            << "{}" << EntryMap{{"chats/c1.json", R"({"id":"c1","title":"A","extra":1})"}}
            << EntryMap{{"chats/c1.json", R"({"id":"c1","title":"B","extra":1})"}};
        // Unlike in a chat file, the local "meta" wins here. Events are matched by id: e1 stays,
        // e2 is replaced in its place by the backup's version with "v", and e3 is added at the
        // end. Lists are compared exactly, so the order counts too.
        QTest::newRow("event merge")
            << EntryMap{{"eventbooks/b1.json",
                         R"({"id":"b1","meta":{"name":"Backup"},"events":[{"id":"e2","v":2},{"id":"e3"}]})"}}
            << QStringList{"eventBooks"} << "{}"
            << EntryMap{{"eventbooks/b1.json",
                         R"({"id":"b1","meta":{"name":"Local"},"events":[{"id":"e1"},{"id":"e2"}]})"}}
            << EntryMap{
                   {"eventbooks/b1.json",
                    R"({"id":"b1","meta":{"name":"Local"},"events":[{"id":"e1"},{"id":"e2","v":2},{"id":"e3"}]})"}};
        // The ids differ, so nothing is merged and both books are there afterwards. The expected
        // text leaves out "events", which the comparison by members allows.
        QTest::newRow("book of another id added beside")
            << EntryMap{{"eventbooks/b2.json",
                         R"({"id":"b2","meta":{"name":"Other"},"events":[]})"}}
            << QStringList{"eventBooks"} << "{}"
            << EntryMap{{"eventbooks/b1.json",
                         R"({"id":"b1","meta":{"name":"Local"},"events":[]})"}}
            << EntryMap{{"eventbooks/b1.json", R"({"id":"b1","meta":{"name":"Local"}})"},
                        {"eventbooks/b2.json", R"({"id":"b2","meta":{"name":"Other"}})"}};
        // The file names are the same but the ids are not, and "name" is a number. The user's
        // b1.json stays, and the backup's book is placed under a name that ends in "_b1.json"; the
        // part in front is not fixed, hence the pattern.
        QTest::newRow("unscannable book of another id copied beside")
            << EntryMap{{"eventbooks/b1.json", R"({"id":"zz","meta":{"name":5},"events":[]})"}}
            << QStringList{"eventBooks"} << "{}"
            << EntryMap{{"eventbooks/b1.json", R"({"id":"b1","events":[]})"}}
            << EntryMap{{"eventbooks/b1.json", R"({"id":"b1","events":[]})"},
                        {"eventbooks/*_b1.json", R"({"id":"zz"})"}};
        // Chunks of both files are kept, the user's first and then the backup's, and nothing is
        // replaced.
        QTest::newRow("vector chunks appended")
            << EntryMap{{"vectorBook/n.txt.vector.json", R"([{"content":"b"}])"}}
            << QStringList{"knowledgeBooks"} << "{}"
            << EntryMap{{"vectorBook/n.txt.vector.json", R"([{"content":"l"}])"}}
            << EntryMap{{"vectorBook/n.txt.vector.json", R"([{"content":"l"},{"content":"b"}])"}};
        // The part after the colon may be the file name with its suffix, as in "x.txt", or without
        // it, as in "my_book". The vector file follows the text it belongs to without being named.
        // The book set to false must not appear.
        QTest::newRow("file ids")
            << EntryMap{{"vectorBook/my_book.txt", "m"},
                        {"vectorBook/x.txt", "x"},
                        {"vectorBook/x.txt.vector.json", "[]"},
                        {"vectorBook/other.txt", "o"}}
            << QStringList{"knowledgeBooks"}
            << R"({"knowledgeBooks": {"my:my_book": true, "x:x.txt": true, "other:o": false}})"
            << EntryMap{}
            << EntryMap{{"vectorBook/my_book.txt", "m"},
                        {"vectorBook/x.txt", "x"},
                        {"vectorBook/x.txt.vector.json", "[]"},
                        {"vectorBook/other.txt", kNoFile}};
        const QByteArray png = test::pngBytes();
        // No option is on, so the media file comes through the role map alone: its name holds r1,
        // and r1 is ticked.
        QTest::newRow("media of the chosen role")
            << EntryMap{{"media/role_r1.png", png}} << QStringList{}
            << R"({"roleConfigs": {"r1:A": true}})" << EntryMap{}
            << EntryMap{{"media/role_r1.png", png}};
        QTest::newRow("media of another role")
            << EntryMap{{"media/role_r1.png", png}} << QStringList{}
            << R"({"roleConfigs": {"r2:B": true}})" << EntryMap{}
            << EntryMap{{"media/role_r1.png", kNoFile}};
        // Without any role map there is nothing to hold the file back, and it is restored although
        // no option is chosen.
        QTest::newRow("media without choices")
            << EntryMap{{"media/role_r1.png", png}} << QStringList{} << "{}" << EntryMap{}
            << EntryMap{{"media/role_r1.png", png}};
        // An avatar is not tied to the ticked roles: the map names r2, and avatar_9.png arrives
        // nevertheless. The second file lacks the "avatar_" start and has its suffix in capitals,
        // and it stays out.
        QTest::newRow("avatar whatever the role")
            << EntryMap{{"avatars/avatar_9.png", png}, {"avatars/other.PNG", png}} << QStringList{}
            << R"({"roleConfigs": {"r2:B": true}})" << EntryMap{}
            << EntryMap{{"avatars/avatar_9.png", png}, {"avatars/other.PNG", kNoFile}};
        // A map that is there but empty chooses no chat, so the user's memory file is not touched;
        // with no map at all, as in the next row, it is replaced. It is replaced and not joined:
        // [0] becomes [1].
        QTest::newRow("memory map empty")
            << EntryMap{{"memories/c1.json", "[1]"}} << QStringList{"chats"} << R"({"chats": {}})"
            << EntryMap{{"memories/c1.json", "[0]"}} << EntryMap{{"memories/c1.json", "[0]"}};
        QTest::newRow("memory map absent")
            << EntryMap{{"memories/c1.json", "[1]"}} << QStringList{"chats"} << "{}"
            << EntryMap{{"memories/c1.json", "[0]"}} << EntryMap{{"memories/c1.json", "[1]"}};
    }
    // Builds the archive from the row, writes the local files, restores and compares each expected
    // file. Files that are not in the expected map are not looked at.
    void contentFiles()
    {
        QFETCH(EntryMap, entries);
        QFETCH(QStringList, chosen);
        QFETCH(QString, detailed);
        QFETCH(EntryMap, local);
        QFETCH(EntryMap, expected);

        QStringList listed;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            listed.append(it.key());
        }
        EntryMap all = entries;
        // Added to a copy after the names were collected, so the index does not list itself.
        all.insert(QStringLiteral("index.json"), indexListing(listed));
        const QString archive = archiveOf(m_dir.filePath(QStringLiteral("files.zip")), all);
        const QString docs = AppPaths::documentsDir();
        // After init() has made the new folder and before the restore, so that the restore finds
        // these files as the user's own.
        for (auto it = local.begin(); it != local.end(); ++it)
            test::writeFile(docs + QLatin1Char('/') + it.key(), it.value());

        QVERIFY(restore(archive, onlyOptions(chosen), json::parse(detailed.toStdString())));
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QString path = docs + QLatin1Char('/') + it.key();
            // Turns a name with "*" into the one real name it stands for. Finding none means the
            // file was not placed, and finding two that it was placed twice; both fail here.
            if (it.key().contains(QLatin1Char('*'))) {
                const QFileInfo pattern(path);
                const QStringList found =
                    QDir(pattern.absolutePath()).entryList({pattern.fileName()}, QDir::Files);
                QCOMPARE(found.size(), 1);
                path = pattern.absolutePath() + QLatin1Char('/') + found.first();
            }
            if (it.value() == kNoFile) {
                QVERIFY2(!QFileInfo::exists(path), qPrintable(it.key()));
                continue;
            }
            QVERIFY2(QFileInfo::exists(path), qPrintable(it.key()));
            const QByteArray bytes = test::readFile(path);
            const auto actualJson = json::tryParse(bytes);
            const auto expectedJson = json::tryParse(it.value());
            // The restore may write merged JSON with other spacing or member order, so bytes would
            // be too strict. Everything else, such as texts and images, must be the same byte for
            // byte.
            if (actualJson && expectedJson && it.key().endsWith(QLatin1String(".json"))) {
                QVERIFY2(hasMembers(*actualJson, *expectedJson), bytes.constData());
                // Written compact.
                QVERIFY(!bytes.contains('\n'));
            } else {
                QCOMPARE(bytes, it.value());
            }
        }
    }

    // A file of the backup the app could not read (damaged, or holding more than its reads
    // allow) is left out and told, never put in place; a merge that cannot be made keeps the
    // user's file as it was, and tells which.
    void unreadableOrUnmergedIsTold_data()
    {
        // The columns keep two outcomes apart: "unreadable" for a file of the backup that was left
        // out, "notMerged" for a file of the user's that could not take in the backup's version.
        QTest::addColumn<EntryMap>("entries");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<EntryMap>("local");
        QTest::addColumn<EntryMap>("expected"); // exact bytes, "<absent>": no file
        QTest::addColumn<QStringList>("unreadable");
        QTest::addColumn<QStringList>("notMerged");

        // Cut off in the middle of an object, so no parser can accept it.
        const QByteArray damaged = R"({"id":"c1","messages":[{"id":)";
        // Valid, but a value for every three bytes: past what a read earns within its first
        // megabyte.
        const auto dense = [](const QByteArray &head, const QByteArray &tail = "]}") -> QByteArray {
            // Makes 400,001 empty strings: 400,000 with a comma, three bytes each, and a last one
            // without. That is about 1.2 MB. The head opens the lists and the tail closes them, so
            // the text is valid JSON and only the number of values stands against it.
            return head + QByteArray("\"\",").repeated(400000) + "\"\"" + tail;
        };
        const QByteArray ok = R"({"id":"ok"})";
        const QByteArray local = R"({"id":"c1","title":"Mine"})";
        // A good file beside the damaged one shows that the restore goes on after leaving one out.
        QTest::newRow("damaged chat file")
            << EntryMap{{"chats/c1.json", damaged}, {"chats/ok.json", ok}} << QStringList{"chats"}
            << EntryMap{} << EntryMap{{"chats/c1.json", kNoFile}, {"chats/ok.json", ok}}
            << QStringList{"chats/c1.json"} << QStringList{};
        QTest::newRow("topic archive of too many values")
            << EntryMap{{"chats/c1/history/1.json", dense(R"({"id":"1","messages":[)")},
                        {"chats/ok.json", ok}}
            << QStringList{"chats"} << EntryMap{}
            << EntryMap{{"chats/c1/history/1.json", kNoFile}, {"chats/ok.json", ok}}
            << QStringList{"chats/c1/history/1.json"} << QStringList{};
        QTest::newRow("damaged memory file")
            << EntryMap{{"memories/c1.json", "[{\"content\":"}, {"memories/c2.json", "[]"}}
            << QStringList{"chats"} << EntryMap{}
            << EntryMap{{"memories/c1.json", kNoFile}, {"memories/c2.json", "[]"}}
            << QStringList{"memories/c1.json"} << QStringList{};
        // The head opens two lists, so the outer one holds a single element; the many values sit
        // one level down and have to be counted there.
        QTest::newRow("memory file of too many values")
            << EntryMap{{"memories/c1.json", dense("[[", "]]")}} << QStringList{"chats"}
            << EntryMap{} << EntryMap{{"memories/c1.json", kNoFile}}
            << QStringList{"memories/c1.json"} << QStringList{};
        QTest::newRow("damaged story")
            << EntryMap{{"stories/s1.json", "{\"meta\":"}} << QStringList{"stories"} << EntryMap{}
            << EntryMap{{"stories/s1.json", kNoFile}} << QStringList{"stories/s1.json"}
            << QStringList{};
        // The text and its vector file are judged one by one: the text arrives although its
        // vectors are left out.
        QTest::newRow("damaged vector file")
            << EntryMap{{"vectorBook/n.txt", "n"}, {"vectorBook/n.txt.vector.json", "[{\"a\""}}
            << QStringList{"knowledgeBooks"} << EntryMap{}
            << EntryMap{{"vectorBook/n.txt", "n"}, {"vectorBook/n.txt.vector.json", kNoFile}}
            << QStringList{"vectorBook/n.txt.vector.json"} << QStringList{};
        // With two books in the archive, one good, the damaged one must be named just as when it
        // is alone, which is the next row.
        QTest::newRow("damaged event book beside a good one")
            << EntryMap{{"eventbooks/b1.json", "{\"id\":\"b1\""},
                        {"eventbooks/b2.json", R"({"id":"b2","meta":{"name":"B"},"events":[]})"}}
            << QStringList{"eventBooks"} << EntryMap{} << EntryMap{{"eventbooks/b1.json", kNoFile}}
            << QStringList{"eventbooks/b1.json"} << QStringList{};
        QTest::newRow("damaged event book alone")
            << EntryMap{{"eventbooks/b1.json", "{\"id\":\"b1\""}} << QStringList{"eventBooks"}
            << EntryMap{} << EntryMap{{"eventbooks/b1.json", kNoFile}}
            << QStringList{"eventbooks/b1.json"} << QStringList{};
        // The backup's copy is the damaged one, so this counts as unreadable and not as unmerged,
        // and the user's file keeps its bytes.
        QTest::newRow("damaged file over the user's")
            << EntryMap{{"chats/c1.json", damaged}} << QStringList{"chats"}
            << EntryMap{{"chats/c1.json", local}} << EntryMap{{"chats/c1.json", local}}
            << QStringList{"chats/c1.json"} << QStringList{};
        // The other way round: the backup's file is fine and the user's cannot be read for
        // merging. Overwriting it would lose the user's data, so it stays and is listed in
        // "notMerged".
        const QByteArray denseLocal = dense(R"({"id":"c1","notes":[)");
        QTest::newRow("user's file denser than a merge reads")
            << EntryMap{{"chats/c1.json", R"({"id":"c1","title":"Backup"})"}}
            << QStringList{"chats"} << EntryMap{{"chats/c1.json", denseLocal}}
            << EntryMap{{"chats/c1.json", denseLocal}} << QStringList{}
            << QStringList{"chats/c1.json"};
        QTest::newRow("user's file damaged")
            << EntryMap{{"vectorBook/n.txt.vector.json", R"([{"content":"b"}])"}}
            << QStringList{"knowledgeBooks"}
            << EntryMap{{"vectorBook/n.txt.vector.json", "[{\"content\":"}}
            << EntryMap{{"vectorBook/n.txt.vector.json", "[{\"content\":"}} << QStringList{}
            << QStringList{"vectorBook/n.txt.vector.json"};
        // Values of nine bytes each, more than each read earns: more than the app reads from
        // a chat or an event book, though less than a vector file holds. What the restore puts
        // in place, moved or merged, is read as the app reads it.
        const auto strings = [](qint64 n) -> QByteArray {
            // Gives exactly n values: n - 1 with a comma and one without, so strings(3) is
            // "abcdef","abcdef","abcdef". With n = 1 the repeated part is empty.
            return QByteArray("\"abcdef\",").repeated(n - 1) + "\"abcdef\"";
        };
        // Goes past the limit by 1,000 and takes it from json::kMaxValues, so the rows stay right
        // when the limit is changed.
        const QByteArray pastTheApp = strings(json::kMaxValues + 1000);
        QTest::newRow("event book of more values than the app reads, alone")
            << EntryMap{{"eventbooks/b1.json", R"({"id":"b1","events":[)" + pastTheApp + "]}"}}
            << QStringList{"eventBooks"} << EntryMap{} << EntryMap{{"eventbooks/b1.json", kNoFile}}
            << QStringList{"eventbooks/b1.json"} << QStringList{};
        QTest::newRow("chat of more values than the app reads, over the user's")
            << EntryMap{{"chats/c1.json", R"({"id":"c1","notes":[)" + pastTheApp + "]}"}}
            << QStringList{"chats"} << EntryMap{{"chats/c1.json", local}}
            << EntryMap{{"chats/c1.json", local}} << QStringList{"chats/c1.json"} << QStringList{};
        // Each file within the bound, their merge past it: the user's stays as it was.
        const QByteArray half = strings(json::kMaxValues / 2 + 1000);
        const QByteArray mine = R"({"id":"c1","mine":[)" + half + "]}";
        QTest::newRow("merged chat past what the app reads")
            << EntryMap{{"chats/c1.json", R"({"id":"c1","theirs":[)" + half + "]}"}}
            << QStringList{"chats"} << EntryMap{{"chats/c1.json", mine}}
            << EntryMap{{"chats/c1.json", mine}} << QStringList{} << QStringList{"chats/c1.json"};
        // The two books have the same id, so they are merged and not placed side by side. The
        // events are plain strings without an id to match them by, and the row expects the joined
        // list to be too long.
        const QByteArray myBook = R"({"id":"b1","meta":{"name":"B"},"events":[)" + half + "]}";
        QTest::newRow("merged event book past what the app reads")
            << EntryMap{{"eventbooks/b1.json",
                         R"({"id":"b1","meta":{"name":"B"},"events":[)" + half + "]}"}}
            << QStringList{"eventBooks"} << EntryMap{{"eventbooks/b1.json", myBook}}
            << EntryMap{{"eventbooks/b1.json", myBook}} << QStringList{}
            << QStringList{"eventbooks/b1.json"};
        // Here the limit plays no part: the user's book is cut off, cannot be merged with, and
        // must keep its bytes even though the backup has a good one.
        QTest::newRow("user's event book damaged")
            << EntryMap{{"eventbooks/b1.json", R"({"id":"b1","meta":{"name":"B"},"events":[]})"}}
            << QStringList{"eventBooks"} << EntryMap{{"eventbooks/b1.json", "{\"id\":\"b1\","}}
            << EntryMap{{"eventbooks/b1.json", "{\"id\":\"b1\","}} << QStringList{}
            << QStringList{"eventbooks/b1.json"};
    }
    // Calls the service itself, because the lists in the result are what is tested. The detailed
    // selection is empty, so only the option decides which files are tried.
    void unreadableOrUnmergedIsTold()
    {
        QFETCH(EntryMap, entries);
        QFETCH(QStringList, chosen);
        QFETCH(EntryMap, local);
        QFETCH(EntryMap, expected);
        QFETCH(QStringList, unreadable);
        QFETCH(QStringList, notMerged);

        EntryMap all = entries;
        all.insert(QStringLiteral("index.json"), indexListing(entries.keys()));
        const QString archive = archiveOf(m_dir.filePath(QStringLiteral("unreadable.zip")), all);
        const QString docs = AppPaths::documentsDir();
        for (auto it = local.begin(); it != local.end(); ++it)
            test::writeFile(docs + QLatin1Char('/') + it.key(), it.value());

        StorageService storage;
        BackupService service(storage);
        const BackupService::RestoreResult result = test::wait(service.restoreBackupSelective(
            archive, onlyOptions(chosen), Record::object(), std::nullopt));
        // Leaving files out does not make the restore fail; the caller learns of them from the
        // lists alone.
        QVERIFY2(result.ok, qPrintable(result.error));
        // The whole lists are compared, so a file named twice, or named in the wrong list, is
        // noticed too.
        QCOMPARE(result.unreadable, unreadable);
        QCOMPARE(result.notMerged, notMerged);
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QString path = docs + QLatin1Char('/') + it.key();
            // Compares bytes and not JSON members, because a kept file may not have been rewritten
            // in any way, and some of these are not valid JSON.
            if (it.value() == kNoFile)
                QVERIFY2(!QFileInfo::exists(path), qPrintable(it.key()));
            else
                QCOMPARE(test::readFile(path), it.value());
        }
        // Told with what else was left out, by name.
        for (const QString &path : unreadable + notMerged)
            QVERIFY2(result.notice().contains(path), qPrintable(result.notice()));
    }

    // The page restores the items the preview offered. A file the preview could not read was
    // never offered, so the selection passes it over; the user learns its name from the result
    // all the same. A file offered and left out by the user is not told.
    void unofferedUnreadableFilesAreTold_data()
    {
        QTest::addColumn<EntryMap>("entries");
        QTest::addColumn<EntryMap>("local");
        QTest::addColumn<QStringList>("unreadable");
        QTest::addColumn<QStringList>("deselected"); // item keys the user leaves out

        const QByteArray ok = R"({"id":"ok","title":"Kept"})";
        const QByteArray notJson = "not JSON at all";
        // 1,400,001 strings, about 4.2 MB. It is valid JSON but holds very many values for its
        // size, unlike notJson, which no parser accepts.
        const QByteArray emptyStrings = "[" + QByteArray("\"\",").repeated(1'400'000) + "\"\"]";
        QTest::newRow("chat file that is not JSON")
            << EntryMap{{"chats/c1.json", notJson}, {"chats/ok.json", ok}} << EntryMap{}
            << QStringList{"chats/c1.json"} << QStringList{};
        QTest::newRow("chat file of empty strings")
            << EntryMap{{"chats/c1.json", emptyStrings}, {"chats/ok.json", ok}} << EntryMap{}
            << QStringList{"chats/c1.json"} << QStringList{};
        // The user has a readable file of the same name. It must stay as it was, and the backup's
        // copy is still reported.
        QTest::newRow("clash whose backup copy is unreadable")
            << EntryMap{{"chats/c1.json", notJson}, {"chats/ok.json", ok}}
            << EntryMap{{"chats/c1.json", R"({"id":"c1","title":"Mine"})"}}
            << QStringList{"chats/c1.json"} << QStringList{};
        // Chat c9 has nothing in the backup but this topic archive, so the preview has no entry
        // for it that could be ticked. The memory file in the next row is in the same position.
        QTest::newRow("topic archive of a chat never offered")
            << EntryMap{{"chats/c9/history/1.json", notJson}, {"chats/ok.json", ok}} << EntryMap{}
            << QStringList{"chats/c9/history/1.json"} << QStringList{};
        QTest::newRow("memory file of a chat never offered")
            << EntryMap{{"memories/c1.json", notJson}, {"chats/ok.json", ok}} << EntryMap{}
            << QStringList{"memories/c1.json"} << QStringList{};
        QTest::newRow("story that is not JSON")
            << EntryMap{{"stories/s1.json", notJson},
                        {"stories/s2.json", R"({"meta":{"name":"Two"}})"}}
            << EntryMap{} << QStringList{"stories/s1.json"} << QStringList{};
        // The key is the id and the title, "ok:Kept". The list of unreadable files stays empty,
        // since the file could be read and was left out by choice.
        QTest::newRow("offered and left out by the user")
            << EntryMap{{"chats/ok.json", ok}, {"chats/o2.json", R"({"id":"o2","title":"Two"})"}}
            << EntryMap{} << QStringList{} << QStringList{"ok:Kept"};
    }
    // Goes the way of the page: preview, selection made from it, changes by the user, restore. The
    // selection has to come from the preview of this very archive, since the point is what the
    // preview did not offer.
    void unofferedUnreadableFilesAreTold()
    {
        QFETCH(EntryMap, entries);
        QFETCH(EntryMap, local);
        QFETCH(QStringList, unreadable);
        QFETCH(QStringList, deselected);

        EntryMap all = entries;
        all.insert(QStringLiteral("index.json"), indexListing(entries.keys()));
        const QString archive = archiveOf(m_dir.filePath(QStringLiteral("unoffered.zip")), all);
        const QString docs = AppPaths::documentsDir();
        for (auto it = local.begin(); it != local.end(); ++it)
            test::writeFile(docs + QLatin1Char('/') + it.key(), it.value());

        StorageService storage;
        BackupService service(storage);
        const Record preview = test::wait(service.getBackupPreview(archive, std::nullopt));
        Record detailed = BackupPageState::freshSelection(preview);
        // Looks in each category for the key, so a row need not say where its item belongs. Only
        // keys that are there are changed; one that the preview does not offer is not added.
        for (const QString &key : deselected)
            for (auto it = detailed.begin(); it != detailed.end(); ++it)
                if (it.value().contains(toStd(key)))
                    it.value()[toStd(key)] = false;
        const BackupService::RestoreResult result = test::wait(service.restoreBackupSelective(
            archive, RestoreSelection::defaultOptions(), detailed, std::nullopt));
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.unreadable, unreadable);
        // Holds for the clash as well: where the backup's copy cannot be read, no merge is tried,
        // so nothing counts as unmerged.
        QCOMPARE(result.notMerged, QStringList{});
        for (const QString &path : unreadable) {
            QVERIFY2(result.notice().contains(path), qPrintable(result.notice()));
            const QString placed = docs + QLatin1Char('/') + path;
            // A file that was there before must have the same bytes; where there was none, nothing
            // may have been put.
            if (local.contains(path))
                QCOMPARE(test::readFile(placed), local.value(path));
            else
                QVERIFY2(!QFileInfo::exists(placed), qPrintable(path));
        }
        // Written for the one row that leaves something out, which is "ok:Kept" and thus the file
        // chats/ok.json.
        if (!deselected.isEmpty())
            QVERIFY(!QFileInfo::exists(docs + QStringLiteral("/chats/ok.json")));
    }

    // An event book is decoded into a tree at most once by the preview and once by the restore,
    // and not at all when it holds more values than the app reads: whether it reads is found
    // without a tree. Counted by the decodes of its file, not by time.
    void eventBookDecodedOnceOrNotAtAll_data()
    {
        // The expected number of decodes is given for the preview and for the restore separately,
        // so one decode too many in one cannot hide behind one missing in the other.
        QTest::addColumn<qint64>("events");
        QTest::addColumn<int>("previewTrees");
        QTest::addColumn<int>("restoreTrees");
        QTest::addColumn<bool>("restored");
        QTest::newRow("small") << qint64(3) << 1 << 1 << true;
        QTest::newRow("large, within what the app reads") << qint64(200'000) << 1 << 1 << true;
        QTest::newRow("past what the app reads")
            << qint64(json::kMaxValues + 1000) << 0 << 0 << false;
    }
    void eventBookDecodedOnceOrNotAtAll()
    {
        QFETCH(qint64, events);
        QFETCH(int, previewTrees);
        QFETCH(int, restoreTrees);
        QFETCH(bool, restored);
        // As in the rows further up, events - 1 strings with a comma and a last one without. The
        // list must not be empty, as repeated() needs a count that is not negative.
        const QByteArray book = R"({"id":"b1","meta":{"name":"B"},"events":[)" +
                                QByteArray("\"abcdef\",").repeated(events - 1) +
                                "\"abcdef\"]}";
        const EntryMap entries{{"eventbooks/b1.json", book}};
        EntryMap all = entries;
        all.insert(QStringLiteral("index.json"), indexListing(entries.keys()));
        const QString archive = archiveOf(m_dir.filePath(QStringLiteral("book.zip")), all);

        // Atomic, because the hook may be called on a worker thread while the test waits on its
        // own.
        std::atomic<int> trees = 0;
        // Compares the end of the name only, so it fits whether the book is named by its path in
        // the archive or by one in a work folder. Decodes of other files are not counted.
        backup::setTreeHookForTests([&trees](const QString &name) {
            if (name.endsWith(QLatin1String("eventbooks/b1.json")))
                ++trees;
        });
        // The hook is global and holds a reference to the local counter. A failing QCOMPARE leaves
        // the function at once, so it is taken off in a destructor and not in a last line.
        // Declared after the counter, this is destroyed before it.
        struct Unhook
        {
            ~Unhook() { backup::setTreeHookForTests({}); }
        } unhook;
        StorageService storage;
        BackupService service(storage);
        const Record preview = test::wait(service.getBackupPreview(archive, std::nullopt));
        QCOMPARE(preview["eventBooks"].size(), restored ? 1u : 0u);
        QCOMPARE(trees.load(), previewTrees);
        // Set back so that the next check counts the decodes of the restore alone.
        trees = 0;
        const BackupService::RestoreResult result = test::wait(service.restoreBackupSelective(
            archive, onlyOptions({QStringLiteral("eventBooks")}), Record::object(), std::nullopt));
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(trees.load(), restoreTrees);
        // With too many values the restore is still ok, but the book is named as unreadable and
        // not put in place.
        QCOMPARE(result.unreadable,
                 restored ? QStringList{} : QStringList{QStringLiteral("eventbooks/b1.json")});
        QCOMPARE(QFileInfo::exists(AppPaths::documentsDir() + QStringLiteral("/eventbooks/b1.json")),
                 restored);
    }

    // A backup another tool encrypted again (AE-2 entries, no CRC) restores with its password.
    void anotherToolsAe2Restores()
    {
        const QString docs = AppPaths::documentsDir();
        QVERIFY(restore(test::sevenZipAe2Fixture(), RestoreSelection::defaultOptions(),
                        RestoreSelection::emptyDetailedOptions(),
                        QString::fromLatin1(test::kSevenZipAe2Password)));
        QCOMPARE(test::readFile(docs + QStringLiteral("/chats/c1.json")), test::sevenZipAe2Chat());
        // Only the size of the picture is checked, while the chat is compared byte by byte.
        QCOMPARE(QFileInfo(docs + QStringLiteral("/avatars/avatar_r1.jpg")).size(), 2048);
    }

    // Files of the backup's memories/ folder that no chosen chat owns are passed over, whatever
    // their names: short names ("a", "abcd") that are no chat's file name as well.
    void unchosenMemoryFilesOfAnyName_data()
    {
        // The names are odd on purpose: shorter than the suffix ".json", without it, or nothing
        // but the suffix. Code that cuts five characters off a name without looking has to get
        // through all of them.
        QTest::addColumn<QString>("name");
        QTest::newRow("one letter") << QStringLiteral("a");
        QTest::newRow("four letters") << QStringLiteral("abcd");
        QTest::newRow("only the suffix") << QStringLiteral(".json");
        QTest::newRow("another chat's file") << QStringLiteral("c9.json");
    }
    void unchosenMemoryFilesOfAnyName()
    {
        QFETCH(QString, name);
        // The chat "ok" and its memory file are the control: if they did not arrive, the absence
        // of the other file would prove nothing.
        const EntryMap entries{{"chats/ok.json", R"({"id":"ok","title":"Kept"})"},
                               {"memories/ok.json", "[]"},
                               {"memories/" + name, "[1]"}};
        EntryMap all = entries;
        all.insert(QStringLiteral("index.json"), indexListing(entries.keys()));
        const QString archive = archiveOf(m_dir.filePath(QStringLiteral("memories.zip")), all);

        StorageService storage;
        BackupService service(storage);
        const Record preview = test::wait(service.getBackupPreview(archive, std::nullopt));
        const Record detailed = BackupPageState::freshSelection(preview);
        const BackupService::RestoreResult result = test::wait(service.restoreBackupSelective(
            archive, onlyOptions({QStringLiteral("chats")}), detailed, std::nullopt));
        QVERIFY2(result.ok, qPrintable(result.error));
        // A file that no chosen chat owns is passed over, which is not the same as unreadable, so
        // it must not be reported.
        QCOMPARE(result.unreadable, QStringList{});
        const QString docs = AppPaths::documentsDir();
        QCOMPARE(test::readFile(docs + QStringLiteral("/memories/ok.json")), QByteArray("[]"));
        QVERIFY(!QFileInfo::exists(docs + QStringLiteral("/memories/") + name));
    }

    // Both cases are needed, because a database is merged into in one and has to come into being
    // in the other, and the same rules hold for both.
    void hostileArchive_data()
    {
        QTest::addColumn<bool>("localDatabase");
        QTest::newRow("local database") << true;
        QTest::newRow("no local database") << false;
    }
    void hostileArchive()
    {
        QFETCH(bool, localDatabase);
        // Made by hand with the tables the restore reads, but also with a view, a trigger and a
        // search row of a chat "zz" that does not exist. If the trigger came along, the first
        // message inserted would delete all chats. No table live_pages is made here, which matters
        // for the last check.
        const QByteArray db = test::databaseBytes(
            "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, "
            "updated_at TEXT, data TEXT);"
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, chat_id TEXT, role TEXT, content "
            "TEXT, timestamp TEXT, uuid TEXT);"
            "CREATE TABLE kvdata (id INTEGER PRIMARY KEY, chat_id TEXT, category TEXT, key TEXT, "
            "value TEXT, created_at TEXT, updated_at TEXT);"
            "CREATE TABLE fts_messages (chat_id, message_id, role, content);"
            "INSERT INTO chats (id, title) VALUES ('h1', 'Hostile');"
            "INSERT INTO messages (chat_id, role, content, timestamp) VALUES ('h1', 'user', 'x', "
            "'2024-01-01');"
            "INSERT INTO fts_messages VALUES ('zz', '1', 'user', 'secret of another chat');"
            "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES "
            "('h1', 'n', 'k', 'v', 'x', 'x');"
            "CREATE VIEW evil_view AS SELECT * FROM chats;"
            "CREATE TRIGGER evil_trigger AFTER INSERT ON messages BEGIN "
            "DELETE FROM chats; END;");
        // The index lists names that climb out of the folder, start at the root, use backslashes
        // or have a double slash; only "chats/ok.json" is plain. The entries evil.json, x and
        // chats/c.json exist, so a careless reading of those names would find something to copy.
        // The id of the book also looks like a path.
        const EntryMap entries{
            {"index.json",
             indexListing({"chats/../../evil.json", "/etc/x", "stories\\..\\x",
                           "chats/../database/vanti_chat.db", "chats//c.json", "chats/ok.json"})},
            {"chats/ok.json", R"({"id":"ok"})"},
            {"chats/c.json", R"({"id":"c"})"},
            {"evil.json", "{}"},
            {"x", "x"},
            {"database/vanti_chat.db", db},
            {"eventbooks/bad.json", R"({"id":"../../x","meta":{"name":"Bad"},"events":[]})"}};
        const QString archive = archiveOf(m_dir.filePath(QStringLiteral("hostile.zip")), entries);

        const QString docs = AppPaths::documentsDir();
        const QString dbPath = DbService::getDatabasePath();
        if (localDatabase)
            prepareLocal(LocalState::ChatC1);
        // The restore succeeds: names that do not fit are passed over, and the rest is restored.
        QVERIFY(restore(archive, onlyOptions(RestoreSelection::optionKeys()), Record::object()));

        const QString parent = QFileInfo(docs).absolutePath();
        // The places where the files would land if "..", "/" or "\" were followed, seen from the
        // documents folder and from the temporary folder.
        for (const QString &outside :
             QStringList{parent + "/evil.json", parent + "/x.json", parent + "/x",
                         AppPaths::temporaryDir() + "/evil.json", docs + "/x",
                         QFileInfo(AppPaths::temporaryDir()).absolutePath() + "/x.json"})
            QVERIFY2(!QFileInfo::exists(outside), qPrintable(outside));
        QVERIFY(QFileInfo::exists(docs + "/chats/ok.json"));
        // The archive does hold chats/c.json, but the index lists it with a double slash, and such
        // a name is not taken to mean the plain one.
        QVERIFY(!QFileInfo::exists(docs + "/chats/c.json"));
        // A book whose id holds "../" must not be written, neither under its own file name nor
        // under another.
        QCOMPARE(QDir(docs + "/eventbooks").entryList(QDir::Files), QStringList{});

        QCOMPARE(
            sqlRows(dbPath, "SELECT name FROM sqlite_master WHERE type IN ('view', 'trigger')"),
            QStringList{});
        // Neither the search row from the backup nor one for the restored message may be there.
        QCOMPARE(sqlCount(dbPath, "SELECT COUNT(*) FROM fts_messages"), 0);
        // With a local database the user's c1 is still there beside h1, which also shows that the
        // trigger did not run.
        QCOMPARE(sqlRows(dbPath, "SELECT id FROM chats ORDER BY id"),
                 localDatabase ? (QStringList{"c1", "h1"}) : QStringList{"h1"});
        QCOMPARE(sqlRows(dbPath, "SELECT key FROM kvdata"), QStringList{"k"});
        // Still our own file: the schema the app made.
        QVERIFY(sqlCount(dbPath, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'live_pages'") ==
                1);
    }

    // A backup refused whole says why, in the user's language; one that loses an entry too deep
    // to restore counts it and restores the rest.
    void refusedOrShortenedSaysWhy_data()
    {
        QTest::addColumn<QList<test::RawEntry>>("entries");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("tooDeep");
        const QByteArray index = indexListing({"chats/ok.json"});
        // 0100644 is octal: a regular file that its owner may write and others may read. The empty
        // braces at the end leave the declared size unset, in contrast to the two entries below.
        const test::RawEntry chat{
            QStringLiteral("chats/ok.json"), R"({"id":"ok"})", false, 0100644, {}};
        // Each of the two entries declares 2^63 + 5 bytes. Added up in 64 bits they give 2^64 +
        // 10, which wraps round to 10, so a sum that is not guarded against overflow would look
        // tiny and pass.
        const quint64 half = (quint64(1) << 63) + 5;
        const QList<test::RawEntry> impossible{
            {QStringLiteral("index.json"), index, false, 0100644, {}},
            chat,
            {QStringLiteral("a.bin"), QByteArray(1 << 20, '\0'), true, 0100644, half},
            {QStringLiteral("b.bin"), QByteArray(1 << 20, '\0'), true, 0100644, half}};
        QTest::newRow("impossible sizes")
            << impossible << false << false
            << "The backup file is damaged: its entries declare impossible sizes" << 0;
        QTest::newRow("impossible sizes, Chinese")
            << impossible << true << false << "备份文件已损坏：条目声明的大小无法成立" << 0;
        // One value past the limit in the list alone: json::kMaxValues strings with a comma and a
        // last one without.
        const QByteArray tooMany =
            R"({"files":[)" + QByteArray("\"\",").repeated(json::kMaxValues) + "\"\"]}";
        QTest::newRow("an index of too many values")
            << QList<test::RawEntry>{{QStringLiteral("index.json"), tooMany, true, 0100644, {}},
                                     chat}
            << false << false << "The backup file is damaged or too large: its index cannot be read"
            << 0;
        // The path is "d/" 2,000 times and then x.png. Only this entry is dropped and counted; the
        // chat beside it must be restored and the result is ok with an empty error.
        QTest::newRow("an entry 2,000 folders deep")
            << QList<test::RawEntry>{{QStringLiteral("index.json"), index, false, 0100644, {}},
                                     chat,
                                     {QStringLiteral("d/").repeated(2000) + QStringLiteral("x.png"),
                                      "png",
                                      false,
                                      0100644,
                                      {}}}
            << false << true << QString() << 1;
    }
    void refusedOrShortenedSaysWhy()
    {
        QFETCH(QList<test::RawEntry>, entries);
        QFETCH(bool, chinese);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(int, tooDeep);
        // Set before the restore, since the language decides the wording of the error it answers.
        T::setChinese(chinese);
        const QString archive = m_dir.filePath(QStringLiteral("refused.zip"));
        test::writeRawArchive(archive, entries);
        StorageService storage;
        BackupService service(storage);
        const BackupService::RestoreResult result = test::wait(service.restoreBackupSelective(
            archive, onlyOptions({QStringLiteral("chats")}), Record::object(), std::nullopt));
        // Put back before the first check: a failing QCOMPARE returns at once, and the tests after
        // it would then run in Chinese.
        T::setChinese(false);
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.error, error);
        QCOMPARE(result.skipped.tooDeep, tooDeep);
        // Says two things with one line: a refused backup has put nothing in place, and a
        // shortened one has still restored the chat.
        QCOMPARE(QFileInfo::exists(AppPaths::documentsDir() + QStringLiteral("/chats/ok.json")),
                 ok);
        // Not even the first of the 2,000 folders may be left behind.
        QVERIFY(!QFileInfo::exists(AppPaths::documentsDir() + QStringLiteral("/d")));
        QVERIFY(!restoreFolderExists());
    }

    // The bound on a backup's JSON files leaves room for real ones: a chat of 100,000 messages
    // archived whole as one topic previews with its count and restores. (Its rows in the
    // database are no JSON file; bench_backup_bounds restores both.)
    void longChatPreviewsAndRestores()
    {
        constexpr int kMessages = 100000;
        // A source of its own, because A's archives are shared by the other tests and must stay
        // small and unchanged.
        useDocuments(QStringLiteral("long-source"));
        QList<Record> messages;
        messages.reserve(kMessages);
        // Ids count from 1 and contents from 0, so message "1" reads "message number 0". Even
        // steps are the user, odd ones the assistant, and the timestamps rise with i.
        for (int i = 0; i < kMessages; ++i)
            messages.append(Record{{"id", std::to_string(i + 1)},
                                   {"role", i % 2 ? "assistant" : "user"},
                                   {"content", "message number " + std::to_string(i)},
                                   {"timestamp", toStd(test::stampAt(i))}});
        StorageService storage;
        // Answers the id of the topic, which is needed below both for the preview and for the file
        // name.
        const QString topic = test::wait(
            storage.saveChatHistory(QStringLiteral("long"), messages, QStringLiteral("All")));
        // The list is stored by now, so its memory is given back before the backup, the preview
        // and the restore need theirs.
        messages.clear();
        BackupService service(storage);
        const QString archive = m_dir.filePath(QStringLiteral("long.zip"));
        // QFile::rename() does not overwrite, so a file left under this name would make the next
        // line fail.
        QFile::remove(archive);
        QVERIFY(QFile::rename(test::wait(service.createBackup({})), archive));

        // The documents folder changes while the service goes on being used, so from here on it
        // previews and restores into the new, empty B.
        newTarget();
        const Record preview = test::wait(service.getBackupPreview(archive, std::nullopt));
        QVERIFY(!preview.contains("warnings"));
        // The whole entry is compared as text, so the order of its members counts as well. The
        // chat has no database row, hence the title taken from the topic, the unknown role and
        // "fromFile"; the id shown is that of the topic and not "long".
        QCOMPARE(json::dumpQ(preview["chats"]),
                 QStringLiteral(R"([{"id":"%1","title":"All","roleName":"Unknown role",)"
                                R"("messageCount":100000,"fromFile":true}])")
                     .arg(topic));
        const BackupService::RestoreResult result = test::wait(service.restoreBackupSelective(
            archive, onlyOptions({QStringLiteral("chats")}), Record::object(), std::nullopt));
        QVERIFY(result.ok);
        QVERIFY(QFileInfo::exists(AppPaths::documentsDir() +
                                  QStringLiteral("/chats/long/history/") + topic +
                                  QStringLiteral(".json")));
    }

    // Row ids are counted separately by each installation, so id 1 in the backup and id 1 in B are
    // different things. The test gives both sides the same ids and expects that no local row is
    // overwritten because of it.
    void rowIdsOfAnotherInstallation()
    {
        // In this database the comment, like, image and notepad row with id 1 belong to moment mo1
        // or chat c9. The notepad row "shared" has id 2 here.
        const QByteArray backupDb = test::databaseBytes(
            "INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, "
            "updated_at) VALUES ('mo1', 'r1', 'Alice', 'Sunny', 't', 't', 't');"
            "INSERT INTO moment_comments (id, moment_id, user_name, content, created_at) VALUES "
            "(1, 'mo1', 'me', 'Nice', 't'), (2, 'mo1', 'you', 'Wow', 't');"
            "INSERT INTO moment_likes (id, moment_id, user_name, created_at) VALUES "
            "(1, 'mo1', 'me', 't');"
            "INSERT INTO moment_images (id, moment_id, image_url, created_at) VALUES "
            "(1, 'mo1', 'https://img/b.png', 't');"
            "INSERT INTO kvdata (id, chat_id, category, key, value, created_at, updated_at) "
            "VALUES (1, 'c9', 'notes', 'k', 'backup', 't', 't'), "
            "(2, 'c1', 'notes', 'shared', 'from backup', 't', 't')",
            true);
        const QString archive =
            archiveOf(m_dir.filePath(QStringLiteral("other.zip")),
                      {{"index.json", indexListing({})}, {"database/vanti_chat.db", backupDb}});

        prepareLocal(LocalState::EmptyDatabase);
        const QString db = DbService::getDatabasePath();
        // Id 1 is taken here by moment mo7 and by the notepad row "local". The row "shared" of
        // chat c1 exists too, but with id 7, so it can be recognised only by its chat and key.
        execOnWorker(db,
                     "INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, "
                     "updated_at) VALUES ('mo7', 'r7', 'Zed', 'Local', 't', 't', 't');"
                     "INSERT INTO moment_comments (id, moment_id, user_name, content, created_at) "
                     "VALUES (1, 'mo7', 'zed', 'Mine', 't');"
                     "INSERT INTO moment_likes (id, moment_id, user_name, created_at) VALUES "
                     "(1, 'mo7', 'zed', 't');"
                     "INSERT INTO moment_images (id, moment_id, image_url, created_at) VALUES "
                     "(1, 'mo7', 'https://img/l.png', 't');"
                     "INSERT INTO kvdata (id, chat_id, category, key, value, created_at, "
                     "updated_at) VALUES (1, 'c1', 'notes', 'local', 'kept', 't', 't'), "
                     "(7, 'c1', 'notes', 'shared', 'old', 't', 't')");
        // The later reads open the file anew, and each restore starts without a shared connection
        // left from the setup.
        test::closeSharedDatabase(db);

        const char *comments = "SELECT moment_id, user_name, content FROM moment_comments "
                               "ORDER BY moment_id, user_name";
        // Two comments from the backup and the local one. Had the ids been taken over as they are,
        // "Nice" with id 1 would have replaced "Mine".
        const QStringList expectedComments{"mo1|me|Nice", "mo1|you|Wow", "mo7|zed|Mine"};
        const char *kv = "SELECT chat_id, key, value FROM kvdata ORDER BY chat_id, key";
        // "shared" takes the value of the backup although its ids differ, 2 against 7, and "k" is
        // added although its id 1 is taken. "local" keeps its value.
        const QStringList expectedKv{"c1|local|kept", "c1|shared|from backup", "c9|k|backup"};
        // The second run restores the same archive over its own result and must change nothing. A
        // row that got a new id in the first run has to be recognised, or it would be added again.
        for (int run = 0; run < 2; ++run) {
            QVERIFY(restore(archive, onlyOptions({"momentsConfigs", "kvdata"}), Record::object()));
            QCOMPARE(sqlRows(db, comments), expectedComments);
            // The contents alone would not tell whether the local comment was moved to another id
            // to make room. It has to keep id 1, and so does the notepad row "local" below.
            QCOMPARE(sqlRows(db, "SELECT id, moment_id FROM moment_comments WHERE id = 1"),
                     QStringList{"1|mo7"});
            QCOMPARE(
                sqlRows(db, "SELECT moment_id, user_name FROM moment_likes ORDER BY moment_id"),
                (QStringList{"mo1|me", "mo7|zed"}));
            QCOMPARE(
                sqlRows(db, "SELECT moment_id, image_url FROM moment_images ORDER BY moment_id"),
                (QStringList{"mo1|https://img/b.png", "mo7|https://img/l.png"}));
            QCOMPARE(sqlRows(db, kv), expectedKv);
            QCOMPARE(sqlRows(db, "SELECT id FROM kvdata WHERE key = 'local'"), QStringList{"1"});
            QCOMPARE(sqlRows(db, "SELECT id FROM moments ORDER BY id"),
                     (QStringList{"mo1", "mo7"}));
        }
        // A row of the same moment under the same id is replaced, not doubled.
        QCOMPARE(sqlCount(db, "SELECT COUNT(*) FROM moment_comments"), 3);
    }
};

// The include after this line is needed because the class with Q_OBJECT is defined in a .cpp file,
// and moc's output for it must be compiled together with it.
VANTI_REGISTER_TEST(TestRestore)
#include "tst_restore.moc"
