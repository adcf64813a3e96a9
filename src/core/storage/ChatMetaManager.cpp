#include "core/storage/ChatMetaManager.h"

#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/storage/StorageService.h"

#include <QCoroFuture>
#include <algorithm>
#include <vector>

namespace vanti {

namespace {
std::unique_ptr<ChatMetaManager> &slot()
{
    static std::unique_ptr<ChatMetaManager> instance;
    return instance;
}
} // namespace

ChatMetaManager &ChatMetaManager::instance()
{
    auto &s = slot();
    if (!s) {
        s.reset(new ChatMetaManager());
        // Loading starts at once; every operation waits for it.
        // (A dropped task runs on to its end; init() catches its own failures.)
        auto loading = s->init();
        Q_UNUSED(loading);
    }
    return *s;
}

bool ChatMetaManager::hasInstance()
{
    return slot() != nullptr;
}

void ChatMetaManager::resetForTests()
{
    // A load or a write of the old instance may still be on its way back from a worker and
    // would resume into a destroyed object: the old instance is only retired, silenced, and
    // lives as long as the process, like the instance itself in the app.
    static std::vector<std::unique_ptr<ChatMetaManager>> retired;
    if (auto &s = slot()) {
        s->onRecordsChanged = nullptr;
        retired.push_back(std::move(s));
    }
}

ChatMetaManager::ChatMetaManager() = default;
ChatMetaManager::~ChatMetaManager() = default;

QCoro::Task<void> ChatMetaManager::init()
{
    if (!m_storage)
        m_storage = std::make_unique<StorageService>();
    const auto firstLoad = std::make_shared<QPromise<void>>();
    firstLoad->start();
    m_firstLoad = firstLoad;
    co_await loadChatRecords();
    m_initialized = true;
    firstLoad->finish();
}

QCoro::Task<void> ChatMetaManager::ensureInitialized()
{
    if (m_initialized)
        co_return;
    if (m_firstLoad) {
        // The load started with the instance is on its way (the list is read on a worker):
        // wait for it rather than load the list a second time.
        QFuture<void> loaded = m_firstLoad->future();
        co_await loaded;
        co_return;
    }
    co_await init();
}

QCoro::Task<void> ChatMetaManager::loadChatRecords()
{
    try {
        if (!m_storage)
            throw std::runtime_error("storage not ready");
        m_cached = co_await m_storage->getChatConfigs();
        if (onRecordsChanged)
            onRecordsChanged(m_cached);
        qCDebug(lcStorage).noquote().nospace()
            << "ChatMetaManager - 加载了 " << m_cached.size() << " 条聊天记录";
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "ChatMetaManager - 加载聊天记录失败: " << e.what();
    }
}

QList<Record> ChatMetaManager::sorted(QList<Record> records)
{
    struct Keyed
    {
        bool pinned;
        qint64 time;
        Record *record;
    };
    std::vector<Keyed> keys;
    keys.reserve(size_t(records.size()));
    for (Record &r : records) {
        const std::optional<qint64> time = isotime::sortKey(json::getString(r, "updated_at"));
        keys.push_back(
            {json::getBool(r, "is_pinned"), time.value_or(std::numeric_limits<qint64>::min()), &r});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        return a.time > b.time;
    });
    QList<Record> result;
    result.reserve(records.size());
    // Moved, not copied: `records` is this function's own copy.
    for (const Keyed &k : keys)
        result.append(std::move(*k.record));
    return result;
}

QCoro::Task<QList<Record>> ChatMetaManager::getSortedChatRecords()
{
    co_await ensureInitialized();
    co_await loadChatRecords();
    co_return sorted(m_cached);
}

QCoro::Task<QList<Record>> ChatMetaManager::refreshChatRecords()
{
    co_await ensureInitialized();
    co_await loadChatRecords();
    co_return QList<Record>(m_cached);
}

QCoro::Task<void> ChatMetaManager::addChatRecord(Record record)
{
    co_await ensureInitialized();
    co_await m_storage->saveChatRecord(record);
    co_await loadChatRecords();
    qCDebug(lcStorage) << "ChatMetaManager - added chat" << json::getString(record, "id");
}

QCoro::Task<void> ChatMetaManager::updateChatRecord(Record record)
{
    co_await ensureInitialized();
    co_await m_storage->updateChatConfig(record);
    qCDebug(lcStorage) << "ChatMetaManager - updated chat" << json::getString(record, "id");
    co_await loadChatRecords();
}

QCoro::Task<bool>
ChatMetaManager::updateChatKeys(QString chatId, std::function<Record(const Record &stored)> change)
{
    co_await ensureInitialized();
    // The keys as written, with their change time, for the cached summary.
    auto written = std::make_shared<Record>();
    const std::string now = toStd(Clock::nowIso());
    std::function<Record(const Record &)> stamped = [change = std::move(change), written,
                                                     now](const Record &stored) {
        Record delta = change(stored);
        if (delta.is_object())
            delta["updated_at"] = now;
        *written = delta;
        return delta;
    };
    // A named task: GCC 12 destroys temporaries of a co_await expression twice.
    auto writing = m_storage->updateChatKeys(chatId, std::move(stamped));
    const bool stored = co_await std::move(writing);
    qCDebug(lcStorage) << "ChatMetaManager - updated keys of chat" << chatId << stored;
    if (!stored)
        co_return false;
    if (patchCachedSummary(chatId, *written)) {
        if (onRecordsChanged)
            onRecordsChanged(m_cached);
    } else {
        co_await loadChatRecords();
    }
    co_return true;
}

bool ChatMetaManager::patchCachedSummary(const QString &chatId, const Record &written)
{
    // Only keys whose summary form is the stored value itself (or its boolean truth) are
    // patched; anything else is left to a reload.
    if (!written.is_object())
        return false;
    for (auto it = written.begin(); it != written.end(); ++it)
        if (it.key() != "is_pinned" && it.key() != "updated_at")
            return false;
    const auto at = std::find_if(m_cached.begin(), m_cached.end(), [&](const Record &summary) {
        return json::getString(summary, "id") == chatId;
    });
    if (at == m_cached.end())
        return false;
    Record summary = *at;
    m_cached.erase(at);
    for (auto it = written.begin(); it != written.end(); ++it)
        summary[it.key()] =
            it.key() == "is_pinned" ? Record(it->is_boolean() && it->get<bool>()) : *it;
    // Just changed: the newest, where a reload would put it.
    m_cached.prepend(std::move(summary));
    return true;
}

QCoro::Task<void> ChatMetaManager::deleteChatRecord(const QString &chatId)
{
    co_await ensureInitialized();
    co_await m_storage->deleteChatRecord(chatId);
    qCDebug(lcStorage) << "ChatMetaManager - deleted chat" << chatId;
    co_await loadChatRecords();
}

QCoro::Task<Record> ChatMetaManager::getChatRecord(const QString &chatId)
{
    co_await ensureInitialized();
    co_return co_await m_storage->getChatRecord(chatId);
}

QCoro::Task<Record> ChatMetaManager::getLatestChatRecord(const QString &chatId)
{
    co_await ensureInitialized();
    co_return co_await m_storage->getLatestChatRecordById(chatId);
}

} // namespace vanti
