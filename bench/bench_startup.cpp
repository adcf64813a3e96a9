// Cold start of the app to its first shown frame, its idle resident memory and the heavy
// libraries mapped then (those that load at their first use only), with an
// existing database of 100,000 messages and 50 custom fonts in the user's folders. Runs the
// built `vanti` with --startup-probe in a prepared throw-away home folder. The first window on
// a second start under an X server, before and after a change, is bench/startup_second_start.sh.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

// Resolves the running binary's real path through /proc, so the app is found from any working
// directory. The result is relative to that binary's folder: a benchmark in build/bench starts
// build/bench/../src/app/vanti, so the two output folders must keep this layout.
QString vantiExecutable()
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(self).dir().filePath(QStringLiteral("../src/app/vanti"));
}

// Runs every statement in the string in order and stops at the first that fails. SQLite allocates
// the error text, so it must be released with sqlite3_free.
bool exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Fills the database inside one transaction, since a commit per row would make 100,000 inserts
// very slow. The first failure clears ok, which ends the loops and skips COMMIT; closing the
// connection then rolls the rows back. The parent folder must already exist.
bool writeDatabase(const QString &path, int messages)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // The journal mode has to be set before BEGIN, because SQLite cannot switch to WAL inside a
    // transaction.
    bool ok = exec(db, "PRAGMA journal_mode=WAL;"
                       "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT,"
                       " updated_at TEXT, data TEXT);"
                       "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT,"
                       " role TEXT, content TEXT, timestamp TEXT, sender TEXT, sender_avatar TEXT,"
                       " uuid TEXT, is_deleted INTEGER DEFAULT 0, is_synced INTEGER DEFAULT 0);"
                       "CREATE INDEX idx_messages_chat_id ON messages (chat_id);"
                       "CREATE INDEX idx_messages_timestamp ON messages (timestamp);"
                       "BEGIN;");
    sqlite3_stmt *chat = nullptr;
    // ?3 appears twice, so one bound value fills both created_at and updated_at.
    sqlite3_prepare_v2(db, "INSERT INTO chats VALUES (?1, ?2, ?3, ?3, ?4)", -1, &chat, nullptr);
    for (int c = 0; ok && c < 100; ++c) {
        const QByteArray id = QByteArray("chat-") + QByteArray::number(c);
        // SQLITE_TRANSIENT makes SQLite copy the id, whose buffer dies with this loop pass. The
        // literals below outlive the statement and can be bound as SQLITE_STATIC.
        sqlite3_bind_text(chat, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(chat, 2, "A long conversation", -1, SQLITE_STATIC);
        sqlite3_bind_text(chat, 3, "2025-01-01T10:00:00.000", -1, SQLITE_STATIC);
        sqlite3_bind_text(chat, 4, "{\"persistent_memory_enabled\":false}", -1, SQLITE_STATIC);
        ok = sqlite3_step(chat) == SQLITE_DONE;
        // A stepped statement must be reset before it accepts new bindings for the next row.
        sqlite3_reset(chat);
    }
    sqlite3_finalize(chat);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (chat_id, role, content, timestamp, uuid)"
                       " VALUES (?1, ?2, ?3, ?4, ?5)",
                       -1, &insert, nullptr);
    // Declared outside the loop so that it outlives each step and can be bound without a copy; the
    // rows together hold about 40 MB of text.
    const QByteArray content(400, 'x');
    for (int i = 0; ok && i < messages; ++i) {
        // Spreads the messages evenly over the 100 chats made above: message 205 goes to chat-5,
        // and 100,000 messages give each chat 1,000.
        const QByteArray chatId = QByteArray("chat-") + QByteArray::number(i % 100);
        const QByteArray uuid = QByteArray::number(i);
        sqlite3_bind_text(insert, 1, chatId.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, i % 2 ? "assistant" : "user", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, content.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, "2025-01-01T10:00:00.000", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, uuid.constData(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && exec(db, "COMMIT;");
    sqlite3_close(db);
    return ok;
}

// A home folder with the data of a long-time user; built once per process.
struct Home
{
    QTemporaryDir dir;
    // True only when both the database and the preferences were written; the font copies do not
    // affect it.
    bool ready = false;

    Home()
    {
        const QString data = dir.filePath(QStringLiteral("data/vanti"));
        QDir().mkpath(data + QStringLiteral("/database"));
        QDir().mkpath(data + QStringLiteral("/custom_fonts"));
        QDir().mkpath(dir.filePath(QStringLiteral("config/vanti")));
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        ready = writeDatabase(data + QStringLiteral("/database/vanti_chat.db"), 100000);
        const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        for (int i = 0; i < 50; ++i)
            QFile::copy(font, data + QStringLiteral("/custom_fonts/font-%1.ttf").arg(i));
        QFile prefs(dir.filePath(QStringLiteral("config/vanti/preferences.json")));
        ready = ready && prefs.open(QIODevice::WriteOnly) &&
                prefs.write(
                    "{\"has_accepted_privacy\":true,"
                    "\"api_configs\":\"[{\\\"id\\\":\\\"a\\\",\\\"apiKey\\\":\\\"k\\\"}]\"}") > 0;
    }

    // Starts from the caller's environment and redirects the home and XDG folders into the
    // temporary one, so the app finds the prepared data instead of the user's own. A platform
    // plugin already chosen by the caller is kept; otherwise no display is needed.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
};

void BM_ColdStartToFirstFrame(benchmark::State &state)
{
    // Static, so the costly preparation happens once and outside the timed loop. All iterations
    // share this folder, including whatever the app leaves in it.
    static Home home;
    if (!home.ready) {
        state.SkipWithError("could not prepare the home folder");
        return;
    }
    double frameMs = 0, rssKb = 0;
    QByteArray heavy;
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(home.environment());
        QElapsedTimer wall;
        // Started before the process, so the measured time includes creating it and loading its
        // libraries.
        wall.start();
        process.start(vantiExecutable(), {QStringLiteral("--startup-probe")});
        QByteArray out;
        double firstFrame = -1;
        // The 10 seconds limit each wait for output, not the whole run; the loop also ends when
        // the app exits.
        while (process.waitForReadyRead(10000)) {
            out += process.readAllStandardOutput();
            // Searches all output so far, because a marker may be split between two reads. The
            // time is taken when the marker arrives here, and only once: 850,000,000 ns becomes
            // 850 ms, reported as 0.85 s.
            if (firstFrame < 0 && out.contains("first-frame-ms=")) {
                firstFrame = double(wall.nsecsElapsed()) / 1e6;
                state.SetIterationTime(firstFrame / 1000.0);
            }
            if (out.contains("idle-rss-kb="))
                break;
        }
        // Lets the app exit before the next iteration, so that two instances do not compete for
        // the machine.
        process.waitForFinished(10000);
        if (firstFrame < 0) {
            state.SkipWithError("the app showed no frame");
            return;
        }
        frameMs = firstFrame;
        const int at = out.indexOf("idle-rss-kb=");
        rssKb = at >= 0 ? out.mid(at + 12).trimmed().toDouble() : 0;
        const int heavyAt = out.indexOf("heavy-libraries=");
        // 16 is the length of the marker; the rest of its line is kept, so "heavy-libraries=none"
        // yields "none".
        heavy = heavyAt >= 0 ? out.mid(heavyAt + 16).split('\n').value(0) : QByteArray("?");
    }
    // The counters and the label describe the last iteration, not an average.
    state.counters["first_frame_ms"] = frameMs;
    state.counters["idle_rss_MB"] = rssKb / 1024.0;
    // What loads at first use only but was mapped at idle ("none" when all waited).
    state.SetLabel("heavy libraries at idle: " + heavy.toStdString());
}
// The count is fixed because each iteration launches the whole app.
BENCHMARK(BM_ColdStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// A core application is enough here: the window belongs to the child process, and QProcess's
// blocking waits need no running event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
