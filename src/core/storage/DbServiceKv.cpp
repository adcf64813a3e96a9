/*
 * Stores, reads and deletes text values in the kvdata table, each addressed by chat, category and
 * key. Writes are packed into lambdas that hold copies of their arguments and go through onWriter,
 * or through onWorker for a list of deletions; short reads run their statement on the connection
 * from database(), while reading a whole chat goes to onWorker. With Sync::Soon a write runs with
 * unsynced commits, and syncLogSoon is called once the write has finished. setKvDataWithin adds a
 * byte limit per chat, checked and applied in one transaction.
 */
#include "core/storage/DbService.h"

#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/storage/KvStoreUsage.h"

#include <string>

namespace vanti {

namespace {

QList<Record> allRows(Statement &st)
{
    QList<Record> rows;
    while (st.step())
        rows.append(st.row());
    return rows;
}

void writeKvEntry(Database &db, const QString &chatId, const QString &category,
                  const QString &key, const QString &value, const QString &now)
{
    Statement st(db, "INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, "
                     "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
    // Both time columns get the same value, so replacing an entry renews created_at as well as
    // updated_at.
    st.bind(1, chatId).bind(2, category).bind(3, key).bind(4, value).bind(5, now).bind(6, now);
    st.exec();
}

} // namespace

QCoro::Task<void> DbService::setKvData(const QString &chatId, const QString &category,
                                       const QString &key, const QString &value, Sync sync)
{
    // The arguments are copied in because the work may run after the caller's references are gone;
    // the time is taken here, when the write is requested, not when it runs.
    auto task = onWriter([chatId, category, key, value, now = Clock::nowIso(), sync](Database &db) {
        const auto write = [&] { writeKvEntry(db, chatId, category, key, value, now); };
        if (sync == Sync::Soon)
            db.runWithUnsyncedCommits(write);
        else
            write();
    });
    // The write has to finish before syncLogSoon is called, or the sync could miss it.
    co_await task;
    if (sync == Sync::Soon)
        syncLogSoon();
}

QCoro::Task<bool> DbService::setKvDataWithin(const QString &chatId, const QString &category,
                                             const QString &key, const QString &value,
                                             qint64 maxChatBytes, Sync sync)
{
    auto task = onWriter([chatId, category, key, value, maxChatBytes, now = Clock::nowIso(),
                          sync](Database &db) {
        bool written = false;
        const auto write = [&] {
            // The size check and the write share one transaction, so no other write can change the
            // total between them.
            Transaction tx(db);
            // The entry's present size is taken off first, since the new value replaces it. With a
            // limit of 1000, a chat of 900 bytes and an old entry of 200, a new entry of 250 gives
            // 700 + 250 = 950 and is written; without the subtraction 1150 would be refused.
            const qint64 others = KvStoreUsage::chatBytes(db, chatId) -
                                  KvStoreUsage::entryBytes(db, chatId, category, key);
            if (others + KvStoreUsage::entryBytes(category, key, value) <= maxChatBytes) {
                writeKvEntry(db, chatId, category, key, value, now);
                written = true;
            }
            // Also when refused: a total summed for the check is kept.
            tx.commit();
        };
        if (sync == Sync::Soon)
            db.runWithUnsyncedCommits(write);
        else
            write();
        return written;
    });
    const bool written = co_await task;
    // A refused value changed no entry, so there is nothing to sync and the caller just gets
    // false.
    if (written && sync == Sync::Soon)
        syncLogSoon();
    co_return written;
}

QCoro::Task<std::optional<Record>> DbService::getKvDataByKey(const QString &chatId,
                                                             const QString &category,
                                                             const QString &key)
{
    auto db = co_await database();
    Statement st(*db, "SELECT * FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?");
    st.bind(1, chatId).bind(2, category).bind(3, key);
    if (!st.step())
        co_return std::nullopt;
    co_return st.row();
}

QCoro::Task<QList<Record>> DbService::getAllKvData(const QString &chatId)
{
    auto work = [chatId](Database &db) {
        Statement st(db, "SELECT * FROM kvdata WHERE chat_id = ? ORDER BY category ASC, key ASC");
        st.bind(1, chatId);
        return allRows(st);
    };
    auto task = onWorker(std::move(work));
    co_return co_await task;
}

QCoro::Task<QList<Record>> DbService::getKvDataByCategory(const QString &chatId,
                                                          const QString &category)
{
    auto db = co_await database();
    Statement st(*db, "SELECT * FROM kvdata WHERE chat_id = ? AND category = ? ORDER BY key ASC");
    st.bind(1, chatId).bind(2, category);
    co_return allRows(st);
}

QCoro::Task<QStringList> DbService::getKvDataCategories(const QString &chatId)
{
    auto db = co_await database();
    Statement st(*db,
                 "SELECT DISTINCT category FROM kvdata WHERE chat_id = ? ORDER BY category ASC");
    st.bind(1, chatId);
    QStringList out;
    while (st.step())
        out.append(st.text(0));
    co_return out;
}

QCoro::Task<int> DbService::deleteKvDataByCategory(const QString &chatId, const QString &category)
{
    auto task = onWriter([chatId, category](Database &db) {
        Statement st(db, "DELETE FROM kvdata WHERE chat_id = ? AND category = ?");
        st.bind(1, chatId).bind(2, category);
        st.exec();
        return db.changes();
    });
    co_return co_await task;
}

QCoro::Task<bool> DbService::deleteKvDataByKey(const QString &chatId, const QString &category,
                                               const QString &key)
{
    auto task = onWriter([chatId, category, key](Database &db) {
        Statement st(db, "DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?");
        st.bind(1, chatId).bind(2, category).bind(3, key);
        st.exec();
        // False means that no such entry existed, which is not an error.
        return db.changes() >= 1;
    });
    co_return co_await task;
}

QCoro::Task<int> DbService::deleteKvDataByKeys(const QString &chatId,
                                               const QList<std::pair<QString, QString>> &keys)
{
    // One transaction: a commit per entry would make clearing a large notebook take seconds.
    auto work = [chatId, keys](Database &db) {
        Transaction tx(db);
        Statement st(db, "DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?");
        int deleted = 0;
        for (const auto &[category, key] : keys) {
            // A statement that has run must be reset before new values can be bound; on the first
            // pass this does nothing.
            st.reset();
            st.bind(1, chatId).bind(2, category).bind(3, key);
            st.exec();
            // A pair without an entry adds 0, so three pairs of which one is absent give 2.
            deleted += db.changes();
        }
        tx.commit();
        return deleted;
    };
    auto task = onWorker(std::move(work));
    co_return co_await task;
}

} // namespace vanti
