/*
 * Forwards notebook calls one for one to the key-value methods of DbService and passes their
 * results back unchanged. Each coroutine keeps its DbService as a local, so the object lives
 * across the co_await until the call has finished. The strings are taken by value for the same
 * reason: they must outlast the suspension.
 */
#include "core/ai/tools/DbNotebookStore.h"

#include "core/storage/DbService.h"

namespace vanti {

// Each call makes its own DbService: they are cheap and share the one connection.

QCoro::Task<QStringList> DbNotebookStore::categories(QString chatId)
{
    DbService db;
    QStringList result = co_await db.getKvDataCategories(chatId);
    co_return result;
}

QCoro::Task<QList<Record>> DbNotebookStore::entries(QString chatId, QString category)
{
    DbService db;
    QList<Record> result = co_await db.getKvDataByCategory(chatId, category);
    co_return result;
}

QCoro::Task<std::optional<Record>> DbNotebookStore::entry(QString chatId, QString category,
                                                          QString key)
{
    DbService db;
    std::optional<Record> result = co_await db.getKvDataByKey(chatId, category, key);
    co_return result;
}

// Completes after the write has been awaited; an exception from it reaches whoever awaits this
// task, as nothing here catches it.
QCoro::Task<void> DbNotebookStore::set(QString chatId, QString category, QString key, QString value)
{
    DbService db;
    co_await db.setKvData(chatId, category, key, value);
}

QCoro::Task<bool> DbNotebookStore::remove(QString chatId, QString category, QString key)
{
    DbService db;
    const bool removed = co_await db.deleteKvDataByKey(chatId, category, key);
    co_return removed;
}

QCoro::Task<int> DbNotebookStore::removeCategory(QString chatId, QString category)
{
    DbService db;
    const int count = co_await db.deleteKvDataByCategory(chatId, category);
    co_return count;
}

} // namespace vanti
