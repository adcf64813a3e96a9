/*
 * Runs the chat database through its services on real files and checks what is left on disk. One
 * path is shared by the whole class: a fixture or a first open creates the file, a DbService opens
 * it, and the checks read it through the returned connection or a second one. Between tests the
 * shared connection is closed and the files are removed, so no test sees another's rows. The
 * earlier tests cover schema creation, migration and rollback, and use captured log lines to tell
 * which path an open took. The later ones cover connection sharing, jobs on the writer thread, the
 * moment a commit is synced, and failures that must reach the caller.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/SyncCounter.h"
#include "tests/support/TestMain.h"

#include "core/platform/DiskGuard.h"
#include "core/storage/DbSchema.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>

using namespace vanti;
using test::DbFixture;

// Lets the fixture enum travel as a column of a test data table. The macro has to stand at global
// scope, which is why it comes before the unnamed namespace.
Q_DECLARE_METATYPE(DbFixture)

namespace {

// Counts log lines that contain a marker, to see which schema steps ran.
struct LogCounter
{
    // Static because a Qt message handler is a plain function without an object. The list is
    // therefore common to all counters, and a new counter restarts the count for the older ones
    // too.
    static inline QStringList lines;
    // Qt calls the handler on whichever thread logs, and database jobs log from other threads than
    // the test, so each access to the list takes this lock.
    static inline QMutex mutex;
    static inline QtMessageHandler previous = nullptr;
    // Records each message, but hands on only warnings and worse, so the debug output switched on
    // for counting does not flood the test log. Warnings must go on to the earlier handler,
    // because QTest::ignoreMessage is matched there. The lock covers just the append and is
    // released before that handler runs.
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
    {
        {
            QMutexLocker lock(&mutex);
            lines << msg;
        }
        if (previous && type != QtDebugMsg && type != QtInfoMsg)
            previous(type, ctx, msg);
    }
    // Call it once. A second call would get this very handler back as the previous one, and the
    // next warning would call itself without end.
    static void install() { previous = qInstallMessageHandler(handler); }
    LogCounter()
    {
        QMutexLocker lock(&mutex);
        lines.clear();
    }
    // Counts lines, not occurrences: a line that holds the marker twice adds 1. The comparison is
    // case-sensitive.
    static int count(const QString &marker)
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(marker) ? 1 : 0;
        return n;
    }
};

const QStringList kTables = {"chats",         "messages",  "moments",     "moment_images",
                             "moment_likes",  "moment_comments", "kvdata", "mcp_servers",
                             "live_pages",    "fts_messages"};

} // namespace

// QtTest runs init and cleanup around each test function and around each row of a data-driven one,
// so every fixture row starts without a database file.
class TestDb : public QObject
{
    Q_OBJECT

    QString m_path;


private Q_SLOTS:
    // The debug categories are switched on first, since a message of a disabled category never
    // reaches a handler and its marker would be counted as 0.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=true"));
        LogCounter::install();
        m_path = DbService::getDatabasePath();
    }
    void init() { test::closeSharedDatabase(m_path); }
    // The connection is closed before its files are removed. Otherwise an open SQLite connection
    // would go on using files that no longer have a name, while the next test creates new ones at
    // the same path.
    void cleanup()
    {
        test::closeSharedDatabase(m_path);
        test::removeDatabaseFiles(m_path);
        test::resetGlobals();
    }

    void fileLocation()
    {
        QVERIFY(m_path.endsWith(QStringLiteral("/vanti/database/vanti_chat.db")));
        // Asking for the path must not create the file.
        QVERIFY(!QFile::exists(m_path));
    }

    // The flag says whether the open should log an upgrade. That holds for files stamped below 10
    // only: a new file is created instead, and a version 10 file with missing parts is repaired
    // without an upgrade being logged.
    void opensAtVersion10WithTheWholeSchema_data()
    {
        QTest::addColumn<DbFixture>("fixture");
        QTest::addColumn<bool>("expectUpgrade");
        QTest::newRow("new file") << DbFixture::NewFile << false;
        QTest::newRow("version 1") << DbFixture::Version1 << true;
        QTest::newRow("version 4 with FTS4") << DbFixture::Version4Fts4 << true;
        QTest::newRow("version 7 without uuids") << DbFixture::Version7 << true;
        QTest::newRow("version 9") << DbFixture::Version9 << true;
        QTest::newRow("version 10 missing tables, FTS4") << DbFixture::Version10Missing << false;
        QTest::newRow("version 10 without FTS table") << DbFixture::Version10NoFts << false;
        QTest::newRow("version 10, FTS5 spelled in capitals") << DbFixture::Version10UpperFts5
                                                              << false;
    }
    // Builds one fixture, opens it through a service and compares the result with the same golden
    // schema, whatever the starting point. The row counts noted by the fixture then show that
    // nothing was lost on the way.
    void opensAtVersion10WithTheWholeSchema()
    {
        QFETCH(DbFixture, fixture);
        QFETCH(bool, expectUpgrade);
        const test::FixtureRows rows = test::buildFixture(fixture, m_path);
        QStringList oldUuids;
        // Made after the fixture, so that lines logged while building it are not counted.
        LogCounter log;

        DbService service;
        auto db = test::wait(service.database());
        QVERIFY(db && db->isOpen());
        QCOMPARE(db->userVersion(), 10);
        // The line is expected once per open and not once per step: a version 1 file passes
        // through several steps and still gives 1.
        QCOMPARE(LogCounter::count(QStringLiteral("DbService._onUpgrade - 数据库升级: ")),
                 expectUpgrade ? 1 : 0);

        // Exactly the documented schema: tables, columns, types, defaults, keys, indexes.
        QCOMPARE(test::describeSchema(*db), test::goldenSchema());
        // The module name is expected in lower case even for the fixture whose table spells it in
        // capitals, so that table is recognised as current and its index rows survive.
        QCOMPARE(DbSchema::ftsModule(*db), QStringLiteral("fts5"));
        // The 17 indexes of the schema, the one for per-chat message lists and the one for
        // per-chat role counts.
        QStringList indexes;
        {
            // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE have a null sql
            // column and are left out here. The sorting lets the result be compared with a fixed
            // list.
            Statement st(*db, "SELECT name FROM sqlite_master WHERE type='index' AND sql "
                              "IS NOT NULL ORDER BY name");
            while (st.step())
                indexes << st.text(0);
        }
        // 17 + 2 = 19. The two removals below take out the additional ones, and the 17 left must
        // match by name and order.
        QCOMPARE(indexes.size(), 19);
        QVERIFY(indexes.removeOne(QStringLiteral("idx_messages_chat_visible")));
        QVERIFY(indexes.removeOne(QStringLiteral("idx_messages_chat_role")));
        QCOMPARE(indexes,
                 QStringList({"idx_kvdata_category", "idx_kvdata_chat_category", "idx_kvdata_chat_id",
                              "idx_kvdata_key", "idx_live_pages_name", "idx_live_pages_slug",
                              "idx_mcp_servers_is_active", "idx_mcp_servers_name",
                              "idx_messages_chat_id", "idx_messages_is_deleted",
                              "idx_messages_timestamp", "idx_messages_uuid",
                              "idx_moment_comments_moment_id", "idx_moment_images_moment_id",
                              "idx_moment_likes_moment_id", "idx_moments_role_id",
                              "idx_moments_timestamp"}));
        for (const QString &table : kTables)
            QVERIFY2(db->tableExists(table), qPrintable(table));

        // Every row is kept.
        QCOMPARE(test::countRows(*db, "chats"), rows.chats);
        QCOMPARE(test::countRows(*db, "messages"), rows.messages);
        QCOMPARE(test::countRows(*db, "moments"), rows.moments);
        QCOMPARE(test::countRows(*db, "kvdata"), rows.kvdata);
        QCOMPARE(test::countRows(*db, "mcp_servers"), rows.mcpServers);
        QCOMPARE(test::countRows(*db, "live_pages"), rows.livePages);
        // Index rows of an FTS4 table are dropped with it; an FTS5 table is left alone.
        QCOMPARE(test::countRows(*db, "fts_messages"),
                 fixture == DbFixture::Version10UpperFts5 ? rows.ftsRows : 0);

        // Every message has its own version-4 uuid and both flags 0.
        static const QRegularExpression v4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        // A set drops duplicates, so its size equals the message count only if no two messages
        // share a uuid.
        QSet<QString> uuids;
        Statement st(*db, "SELECT uuid, is_deleted, is_synced, content FROM messages");
        while (st.step()) {
            QVERIFY2(v4.match(st.text(0)).hasMatch(), qPrintable(st.text(0)));
            uuids.insert(st.text(0));
            QCOMPARE(st.int64(1), 0);
            QCOMPARE(st.int64(2), 0);
            // The fixtures' texts begin with this word, so a step that moved another column's
            // value into content would be noticed.
            QVERIFY(st.text(3).startsWith(QStringLiteral("message ")));
        }
        QCOMPARE(uuids.size(), rows.messages);

        // A second open of the same file finds it current and runs nothing.
        db->close();
        // Clears the lines of the first open. Without this, the upgrade logged there would still
        // be counted for the older fixtures.
        LogCounter again;
        DbService other;
        auto reopened = test::wait(other.database());
        QCOMPARE(LogCounter::count(QStringLiteral("_onUpgrade")), 0);
        QCOMPARE(test::describeSchema(*reopened), test::goldenSchema());
    }

    // A file stamped 11 is opened, gets version 10 written into it and otherwise keeps what it
    // has. The fixture contains one message without a uuid, which shows whether the backfill step
    // ran.
    void newerFileIsStampedWithoutSteps()
    {
        const test::FixtureRows rows = test::buildFixture(DbFixture::Version11, m_path);
        LogCounter log;
        DbService service;
        auto db = test::wait(service.database());
        QCOMPARE(db->userVersion(), 10);
        QCOMPARE(LogCounter::count(QStringLiteral("_onUpgrade")), 0);
        // No step ran: the message without uuid was not backfilled.
        Statement st(*db, "SELECT COUNT(*) FROM messages WHERE uuid IS NULL");
        QVERIFY(st.step());
        QCOMPARE(st.int64(0), 1);
        // Unknown tables and columns keep their data.
        QCOMPARE(test::countRows(*db, "future_things"), 2);
        Statement reactions(*db, "SELECT COUNT(*) FROM messages WHERE reaction = 'like'");
        QVERIFY(reactions.step());
        QCOMPARE(reactions.int64(0), rows.messages);
        QCOMPARE(test::countRows(*db, "messages"), rows.messages);
        // Everything the current version knows is there.
        const QStringList actual = test::describeSchema(*db);
        // Only inclusion is checked. The fixture brings its own table and column along, so a
        // comparison for equality would fail on those additional lines.
        for (const QString &line : test::goldenSchema())
            QVERIFY2(actual.contains(line), qPrintable(line));
    }

    // The fixture holds a kvdata table of foreign shape that makes a migration step fail. The
    // whole upgrade must then be undone, including the steps that had already succeeded.
    void failingStepRollsBackEverything()
    {
        const test::FixtureRows rows = test::buildFixture(DbFixture::ForeignKvData, m_path);
        // The connection lives only inside the lambda and is gone before the service opens the
        // file.
        const QStringList before = [&] {
            Database db(m_path);
            return test::describeSchema(db);
        }();

        // The second round shows that a failed open leaves nothing behind that changes the next
        // one: same error, same version, same schema.
        for (int attempt = 0; attempt < 2; ++attempt) {
            DbService service;
            QVERIFY_THROWS_EXCEPTION(DbError, test::wait(service.database()));
            // A connection whose migration failed must not stay registered, or the next service
            // would be given it as if it were ready.
            QVERIFY(!Database::findShared(m_path));
            Database db(m_path);
            QCOMPARE(db.userVersion(), 1);
            // Steps 2 to 6 had run before step 7 failed: none of their work stayed.
            QCOMPARE(test::describeSchema(db), before);
            QVERIFY(!db.tableExists(QStringLiteral("moments")));
            QVERIFY(!db.columnExists(QStringLiteral("messages"), QStringLiteral("uuid")));
            QCOMPARE(test::countRows(db, "messages"), rows.messages);
            QCOMPARE(test::countRows(db, "chats"), rows.chats);
            QCOMPARE(test::countRows(db, "kvdata"), 1);
        }

        // Once the cause is gone, the next open migrates.
        {
            // Renaming clears the name for the migration and keeps the foreign row. The block
            // closes this connection before the service opens its own.
            Database db(m_path);
            db.exec("ALTER TABLE kvdata RENAME TO kvdata_old");
        }
        DbService service;
        auto db = test::wait(service.database());
        QCOMPARE(db->userVersion(), 10);
        QCOMPARE(test::countRows(*db, "messages"), rows.messages);
    }

    void servicesShareOneConnectionAndCreateOnce()
    {
        test::buildFixture(DbFixture::NewFile, m_path);
        LogCounter log;
        DbService a;
        DbService b;
        StorageService storage;
        // Started together, before either finished opening.
        auto both = [&]() -> QCoro::Task<QList<std::shared_ptr<Database>>> {
            // A QCoro task starts running when it is created, so both opens are under way before
            // the first co_await. The lambda has a name because its captures live in the lambda
            // object, which must outlast the coroutine.
            auto ta = a.database();
            auto tb = b.database();
            auto first = co_await std::move(ta);
            auto second = co_await std::move(tb);
            co_return QList<std::shared_ptr<Database>>{first, second};
        };
        const auto connections = test::wait(both());
        QVERIFY(connections[0]);
        QCOMPARE(connections[0].get(), connections[1].get());
        // Both callers got the same pointer, and the schema was created once, not once per
        // service.
        QCOMPARE(LogCounter::count(QStringLiteral("DbService._onCreate")), 1);
        test::wait(storage.ensureDatabaseInitialized());
        QCOMPARE(test::wait(storage.dbService().database()).get(), connections[0].get());
        QCOMPARE(LogCounter::count(QStringLiteral("DbService._onCreate")), 1);
    }

    void closeLeavesOtherHoldersWithAClosedConnection()
    {
        DbService a;
        DbService b;
        auto first = test::wait(a.database());
        QCOMPARE(test::wait(b.database()).get(), first.get());

        a.close();
        QVERIFY(!first->isOpen());
        QVERIFY(!Database::findShared(m_path));
        // b still holds the closed connection: its operations fail.
        auto held = test::wait(b.database());
        // Service b keeps its pointer and is not switched to a new connection, so a caller gets an
        // error here and not a silent reopen.
        QVERIFY_THROWS_EXCEPTION(DbError, held->prepare("SELECT 1"));

        // A new object, and the one that closed, open a fresh shared connection.
        DbService c;
        auto fresh = test::wait(c.database());
        QVERIFY(fresh->isOpen());
        QVERIFY(fresh.get() != first.get());
        QCOMPARE(test::wait(a.database()).get(), fresh.get());
        QCOMPARE(test::wait(c.hasAnyPersistentMemoryEnabled()), false);
        a.close();
        a.close(); // twice is harmless
    }

    void writeJobsShareTheKeptConnection()
    {
        DbService service;
        // A temporary table lives in one connection only: later jobs see it when they run on
        // the same one.
        auto mark = service.onWriter([](Database &db) { db.exec("CREATE TEMP TABLE marker (x)"); });
        test::wait(std::move(mark));
        const auto marked = [](Database &db) {
            Statement st(db, "SELECT 1 FROM sqlite_temp_master WHERE name = 'marker'");
            return st.step();
        };
        auto again = service.onWriter(marked);
        QVERIFY(test::wait(std::move(again)));

        // A closed shared connection takes its writer's with it; the next one starts afresh.
        service.close();
        // A temporary table ends with its connection, so false proves that this job runs on a new
        // one.
        auto fresh = service.onWriter(marked);
        QVERIFY(!test::wait(std::move(fresh)));
    }

    void closeLetsTheFilesBeReplaced()
    {
        const auto insert = [](const char *key) {
            // The key is captured by value because the job runs on the writer thread after this
            // function has returned. The pointer stays valid as it refers to a string literal.
            return [key](Database &db) {
                Statement st(db, "INSERT INTO kvdata (chat_id, category, key, value, created_at, "
                                 "updated_at) VALUES ('c', 'livepage', ?, 'v', '', '')");
                st.bind(1, key).exec();
            };
        };
        DbService service;
        auto first = service.onWriter(insert("old"));
        test::wait(std::move(first));
        QVERIFY(QFile::exists(m_path + QStringLiteral("-wal")));

        // Once the shared connection is closed no connection to the file is left: the last
        // one copied the log back and removed it. (Others may still hold the closed object.)
        const std::shared_ptr<Database> held = test::wait(service.database());
        // The extra reference held above keeps the object alive, so the log can only disappear
        // through the explicit close and not through a destructor.
        service.close();
        QVERIFY(!QFile::exists(m_path + QStringLiteral("-wal")));

        // A file made anew at the same place takes the next writes, and keeps them.
        test::removeDatabaseFiles(m_path);
        DbService other;
        auto second = other.onWriter(insert("new"));
        test::wait(std::move(second));
        other.close();
        Database check(m_path, Database::Access::ReadOnly);
        Statement keys(check, "SELECT group_concat(key) FROM kvdata");
        QVERIFY(keys.step());
        // A result of "old,new" would mean that the old contents came back. A null result would
        // mean that the write went to the removed file.
        QCOMPARE(keys.text(0), QStringLiteral("new"));
    }

    void writeQueuedBeforeCloseStillLands()
    {
        DbService service;
        test::wait(service.database());
        // The writer thread is held busy, so that the write below waits in its queue while the
        // shared connection closes.
        QSemaphore release;
        QSemaphore started;
        // Two semaphores fix the order: started tells that the blocking job really occupies the
        // writer thread, and release lets it go.
        DbService::writerPool().start([&] {
            started.release();
            release.acquire();
        });
        started.acquire();
        auto write = service.onWriter([](Database &db) {
            db.exec("INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
                    "VALUES ('c', 'livepage', 'queued', 'v', '', '')");
        });
        test::closeSharedDatabase(m_path);
        // Only after the shared connection is closed. Released any earlier, the write could land
        // before the close and the test would prove nothing.
        release.release();
        test::wait(std::move(write));
        Database check(m_path, Database::Access::ReadOnly);
        Statement st(check, "SELECT count(*) FROM kvdata WHERE key = 'queued'");
        QVERIFY(st.step());
        QCOMPARE(st.int64(0), 1);
    }

    void transactionLeftOpenByAJobIsRolledBack()
    {
        DbService service;
        // Has to be registered before the job runs. QtTest also fails the test if the announced
        // warning never comes.
        QTest::ignoreMessage(QtWarningMsg,
                             "Database: a write job left its transaction open; rolled back");
        auto careless = service.onWriter([](Database &db) {
            db.exec("BEGIN IMMEDIATE");
            db.exec("INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
                    "VALUES ('c', 'livepage', 'uncommitted', 'v', '', '')");
        });
        test::wait(std::move(careless));
        // The next job commits on its own, instead of adding to the one left open.
        auto next = service.onWriter([](Database &db) {
            Transaction tx(db);
            db.exec("INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
                    "VALUES ('c', 'livepage', 'committed', 'v', '', '')");
            tx.commit();
        });
        test::wait(std::move(next));
        Database check(m_path, Database::Access::ReadOnly);
        Statement st(check, "SELECT group_concat(key) FROM kvdata");
        QVERIFY(st.step());
        // "uncommitted,committed" would mean that the second job's commit had also saved the first
        // job's row.
        QCOMPARE(st.text(0), QStringLiteral("committed"));
    }

    void soonWritesLeaveTheSyncForLater()
    {
        test::SyncCounter counter;
        DbService service;
        const auto set = [&](const QString &key, DbService::Sync sync) {
            return service.setKvData(QStringLiteral("c"), QStringLiteral("livepage"), key,
                                     QStringLiteral("v"), sync);
        };
        // Opens the database and creates the schema, so that the syncs of this work fall before
        // the first reading of the counter.
        test::wait(set(QStringLiteral("first"), DbService::Sync::Durable));
        int before = counter.logSyncs();
        test::wait(set(QStringLiteral("durable"), DbService::Sync::Durable));
        QCOMPARE(counter.logSyncs(), before + 1);

        // Asked for all at once, the writes run back to back on the writer thread, ahead of
        // the later sync: none of their commits waits for the disk.
        before = counter.logSyncs();
        // All 50 tasks are started before the first one is waited for. Waiting inside the loop
        // would let the event loop run in between, and the later sync could fall among the writes.
        std::vector<QCoro::Task<void>> writes;
        for (int i = 0; i < 50; ++i)
            writes.push_back(set(QString::number(i), DbService::Sync::Soon));
        for (auto &write : writes)
            test::wait(std::move(write));
        QCOMPARE(counter.logSyncs(), before);
        auto stored = service.getKvDataByCategory(QStringLiteral("c"), QStringLiteral("livepage"));
        // 50 numbered keys plus "first" and "durable" make 52. The keys differ, so no write
        // replaces another.
        QCOMPARE(test::wait(std::move(stored)).size(), 52);
        // A moment later one sync covers them all.
        QTRY_COMPARE(counter.logSyncs(), before + 1);

        // The writer's level was put back: a durable write syncs at its commit again.
        before = counter.logSyncs();
        test::wait(set(QStringLiteral("again"), DbService::Sync::Durable));
        QCOMPARE(counter.logSyncs(), before + 1);
    }

    void closingSyncsWhatASoonWriteLeft()
    {
        test::SyncCounter counter;
        DbService service;
        auto write = service.setKvData(QStringLiteral("c"), QStringLiteral("livepage"),
                                       QStringLiteral("k"), QStringLiteral("v"),
                                       DbService::Sync::Soon);
        test::wait(std::move(write));
        // Read after the write is done, so the one additional sync can only come from finishing
        // the writes.
        const int before = counter.logSyncs();
        // At quit, before the later sync had its turn.
        DbService::finishWrites();
        QCOMPARE(counter.logSyncs(), before + 1);
    }

    void unsyncedCommitsPutTheLevelBack_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("work done") << false;
        QTest::newRow("work throws") << true;
    }
    void unsyncedCommitsPutTheLevelBack()
    {
        QFETCH(bool, fails);
        // Creates the file and its schema, which the second connection needs because it opens an
        // existing file.
        test::wait(DbService().database());
        Database db(m_path, Database::Access::Existing);
        // EXTRA reads back as 3 and differs both from the 1 expected during the work and from
        // SQLite's usual default of 2. Code that restored a fixed level instead of the earlier one
        // would be caught.
        db.exec("PRAGMA synchronous=EXTRA");
        const auto work = [&] {
            db.exec("INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
                    "VALUES ('c', 'livepage', 'k', 'v', '', '')");
            Statement level(db, "PRAGMA synchronous");
            QVERIFY(level.step());
            QCOMPARE(level.int64(0), 1);
            if (fails)
                throw DbError(1, "failed on purpose");
        };
        if (fails)
            QVERIFY_THROWS_EXCEPTION(DbError, db.runWithUnsyncedCommits(work));
        else
            db.runWithUnsyncedCommits(work);
        Statement level(db, "PRAGMA synchronous");
        QVERIFY(level.step());
        QCOMPARE(level.int64(0), 3);
        // Expected in both rows: an exception after the insert must not hide that the log still
        // holds a commit waiting for its sync.
        QVERIFY(db.hasUnsyncedLog());
        db.syncLog();
        QVERIFY(!db.hasUnsyncedLog());
    }

    void openFailureReachesTheCaller()
    {
        // The database folder cannot be made: a file is in its place.
        const QString folder = QFileInfo(m_path).absolutePath();
        // A plain file under the folder's name makes creating the folder fail for every user,
        // whereas removed permissions would not stop root.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DbService service;
        QVERIFY_THROWS_EXCEPTION(DbError, test::wait(service.database()));
        QFile::remove(folder);
        // The same service object is used again, which shows that it does not remember the failed
        // attempt.
        QVERIFY(test::wait(service.database())->isOpen());
    }

    void hasAnyPersistentMemoryEnabled_data()
    {
        QTest::addColumn<QStringList>("rows"); // data column per chat, "NULL" for null
        QTest::addColumn<bool>("expected");
        QTest::newRow("no chats") << QStringList() << false;
        QTest::newRow("one enabled") << QStringList{R"({"persistent_memory_enabled":false})",
                                                    R"({"persistent_memory_enabled":true})"}
                                     << true;
        QTest::newRow("text true does not count")
            << QStringList{R"({"persistent_memory_enabled":"true"})"} << false;
        // The chats are read in order, and a null or non-object value stops the search: the
        // enabled chat in the second row is never reached, so the answer is false.
        QTest::newRow("null row before ends the check")
            << QStringList{"NULL", R"({"persistent_memory_enabled":true})"} << false;
        QTest::newRow("array row before ends the check")
            << QStringList{"[1]", R"({"persistent_memory_enabled":true})"} << false;
        // Here the match in the first row already decides the answer, and the unreadable second
        // row does no harm.
        QTest::newRow("broken row after a match")
            << QStringList{R"({"persistent_memory_enabled":true})", "{"} << true;
    }
    void hasAnyPersistentMemoryEnabled()
    {
        QFETCH(QStringList, rows);
        QFETCH(bool, expected);
        DbService service;
        auto db = test::wait(service.database());
        {
            // Lasts to the end of this block, so it covers the preparation but not the query under
            // test.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db->exec("DELETE FROM chats");
            Statement insert(*db, "INSERT INTO chats (id, data) VALUES (?, ?)");
            for (int i = 0; i < rows.size(); ++i) {
                insert.bind(1, QStringLiteral("c%1").arg(i));
                if (rows[i] == QLatin1String("NULL"))
                    insert.bindNull(2);
                else
                    insert.bind(2, rows[i]);
                insert.exec();
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so the next round depends on this.
                insert.reset();
            }
        }
        QCOMPARE(test::wait(service.hasAnyPersistentMemoryEnabled()), expected);
    }
};

VANTI_REGISTER_TEST(TestDb)
#include "tst_db.moc"
