#include "core/storage/DbService.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Log.h"
#include "core/storage/DbSchema.h"

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent>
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
    if (!QDir().mkpath(folder))
        throw DbError(14 /* SQLITE_CANTOPEN */,
                      "cannot create the database folder " + folder.toStdString());
    return Database::openShared(path, DbSchema::schema());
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

void DbService::close()
{
    if (!m_db)
        return;
    m_db->close();
    m_db.reset();
}

QCoro::Task<bool> DbService::hasAnyPersistentMemoryEnabled()
{
    auto db = co_await database();
    try {
        Statement st(*db, "SELECT id, data FROM chats");
        while (st.step()) {
            if (st.isNull(1))
                throw std::runtime_error("chat data is null");
            const auto data = json::tryParse(std::string_view(st.textUtf8(1)));
            if (!data || !data->is_object())
                throw std::runtime_error("chat data is not a JSON object");
            const auto it = data->find("persistent_memory_enabled");
            if (it != data->end() && it->is_boolean() && it->get<bool>()) {
                qCDebug(lcStorage) << "DbService.hasAnyPersistentMemoryEnabled - chat" << st.text(0);
                co_return true;
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "DbService.hasAnyPersistentMemoryEnabled - 检查失败: " << e.what();
    }
    co_return false;
}

} // namespace vanti
