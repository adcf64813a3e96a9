#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vanti {

// An error reported by SQLite (or by this layer, e.g. use of a closed connection). The text is
// SQLite's own message, which callers match for "duplicate column name".
class DbError : public std::runtime_error
{
public:
    DbError(int code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    int code() const noexcept { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int m_code;
};

class Database;

// One prepared statement. Values only ever reach SQL through the bind functions; indexes are
// 1-based as in SQLite. Not copyable; moving keeps the prepared statement.
class Statement
{
public:
    Statement(Database &db, std::string_view sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bindNull(int index);
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, std::int64_t(value)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, const QString &value);
    Statement &bind(int index, std::string_view utf8);
    Statement &bind(int index, const char *utf8) { return bind(index, std::string_view(utf8)); }
    Statement &bind(int index, const std::optional<QString> &value);
    // A JSON value: null, booleans as 0/1, numbers, strings as text, anything else as its JSON.
    Statement &bindJson(int index, const Record &value);

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs a statement that returns no rows (or whose rows are of no interest).
    void exec();
    // Back to the start, bindings cleared, ready to run again.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    std::string textUtf8(int column) const;
    std::optional<QString> optText(int column) const;
    // The column as a JSON value by its storage class (NULL -> null, INTEGER, REAL, TEXT).
    Record json(int column) const;
    // The current row as a map keyed by the column names of the query.
    Record row() const;

private:
    Database *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// One SQLite connection. Connections to the database files of the app are shared: open them
// through openShared(), which keeps one connection per path for the whole process. Once closed,
// every further use throws a DbError ("database is closed"); holders must fetch a new one.
class Database
{
public:
    // The steps applied when a connection is opened (see openShared).
    struct Schema
    {
        int version = 0;
        // New file (stored version 0).
        std::function<void(Database &, int newVersion)> onCreate;
        // Older file (stored version below `version`).
        std::function<void(Database &, int oldVersion, int newVersion)> onUpgrade;
        // Every new connection, after create or upgrade, outside their transaction.
        std::function<void(Database &, int storedVersion)> onOpen;
    };

    // ReadWrite creates a missing file; Existing opens read-write but only a file that is
    // there; ReadOnly never creates one. Untrusted is for a file that came from outside (a
    // backup's database): read-only and immutable (nothing is written, no journal or log is
    // read), its schema not trusted (views, triggers and defaults may call only harmless
    // functions), defensive, and each step of a query ends with an error after
    // kUntrustedStepBudgetMs, so a hostile view cannot hold the reader.
    enum class Access { ReadWrite, Existing, ReadOnly, Untrusted };
    static constexpr int kUntrustedStepBudgetMs = 5000;

    // Opens a connection without the registry (worker jobs, tests, tools).
    explicit Database(const QString &path, Access access = Access::ReadWrite);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // The shared connection of `path`. When one is open it is returned as it is and no step
    // runs. Otherwise a new connection is opened, and when its stored version differs from the
    // schema's, create or upgrade run in one exclusive transaction that also stamps the new
    // version; then the open step. Any failure closes the new connection, leaves the file as
    // it was and throws; a later call tries again. Safe to call from any thread: opens of one
    // path are serialised.
    static std::shared_ptr<Database> openShared(const QString &path, const Schema &schema);
    // The open shared connection of `path`, if any (never opens).
    static std::shared_ptr<Database> findShared(const QString &path);

    const QString &path() const { return m_path; }
    bool isOpen() const { return m_db != nullptr; }
    // Closes the connection and removes it from the registry. Idempotent.
    void close();

    sqlite3 *handle() const;
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(*this, sql); }

    int userVersion();
    void setUserVersion(int version);
    std::int64_t lastInsertRowId() const;
    int changes() const;

    // Stops this connection from checkpointing the write-ahead log at its own commits; instead
    // `schedule` is called (on the committing thread) whenever the log has grown past
    // kCheckpointPages, to run a checkpoint on another connection.
    void checkpointElsewhere(std::function<void()> schedule);
    static constexpr int kCheckpointPages = 1000;

    // Reports each commit that waits for the disk (synchronous FULL or EXTRA) to DiskGuard:
    // set on the shared connections, which the UI thread uses, once they are open.
    void guardCommits();

    // Copies the database into a new file at `path` as one consistent snapshot, the content of
    // the write-ahead log included, through SQLite's backup API; others may go on writing. The
    // file is made owner-only before a byte is copied. Throws DbError.
    void snapshotTo(const QString &path);

    bool tableExists(const QString &table);
    bool columnExists(const QString &table, const QString &column);

    // Throws the connection's last error as DbError.
    [[noreturn]] void throwLastError(int code) const;

    // The step budget of an untrusted connection, in ms (0: none); for tests.
    void setStepBudgetMs(int ms) { m_stepBudgetMs = ms; }

    // Runs `work` with this connection's commits at synchronous NORMAL: they reach the
    // write-ahead log without waiting for the disk, so they survive a killed app at once, and
    // a power cut once the log is synced (syncLog(), a later commit that syncs, a checkpoint,
    // or the close of this connection, which syncs what is left). The level in force before
    // is put back, also when `work` throws. Not inside a transaction.
    void runWithUnsyncedCommits(const std::function<void()> &work);
    // Syncs the write-ahead log to disk when a commit of this connection left it unsynced.
    // Throws DbError when the sync fails (the log then stays marked unsynced).
    void syncLog();
    bool hasUnsyncedLog() const { return m_logUnsynced.load(); }

    // Syncs the log of the connection kept for writes (see WriterLease) when one of its
    // commits left it unsynced, once the job under way if any has ended. Opens nothing: with
    // no kept connection there is nothing left to sync (it synced as it closed).
    void syncWriterLog();

    // Closes the connection kept for writes (see WriterLease), once the job under way if any
    // has ended; later jobs get connections of their own. close() does this too.
    void closeWriter();

    // One write job's use of the connection that a shared connection keeps for the writes of
    // its file. That connection is opened by the first job and stays open between jobs, so a
    // job opens no file and syncs no folder: its commit syncs the log once. It is closed with
    // the shared connection (which waits for a job under way), so that the files may be
    // removed or replaced right after close(). Jobs take turns (the lease holds a lock); one
    // whose shared connection is already closed, or that is not shared, gets a connection of
    // its own for its run. A transaction that the job left open is rolled back when the lease
    // ends, so that it cannot swallow the writes of later jobs.
    class WriterLease
    {
    public:
        // `shared` must outlive the lease. Throws what opening the connection throws.
        explicit WriterLease(const Database &shared);
        ~WriterLease();
        WriterLease(const WriterLease &) = delete;
        WriterLease &operator=(const WriterLease &) = delete;

        Database &connection() { return *m_connection; }

    private:
        std::unique_lock<std::mutex> m_guard;
        std::unique_ptr<Database> m_own;
        Database *m_connection = nullptr;
    };

private:
    friend class Statement;
    // The connection kept for the writes of a shared connection's file (see WriterLease).
    struct WriterSlot
    {
        std::mutex lock;
        std::unique_ptr<Database> connection;
        bool closed = false;
    };

    // Starts the budget of one step (untrusted connections).
    void armStepBudget();
    // Before the connection closes: syncs a log left unsynced, logging a failure.
    void syncLogBeforeClose();

    QString m_path;
    sqlite3 *m_db = nullptr;
    bool m_shared = false;
    // Made before a shared connection is published, never replaced; null on other connections.
    std::shared_ptr<WriterSlot> m_writer;
    std::unique_ptr<std::function<void()>> m_walHook;
    int m_stepBudgetMs = 0;
    std::atomic<qint64> m_stepDeadlineMs{0};
    std::atomic<bool> m_logUnsynced{false};
};

// A transaction that rolls back in its destructor unless committed.
class Transaction
{
public:
    enum class Mode { Deferred, Immediate, Exclusive };
    explicit Transaction(Database &db, Mode mode = Mode::Immediate);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();

private:
    Database &m_db;
    bool m_done = false;
};

} // namespace vanti
