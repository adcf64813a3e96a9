#include "core/storage/Database.h"

#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <map>
#include <mutex>
#include <sqlite3.h>

namespace vanti {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Waits for a lock in steps of one millisecond, up to kBusyTimeoutMs. SQLite's own handler
// backs off to sleeps of 25 to 100 ms, so that a wait for a lock held 10 ms could take 50.
int waitForLock(void *, int attempt)
{
    if (attempt >= kBusyTimeoutMs)
        return 0;
    sqlite3_sleep(1);
    return 1;
}

[[noreturn]] void throwClosed()
{
    throw DbError(SQLITE_MISUSE, "database is closed");
}

// The process-wide registry of shared connections, one per absolute path. Each path has its
// own open lock so that two openers of one file get the same connection and the schema steps
// run once, while opens of other files go on in parallel.
struct RegistryEntry
{
    std::mutex openLock;
    std::shared_ptr<Database> connection;
};

std::mutex &registryLock()
{
    static std::mutex lock;
    return lock;
}

std::map<QString, std::shared_ptr<RegistryEntry>> &registry()
{
    static std::map<QString, std::shared_ptr<RegistryEntry>> entries;
    return entries;
}

QString registryKey(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

std::shared_ptr<RegistryEntry> entryFor(const QString &key)
{
    std::lock_guard guard(registryLock());
    auto &slot = registry()[key];
    if (!slot)
        slot = std::make_shared<RegistryEntry>();
    return slot;
}

} // namespace

// ---- Statement ----

Statement::Statement(Database &db, std::string_view sql) : m_db(&db)
{
    sqlite3 *handle = db.handle();
    const int rc = sqlite3_prepare_v2(handle, sql.data(), int(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        db.throwLastError(rc);
}

Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement &&other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt)
{
    other.m_stmt = nullptr;
}

namespace {
void checkBind(Database &db, int rc)
{
    if (rc != SQLITE_OK)
        db.throwLastError(rc);
}
} // namespace

Statement &Statement::bindNull(int index)
{
    checkBind(*m_db, sqlite3_bind_null(m_stmt, index));
    return *this;
}

Statement &Statement::bind(int index, std::int64_t value)
{
    checkBind(*m_db, sqlite3_bind_int64(m_stmt, index, sqlite3_int64(value)));
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    checkBind(*m_db, sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    checkBind(*m_db, sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()),
                                       SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, std::string_view utf8)
{
    checkBind(*m_db,
              sqlite3_bind_text(m_stmt, index, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const std::optional<QString> &value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Statement &Statement::bindJson(int index, const Record &value)
{
    switch (value.type()) {
    case Record::value_t::null:
    case Record::value_t::discarded:
        return bindNull(index);
    case Record::value_t::boolean:
        return bind(index, std::int64_t(value.get<bool>() ? 1 : 0));
    case Record::value_t::number_integer:
        return bind(index, std::int64_t(value.get<std::int64_t>()));
    case Record::value_t::number_unsigned:
        return bind(index, std::int64_t(value.get<std::uint64_t>()));
    case Record::value_t::number_float:
        return bind(index, value.get<double>());
    case Record::value_t::string:
        return bind(index, std::string_view(value.get_ref<const std::string &>()));
    default:
        return bind(index, std::string_view(json::dump(value)));
    }
}

bool Statement::step()
{
    if (!m_db->isOpen())
        throwClosed();
    m_db->armStepBudget();
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_db->throwLastError(rc);
}

void Statement::exec()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

std::string Statement::textUtf8(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? std::string(data, size_t(size)) : std::string();
}

QString Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? QString::fromUtf8(data, size) : QString();
}

std::optional<QString> Statement::optText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

Record Statement::json(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        return nullptr;
    case SQLITE_INTEGER:
        return std::int64_t(int64(column));
    case SQLITE_FLOAT:
        return real(column);
    default:
        return textUtf8(column);
    }
}

Record Statement::row() const
{
    Record out = Record::object();
    for (int i = 0; i < columnCount(); ++i)
        out[toStd(columnName(i))] = json(i);
    return out;
}

// ---- Database ----

Database::Database(const QString &path, Access access) : m_path(path)
{
    QByteArray utf8 = path.toUtf8();
    if ((access == Access::Existing || access == Access::Untrusted) && !QFileInfo(path).isFile())
        throw DbError(SQLITE_CANTOPEN, "no database file at " + path.toStdString());
    int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY
                                           : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (access == Access::Untrusted) {
        // The URI form carries the options; the path is percent-encoded by QUrl.
        utf8 = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() +
               "?mode=ro&immutable=1";
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(utf8.constData(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw DbError(rc, message);
    }
    sqlite3_extended_result_codes(m_db, 0);
    // Another process (a second instance, a backup tool) may hold a lock for a moment.
    sqlite3_busy_handler(m_db, &waitForLock, nullptr);
    if (access == Access::Untrusted) {
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, 256 * 1024 * 1024);
        m_stepBudgetMs = kUntrustedStepBudgetMs;
        sqlite3_progress_handler(
            m_db, 1000,
            [](void *self) -> int {
                const auto *db = static_cast<const Database *>(self);
                const qint64 deadline = db->m_stepDeadlineMs.load(std::memory_order_relaxed);
                return deadline > 0 && QDateTime::currentMSecsSinceEpoch() > deadline ? 1 : 0;
            },
            this);
    }
}

void Database::armStepBudget()
{
    if (m_stepBudgetMs > 0)
        m_stepDeadlineMs.store(QDateTime::currentMSecsSinceEpoch() + m_stepBudgetMs,
                               std::memory_order_relaxed);
}

Database::~Database()
{
    syncLogBeforeClose();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    closeWriter();
}

sqlite3 *Database::handle() const
{
    if (!m_db)
        throwClosed();
    return m_db;
}

void Database::throwLastError(int code) const
{
    if (!m_db)
        throwClosed();
    throw DbError(code, sqlite3_errmsg(m_db));
}

void Database::close()
{
    syncLogBeforeClose();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    closeWriter();
    if (!m_shared)
        return;
    m_shared = false;
    std::shared_ptr<Database> released;
    {
        std::lock_guard guard(registryLock());
        // Shared connections are made with their registry key as path.
        auto it = registry().find(m_path);
        if (it != registry().end() && it->second->connection.get() == this)
            released = std::move(it->second->connection);
    }
    // `released` is not the last owner: the caller holds the connection it closes.
}

void Database::closeWriter()
{
    if (!m_writer)
        return;
    std::unique_ptr<Database> writer;
    {
        std::lock_guard guard(m_writer->lock);
        m_writer->closed = true;
        writer = std::move(m_writer->connection);
    }
    // Closed outside the lock: no job can reach it any more. When it is the file's last
    // connection, SQLite copies the log back and removes it here.
    writer.reset();
}

void Database::syncWriterLog()
{
    if (!m_writer)
        return;
    std::lock_guard guard(m_writer->lock);
    if (m_writer->connection)
        m_writer->connection->syncLog();
}

Database::WriterLease::WriterLease(const Database &shared)
{
    if (shared.m_writer) {
        m_guard = std::unique_lock(shared.m_writer->lock);
        if (!shared.m_writer->closed) {
            std::unique_ptr<Database> &kept = shared.m_writer->connection;
            if (!kept)
                kept = std::make_unique<Database>(shared.m_path, Access::Existing);
            m_connection = kept.get();
            return;
        }
        m_guard.unlock();
    }
    m_own = std::make_unique<Database>(shared.m_path, Access::Existing);
    m_connection = m_own.get();
}

Database::WriterLease::~WriterLease()
{
    if (!m_connection->isOpen() || sqlite3_get_autocommit(m_connection->m_db) != 0)
        return;
    qCWarning(lcStorage) << "Database: a write job left its transaction open; rolled back";
    try {
        m_connection->exec("ROLLBACK");
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "Database: rollback after a write job failed" << e.what();
    }
}

void Database::runWithUnsyncedCommits(const std::function<void()> &work)
{
    const int level = [this] {
        Statement st(*this, "PRAGMA synchronous");
        return st.step() ? int(st.int64(0)) : 2;
    }();
    // OFF (0) and NORMAL (1) already commit without syncing the log.
    if (level <= 1) {
        work();
        return;
    }
    exec("PRAGMA synchronous=NORMAL");
    // Marked before the work: a commit it made before failing is unsynced too, and a sync
    // that finds nothing new costs one call.
    m_logUnsynced = true;
    // An integer read back from SQLite: the only text formatted into the statement.
    const std::string restore = "PRAGMA synchronous=" + std::to_string(level);
    try {
        work();
    } catch (...) {
        exec(restore);
        throw;
    }
    exec(restore);
}

void Database::syncLog()
{
    if (!m_db || !m_logUnsynced.exchange(false))
        return;
    // The log's file as this connection's pager holds it; a connection that never wrote in
    // write-ahead mode has none open and nothing to sync.
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK
        || !file || !file->pMethods)
        return;
    const int rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK) {
        m_logUnsynced = true;
        throw DbError(rc, "syncing the write-ahead log failed");
    }
}

void Database::syncLogBeforeClose()
{
    try {
        syncLog();
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "Database:" << e.what();
    }
}

void Database::exec(std::string_view sql)
{
    armStepBudget();
    const std::string text(sql);
    char *error = nullptr;
    const int rc = sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw DbError(rc, message);
    }
}

void Database::checkpointElsewhere(std::function<void()> schedule)
{
    // The commit that finds the log long would otherwise copy it back into the file itself;
    // on the UI thread's connection that can take as long as the log is big.
    sqlite3_wal_autocheckpoint(handle(), 0);
    auto *hook = new std::function<void()>(std::move(schedule));
    m_walHook.reset(hook);
    sqlite3_wal_hook(
        handle(),
        [](void *data, sqlite3 *, const char *, int pages) -> int {
            if (pages >= kCheckpointPages)
                (*static_cast<std::function<void()> *>(data))();
            return SQLITE_OK;
        },
        hook);
}

void Database::guardCommits()
{
    // In write-ahead mode only FULL and EXTRA sync the log at every commit.
    Statement level(*this, "PRAGMA synchronous");
    if (!level.step() || level.int64(0) < 2) {
        sqlite3_commit_hook(handle(), nullptr, nullptr);
        return;
    }
    sqlite3_commit_hook(
        handle(),
        [](void *self) -> int {
            DiskGuard::check(DiskGuard::Work::DatabaseCommit,
                             static_cast<const Database *>(self)->m_path);
            return 0;
        },
        this);
}

int Database::userVersion()
{
    Statement st(*this, "PRAGMA user_version");
    return st.step() ? int(st.int64(0)) : 0;
}

void Database::setUserVersion(int version)
{
    // An integer of ours: the only text ever formatted into a statement here.
    exec("PRAGMA user_version = " + std::to_string(version));
}

std::int64_t Database::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(handle());
}

int Database::changes() const
{
    return sqlite3_changes(handle());
}

void Database::snapshotTo(const QString &path)
{
    QFile::remove(path);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw DbError(SQLITE_CANTOPEN, "cannot create " + path.toStdString() + ": " +
                                               file.errorString().toStdString());
    }
    Database target(path, Access::Existing);
    sqlite3_backup *backup = sqlite3_backup_init(target.handle(), "main", handle(), "main");
    if (!backup)
        target.throwLastError(sqlite3_errcode(target.handle()));
    // All pages in one step: one read transaction, so one snapshot of the source.
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE)
        throw DbError(stepped, sqlite3_errstr(stepped));
    if (finished != SQLITE_OK)
        target.throwLastError(finished);
}

bool Database::tableExists(const QString &table)
{
    Statement st(*this, "SELECT name FROM sqlite_master WHERE type='table' AND name=?");
    st.bind(1, table);
    return st.step();
}

bool Database::columnExists(const QString &table, const QString &column)
{
    Statement st(*this, "SELECT 1 FROM pragma_table_info(?) WHERE name=?");
    st.bind(1, table).bind(2, column);
    return st.step();
}

std::shared_ptr<Database> Database::findShared(const QString &path)
{
    std::lock_guard guard(registryLock());
    auto it = registry().find(registryKey(path));
    if (it == registry().end() || !it->second->connection || !it->second->connection->isOpen())
        return nullptr;
    return it->second->connection;
}

std::shared_ptr<Database> Database::openShared(const QString &path, const Schema &schema)
{
    const QString key = registryKey(path);
    const std::shared_ptr<RegistryEntry> entry = entryFor(key);
    std::lock_guard openGuard(entry->openLock);
    {
        std::lock_guard guard(registryLock());
        if (entry->connection && entry->connection->isOpen())
            return entry->connection;
    }

    auto db = std::make_shared<Database>(key);
    // On any failure below `db` is destroyed, which closes it; nothing was registered.
    try {
        // Write-ahead logging: readers never block the writer and a crash mid-write cannot
        // damage committed data. Set before any transaction (it cannot change inside one).
        db->exec("PRAGMA journal_mode=WAL");
        const int stored = db->userVersion();
        if (stored != schema.version) {
            Transaction tx(*db, Transaction::Mode::Exclusive);
            if (stored == 0) {
                if (schema.onCreate)
                    schema.onCreate(*db, schema.version);
            } else if (stored < schema.version) {
                if (schema.onUpgrade)
                    schema.onUpgrade(*db, stored, schema.version);
            }
            db->setUserVersion(schema.version);
            tx.commit();
        }
        if (schema.onOpen)
            schema.onOpen(*db, stored);
        db->guardCommits();
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "Database: open failed" << key << e.what();
        throw;
    }

    db->m_writer = std::make_shared<WriterSlot>();
    std::lock_guard guard(registryLock());
    db->m_shared = true;
    entry->connection = db;
    return db;
}

// ---- Transaction ----

Transaction::Transaction(Database &db, Mode mode) : m_db(db)
{
    switch (mode) {
    case Mode::Deferred:
        db.exec("BEGIN DEFERRED");
        break;
    case Mode::Immediate:
        db.exec("BEGIN IMMEDIATE");
        break;
    case Mode::Exclusive:
        db.exec("BEGIN EXCLUSIVE");
        break;
    }
}

Transaction::~Transaction()
{
    if (!m_done && m_db.isOpen()) {
        try {
            m_db.exec("ROLLBACK");
        } catch (const std::exception &e) {
            qCWarning(lcStorage) << "Transaction: rollback failed" << e.what();
        }
    }
}

void Transaction::commit()
{
    m_db.exec("COMMIT");
    m_done = true;
}

} // namespace vanti
