#include "core/storage/DbService.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Log.h"
#include "core/storage/DbSchema.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QTimer>
#include <QtConcurrent>
#include <atomic>
#include <exception>

namespace vanti {

namespace {

struct OpenResult
{
    std::shared_ptr<Database> db;
    std::exception_ptr error;
};

OpenResult openInWorker(const QString &path)
{
    OpenResult r;
    try {
        r.db = DbService::openPath(path);
    } catch (...) {
        r.error = std::current_exception();
    }
    return r;
}

} // namespace

QString DbService::getDatabasePath()
{
    return AppPaths::documentsDir() + QStringLiteral("/database/vanti_chat.db");
}

std::shared_ptr<Database> DbService::openPath(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!AppPaths::makeOwnerOnlyFolder(folder))
        throw DbError(14 /* SQLITE_CANTOPEN */,
                      "cannot create the database folder " + folder.toStdString());
    restrictDatabaseFiles(path);
    Database::Schema schema = DbSchema::schema();
    // Once per new shared connection: it is used on the UI thread, so the write-ahead log goes
    // back into the file on a worker, at most one checkpoint at a time.
    schema.onOpen = [repair = schema.onOpen](Database &db, int storedVersion) {
        repair(db, storedVersion);
        auto pending = std::make_shared<std::atomic<bool>>(false);
        db.checkpointElsewhere([pending, file = db.path()] {
            if (pending->exchange(true))
                return;
            workerPool().start([pending, file] {
                try {
                    Database worker(file, Database::Access::Existing);
                    worker.exec("PRAGMA wal_checkpoint(PASSIVE)");
                } catch (const std::exception &e) {
                    qCWarning(lcStorage) << "DbService: checkpoint failed" << e.what();
                }
                pending->store(false);
            });
        });
    };
    return Database::openShared(path, schema);
}

void DbService::restrictDatabaseFiles(const QString &path)
{
    // The chats hold API configs with their keys. SQLite gives the -wal and -shm files the
    // permissions of the database file, so a database made (or tightened) owner-only before
    // the first open keeps all three private.
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, AtomicFile::ownerOnly()) &&
            !QFileInfo::exists(path))
            qCWarning(lcStorage) << "cannot create the database file" << path << file.errorString();
        return;
    }
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString file = path + QLatin1String(suffix);
        constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        if (QFileInfo(file).isFile() && (QFile::permissions(file) & others) &&
            !QFile::setPermissions(file, AtomicFile::ownerOnly()))
            qCWarning(lcStorage) << "cannot restrict access to" << file;
    }
}

std::shared_ptr<Database> DbService::databaseSync()
{
    if (!m_db)
        m_db = openPath(getDatabasePath());
    return m_db;
}

QCoro::Task<std::shared_ptr<Database>> DbService::database()
{
    // Always co_return copies: QCoro 0.8 moves out of a co_returned non-const lvalue.
    if (m_db)
        co_return std::shared_ptr<Database>(m_db);
    const QString path = getDatabasePath();
    if (auto open = Database::findShared(path)) {
        m_db = open;
        co_return open;
    }
    // Creating or migrating a large file takes a while: do it on a worker. Opens of one path
    // are serialised inside openShared, so concurrent first uses share one connection.
    // (The future is made outside the co_await expression: GCC 12 mishandles temporaries
    // with captures inside one.)
    QFuture<OpenResult> future = QtConcurrent::run(&openInWorker, path);
    OpenResult result = co_await future;
    if (result.error)
        std::rethrow_exception(result.error);
    if (!m_db)
        m_db = result.db;
    co_return std::shared_ptr<Database>(m_db);
}

QThreadPool &DbService::workerPool()
{
    // Two threads, so that a long job (deleting a large chat) does not hold up a short one
    // behind it; each job has its own connection.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

QThreadPool &DbService::writerPool()
{
    // One thread: writes reach the file in the order they were asked for.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

void DbService::finishWrites()
{
    writerPool().waitForDone();
    if (const auto shared = Database::findShared(getDatabasePath()))
        shared->closeWriter();
}

void DbService::syncLogSoon()
{
    // One sync waits at a time, however many writes ask for it meanwhile.
    static std::atomic<bool> waiting{false};
    if (!QCoreApplication::instance() || waiting.exchange(true))
        return;
    QTimer::singleShot(kLogSyncDelayMs, QCoreApplication::instance(), [] {
        waiting = false;
        // No shared connection: it was closed, and its writer synced the log as it closed.
        const std::shared_ptr<Database> shared = Database::findShared(getDatabasePath());
        if (!shared)
            return;
        // On the writer thread, behind the writes asked for before it.
        writerPool().start([shared] {
            try {
                shared->syncWriterLog();
            } catch (const std::exception &e) {
                qCWarning(lcStorage) << "Database: syncing the log failed:" << e.what();
            }
        });
    });
}

QCoro::Task<std::shared_ptr<Database>> DbService::openDatabase()
{
    const std::shared_ptr<Database> shared = co_await database();
    if (!shared->isOpen())
        throw DbError(21 /* SQLITE_MISUSE */, "database is closed");
    co_return std::shared_ptr<Database>(shared);
}

void DbService::close()
{
    if (!m_db)
        return;
    m_db->close();
    m_db.reset();
}

QCoro::Task<bool> DbService::hasAnyPersistentMemoryEnabled()
{
    // Opening (and upgrading an older file) happens here, at start-up; the scan of every chat
    // then runs on a worker.
    co_await database();
    try {
        auto work = [](Database &db) {
            // Without the last message a record may keep (a long reply is not copied and
            // parsed to read one flag).
            Statement st(db, "SELECT id, CASE WHEN json_valid(data) THEN "
                             "json_remove(data, '$.last_message') ELSE data END FROM chats");
            while (st.step()) {
                if (st.isNull(1))
                    throw std::runtime_error("chat data is null");
                const auto data = json::tryParse(std::string_view(st.textUtf8(1)));
                if (!data || !data->is_object())
                    throw std::runtime_error("chat data is not a JSON object");
                const auto it = data->find("persistent_memory_enabled");
                if (it != data->end() && it->is_boolean() && it->get<bool>()) {
                    qCDebug(lcStorage) << "DbService.hasAnyPersistentMemoryEnabled - chat"
                                       << st.text(0);
                    return true;
                }
            }
            return false;
        };
        auto task = onWorker(std::move(work));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "DbService.hasAnyPersistentMemoryEnabled - 检查失败: " << e.what();
    }
    co_return false;
}

} // namespace vanti
