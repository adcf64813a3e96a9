#pragma once

#include "platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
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

    // ---- Moments (StorageService_moments.cpp) ----
    // Each opens the database if needed and answers what the DbService operation of the same
    // name answers (failures pass through unchanged).

    QCoro::Task<void> createMoment(const Record &moment);
    QCoro::Task<QList<Record>> getRoleMoments(const QString &roleId, int limit, int offset = 0);
    QCoro::Task<int> getRoleMomentsCount(const QString &roleId);
    QCoro::Task<bool> toggleMomentLike(const QString &momentId, const QString &userName);
    QCoro::Task<void> addMomentComment(const QString &momentId, const QString &userName,
                                       const QString &content);
    QCoro::Task<void> updateMomentComment(qint64 commentId, const QString &content);
    QCoro::Task<void> deleteMomentComment(qint64 commentId);
    QCoro::Task<void> updateMomentImages(const QString &momentId, const QStringList &imageUrls);
    QCoro::Task<void> updateMomentContent(const QString &momentId, const QString &content);
    QCoro::Task<void> deleteMoment(const QString &momentId);
    QCoro::Task<QList<Record>> getRelatedChatRecords(const QString &momentId);

    // ---- Notebook auto-load categories (StorageService_notebook.cpp) ----

    // The chat's auto-loaded categories, in stored order without repeats; empty when never
    // saved or unreadable.
    QStringList getNotebookAutoLoadCategories(const QString &chatId) const;
    // Stores the names (repeats dropped) as a JSON array; throws VantiError when the write fails.
    QCoro::Task<void> saveNotebookAutoLoadCategories(const QString &chatId,
                                                     const QStringList &categories);

    // ---- MCP servers and live pages (StorageService_livepages.cpp) ----

    QCoro::Task<QList<Record>> getAllMcpServers();
    QCoro::Task<void> insertMcpServer(const Record &row);
    QCoro::Task<void> updateMcpServer(const QString &id, const Record &row);
    QCoro::Task<void> deleteMcpServer(const QString &id);
    QCoro::Task<QList<Record>> getLivePages();
    QCoro::Task<std::optional<Record>> getLivePageById(const QString &id);
    QCoro::Task<std::optional<Record>> getLivePageBySlug(const QString &slug);
    // Refuses (VantiError) a slug that another page holds.
    QCoro::Task<void> saveLivePage(const Record &row);
    QCoro::Task<void> deleteLivePage(const QString &id);
    QCoro::Task<bool> livePageSlugExists(const QString &slug,
                                         std::optional<QString> excludeId = std::nullopt);
    // "livepage_env_variables": a JSON object of variable name to value. Writes throw
    // VantiError when the preference cannot be stored.
    QCoro::Task<void> saveLivePageEnvVariables(const Record &variables);
    // Name to text (every value in its text form), in stored order; empty when unreadable.
    Record getLivePageEnvVariables() const;
    QCoro::Task<void> setLivePageApiConfigId(const QString &id);
    std::optional<QString> getLivePageApiConfigId() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vanti
