#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vanti {

class StorageService;
class PersistentMemoryService;
struct IndexRebuildOutcome;

// The message list of one chat as its screen sees it: the newest pages of visible messages,
// older pages on demand, and the one path for adding, editing and deleting messages. After a
// stored change of one message it updates that message in its list (one row read, never the
// whole list: a streamed reply writes many times a second), tells its listener, mirrors the
// change into the full-text index once when persistent memory is on, and starts the automatic
// cloud upload when the chat asks for it. One instance per chat id until released. Every
// operation holds the instance until it ends, so a page that lets go of it while a call is
// under way (a chat closed while it loads) does not pull it from under that call.
class MessageManager : public std::enable_shared_from_this<MessageManager>
{
public:
    using Listener = std::function<void(const QList<Record> &)>;
    using Progress = std::function<void(int done, int total, const QString &text)>;

    // The registered instance of the chat, made (and starting to load) on first use.
    static std::shared_ptr<MessageManager> forChat(const QString &chatId);
    static void releaseInstance(const QString &chatId);
    static void setGlobalPageSize(int size);
    static int globalPageSize();

    ~MessageManager();

    const QString &chatId() const { return m_chatId; }
    QList<Record> messages() const { return m_loaded; }
    bool hasMore() const { return m_hasMore; }
    int loadedPages() const { return m_loadedPages; }
    bool persistentMemoryEnabled() const { return m_persistentMemory; }

    Listener onMessagesChanged;

    QCoro::Task<QList<Record>> refreshMessages();
    QCoro::Task<QList<Record>> loadMoreMessages();
    QCoro::Task<QList<Record>> getAllMessages();
    QCoro::Task<int> getMessagesCount();
    QCoro::Task<QList<Record>> getLastUserMessagesToEnd();

    QCoro::Task<qint64> addMessage(Record message);
    QCoro::Task<void> updateMessage(QString messageId, Record changes, bool skipAutoSync = false);
    QCoro::Task<void> updateMessageContentById(QString messageId, QString content,
                                               bool skipAutoSync = false, bool updateFts = true);
    QCoro::Task<void> deleteMessage(QString messageId);
    // Takes a soft delete back: the message is visible again, unsynced so that the cloud copy
    // learns it is back, and in the full-text index again when persistent memory is on.
    QCoro::Task<void> restoreMessage(QString messageId);
    QCoro::Task<void> clearMessages(bool clearIndex = true);
    QCoro::Task<void> clearMessagesSince(QString messageId);
    // What deleteMessagesByIds does to the full-text index when persistent memory is on.
    enum class IndexCleanup {
        Keep,          // the entries stay (an archived topic stays searchable)
        TheirEntries,  // the entries of the deleted messages go
        AllButVisible, // only the chat's visible messages keep entries
    };
    // Marks exactly the given messages deleted (messages stored meanwhile stay), cleans the
    // full-text index as asked (a failure there is only logged), then reloads the list from
    // its first page.
    QCoro::Task<void> deleteMessagesByIds(QStringList messageIds,
                                          IndexCleanup index = IndexCleanup::TheirEntries);
    // Merges a topic archive of this chat back into its messages, then reloads the list.
    QCoro::Task<void> loadChatHistory(QString historyId);
    // Replaces the conversation by a topic archive: the archive is read first, then every
    // stored message is marked deleted and the archive merged back in one transaction (so a
    // failure leaves the conversation as it was and is thrown); then the full-text index is
    // cleared when persistent memory is on (a failure there is only logged) and the list
    // reloads.
    QCoro::Task<void> reloadFromChatHistory(QString historyId);

    QCoro::Task<QList<Record>> searchPersistentMemory(QString query, int limit);
    void setPersistentMemoryEnabled() { m_persistentMemory = true; }
    QCoro::Task<Record> getPersistentMemoryStats();
    // Reports (0, 0) while it reads the messages, then the index service's reports; answers
    // how the index service ended (a failure there is not thrown). Nothing is done while
    // persistent memory is off for this manager.
    QCoro::Task<IndexRebuildOutcome> rebuildPersistentMemoryIndexWithProgress(Progress progress);
    QCoro::Task<void> clearPersistentMemoryIndex();

    // Starts one upload batch without waiting; never two at once for one chat.
    void triggerAutoUpload();
    // The upload itself, awaitable (tests, and callers that want to know when it ended).
    static QCoro::Task<void> runAutoUpload(QString chatId);

    void resetLoadedPages() { m_loadedPages = 1; }
    void dispose() { onMessagesChanged = nullptr; }

private:
    explicit MessageManager(const QString &chatId);
    static QCoro::Task<void> initDetached(std::shared_ptr<MessageManager> self);
    QCoro::Task<void> init();
    QCoro::Task<void> ensureInitialized();
    struct InitJoin;
    QCoro::Task<void> loadInitialMessages();
    static QCoro::Task<bool> uploadOneBatch(const QString &chatId);
    QCoro::Task<void> updateStored(QString messageId, Record changes, bool skipAutoSync,
                                   bool fullIndex);
    // Brings one stored message into the loaded list (or takes it out when it is gone) and
    // tells the listener, instead of reloading the list.
    QCoro::Task<void> refreshOne(qint64 id);
    void placeInWindow(qint64 id, std::optional<Record> message);
    void markSyncedInWindow(const QStringList &ids);
    void notify();

    QString m_chatId;
    QList<Record> m_loaded;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<PersistentMemoryService> m_memory;
    bool m_initialized = false;
    // The first load runs once: calls that come while it runs wait for it (a second load would
    // tell the listener what it read after those calls had moved on).
    bool m_initializing = false;
    std::vector<std::coroutine_handle<>> m_initWaiters;
    bool m_persistentMemory = false;
    bool m_hasMore = true;
    std::optional<qint64> m_oldestLoadedId;
    int m_loadedPages = 1;
};

} // namespace vanti
