// Restoring: the plain archive of the backup benchmarks' documents folder (1 GB with
// --full-size, a tenth by default; see BackupBenchSupport.h) restored whole into an empty
// documents folder (BM_RestoreIntoEmpty), and the database step inserting 100,000 messages of
// 1,000 chats into an existing database (BM_InsertMessages).
// Counters: seconds of one run.
#include "bench/BackupBenchSupport.h"
#include "core/backup/BackupRestore.h"
#include "core/backup/BackupService.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/AppPaths.h"
#include "core/storage/StorageService.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

using namespace vanti;

namespace {

// Set once in the setup callback that main passes on, after the source tree is built;
// BM_RestoreIntoEmpty only reads it.
QString g_archive;
QString g_home;

// Points the documents folder at a new empty folder.
void useEmptyDocuments(const QString &name)
{
    bench::useEmptyDocuments(g_home, name);
}

// Folder, storage and service are made anew in each iteration but before the clock starts, so
// "seconds" covers the restore call alone, while the benchmark's own time includes that setup.
void BM_RestoreIntoEmpty(benchmark::State &state)
{
    double seconds = 0;
    bool ok = false;
    for (auto _ : state) {
        useEmptyDocuments(QStringLiteral("restored"));
        StorageService storage;
        BackupService service(storage);
        QElapsedTimer clock;
        clock.start();
        // The restore is a coroutine; waitFor blocks here until it has finished, so the clock read
        // below sees the whole of it.
        ok = QCoro::waitFor(service.restoreBackupSelective(
                                g_archive, RestoreSelection::defaultOptions(),
                                RestoreSelection::emptyDetailedOptions(), std::nullopt))
                 .ok;
        seconds = double(clock.nsecsElapsed()) / 1e9;
    }
    if (!ok)
        state.SkipWithError("the restore failed");
    state.counters["seconds"] = seconds;
    bench::reportTreeRate(state, seconds);
}
BENCHMARK(BM_RestoreIntoEmpty)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Builds an extracted backup on disk and an empty local database, then times only the write from
// one into the other.
void BM_InsertMessages(benchmark::State &state)
{
    constexpr int kChats = 1000;
    constexpr int kMessages = 100;
    useEmptyDocuments(QStringLiteral("insert"));
    BackupRestore::Plan plan;
    plan.documents = AppPaths::documentsDir();
    plan.extraction = g_home + QStringLiteral("/extracted");
    plan.databasePath = DbService::getDatabasePath();
    plan.options = Record{{"chats", true}};
    // Clears what an earlier run in the same home left, so the backup database starts without
    // rows; mkpath then recreates the folder with its database subfolder.
    QDir(plan.extraction).removeRecursively();
    QDir().mkpath(plan.extraction + QStringLiteral("/database"));
    {
        // The backup's database: our schema, 1,000 chats of 100 messages.
        const QString file = plan.extraction + QStringLiteral("/database/vanti_chat.db");
        DbService::openPath(file)->close();
        Database db(file);
        // One transaction around all 101,000 inserts; without it each would be committed on its
        // own and building the input would take far longer.
        Transaction tx(db);
        Statement chat(db, "INSERT INTO chats (id, title, data) VALUES (?, ?, '{}')");
        Statement message(db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                              "VALUES (?, 'user', ?, ?, ?)");
        QRandomGenerator random(11);
        // Runs on across chats and is not reset: message 5 of chat 2 has n = 205 and uuid "u-205",
        // so no two messages share a uuid.
        int n = 0;
        for (int c = 0; c < kChats; ++c) {
            const QString id = QStringLiteral("chat-%1").arg(c);
            chat.bind(1, id).bind(2, id).exec();
            chat.reset();
            for (int m = 0; m < kMessages; ++m, ++n) {
                message.bind(1, id).bind(2, bench::wordsOf(random, 200));
                message.bind(3, bench::timestampOf(n)).bind(4, QStringLiteral("u-%1").arg(n));
                message.exec();
                // A statement that has run must be reset before its parameters can be bound again
                // for the next row.
                message.reset();
            }
        }
        tx.commit();
    }
    DbService::openPath(plan.databasePath)->close(); // an existing, empty local database
    double seconds = 0;
    for (auto _ : state) {
        // Kept before the clock starts: "seconds" leaves the preparation out, though the
        // benchmark's own time counts it.
        const BackupRestore::DatabaseWork work = BackupRestore::prepareDatabase(plan);
        QElapsedTimer clock;
        clock.start();
        BackupRestore::writeDatabase(plan, work);
        seconds = double(clock.nsecsElapsed()) / 1e9;
    }
    state.counters["seconds"] = seconds;
}
BENCHMARK(BM_InsertMessages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    bench::takeFullSizeFlag(argc, argv);
    return bench::runInTemporaryHome(argc, argv, [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false")); // a line per file
        // absolutePath drops the last path component, giving the folder that holds the data home.
        // It must be set before the benchmarks run, since useEmptyDocuments and the extraction
        // path build on it.
        g_home = QFileInfo(qEnvironmentVariable("XDG_DATA_HOME")).absolutePath();
        bench::buildBackupTree();
        StorageService storage;
        BackupService service(storage);
        g_archive = QCoro::waitFor(service.createBackup({}));
        // The setup's database connections are closed, the shared one too if there is one, before
        // the benchmarks point the documents folder elsewhere.
        DbService().close();
        if (const auto shared = Database::findShared(DbService::getDatabasePath()))
            shared->close();
    });
}
