#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vanti {

class PreferenceStore;
class DbService;

// What a write or a removal of the event book store did: `done` when the file was written or
// removed; otherwise `error` says why, in the words of the failure.
struct EventBookStoreResult
{
    bool done = false;
    QString error;
};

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
    // Sets the keys that `change` answers for the stored record (without messages) and stamps
    // "updated_at" (unless the change sets it); the rest of the stored record stays as it is.
    // False when the chat has no row.
    QCoro::Task<bool> updateChatKeys(const QString &chatId,
                                     std::function<Record(const Record &stored)> change);
    // The record with its visible messages (after converting legacy keys); rethrows failures.
    // Reads the whole chat (on a worker): for exports and copies, never per turn.
    QCoro::Task<Record> getChatRecord(const QString &chatId);
    // Summaries, newest change first; empty on failure.
    QCoro::Task<QList<Record>> getChatConfigs();
    // Copies the chat to the recycle bin, removes its legacy file, then its rows. Stops at the
    // first failure (logged, not thrown), so a failed copy leaves the chat in place.
    QCoro::Task<void> deleteChatRecord(const QString &chatId);
    // The stored record, without its messages (MessageManager pages them), with its embedded
    // role(s), mask and API config replaced by the current ones; an embedded map without an id
    // stays as it is. {id, messages: []} when there is no such chat or on any failure.
    QCoro::Task<Record> getLatestChatRecordById(const QString &chatId);

    QCoro::Task<qint64> appendChatMessage(const QString &chatId, const Record &message);
    QCoro::Task<void> updateChatMessage(const QString &chatId, const QString &messageId,
                                        const Record &changes);
    QCoro::Task<void> deleteChatMessage(const QString &chatId, const QString &messageId);
    QCoro::Task<void> deleteChatMessagesSince(const QString &chatId, const QString &messageId);
    QCoro::Task<void> deleteAllChatMessages(const QString &chatId);
    QCoro::Task<void> deleteChatMessagesByIds(const QString &chatId, const QStringList &messageIds);
    QCoro::Task<QList<Record>> getChatMessagesPaginated(const QString &chatId, int limit,
                                                        std::optional<qint64> before = {});
    QCoro::Task<QList<Record>> getChatMessagesAfter(const QString &chatId, int limit,
                                                    qint64 after);
    QCoro::Task<std::optional<Record>> getVisibleMessage(const QString &chatId, qint64 messageId);
    QCoro::Task<int> getChatMessagesCount(const QString &chatId);
    QCoro::Task<QList<Record>> getChatMessages(const QString &chatId);
    QCoro::Task<std::optional<Record>> getLastChatMessage(const QString &chatId);
    QCoro::Task<QList<Record>> searchChatMessages(const QString &chatId, const QString &keyword);

    // ---- Preference keys and record lists (StorageService_prefs.cpp) ----
    // Getters apply their own defaults, so an absent key is never an error. Writers replace the
    // whole value and throw VantiError when the store cannot write it. Lists and maps stored as
    // JSON text are read whole and written back whole (last write wins); a stored value that
    // cannot be read is kept aside before anything overwrites it (JsonPreference).

    // Global chat settings.
    std::optional<QString> getSystemPrompt() const;
    int getHistoryCount() const;
    int getMaxTokens() const;
    bool getEnableTemperature() const;
    double getTemperature() const;
    void saveSystemPrompt(const QString &systemPrompt, int historyCount, int maxTokens,
                          bool enableTemperature, double temperature);
    bool getGroupChatEnabled() const;
    QFuture<bool> saveGroupChatEnabled(bool enabled);
    int getGroupChatHistoryCount() const;
    int getGroupChatMaxTokens() const;
    void saveGroupChatSettings(int historyCount, int maxTokens);
    int getChatMessagePageSize() const;
    void setChatMessagePageSize(int pageSize);

    // Chat search keywords: newest first, no duplicates, at most 20.
    QStringList getSearchKeywordHistory() const;
    void saveSearchKeywordHistory(const QString &keyword);
    void clearSearchKeywordHistory();

    int getShareCount() const;
    void incrementShareCount();
    bool hasShownLabNotification() const;
    void setLabNotificationShown();
    bool isLabEnabled() const;

    // Floating ball.
    bool isFloatingBallEnabled() const;
    QFuture<bool> setFloatingBallEnabled(bool enabled);
    double getFloatingBallAlpha() const;
    void setFloatingBallAlpha(double alpha); // clamped to 0.0..1.0
    std::optional<QPointF> getFloatingBallPosition() const;
    void saveFloatingBallPosition(double x, double y);
    std::optional<QString> getFloatingBallLastRoute() const;
    void setFloatingBallLastRoute(); // the one route the panel returns to

    // Cloud chat sync.
    static QString builtInCloudApiBaseUrl();
    QString getCloudApiBaseUrl() const;
    void setCloudApiBaseUrl(const QString &url);
    bool getCloudChatSyncEnabled() const;
    void setCloudChatSyncEnabled(bool enabled);

    // API configs (StorageService_configs.cpp). All values are text. When nothing is stored the
    // list is one seed config built afresh on every read and never written by the getter. An
    // unreadable stored list throws VantiError.
    QList<Record> getApiConfigs() const;
    Record getActiveApiConfig() const;  // the first active one, else an empty map
    Record getDefaultApiConfig() const; // the first active one, else the first; throws when none
    QFuture<bool> saveApiConfigs(const QList<Record> &configs);

    // Role and mask configs (StorageService_configs.cpp). Unreadable stored lists throw.
    // Saves are in memory at once and written with the preference store's next batch, off
    // the UI thread; the future tells whether the write succeeded (a failure is also told to
    // the user). A save refused at once (an unreadable list that cannot be kept) throws.
    QList<Record> getRoleConfigs() const;
    std::optional<Record> getRoleConfig(const std::optional<QString> &id) const;
    QFuture<bool> saveRoleConfigs(const QList<Record> &roles);
    // How long a change waits: until its value is in memory (the file follows with the next
    // batch, and a refused write is told to the user), or until the file holds it (a refused
    // write throws, the caller tells the user, and memory holds the value before the change).
    enum class WriteWait { InMemory, Written };
    // Changes the stored role list on a worker, where a long list is read and written out:
    // `change` (which must own what it touches) edits the list and answers whether it changed
    // it. Changes run in the order they were asked, each on the list the ones before left, and
    // one stored elsewhere meanwhile is kept. Completes with `change`'s answer once the list is
    // in memory, or once it is written with WriteWait::Written. An unreadable list throws, as
    // the getter does.
    QCoro::Task<bool> changeRoleConfigs(std::function<bool(QList<Record> &roles)> change,
                                        WriteWait wait = WriteWait::InMemory);
    // Copies the role into the recycle bin, then removes every role of that id. Never throws:
    // when the copy cannot be written the role stays.
    QCoro::Task<void> deleteRoleConfig(QString id);
    QList<Record> getMaskConfigs() const;
    QFuture<bool> saveMaskConfigs(const QList<Record> &masks);

    // Injected prompts: unreadable reads as empty (and is kept aside before the next write).
    QList<Record> getInjectedPrompts() const;
    // Completes with whether the list reached the disk; a refused list leaves memory again.
    // The others answer whether the change was taken (a refused write is told to the user).
    QFuture<bool> saveInjectedPrompts(const QList<Record> &prompts);
    bool addInjectedPrompt(Record prompt); // gives it a new millisecond id
    bool updateInjectedPrompt(const Record &prompt);
    bool deleteInjectedPrompt(const QString &id);
    bool reorderInjectedPrompts(const QList<Record> &prompts);

    // Template key -> replacement text. An unreadable stored map throws.
    Record getCustomPrompts() const;
    void saveCustomPrompts(const Record &prompts);

    QList<Record> getCommonTexts() const;
    void saveCommonTexts(const QList<Record> &texts);

    QStringList getShortcutFavorites() const;
    void saveShortcutFavorites(const QStringList &ids);

    // The display settings new chats start with (ChatSettingKeys::displayKeys() in order).
    std::optional<Record> getDefaultDisplaySettings() const;
    void saveDefaultDisplaySettings(const Record &settings);
    void clearDefaultDisplaySettings();

    // Unsent input per chat. Never throw: failures are logged.
    QString getDraftMessage(const QString &chatId) const;
    void saveDraftMessage(const QString &chatId, const QString &text);
    void deleteDraftMessage(const QString &chatId);
    // The draft of a message that was sent: removed and written at once (on the preference
    // store's worker), so that an app killed right after the send never brings the sent text
    // back as a draft.
    void clearSentDraft(const QString &chatId);

    // Moments settings (StorageService_moments.cpp).
    struct MomentsConfigValues
    {
        bool enableImageGeneration = false;
        int maxChatRecords = 20;
        std::optional<QString> selectedApiId;
        std::optional<QString> selectedChatId;
        QString unsplashAccessKey;
    };
    // {"maxChatRecords", "enableImageGeneration", "unsplashAccessKey", "selectedApiId",
    //  "selectedChatId"}, the two ids null when not set.
    Record getMomentsConfig() const;
    // The five keys in one batched write, off the UI thread; throws when it did not reach the
    // disk.
    QCoro::Task<void> saveMomentsConfig(MomentsConfigValues values);
    int getMomentsMaxChatRecords() const;
    void saveMomentsMaxChatRecords(int value);
    bool getMomentsEnableImageGeneration() const;
    void saveMomentsEnableImageGeneration(bool value);
    QString getMomentsUnsplashAccessKey() const;
    void saveMomentsUnsplashAccessKey(const QString &value);
    std::optional<QString> getMomentsSelectedApiId() const;
    void saveMomentsSelectedApiId(const std::optional<QString> &value); // nullopt removes
    std::optional<QString> getMomentsSelectedChatId() const;
    void saveMomentsSelectedChatId(const std::optional<QString> &value); // nullopt or "" removes
    static Record defaultMomentsAutoConfig();
    // A fresh map every call; the default config when absent, empty or not a JSON object.
    Record getMomentsAutoConfig(const QString &roleId) const;
    void saveMomentsAutoConfig(const QString &roleId, const Record &config);

    // ---- Content files (StorageService_files.cpp) ----
    // Compact UTF-8 JSON under the documents folder, written atomically and read defensively:
    // a damaged file is skipped with a logged warning. Every id or name that names a file goes
    // through the path guard (PathUtils::childPath); a bad one is an error, never a path
    // outside its folder.

    // Topic archives under "chats/<chat id>/history/". An archive holds a whole topic: the
    // operations that read or write one run on a worker. Writes, deletes and renames throw
    // VantiError; reads answer no value or an empty list.
    QCoro::Task<QString> saveChatHistory(QString chatId, QList<Record> messages, QString title);
    QCoro::Task<std::optional<Record>> getChatHistory(QString chatId, QString historyId) const;
    // The archives as the topic list shows them, without their "messages" (read one whole with
    // getChatHistory), newest "created_at" first.
    QCoro::Task<QList<Record>> getChatHistories(QString chatId) const;
    void deleteChatHistory(const QString &chatId, const QString &historyId);
    QCoro::Task<void> updateChatHistoryTitle(QString chatId, QString historyId, QString title);
    void clearAllChatHistories(const QString &chatId);
    // Merges the archive's messages back into the chat's stored messages (matched by uuid,
    // else timestamp, so a second merge adds nothing); the archive stays. Throws VantiError.
    QCoro::Task<void> loadChatHistory(QString chatId, QString historyId);
    // The topic reload: reads the archive, then, in one transaction, marks every message of the
    // chat deleted and merges the archive's messages back. Throws VantiError ("History file
    // not found", an unreadable archive, a failed write) and then changes nothing.
    QCoro::Task<void> replaceMessagesWithChatHistory(QString chatId, QString historyId);
    // Imports every "chats/<id>.json" file of the older storage (chat row and messages, both
    // under the record's "id"); answers how many were imported. A bad file is skipped and
    // logged; files are left as they are.
    QCoro::Task<int> loadChatMetaAndMessagesFromFiles();

    // Event books under "eventbooks/<id>.json". Never throw: a failure is logged and answered
    // (see EventBookStoreResult). They wait for the disk, so they are for workers.
    EventBookStoreResult saveEventBook(Record &book); // completes "meta" and "events" in place
    EventBookStoreResult updateEventBook(Record &book);
    QList<Record> getEventBooks() const;
    EventBookStoreResult deleteEventBook(const QString &id); // a missing file counts as removed
    EventBookStoreResult clearEventBooks();

    // Stories under "stories/<id>.json". Writes and deletes throw VantiError.
    void addStoryConfig(const Record &config);
    QList<Record> getStoryConfigs() const;
    void deleteStoryConfig(const Record &config);

    // Knowledge books under "vectorBook/" (StorageService_knowledge.cpp). The file name is the
    // book's identifier everywhere. File-system failures throw VantiError.
    QStringList getKnowledgeBooks() const;
    QList<Record> getKnowledgeBooksWithMeta() const;
    // The file is copied in on a worker; the book's meta follows on the calling thread. A file
    // larger than a book may be (content_files::kMaxBookBytes) is refused, told as too large.
    QCoro::Task<void> addKnowledgeBook(QString sourceFile, std::optional<QString> group = {});
    void updateKnowledgeBookMeta(const QString &fileName, const std::optional<QString> &group = {});
    void deleteKnowledgeBook(const QString &fileName, bool keepVectorFile = false);
    void deleteKnowledgeBooks(const QStringList &fileNames);
    // The book's whole text; throws VantiError when it cannot be read or is larger than a book
    // may be (told as damaged or too large to read). Waits for the disk: for workers.
    QString readKnowledgeBookContent(const QString &fileName) const;
    qint64 getFileSize(const QString &fileName) const;
    bool isVectorized(const QString &fileName) const;
    void saveVectorizedContent(const QString &fileName, const Record &chunks);
    Record readVectorizedContent(const QString &fileName) const; // throws when unreadable
    // The path of a book's vector file, for readers that decode it themselves; throws the
    // VantiError of readVectorizedContent when the name is refused or the file is missing.
    QString vectorizedContentPath(const QString &fileName) const;
    // readVectorizedContent's failure text: its prefix and the cause.
    static QString vectorizedContentError(const QString &cause);
    void renameVectorizedFile(const QString &oldFileName, const QString &newFileName);
    QStringList getSelectedKnowledgeBooks() const; // throws when unreadable
    void saveSelectedKnowledgeBooks(const QStringList &fileNames);
    QStringList toggleKnowledgeBookSelection(const QString &fileName);
    // The numbers of a vector chunk's "embeddings"; any JSON number counts (1 as well as 1.0).
    // No value when the chunk has no list of numbers there.
    static std::optional<std::vector<double>> embeddingValues(const Record &chunk);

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
    QCoro::Task<int> deleteRoleMoments(const QString &roleId);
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
    // The config chosen for generating live pages, else the active one.
    Record getLivePageApiConfig() const;

private:
    // The archive's messages merged into the chat, after marking every message deleted when
    // `replace` is set (one transaction).
    QCoro::Task<void> mergeArchive(QString chatId, QString historyId, bool replace);
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vanti
