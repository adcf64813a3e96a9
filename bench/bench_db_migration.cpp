// Opening a version-7 database of 100,000 messages: the migration to version 10 (uuid and flag
// columns, one uuid per message, the message indexes, live pages).
#include "core/storage/DbSchema.h"
#include "core/storage/DbService.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

// Rebuilds the file from nothing for each iteration, because a database already migrated would
// leave the next open nothing to do.
void buildVersion7(const QString &path, int messages)
{
    // The empty suffix removes the database itself. The -wal and -shm files must go with it, or
    // SQLite could pair a stale log with the new file.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    Database db(path);
    db.exec("CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, "
            "updated_at TEXT, data TEXT)");
    db.exec("CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, "
            "content TEXT, timestamp TEXT, sender TEXT, sender_avatar TEXT)");
    DbSchema::createMomentTables(db);
    DbSchema::createFtsTable(db);
    DbSchema::createMcpServersTable(db);
    DbSchema::createKvDataTable(db);
    // One transaction around all the inserts, so that SQLite does not commit each row separately.
    Transaction tx(db);
    Statement insert(db, "INSERT INTO messages (chat_id, role, content, timestamp) "
                         "VALUES (?, ?, ?, ?)");
    const std::string content(300, 'x');
    for (int i = 0; i < messages; ++i) {
        insert.bind(1, QStringLiteral("chat-%1").arg(i % 50));
        insert.bind(2, i % 2 ? "assistant" : "user");
        insert.bind(3, std::string_view(content));
        // Milliseconds are padded to three digits and repeat every 1,000 rows: rows 7 and 1007
        // both get .007.
        insert.bind(4, QStringLiteral("2024-01-01T10:00:00.%1").arg(i % 1000, 3, 10, QLatin1Char('0')));
        insert.exec();
        insert.reset();
    }
    tx.commit();
    // A new SQLite file reports version 0, so the 7 has to be set for the migration to start
    // there.
    db.setUserVersion(7);
}

void BM_MigrateVersion7To10(benchmark::State &state)
{
    const int messages = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vanti_chat.db"));
    for (auto _ : state) {
        state.PauseTiming();
        buildVersion7(path, messages);
        state.ResumeTiming();
        auto db = DbService::openPath(path);
        benchmark::DoNotOptimize(db->userVersion());
        state.PauseTiming();
        if (db->userVersion() != 10)
            state.SkipWithError("not migrated");
        // Closed while the timer is paused, and before the next iteration deletes the files.
        db->close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * messages);
}

} // namespace

BENCHMARK(BM_MigrateVersion7To10)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
