/*
 * Checks MomentsManager, which holds one role's moments in memory, loads them from the database in
 * pages of 20 and carries changes to both. A test stores rows directly, works through the manager,
 * and then compares the loaded list, the stored rows, the change callback or the SQL statements
 * that were logged. ready() hands out a manager whose first page is loaded; tests about loading in
 * progress close the shared connection first, so that the load has to wait for it to open.
 * Managers are shared per role, so cleanup() releases them before the next test.
 */
#include "tests/core/moments/MomentsFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/StatementLog.h"
#include "tests/support/TestMain.h"

#include "core/moments/MomentsManager.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QDir>
#include <QRegularExpression>

using namespace vanti;
using test::momentIds;
using test::storeMoments;

namespace {

const QString kRole = QStringLiteral("r");
// The statement of the first load's count: one per load of the first pages.
const QString kCountRead = QStringLiteral("SELECT COUNT(*) as count FROM moments");
// Found in a page's count as well as in its rows, so one refresh logs it twice; kPageRows has the
// ordering and limit that mark the read of the rows.
const QString kPageRead = QStringLiteral("FROM moments WHERE role_id");
const QString kPageRows = QStringLiteral("ORDER BY timestamp DESC LIMIT");

// The service may go away at the return: the shared pointer keeps the connection alive for the
// caller.
std::shared_ptr<Database> sharedDb()
{
    DbService service;
    return service.databaseSync();
}

// A statement of the test's own, on the shared connection; a trigger it creates is seen by the
// writer's connections too.
void prepare(const char *sql)
{
    const DiskGuard::Allowed preparing("a test's own preparation");
    sharedDb()->exec(sql);
}

Record comment(const Record &moment, int index)
{
    return moment["comments"][size_t(index)];
}

} // namespace

class TestMomentsManager : public QObject
{
    Q_OBJECT

    // The shared connection's statements, and those of the connections opened meanwhile (pages
    // of moments are read on a worker's connection).
    std::unique_ptr<test::StatementLog> m_log;
    std::unique_ptr<test::StatementLog> m_opened;

    int logged(const QString &fragment) const
    {
        return m_log->count(fragment) + m_opened->count(fragment);
    }
    void clearLogs()
    {
        m_log->clear();
        m_opened->clear();
    }
    // logged() and clearLogs() may not be called after this, since both pointers are null. Tests
    // that close the shared connection come here first, as m_log is built on it.
    void stopLogs()
    {
        m_log.reset();
        m_opened.reset();
    }

    std::shared_ptr<MomentsManager> ready(const QString &role = kRole)
    {
        auto manager = MomentsManager::forRole(role);
        test::wait(manager->ensureInitialized());
        return manager;
    }

private Q_SLOTS:
    void init()
    {
        Clock::setFixed(isotime::parse(test::momentsNow())->time);
        test::clearMomentTables();
        // Started after the tables are cleared, so those statements are not counted.
        m_log = std::make_unique<test::StatementLog>(sharedDb());
        m_opened = std::make_unique<test::StatementLog>();
    }
    void cleanup()
    {
        stopLogs();
        // These are the two roles the tests make managers for. An instance left behind would be
        // handed to the next test by forRole(), with the old list still in it.
        for (const QString &role : {kRole, QStringLiteral("other")})
            MomentsManager::releaseInstance(role);
        // A trigger is part of the database and would refuse statements of later tests; IF EXISTS
        // covers the tests that create none.
        prepare("DROP TRIGGER IF EXISTS refuse");
        test::resetGlobals();
    }

    void oneInstancePerRoleUntilReleased()
    {
        storeMoments(kRole, 3, test::momentsNow());
        auto first = ready();
        QCOMPARE(MomentsManager::forRole(kRole), first);
        QCOMPARE(first->loadedMoments().size(), 3);
        // Asking for the role again gave the same instance and caused no second load.
        QCOMPARE(logged(kCountRead), 1);

        MomentsManager::releaseInstance(kRole);
        storeMoments(kRole, 2, test::momentsNow(), QStringLiteral("late_"));
        auto second = ready();
        QVERIFY(second != first);
        QCOMPARE(second->loadedMoments().size(), 5);
        QCOMPARE(logged(kCountRead), 2);
        // The released one stays usable for whoever still holds it.
        QCOMPARE(first->loadedMoments().size(), 3);
        MomentsManager::releaseInstance(QStringLiteral("no such role"));
    }

    void paging_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QList<int>>("pageSizes"); // the first load, then each load-more
        QTest::addColumn<QList<bool>>("hasMore");
        QTest::newRow("45") << 45 << QList<int>{20, 20, 5, 0} << QList<bool>{true, true, false, false};
        // The page is full, yet hasMore is already false: it follows from the count of stored
        // moments, not from the size of the page.
        QTest::newRow("exactly 20") << 20 << QList<int>{20, 0} << QList<bool>{false, false};
        QTest::newRow("none") << 0 << QList<int>{0, 0} << QList<bool>{false, false};
    }
    void paging()
    {
        QFETCH(int, stored);
        QFETCH(QList<int>, pageSizes);
        QFETCH(QList<bool>, hasMore);
        storeMoments(kRole, stored, test::momentsNow());
        auto manager = ready();
        QCOMPARE(manager->loadedMoments().size(), pageSizes.first());
        QCOMPARE(manager->hasMore(), hasMore.first());
        int loaded = pageSizes.first();
        for (qsizetype i = 1; i < pageSizes.size(); ++i) {
            // Read before the call, which may change it. If nothing was left, the press must
            // return an empty page without a page statement.
            const bool readsStore = manager->hasMore();
            const int readsBefore = logged(kPageRead);
            const QList<Record> page = test::wait(manager->loadMoreMoments());
            QCOMPARE(page.size(), pageSizes[i]);
            QCOMPARE(manager->hasMore(), hasMore[i]);
            loaded += pageSizes[i];
            QCOMPARE(manager->loadedMoments().size(), loaded);
            if (!readsStore)
                QCOMPARE(logged(kPageRead), readsBefore);
        }
        // Newest first, without repeats across pages.
        const QStringList ids = momentIds(manager->loadedMoments());
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        // Ids are numbered from the oldest, so of 45 moments r_44 is the newest; first() needs a
        // list that is not empty.
        if (stored > 0)
            QCOMPARE(ids.first(), kRole + QStringLiteral("_%1").arg(stored - 1));
    }

    // "Load more" pressed again while a load runs does nothing: the list grows by one page.
    void loadWhileALoadRunsDoesNothing()
    {
        storeMoments(kRole, 65, test::momentsNow());
        // The store opens on a worker: the first load waits for it, the second comes meanwhile.
        stopLogs();
        // Without an open connection the load has to wait, so the detached call is still suspended
        // when the second press comes; otherwise it could finish at once and the overlap would be
        // lost.
        test::closeSharedDatabase(DbService::getDatabasePath());
        auto manager = MomentsManager::forRole(kRole);
        QList<Record> first, second;
        bool firstEnded = false;
        // The manager and the pointers are parameters, not captures: the lambda object dies at the
        // end of this statement while the coroutine is still suspended, and only parameters are
        // copied into its frame.
        runDetached(
            [](std::shared_ptr<MomentsManager> m, QList<Record> *out,
               bool *ended) -> QCoro::Task<void> {
                auto loading = m->loadMoreMoments();
                *out = co_await std::move(loading);
                *ended = true;
            }(manager, &first, &firstEnded),
            lcStorage, QStringLiteral("first load"));
        QVERIFY(!firstEnded);
        second = test::wait(manager->loadMoreMoments());
        QTRY_VERIFY(firstEnded);
        QCOMPARE(first.size(), 20);
        QCOMPARE(second.size(), 0);
        // 20 come from the initialisation and 20 from the first press; the second press adds none.
        QCOMPARE(manager->loadedMoments().size(), 40);
        const QStringList ids = momentIds(manager->loadedMoments());
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        // Once it ended, the next press loads the next page.
        QCOMPARE(test::wait(manager->loadMoreMoments()).size(), 20);
        QCOMPARE(manager->loadedMoments().size(), 60);
    }

    void refreshReadsEveryLoadedPageAtOnce()
    {
        storeMoments(kRole, 70, test::momentsNow());
        auto manager = ready();
        test::wait(manager->loadMoreMoments());
        test::wait(manager->loadMoreMoments());
        // Drops the statements of the three loads, so that only the refresh is counted.
        clearLogs();
        const QList<Record> all = test::wait(manager->refreshMoments());
        // Three loaded pages of 20 are read again in one statement; the 10 moments beyond them
        // leave hasMore true.
        QCOMPARE(all.size(), 60);
        QCOMPARE(logged(QStringLiteral("LIMIT 60 OFFSET 0")), 1);
        QCOMPARE(logged(kPageRead), 2); // that read and the count
        // A page can hold long texts: it is read on a worker, never on the UI thread.
        QCOMPARE(m_log->countOnUiThread(kPageRows) + m_opened->countOnUiThread(kPageRows), 0);
        QVERIFY(manager->hasMore());
    }

    void addMomentStampsAndNeverRepeatsAnId()
    {
        auto manager = ready();
        int told = 0;
        manager->setOnMomentsChanged([&told](const QList<Record> &) { ++told; });
        test::wait(manager->addMoment(Record{{"id", "ignored"},
                                             {"role_id", "ignored"},
                                             {"role_name", "R"},
                                             {"content", "given time"},
                                             {"timestamp", "2024-05-30T08:00:00.000"}}));
        // The clock stands still, so both adds share one time; an id made from the time alone
        // would repeat. A null created_at is stamped as if it were absent.
        for (int i = 0; i < 2; ++i)
            test::wait(manager->addMoment(
                Record{{"role_name", "R"}, {"content", "now"}, {"created_at", nullptr}}));
        QVERIFY(told >= 3);

        const QList<Record> moments = manager->loadedMoments();
        QCOMPARE(moments.size(), 3);
        QCOMPARE(test::storedMomentCount(kRole), 3);
        const QStringList ids = momentIds(moments);
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 3);
        static const QRegularExpression form(QStringLiteral("^r_\\d+$"));
        for (const QString &id : ids)
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        const Record &given = moments.last(); // the oldest display time
        QCOMPARE(json::getString(given, "content"), QStringLiteral("given time"));
        QCOMPARE(json::getString(given, "timestamp"), QStringLiteral("2024-05-30T08:00:00.000"));
        QCOMPARE(json::getString(given, "created_at"), test::momentsNow());
        QCOMPARE(json::getString(given, "updated_at"), test::momentsNow());
        QCOMPARE(json::getString(given, "role_id"), kRole);
        QCOMPARE(json::getString(moments.first(), "timestamp"), test::momentsNow());
        QCOMPARE(json::getString(moments.first(), "created_at"), test::momentsNow());
    }

    void toggleLikeOfAnUnloadedMoment()
    {
        storeMoments(kRole, 25, test::momentsNow());
        auto manager = ready();
        QList<Record> told;
        manager->setOnMomentsChanged([&told](const QList<Record> &list) { told = list; });
        const QString unloaded = kRole + QStringLiteral("_0"); // the oldest, on page two
        QVERIFY(!momentIds(manager->loadedMoments()).contains(unloaded));
        // The like goes to the store though the moment is not in the list; the callback still
        // brings only the 20 loaded moments.
        QCOMPARE(test::wait(manager->toggleLike(unloaded)), true);
        QCOMPARE(told.size(), 20);

        const QString loaded = kRole + QStringLiteral("_24");
        QCOMPARE(test::wait(manager->toggleLike(loaded)), true);
        // The list of likes and the isLiked flag have to change together, in both directions.
        QCOMPARE(manager->loadedMoments().first()["likes"], Record::array({"ME"}));
        QCOMPARE(manager->loadedMoments().first()["isLiked"], Record(true));
        QCOMPARE(test::wait(manager->toggleLike(loaded)), false);
        QCOMPARE(manager->loadedMoments().first()["likes"], Record::array());
        QCOMPARE(manager->loadedMoments().first()["isLiked"], Record(false));

        // Loading page two reads the like back from the store, which proves that it was written
        // there.
        test::wait(manager->loadMoreMoments());
        QCOMPARE(manager->loadedMoments().last()["isLiked"], Record(true));
    }

    void commentIndexOutOfRangeChangesNothing_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("-1") << -1;
        // storeMoments() gives each moment one comment, so index 1 is the first one past the end.
        QTest::newRow("count") << 1;
    }
    void commentIndexOutOfRangeChangesNothing()
    {
        QFETCH(int, index);
        storeMoments(kRole, 1, test::momentsNow());
        auto manager = ready();
        int told = 0;
        manager->setOnMomentsChanged([&told](const QList<Record> &) { ++told; });
        // From here on no statement may touch the comments: a bad index or an unknown id is
        // dropped before the store is reached, with no exception.
        clearLogs();
        const QString id = kRole + QStringLiteral("_0");
        test::wait(manager->updateComment(id, index, QStringLiteral("changed")));
        test::wait(manager->deleteComment(id, index));
        test::wait(manager->updateComment(QStringLiteral("not loaded"), 0, QStringLiteral("x")));
        QCOMPARE(told, 0);
        QCOMPARE(logged(QStringLiteral("moment_comments")), 0);
        QCOMPARE(json::getString(comment(manager->loadedMoments().first(), 0), "content"),
                 QStringLiteral("hi"));
    }

    void commentEditsReachStoreAndList()
    {
        storeMoments(kRole, 1, test::momentsNow());
        auto manager = ready();
        const QString id = kRole + QStringLiteral("_0");
        test::wait(manager->addComment(id, QStringLiteral("second"), QStringLiteral("Alice")));
        QCOMPARE(manager->loadedMoments().first()["comments"].size(), size_t(2));
        QCOMPARE(json::getString(comment(manager->loadedMoments().first(), 1), "user"),
                 QStringLiteral("Alice"));

        // The edit comes before the deletion because indexes shift: after comment 0 is gone, the
        // edited one moves from 1 to 0, and an edit at 1 would be ignored.
        test::wait(manager->updateComment(id, 1, QStringLiteral("edited")));
        test::wait(manager->deleteComment(id, 0));
        // A fresh StorageService reads the rows anew, so the comparison is between store and list,
        // not of the list with itself.
        auto reread = test::wait(StorageService().getRoleMoments(kRole, 1));
        QCOMPARE(reread.first()["comments"], manager->loadedMoments().first()["comments"]);
        QCOMPARE(reread.first()["comments"].size(), size_t(1));
        QCOMPARE(json::getString(comment(reread.first(), 0), "content"), QStringLiteral("edited"));
    }

    void failingStoreCallLeavesTheList()
    {
        storeMoments(kRole, 2, test::momentsNow());
        auto manager = ready();
        int told = 0;
        manager->setOnMomentsChanged([&told](const QList<Record> &) { ++told; });
        const QList<Record> before = manager->loadedMoments();
        // Makes the store's UPDATE fail. The list and the callback must then be untouched, so the
        // manager may show a change only once the store has accepted it.
        prepare("CREATE TRIGGER refuse BEFORE UPDATE ON moment_comments "
                         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
        const QString id = kRole + QStringLiteral("_1");
        bool thrown = false;
        try {
            test::wait(manager->updateComment(id, 0, QStringLiteral("changed")));
        } catch (const std::exception &e) {
            // The text is checked so that an unrelated exception does not pass.
            thrown = QString::fromUtf8(e.what()).contains(QStringLiteral("refused by the test"));
        }
        QVERIFY(thrown);
        QCOMPARE(manager->loadedMoments(), before);
        QCOMPARE(told, 0);
    }

    void clearDeletesEveryMoment()
    {
        storeMoments(kRole, 1200, test::momentsNow());
        storeMoments(QStringLiteral("other"), 3, test::momentsNow());
        auto manager = ready();
        test::wait(manager->loadMoreMoments());
        int told = 0;
        manager->setOnMomentsChanged([&told](const QList<Record> &) { ++told; });
        test::wait(manager->clearAllMoments());
        QCOMPARE(test::storedMomentCount(kRole), 0);
        // The three comments left belong to the other role's three moments.
        QCOMPARE(test::countRowsOf(*sharedDb(), "moment_comments"), 3);
        QCOMPARE(test::storedMomentCount(QStringLiteral("other")), 3);
        QVERIFY(manager->loadedMoments().isEmpty());
        // After a clear hasMore is true although nothing is stored; it takes a new load to find
        // that out, and the refresh below comes back empty.
        QVERIFY(manager->hasMore());
        QCOMPARE(told, 1);
        QVERIFY(test::wait(manager->refreshMoments()).isEmpty());
    }

    void clearFailureKeepsTheRestAndTheList()
    {
        // The refused moment sorts last by id, so the first batch of a thousand goes through.
        storeMoments(kRole, 1200, test::momentsNow());
        // Ids compare as text, so of r_0 to r_1199 the greatest is r_999 and falls into the second
        // batch.
        prepare("CREATE TRIGGER refuse BEFORE DELETE ON moments "
                         "WHEN old.id = 'r_999' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        auto manager = ready();
        const QList<Record> before = manager->loadedMoments();
        QVERIFY_THROWS_EXCEPTION(std::exception, test::wait(manager->clearAllMoments()));
        // 1200 less the first 1000: that batch stays deleted, while the refused one is undone as a
        // whole and keeps all its 200 rows.
        QCOMPARE(test::storedMomentCount(kRole), 200);
        QCOMPARE(manager->loadedMoments(), before);
    }

    void disposedManagerStillStores()
    {
        storeMoments(kRole, 1, test::momentsNow());
        auto manager = ready();
        int told = 0;
        manager->setOnMomentsChanged([&told](const QList<Record> &) { ++told; });
        // Only the callback falls silent; the edits and the deletion below still reach the list
        // and the store.
        manager->dispose();
        const QString id = kRole + QStringLiteral("_0");
        test::wait(manager->updateMomentContent(id, QStringLiteral("edited")));
        test::wait(manager->updateMomentImages(id, {QStringLiteral("https://example.org/a.png")}));
        QCOMPARE(told, 0);
        QCOMPARE(json::getString(manager->loadedMoments().first(), "content"),
                 QStringLiteral("edited"));
        const Record stored = test::wait(StorageService().getRoleMoments(kRole, 1)).first();
        QCOMPARE(json::getString(stored, "content"), QStringLiteral("edited"));
        QCOMPARE(stored["images"], Record::array({"https://example.org/a.png"}));

        test::wait(manager->deleteMoment(id));
        QVERIFY(manager->loadedMoments().isEmpty());
        QCOMPARE(test::storedMomentCount(kRole), 0);
    }

    void earlyOperationSharesTheInitialisation()
    {
        storeMoments(kRole, 2, test::momentsNow());
        // With the connection closed the initialisation waits for the open on a worker.
        stopLogs();
        test::closeSharedDatabase(DbService::getDatabasePath());
        // Made after the close, so it sees the connections opened from here on; the logs of the
        // fixture are gone by now.
        test::StatementLog opened;
        auto manager = MomentsManager::forRole(kRole);
        QVERIFY(!manager->isInitialized());
        // The constructor's initialisation has not ended when the operations start.
        auto liking = manager->toggleLike(kRole + QStringLiteral("_1"));
        // Started before anything is awaited, so both operations meet the unfinished
        // initialisation and must join it instead of running another.
        auto refreshing = manager->refreshMoments();
        QVERIFY(test::wait(std::move(liking)));
        QCOMPARE(test::wait(std::move(refreshing)).size(), 2);
        QVERIFY(manager->isInitialized());
        // One first load from the initialisation, one from the refresh itself.
        QCOMPARE(opened.count(kCountRead), 2);
        QCOMPARE(opened.count(QStringLiteral("LIMIT 20 OFFSET 0")), 2);
    }

    void failedInitialisationIsTriedAgain()
    {
        const QString path = DbService::getDatabasePath();
        stopLogs();
        test::closeSharedDatabase(path);
        QVERIFY(QFile::rename(path, path + QStringLiteral(".away")));
        QVERIFY(QDir().mkdir(path)); // a folder where the file should be: the open fails
        auto manager = MomentsManager::forRole(QStringLiteral("other"));
        // The failure reaches the caller and is not kept: the next operation runs the
        // initialisation again.
        QVERIFY_THROWS_EXCEPTION(std::exception, test::wait(manager->refreshMoments()));
        QVERIFY(!manager->isInitialized());

        // rmdir removes only an empty folder, so the failed open must have left nothing in it. The
        // file is put back here because cleanup() needs the database too.
        QVERIFY(QDir().rmdir(path));
        QVERIFY(QFile::rename(path + QStringLiteral(".away"), path));
        test::wait(manager->refreshMoments());
        QVERIFY(manager->isInitialized());
    }
};

VANTI_REGISTER_TEST(TestMomentsManager)
#include "tst_momentsmanager.moc"
