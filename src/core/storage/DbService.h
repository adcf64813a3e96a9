#pragma once

#include "core/platform/Json.h"
#include "core/platform/Worker.h"
#include "core/storage/Database.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace vanti {

// Access to the app database "vanti_chat.db" in the documents folder's "database" folder.
// Objects are cheap and made freely: all of them share the one connection that the first use
// opens (creating or migrating the file off the UI thread). After close(), objects that still
// hold the closed connection fail every operation with a DbError; a new object, or the one
// that closed, opens a fresh connection on its next use.
//
// The shared connection only reads. Every write commits on the writer thread (onWriter), whose
// connection syncs the log at each commit: a write that completed is on disk and survives a
// killed app and a power cut, and the UI thread never waits for that sync (nor for the write
// lock that another writer holds meanwhile).
class DbService
{
public:
    DbService() = default;

    // The shared connection, opened (and migrated) on first use. Throws what the open throws.
    QCoro::Task<std::shared_ptr<Database>> database();
    // The same, opened on the calling thread (workers, tools, benchmarks).
    std::shared_ptr<Database> databaseSync();

    static QString getDatabasePath();
    // Opens (and migrates) the file at `path` on the calling thread; exposed for tests/benchmarks.
    static std::shared_ptr<Database> openPath(const QString &path);
    // Creates the database file owner-only when missing, and takes access away from others on
    // an existing one and its -wal/-shm companions.
    static void restrictDatabaseFiles(const QString &path);

    void close();

    // Runs `work` on a database worker thread, with a connection of its own to the same file
    // (opened once the shared connection has created or migrated it), and completes on the
    // calling thread with what `work` answers; an exception of `work` is rethrown here. For
    // reads and writes of many rows, so that the UI thread goes on meanwhile. Throws the
    // closed-database error when this object's connection was closed. Name the task before
    // awaiting it, as with worker::run.
    template <typename Work>
    auto onWorker(Work work) -> QCoro::Task<std::invoke_result_t<Work &, Database &>>;
    // The threads of onWorker (tests hold them to look at the states in between).
    static QThreadPool &workerPool();

    // Runs the write `work` on the database's writer thread, one write after another in the
    // order they were asked for, with the connection kept open there for writes (see
    // Database::WriterLease), which syncs each commit to disk, and completes on the calling
    // thread once it is committed; an exception of `work` is rethrown here. Every write made
    // for the UI thread goes through it. `work` must leave no transaction open and the
    // connection as it found it. Name the task before awaiting it, as with worker::run.
    template <typename Work>
    auto onWriter(Work work) -> QCoro::Task<std::invoke_result_t<Work &, Database &>>;
    // The writer thread of onWriter.
    static QThreadPool &writerPool();
    // At quit: waits for the writes asked for so far, then closes the connection the writer
    // kept open (syncing what a Soon write left unsynced), so that it ends at a known point
    // rather than in the process's exit.
    static void finishWrites();

    // How a write reaches the disk. Durable: its commit syncs the log, so it is on disk once
    // it completes. Soon: its commit does not wait for the disk, and the log is synced
    // kLogSyncDelayMs later (or at quit): a killed app loses nothing, a power cut at most the
    // Soon writes of that last moment. For the many small writes a page makes one after
    // another, each awaited, where a sync each would cost more than the write.
    enum class Sync { Durable, Soon };
    static constexpr int kLogSyncDelayMs = 500;

    // Whether any chat record has "persistent_memory_enabled" true. The first row that cannot
    // be decoded ends the check with false.
    QCoro::Task<bool> hasAnyPersistentMemoryEnabled();

    // ---- Chat records (DbServiceChats.cpp) ----
    QCoro::Task<void> saveChatMetaDataFromRecord(const Record &record);
    // The same upsert on the connection given (worker jobs).
    static void writeChatRow(Database &db, const Record &record);
    QCoro::Task<void> updateChatConfig(const Record &record);
    // The record with its visible messages, read on a worker. `adjust`, when given, runs there
    // on the stored record before the messages are attached; when it answers true, the
    // adjusted record is written back to the chat's row.
    QCoro::Task<Record> getChatRecord(const QString &chatId,
                                      std::function<bool(Record &)> adjust = {});
    // The stored record without its messages; nullopt when the chat has no row. Read and
    // parsed on a worker: a record holds the text of its last message, which may be long.
    // Without `withLastMessage` that text is left out before it is parsed (for readers of the
    // settings).
    QCoro::Task<std::optional<Record>> getChatRecordData(const QString &chatId,
                                                         bool withLastMessage = true);
    // Sets "updated_at" of a chat's stored record (and its column) and, when given,
    // "last_message" (cleaned of thinking blocks there) in one step of the writer, as every
    // change of the record's keys is made (core/storage/ChatRecordEdit.h). With `ifNewest`
    // only when that message is the chat's newest visible one. Nothing when the chat has no
    // row.
    QCoro::Task<void> touchChatRecord(const QString &chatId, const QString &updatedAt,
                                      std::optional<QString> lastMessage,
                                      std::optional<qint64> ifNewest = std::nullopt);
    // Summaries, newest updated_at first. A row that cannot be read is skipped with a warning.
    QCoro::Task<QList<Record>> getChatConfigs();
    // Sets some keys of a chat's stored record in one step: `change` receives the stored
    // record (without messages) and answers the keys to set. Only those keys are written, so a
    // change of other keys made meanwhile elsewhere is kept. False when the chat has no row.
    // `change` runs on the writer thread: it must touch nothing but the record it is given.
    QCoro::Task<bool> updateChatKeys(const QString &chatId,
                                     std::function<Record(const Record &stored)> change);
    // Removes the chat's row, then its messages in short transactions (on a worker).
    QCoro::Task<void> deleteChatRecord(const QString &chatId);
    // The removal itself, on the connection given; exposed for tests and benchmarks.
    static void deleteChatRows(Database &db, const QString &chatId, int chunkRows = 500);

    // ---- Chat messages (DbServiceMessages.cpp) ----
    QCoro::Task<qint64> appendChatMessage(const QString &chatId, const Record &message);
    // Merge-save (by uuid, else timestamp) in one transaction, on a worker.
    QCoro::Task<void> saveChatMessages(const QString &chatId, const QList<Record> &messages);
    // The same merge on the connection given (worker jobs).
    static void mergeChatMessages(Database &db, const QString &chatId,
                                  const QList<Record> &messages);
    // Downloaded cloud messages ({"role", "content", "timestamp", "uuid", "is_deleted",
    // "is_synced"}), in one transaction on a worker: a row of the chat with the same uuid gets
    // those columns (its sender and sender avatar stay); any other message is inserted. Never
    // matched by timestamp: an unrelated message of the same instant is not overwritten.
    QCoro::Task<void> saveDownloadedMessages(const QString &chatId, const QList<Record> &messages);
    // Marks every message of the chat deleted and unsynced, then merges `messages` as
    // saveChatMessages does, in one transaction on the connection given.
    static void replaceChatMessages(Database &db, const QString &chatId,
                                    const QList<Record> &messages);
    QCoro::Task<void> updateChatMessage(const QString &chatId, const QString &messageId,
                                        const Record &changes);
    QCoro::Task<void> deleteChatMessage(const QString &chatId, const QString &messageId);
    QCoro::Task<void> deleteChatMessagesSince(const QString &chatId, const QString &messageId);
    QCoro::Task<void> deleteAllChatMessages(const QString &chatId);
    // Marks the given messages of the chat deleted and unsynced, in one transaction; ids that
    // are not rows of the chat change nothing.
    QCoro::Task<void> deleteChatMessagesByIds(const QString &chatId, const QStringList &messageIds);
    QCoro::Task<QList<Record>> getChatMessages(const QString &chatId);
    // The `limit` newest visible messages older than `before` (a message id), oldest first.
    // Older means earlier in (timestamp, id) order, the order of the list itself, so that every
    // visible message is reached by paging, also one merged in later with an older timestamp.
    QCoro::Task<QList<Record>> getChatMessagesPaginated(const QString &chatId, int limit,
                                                        std::optional<qint64> before = {});
    // The `limit` oldest visible messages newer than `after` (a message id), oldest first: the
    // other direction of the same keyset order. Empty when `after` is not a row of the chat.
    QCoro::Task<QList<Record>> getChatMessagesAfter(const QString &chatId, int limit,
                                                    qint64 after);
    // The `limit` newest visible messages of the chat stamped strictly later than
    // `afterMicros` (microseconds since the epoch; any time when none), oldest first. Messages
    // without a readable timestamp never count. Reads from the newest down and stops at
    // `limit`: a long chat is not read whole.
    QCoro::Task<QList<Record>> getChatMessagesNewerThan(const QString &chatId, int limit,
                                                        std::optional<qint64> afterMicros);
    QCoro::Task<int> getChatMessagesCount(const QString &chatId);
    // The visible messages of the chat whose role is "user", counted by one query.
    QCoro::Task<int> getUserMessagesCount(const QString &chatId);
    // The newest visible message, or nullopt.
    QCoro::Task<std::optional<Record>> getLastChatMessage(const QString &chatId);
    // One message of the chat in the visible form; nullopt when it is deleted or not there.
    QCoro::Task<std::optional<Record>> getVisibleMessage(const QString &chatId, qint64 messageId);
    // Visible messages whose content contains the keyword literally (ASCII case-insensitive),
    // newest first. A failing query gives an empty list.
    QCoro::Task<QList<Record>> searchChatMessages(const QString &chatId, const QString &keyword);
    QCoro::Task<QList<Record>> getAllChatMessages(const QString &chatId);
    QCoro::Task<QList<Record>> getUnsyncedMessages(const QString &chatId);
    QCoro::Task<void> markMessagesAsSynced(const QString &chatId, const QStringList &messageIds);
    // Marks synced only those of `uploaded` whose row is still exactly as uploaded (content,
    // role, timestamp, sender fields and deletion flag); answers the ids marked.
    QCoro::Task<QStringList> markUploadedMessagesAsSynced(const QString &chatId,
                                                          const QList<Record> &uploaded);

    // ---- Moments (DbServiceMoments.cpp) ----
    // Stores the moment with its images, likes and comments in one transaction, writing its
    // steps into the reasoning log. Any failure rolls everything back and is rethrown.
    QCoro::Task<void> createMoment(const Record &moment);
    // The role's moments, newest timestamp first, each with images, likes, comments, isLiked.
    QCoro::Task<QList<Record>> getRoleMoments(const QString &roleId, int limit, int offset = 0);
    QCoro::Task<int> getRoleMomentsCount(const QString &roleId);
    // True when the like exists afterwards.
    QCoro::Task<bool> toggleMomentLike(const QString &momentId, const QString &userName);
    QCoro::Task<void> addMomentComment(const QString &momentId, const QString &userName,
                                       const QString &content);
    QCoro::Task<void> updateMomentComment(qint64 commentId, const QString &content);
    QCoro::Task<void> deleteMomentComment(qint64 commentId);
    QCoro::Task<void> updateMomentImages(const QString &momentId, const QStringList &imageUrls);
    QCoro::Task<void> updateMomentContent(const QString &momentId, const QString &content);
    // Removes the moment and all its image, like and comment rows in one transaction.
    QCoro::Task<void> deleteMoment(const QString &momentId);
    // Removes every moment of the role with its image, like and comment rows, on a worker, in
    // transactions of at most `batchSize` moments, until the role has none; answers how many
    // went. A failure stops there (batches committed before it stay deleted) and is thrown.
    QCoro::Task<int> deleteRoleMoments(const QString &roleId, int batchSize = 1000);
    // One such batch on the connection given; answers how many moments it removed (0: none
    // left).
    static int deleteRoleMomentsBatch(Database &db, const QString &roleId, int batchSize);
    // The messages the moment was written from (deleted ones included); empty on any failure.
    QCoro::Task<QList<Record>> getRelatedChatRecords(const QString &momentId);

    // ---- Notebook key-value data (DbServiceKv.cpp) ----
    // Replaces any entry of (chat, category, key): the entry gets a new id and both times.
    QCoro::Task<void> setKvData(const QString &chatId, const QString &category,
                                const QString &key, const QString &value,
                                Sync sync = Sync::Durable);
    // The same when the chat's entries, with this one in place of any of its category and key,
    // take at most `maxChatBytes` (as KvStoreUsage counts them); otherwise nothing is written
    // and the answer is false. The check and the write are one transaction on the writer
    // thread against the chat's running total, so writes asked for together are each checked
    // against what the earlier ones left.
    QCoro::Task<bool> setKvDataWithin(const QString &chatId, const QString &category,
                                      const QString &key, const QString &value,
                                      qint64 maxChatBytes, Sync sync = Sync::Durable);
    QCoro::Task<std::optional<Record>> getKvDataByKey(const QString &chatId,
                                                      const QString &category, const QString &key);
    // Every entry of the chat by category, then key; read on a worker (a notebook can hold
    // thousands).
    QCoro::Task<QList<Record>> getAllKvData(const QString &chatId);
    QCoro::Task<QList<Record>> getKvDataByCategory(const QString &chatId, const QString &category);
    QCoro::Task<QStringList> getKvDataCategories(const QString &chatId);
    QCoro::Task<int> deleteKvDataByCategory(const QString &chatId, const QString &category);
    QCoro::Task<bool> deleteKvDataByKey(const QString &chatId, const QString &category,
                                        const QString &key);
    // Deletes the entries given as (category, key) in one transaction, on a worker: all of
    // them or, on a failure, none. Answers how many were deleted.
    QCoro::Task<int> deleteKvDataByKeys(const QString &chatId,
                                        const QList<std::pair<QString, QString>> &keys);

    // ---- MCP servers and live pages (DbServiceMcpLivePages.cpp) ----
    // Row maps use the column names as keys; a key that is not a column is an error.
    QCoro::Task<QList<Record>> getAllMcpServers();
    QCoro::Task<void> insertMcpServer(const Record &row);
    QCoro::Task<void> updateMcpServer(const QString &id, const Record &row);
    QCoro::Task<void> deleteMcpServer(const QString &id);
    QCoro::Task<QList<Record>> getLivePages();
    QCoro::Task<std::optional<Record>> getLivePageById(const QString &id);
    QCoro::Task<std::optional<Record>> getLivePageBySlug(const QString &slug);
    // Inserts or updates by "id". A slug that another page holds is refused with a VantiError
    // and changes nothing.
    QCoro::Task<void> saveLivePage(const Record &row);
    QCoro::Task<void> deleteLivePage(const QString &id);
    QCoro::Task<bool> livePageSlugExists(const QString &slug,
                                         std::optional<QString> excludeId = std::nullopt);

private:
    // Syncs the log on the writer thread kLogSyncDelayMs from now, unless a sync is already
    // waiting to run then.
    static void syncLogSoon();
    // A coroutine of a std::function, never of a closure type (see worker::run).
    template <typename Result>
    QCoro::Task<Result> onWorkerFunction(std::function<Result(Database &)> work,
                                         QThreadPool *pool);
    // The shared connection, opened (and migrated) first; throws when closed.
    QCoro::Task<std::shared_ptr<Database>> openDatabase();

    std::shared_ptr<Database> m_db;
};

template <typename Work>
auto DbService::onWorker(Work work) -> QCoro::Task<std::invoke_result_t<Work &, Database &>>
{
    using Result = std::invoke_result_t<Work &, Database &>;
    std::function<Result(Database &)> function(std::move(work));
    return onWorkerFunction<Result>(std::move(function), &workerPool());
}

template <typename Work>
auto DbService::onWriter(Work work) -> QCoro::Task<std::invoke_result_t<Work &, Database &>>
{
    using Result = std::invoke_result_t<Work &, Database &>;
    std::function<Result(Database &)> function(std::move(work));
    return onWorkerFunction<Result>(std::move(function), &writerPool());
}

template <typename Result>
QCoro::Task<Result> DbService::onWorkerFunction(std::function<Result(Database &)> work,
                                                QThreadPool *pool)
{
    const std::shared_ptr<Database> shared = co_await openDatabase();
    std::function<Result()> job;
    if (pool == &writerPool()) {
        job = [shared, work = std::move(work)]() -> Result {
            Database::WriterLease writer(*shared);
            return work(writer.connection());
        };
    } else {
        job = [path = shared->path(), work = std::move(work)]() -> Result {
            Database db(path, Database::Access::Existing);
            return work(db);
        };
    }
    auto task = worker::run(std::move(job), pool);
    if constexpr (std::is_void_v<Result>)
        co_await task;
    else
        co_return co_await task;
}

} // namespace vanti
