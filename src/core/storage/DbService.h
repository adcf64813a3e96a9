#pragma once

#include "platform/Json.h"
#include "storage/Database.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

// Access to the app database "vanti_chat.db" in the documents folder's "database" folder.
// Objects are cheap and made freely: all of them share the one connection that the first use
// opens (creating or migrating the file off the UI thread). After close(), objects that still
// hold the closed connection fail every operation with a DbError; a new object, or the one
// that closed, opens a fresh connection on its next use.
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

    void close();

    // Whether any chat record has "persistent_memory_enabled" true. The first row that cannot
    // be decoded ends the check with false.
    QCoro::Task<bool> hasAnyPersistentMemoryEnabled();

    // ---- Chat records (DbServiceChats.cpp) ----
    QCoro::Task<void> saveChatMetaDataFromRecord(const Record &record);
    QCoro::Task<void> updateChatConfig(const Record &record);
    QCoro::Task<Record> getChatRecord(const QString &chatId);
    // The stored record without its messages; nullopt when the chat has no row.
    QCoro::Task<std::optional<Record>> getChatRecordData(const QString &chatId);
    // Summaries, newest updated_at first. A row that cannot be read is skipped with a warning.
    QCoro::Task<QList<Record>> getChatConfigs();
    QCoro::Task<void> deleteChatRecord(const QString &chatId);

    // ---- Chat messages (DbServiceMessages.cpp) ----
    QCoro::Task<qint64> appendChatMessage(const QString &chatId, const Record &message);
    QCoro::Task<void> saveChatMessages(const QString &chatId, const QList<Record> &messages);
    QCoro::Task<void> updateChatMessage(const QString &chatId, const QString &messageId,
                                        const Record &changes);
    QCoro::Task<void> deleteChatMessage(const QString &chatId, const QString &messageId);
    QCoro::Task<void> deleteChatMessagesSince(const QString &chatId, const QString &messageId);
    QCoro::Task<void> deleteAllChatMessages(const QString &chatId);
    QCoro::Task<QList<Record>> getChatMessages(const QString &chatId);
    // The `limit` newest visible messages older than `before` (a message id), oldest first.
    // Older means earlier in (timestamp, id) order, the order of the list itself, so that every
    // visible message is reached by paging, also one merged in later with an older timestamp.
    QCoro::Task<QList<Record>> getChatMessagesPaginated(const QString &chatId, int limit,
                                                        std::optional<qint64> before = {});
    QCoro::Task<int> getChatMessagesCount(const QString &chatId);
    // The newest visible message, or nullopt.
    QCoro::Task<std::optional<Record>> getLastChatMessage(const QString &chatId);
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

private:
    std::shared_ptr<Database> m_db;
};

} // namespace vanti
