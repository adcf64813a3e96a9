#pragma once

#include "platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class PreferenceStore;
class DbService;

// The persistence facade over the preference store, the content files and the database.
// Pages and services make their own instances freely: they are cheap, and all of them share
// the one preference store and the one database connection.
//
// Each area keeps its operations in its own source file (StorageService_<area>.cpp) and its
// declarations in its own section below.
class StorageService
{
public:
    StorageService();
    ~StorageService();
    StorageService(const StorageService &) = delete;
    StorageService &operator=(const StorageService &) = delete;

    PreferenceStore &prefs() const;

    // ---- Database: connection (StorageService.cpp) ----

    // This object's own database access (sharing the one connection).
    DbService &dbService() const;
    // Waits once per object for the shared connection (opened and migrated on first use).
    // Throws what the open throws.
    QCoro::Task<void> ensureDatabaseInitialized();

    // ---- Chat records and messages (StorageService_chats.cpp) ----
    // Writes throw VantiError with a fixed text in the user's language, ": " and the cause.
    // Operations that stamp updated_at write it into the record the caller passed.

    QCoro::Task<void> saveChatRecord(Record &record);
    QCoro::Task<void> saveChatMetaData(Record &record);
    QCoro::Task<void> updateChatConfig(Record &record);
    // The record with its visible messages (after converting legacy keys); rethrows failures.
    QCoro::Task<Record> getChatRecord(const QString &chatId);
    // Summaries, newest change first; empty on failure.
    QCoro::Task<QList<Record>> getChatConfigs();
    // Copies the chat to the recycle bin, removes its legacy file, then its rows. Stops at the
    // first failure (logged, not thrown), so a failed copy leaves the chat in place.
    QCoro::Task<void> deleteChatRecord(const QString &chatId);
    // The record with its embedded role(s), mask and API config replaced by the current ones.
    QCoro::Task<Record> getLatestChatRecordById(const QString &chatId);

    QCoro::Task<qint64> appendChatMessage(const QString &chatId, const Record &message);
    QCoro::Task<void> updateChatMessage(const QString &chatId, const QString &messageId,
                                        const Record &changes);
    QCoro::Task<void> deleteChatMessage(const QString &chatId, const QString &messageId);
    QCoro::Task<void> deleteChatMessagesSince(const QString &chatId, const QString &messageId);
    QCoro::Task<void> deleteAllChatMessages(const QString &chatId);
    QCoro::Task<QList<Record>> getChatMessagesPaginated(const QString &chatId, int limit,
                                                        std::optional<qint64> before = {});
    QCoro::Task<int> getChatMessagesCount(const QString &chatId);
    QCoro::Task<QList<Record>> getChatMessages(const QString &chatId);
    QCoro::Task<std::optional<Record>> getLastChatMessage(const QString &chatId);
    QCoro::Task<QList<Record>> searchChatMessages(const QString &chatId, const QString &keyword);

    // ---- Preference keys and record lists (StorageService_prefs.cpp) ----

    // ---- Content files (StorageService_files.cpp) ----

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vanti
