/*
 * Carries out the notebook's operations on the database's key-value rows. Most methods forward to
 * one DbService call and hand back its result unchanged, and what that call throws passes on to
 * the caller. Only rename() brings its own SQL, because it has to write one row and delete another
 * as a unit.
 */
#include "core/tools/DbNotebookStore.h"

#include "core/platform/Clock.h"
#include "core/storage/DbService.h"

namespace vanti {

// Each call makes its own DbService: they are cheap and share the one connection.

QCoro::Task<QStringList> DbNotebookStore::categories(QString chatId)
{
    // A local of the coroutine lives in its frame, so the service exists until the awaited call
    // has completed; the same holds for the methods below.
    DbService db;
    QStringList result = co_await db.getKvDataCategories(chatId);
    co_return result;
}

QCoro::Task<QList<Record>> DbNotebookStore::allEntries(QString chatId)
{
    DbService db;
    QList<Record> result = co_await db.getAllKvData(chatId);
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

QCoro::Task<int> DbNotebookStore::removeEntries(QString chatId,
                                                QList<std::pair<QString, QString>> keys)
{
    DbService db;
    auto deleting = db.deleteKvDataByKeys(chatId, keys);
    const int count = co_await deleting;
    co_return count;
}

QCoro::Task<void> DbNotebookStore::rename(QString chatId, QString oldCategory, QString oldKey,
                                          QString category, QString key, QString value)
{
    // With the place unchanged, the steps below would write the row and then delete that same row,
    // losing the entry; a plain set() is enough.
    if (oldCategory == category && oldKey == key) {
        co_await set(chatId, category, key, value);
        co_return;
    }
    DbService dbService;
    // Both statements run inside one transaction: nothing else can write in between, and a
    // failure of either rolls the other back.
    auto work = [chatId, oldCategory, oldKey, category, key, value,
                 now = Clock::nowIso()](Database &db) {
        Transaction tx(db);
        // An entry already at the new place is overwritten. Both time columns get the current
        // time, so the old row's creation time is not carried over.
        Statement write(db, "INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, "
                            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
        write.bind(1, chatId).bind(2, category).bind(3, key).bind(4, value);
        write.bind(5, now).bind(6, now);
        write.exec();
        // When no row exists at the old place this deletes nothing, and the rename then amounts to
        // writing the new entry.
        Statement drop(db, "DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?");
        drop.bind(1, chatId).bind(2, oldCategory).bind(3, oldKey);
        drop.exec();
        tx.commit();
    };
    // The work holds copies of the texts, so it does not depend on this coroutine's variables
    // while it runs.
    auto task = dbService.onWriter(std::move(work));
    co_await task;
}

} // namespace vanti
