#include "core/chat/MessageManager.h"

#include "core/chat/CloudMessageUploader.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/WorkerTask.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QHash>
#include <algorithm>
#include <utility>
#include <QSet>

namespace vanti {

namespace {

QHash<QString, std::shared_ptr<MessageManager>> &registry()
{
    static QHash<QString, std::shared_ptr<MessageManager>> instances;
    return instances;
}

int &pageSizeSlot()
{
    static int size = 100;
    return size;
}

// Chats whose upload is running, and those that asked for another batch meanwhile.
QSet<QString> &uploading()
{
    static QSet<QString> set;
    return set;
}
QSet<QString> &uploadAgain()
{
    static QSet<QString> set;
    return set;
}

std::optional<qint64> idOf(const Record &message)
{
    bool ok = false;
    const qint64 id = json::getString(message, "id").toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The order of the list: by timestamp (none first, as the oldest), then by id.
bool listedBefore(const Record &a, const Record &b)
{
    const auto ta = a.find("timestamp");
    const auto tb = b.find("timestamp");
    const bool aNull = ta == a.end() || !ta->is_string();
    const bool bNull = tb == b.end() || !tb->is_string();
    if (aNull != bNull)
        return aNull;
    if (!aNull) {
        const auto &sa = ta->get_ref<const std::string &>();
        const auto &sb = tb->get_ref<const std::string &>();
        if (sa != sb)
            return sa < sb;
    }
    return idOf(a).value_or(0) < idOf(b).value_or(0);
}

} // namespace

// ---- Registry ----

std::shared_ptr<MessageManager> MessageManager::forChat(const QString &chatId)
{
    auto &instances = registry();
    if (auto it = instances.find(chatId); it != instances.end())
        return it.value();
    std::shared_ptr<MessageManager> manager(new MessageManager(chatId));
    instances.insert(chatId, manager);
    // Loading starts at once; every operation waits for it. The task keeps the instance
    // alive even when it is released before the load ends.
    auto loading = initDetached(manager);
    Q_UNUSED(loading);
    return manager;
}

void MessageManager::releaseInstance(const QString &chatId)
{
    auto it = registry().find(chatId);
    if (it == registry().end())
        return;
    it.value()->dispose();
    it.value()->resetLoadedPages();
    registry().erase(it);
}

void MessageManager::setGlobalPageSize(int size)
{
    pageSizeSlot() = size;
}

int MessageManager::globalPageSize()
{
    return pageSizeSlot();
}

MessageManager::MessageManager(const QString &chatId) : m_chatId(chatId) {}

MessageManager::~MessageManager() = default;

QCoro::Task<void> MessageManager::initDetached(std::shared_ptr<MessageManager> self)
{
    co_await self->ensureInitialized();
}

// Waits for the first load under way.
struct MessageManager::InitJoin
{
    MessageManager *manager;
    bool await_ready() const noexcept { return manager->m_initialized; }
    void await_suspend(std::coroutine_handle<> waiter) { manager->m_initWaiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

QCoro::Task<void> MessageManager::init()
{
    const auto keep = shared_from_this();
    m_initializing = true;
    if (!m_storage)
        m_storage = std::make_unique<StorageService>();
    if (!m_memory)
        m_memory = std::make_unique<PersistentMemoryService>();
    co_await loadInitialMessages();
    m_initialized = true;
    m_initializing = false;
    for (const std::coroutine_handle<> waiter : std::exchange(m_initWaiters, {}))
        waiter.resume();
}

QCoro::Task<void> MessageManager::ensureInitialized()
{
    const auto keep = shared_from_this();
    if (m_initialized)
        co_return;
    if (m_initializing) {
        InitJoin join{this};
        co_await join;
    } else {
        co_await init();
    }
}

void MessageManager::notify()
{
    if (onMessagesChanged)
        onMessagesChanged(m_loaded);
}

// ---- Loading ----

QCoro::Task<void> MessageManager::loadInitialMessages()
{
    const auto keep = shared_from_this();
    const auto preferred = PreferenceStore::instance().getInt(QStringLiteral("chat_message_page_size"));
    if (preferred && *preferred >= 1)
        pageSizeSlot() = int(*preferred);
    try {
        const int limit = m_loadedPages * pageSizeSlot();
        m_loaded = co_await m_storage->getChatMessagesPaginated(m_chatId, limit);
        const int count = co_await m_storage->getChatMessagesCount(m_chatId);
        m_hasMore = m_loaded.size() < count;
        if (!m_loaded.isEmpty())
            m_oldestLoadedId = idOf(m_loaded.first());
        notify();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "MessageManager - 加载初始消息失败: " << e.what();
    }
}

QCoro::Task<QList<Record>> MessageManager::refreshMessages()
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    co_await loadInitialMessages();
    co_return QList<Record>(m_loaded);
}

QCoro::Task<QList<Record>> MessageManager::loadMoreMessages()
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    if (!m_hasMore || !m_oldestLoadedId)
        co_return QList<Record>();
    try {
        QList<Record> page =
            co_await m_storage->getChatMessagesPaginated(m_chatId, pageSizeSlot(), m_oldestLoadedId);
        if (page.isEmpty()) {
            m_hasMore = false;
            co_return QList<Record>();
        }
        m_oldestLoadedId = idOf(page.first());
        m_loaded = page + m_loaded;
        ++m_loadedPages;
        const int count = co_await m_storage->getChatMessagesCount(m_chatId);
        m_hasMore = m_loaded.size() < count;
        notify();
        co_return page;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "MessageManager - 加载更多消息失败: " << e.what();
        co_return QList<Record>();
    }
}

QCoro::Task<QList<Record>> MessageManager::getAllMessages()
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    co_return co_await m_storage->getChatMessages(m_chatId);
}

QCoro::Task<int> MessageManager::getMessagesCount()
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    co_return co_await m_storage->getChatMessagesCount(m_chatId);
}

QCoro::Task<QList<Record>> MessageManager::getLastUserMessagesToEnd()
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    if (m_loaded.isEmpty())
        co_await refreshMessages();
    for (qsizetype i = m_loaded.size() - 1; i >= 0; --i)
        if (json::getString(m_loaded[i], "role") == QLatin1String("user"))
            co_return m_loaded.mid(i);
    co_return QList<Record>();
}

// ---- Writes ----

QCoro::Task<void> MessageManager::loadChatHistory(QString historyId)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    co_await m_storage->loadChatHistory(m_chatId, historyId);
    resetLoadedPages();
    co_await refreshMessages();
}

QCoro::Task<void> MessageManager::reloadFromChatHistory(QString historyId)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    co_await m_storage->replaceMessagesWithChatHistory(m_chatId, historyId);
    if (m_persistentMemory) {
        try {
            co_await m_memory->clearChatIndex(m_chatId);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << "MessageManager - 清空FTS索引失败: " << e.what();
        }
    }
    resetLoadedPages();
    co_await refreshMessages();
}

QCoro::Task<qint64> MessageManager::addMessage(Record message)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    const qint64 id = co_await m_storage->appendChatMessage(m_chatId, message);
    if (m_persistentMemory) {
        try {
            // Arguments are named first: GCC 12 destroys some temporaries of a co_await
            // expression twice.
            const QString given = json::getString(message, "timestamp");
            const QString timestamp = given.isEmpty() ? Clock::nowIso() : given;
            const QString messageId = QString::number(id);
            const QString role = json::getString(message, "role");
            const QString content = json::getString(message, "content");
            co_await m_memory->addMessageToIndex(m_chatId, messageId, role, content, timestamp);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << "MessageManager - 添加消息到FTS索引失败: " << e.what();
        }
    }
    co_await refreshOne(id);
    triggerAutoUpload();
    co_return id;
}

QCoro::Task<void> MessageManager::updateMessage(QString messageId, Record changes,
                                                bool skipAutoSync)
{
    const auto keep = shared_from_this();
    co_await updateStored(std::move(messageId), std::move(changes), skipAutoSync, true);
}

QCoro::Task<void> MessageManager::updateMessageContentById(QString messageId, QString content,
                                                           bool skipAutoSync, bool updateFts)
{
    const auto keep = shared_from_this();
    Record changes = Record::object();
    changes["content"] = toStd(content);
    // One index update: content only (no new word processing) for the intermediate states of
    // a streamed reply, in full for the final text.
    co_await updateStored(std::move(messageId), std::move(changes), skipAutoSync, updateFts);
}

QCoro::Task<void> MessageManager::updateStored(QString messageId, Record changes,
                                               bool skipAutoSync, bool fullIndex)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    const bool contentChanged = changes.contains("content");
    if (contentChanged)
        changes["is_synced"] = 0;
    co_await m_storage->updateChatMessage(m_chatId, messageId, changes);
    if (m_persistentMemory && contentChanged) {
        try {
            const QString content = json::getString(changes, "content");
            co_await m_memory->updateMessageInIndex(m_chatId, messageId, content, fullIndex);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << "MessageManager - 更新FTS索引失败: " << e.what();
        }
    }
    bool ok = false;
    const qint64 id = messageId.trimmed().toLongLong(&ok);
    if (ok)
        co_await refreshOne(id);
    if (contentChanged && !skipAutoSync)
        triggerAutoUpload();
}

QCoro::Task<void> MessageManager::deleteMessage(QString messageId)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    co_await m_storage->deleteChatMessage(m_chatId, messageId);
    if (m_persistentMemory) {
        try {
            co_await m_memory->deleteMessageFromIndex(m_chatId, messageId);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << "MessageManager - 从FTS索引删除消息失败: "
                                           << e.what();
        }
    }
    const qsizetype before = m_loaded.size();
    m_loaded.removeIf([&](const Record &m) { return json::getString(m, "id") == messageId.trimmed(); });
    if (m_loaded.size() != before) {
        if (!m_loaded.isEmpty())
            m_oldestLoadedId = idOf(m_loaded.first());
        notify();
    }
    triggerAutoUpload();
}

QCoro::Task<void> MessageManager::restoreMessage(QString messageId)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    const Record changes{{"is_deleted", 0}, {"is_synced", 0}};
    co_await m_storage->updateChatMessage(m_chatId, messageId, changes);
    bool ok = false;
    const qint64 id = messageId.trimmed().toLongLong(&ok);
    if (!ok)
        co_return;
    std::optional<Record> stored =
        co_await m_storage->dbService().getVisibleMessage(m_chatId, id);
    if (stored && m_persistentMemory) {
        try {
            // Once only, also when the index still held it.
            const QString key = QString::number(id);
            try {
                co_await m_memory->deleteMessageFromIndex(m_chatId, key);
            } catch (const std::exception &) {
                // Logged by the index; the add below still runs.
            }
            const QString role = json::getString(*stored, "role");
            const QString content = json::getString(*stored, "content");
            const QString timestamp = json::getString(*stored, "timestamp");
            co_await m_memory->addMessageToIndex(m_chatId, key, role, content, timestamp);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << "MessageManager - 添加消息到FTS索引失败: " << e.what();
        }
    }
    placeInWindow(id, std::move(stored));
    notify();
    triggerAutoUpload();
}

QCoro::Task<void> MessageManager::clearMessages(bool clearIndex)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    co_await m_storage->deleteAllChatMessages(m_chatId);
    if (m_persistentMemory && clearIndex) {
        try {
            co_await m_memory->clearChatIndex(m_chatId);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << "MessageManager - 清空FTS索引失败: " << e.what();
        }
    }
    m_loaded.clear();
    m_hasMore = false;
    m_oldestLoadedId.reset();
    m_loadedPages = 1;
    notify();
}

QCoro::Task<void> MessageManager::deleteMessagesByIds(QStringList messageIds, IndexCleanup index)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    co_await m_storage->deleteChatMessagesByIds(m_chatId, messageIds);
    if (m_persistentMemory && index != IndexCleanup::Keep) {
        try {
            if (index == IndexCleanup::TheirEntries)
                co_await m_memory->deleteMessagesFromIndex(m_chatId, messageIds);
            else
                co_await m_memory->keepOnlyVisibleInIndex(m_chatId);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << "MessageManager - 从FTS索引删除消息失败: " << e.what();
        }
    }
    m_loadedPages = 1;
    co_await refreshMessages();
    triggerAutoUpload();
}

QCoro::Task<void> MessageManager::clearMessagesSince(QString messageId)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    co_await m_storage->deleteChatMessagesSince(m_chatId, messageId);
    try {
        co_await m_memory->deleteChatIndexSince(m_chatId, messageId);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "MessageManager - 从FTS索引删除消息失败: " << e.what();
    }
    m_loadedPages = 1;
    co_await refreshMessages();
}

QCoro::Task<void> MessageManager::refreshOne(qint64 id)
{
    const auto keep = shared_from_this();
    // One row read by its key instead of reloading the window: every streamed chunk of a
    // reply passes here.
    try {
        std::optional<Record> stored = co_await m_storage->dbService().getVisibleMessage(m_chatId, id);
        placeInWindow(id, std::move(stored));
        notify();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "MessageManager - 刷新消息失败: " << e.what();
    }
}

void MessageManager::placeInWindow(qint64 id, std::optional<Record> message)
{
    m_loaded.removeIf([id](const Record &m) { return idOf(m) == id; });
    if (message) {
        const auto at = std::upper_bound(m_loaded.begin(), m_loaded.end(), *message, &listedBefore);
        // Older than everything loaded while older pages exist: it belongs to one of them.
        if (!(at == m_loaded.begin() && m_hasMore && !m_loaded.isEmpty()))
            m_loaded.insert(at, std::move(*message));
    }
    // The window keeps its size (loaded pages x page size), as a reload would.
    const qsizetype limit = qsizetype(m_loadedPages) * pageSizeSlot();
    if (m_loaded.size() > limit) {
        m_loaded.remove(0, m_loaded.size() - limit);
        m_hasMore = true;
    }
    if (!m_loaded.isEmpty())
        m_oldestLoadedId = idOf(m_loaded.first());
}

void MessageManager::markSyncedInWindow(const QStringList &ids)
{
    bool changed = false;
    for (Record &m : m_loaded) {
        if (ids.contains(json::getString(m, "id"))) {
            m["is_synced"] = 1;
            changed = true;
        }
    }
    if (changed)
        notify();
}

// ---- Persistent memory ----

QCoro::Task<QList<Record>> MessageManager::searchPersistentMemory(QString query, int limit)
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    if (!m_persistentMemory)
        co_return QList<Record>();
    try {
        co_return co_await m_memory->searchMessages(m_chatId, query, limit);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "MessageManager - 永久记忆搜索失败: " << e.what();
        co_return QList<Record>();
    }
}

QCoro::Task<Record> MessageManager::getPersistentMemoryStats()
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    int count = 0;
    try {
        count = co_await m_memory->getChatIndexCount(m_chatId);
    } catch (const std::exception &) {
        count = 0;
    }
    co_return Record{{"indexed_messages", count}};
}

QCoro::Task<IndexRebuildOutcome>
MessageManager::rebuildPersistentMemoryIndexWithProgress(Progress progress)
{
    co_await ensureInitialized();
    if (!m_persistentMemory)
        co_return IndexRebuildOutcome{};
    try {
        if (progress)
            progress(0, 0, QStringLiteral("正在获取所有消息..."));
        auto all = std::make_shared<QList<Record>>(co_await getAllMessages());
        auto rebuilding = m_memory->rebuildChatIndexWithProgress(m_chatId, *all, progress);
        const IndexRebuildOutcome outcome = co_await std::move(rebuilding);
        // Thousands of records take a while to free: on a worker, not between two frames.
        auto releasing = runOnWorker([all] { all->clear(); });
        co_await std::move(releasing);
        co_return outcome;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "MessageManager - 永久记忆索引重建失败: " << e.what();
        throw;
    }
}

QCoro::Task<void> MessageManager::clearPersistentMemoryIndex()
{
    const auto keep = shared_from_this();
    co_await ensureInitialized();
    if (!m_persistentMemory)
        co_return;
    try {
        co_await m_memory->clearChatIndex(m_chatId);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "MessageManager - 清空永久记忆索引失败: " << e.what();
        throw;
    }
}

// ---- Automatic cloud upload ----

void MessageManager::triggerAutoUpload()
{
    // Runs on by itself; it holds no reference to this instance.
    auto upload = runAutoUpload(m_chatId);
    Q_UNUSED(upload);
}

QCoro::Task<void> MessageManager::runAutoUpload(QString chatId)
{
    // One upload per chat at a time: a trigger during an upload asks for one more batch after
    // it, so that two uploads never send (and mark) the same messages.
    if (uploading().contains(chatId)) {
        uploadAgain().insert(chatId);
        co_return;
    }
    uploading().insert(chatId);
    do {
        uploadAgain().remove(chatId);
        try {
            co_await uploadOneBatch(chatId);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << "MessageManager - 自动同步失败: " << e.what();
        }
    } while (uploadAgain().contains(chatId));
    uploading().remove(chatId);
}

QCoro::Task<bool> MessageManager::uploadOneBatch(const QString &chatId)
{
    DbService db;
    // The switch lives in the stored record; its messages (and the text of the last one) are
    // not needed to read it.
    const std::optional<Record> record = co_await db.getChatRecordData(chatId, false);
    if (!record || !json::getBool(*record, "auto_sync_enabled"))
        co_return false;
    std::unique_ptr<CloudMessageUploader> cloud = CloudMessageUploader::create();
    if (!cloud)
        co_return false;
    if (!co_await cloud->checkChatExists(chatId))
        co_return false;
    const QList<Record> batch = co_await db.getUnsyncedMessages(chatId);
    if (batch.isEmpty())
        co_return false;
    const int accepted = co_await cloud->syncMessages(chatId, batch);
    if (accepted <= 0)
        co_return false;
    if (accepted < batch.size()) {
        // The service does not say which ones it took: mark none, send them all again later.
        qCWarning(lcStorage) << "MessageManager - cloud accepted" << accepted << "of"
                             << batch.size() << "messages; none marked";
        co_return false;
    }
    const QStringList marked = co_await db.markUploadedMessagesAsSynced(chatId, batch);
    qCInfo(lcStorage).noquote() << "MessageManager - 自动同步完成：" << marked.size();
    if (auto manager = registry().value(chatId))
        manager->markSyncedInWindow(marked);
    co_return true;
}

} // namespace vanti
