/*
 * Moves one chat's messages between the local database and the cloud. The public entry points lead
 * to run(), which takes the busy flag, builds a CloudSyncService for that single operation and
 * awaits the matching coroutine. The bool that coroutine returns tells whether the last sync time
 * moves to now; finish() applies it and releases the flag. Uploads mark rows as synced only after
 * the cloud has confirmed them, and downloads save rows before the message list is reloaded.
 */
#include "core/backup/ChatSyncOperations.h"

#include "core/backup/CloudSyncService.h"
#include "core/backup/SecureStore.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"

namespace vanti {

namespace {

bool isUpload(ChatSyncOperations::Operation operation)
{
    return operation == ChatSyncOperations::Operation::FullUpload ||
        operation == ChatSyncOperations::Operation::IncrementalUpload;
}

// What a downloaded cloud message becomes locally: the cloud's fields only, marked synced.
QList<Record> downloadedRows(const QList<Record> &messages)
{
    QList<Record> rows;
    rows.reserve(messages.size());
    for (const Record &m : messages) {
        Record row = Record::object();
        row["role"] = json::valueOrNull(m, "role");
        row["content"] = json::valueOrNull(m, "content");
        row["timestamp"] = json::valueOrNull(m, "timestamp");
        // The cloud's "id" is the local "uuid".
        row["uuid"] = toStd(json::toText(json::valueOrNull(m, "id")));
        const Record deleted = json::valueOrNull(m, "is_deleted");
        // A missing or null flag counts as not deleted, so the row always carries a value.
        row["is_deleted"] = deleted.is_null() ? Record(0) : deleted;
        row["is_synced"] = 1;
        rows.append(std::move(row));
    }
    return rows;
}

} // namespace

ChatSyncOperations::ChatSyncOperations(Record chatRecord, SecureStore *store)
    : m_record(std::move(chatRecord)), m_store(store)
{
    const QString stored = json::getString(m_record, "last_sync_time");
    // An empty or absent time leaves the optional unset, so lastSyncTime() gives nullopt rather
    // than an empty text.
    if (!stored.isEmpty())
        m_lastSyncTime = stored;
}

ChatSyncOperations::~ChatSyncOperations() = default;

QString ChatSyncOperations::chatId() const
{
    return json::getString(m_record, "id");
}

void ChatSyncOperations::start(Operation operation)
{
    // The frame keeps this object alive until the operation has stopped.
    auto launch = [](std::shared_ptr<ChatSyncOperations> self, Operation op) -> QCoro::Task<void> {
        // The pointer is a parameter and not a capture: parameters are moved into the coroutine
        // frame, while captures stay in the lambda object, which is gone once start() returns.
        co_await self->perform(op);
    };
    // shared_from_this() throws std::bad_weak_ptr when no std::shared_ptr owns this object.
    auto task = launch(shared_from_this(), operation);
    // Dropping the task does not cancel it: a QCoro coroutine starts at once and runs on by itself
    // after its Task is destroyed.
    Q_UNUSED(task);
}

QCoro::Task<void> ChatSyncOperations::perform(Operation operation)
{
    co_await run(operation);
}

QCoro::Task<void> ChatSyncOperations::performFullUpload()
{
    co_await run(Operation::FullUpload);
}

QCoro::Task<void> ChatSyncOperations::performIncrementalUpload()
{
    co_await run(Operation::IncrementalUpload);
}

QCoro::Task<void> ChatSyncOperations::performFullDownload()
{
    co_await run(Operation::FullDownload);
}

QCoro::Task<void> ChatSyncOperations::performIncrementalDownload()
{
    co_await run(Operation::IncrementalDownload);
}

QCoro::Task<void> ChatSyncOperations::run(Operation operation)
{
    if (m_isSyncing) {
        ToastUtils::showWarning(T::pick("同步正在进行中，请稍候", "Syncing in progress, please wait"));
        co_return;
    }
    // Set before the first await: a second press in the same frame meets the guard above.
    m_isSyncing = true;
    m_running = operation;
    Q_EMIT stateChanged();
    // Each upload begins with an empty log, so the requests collected afterwards belong to the
    // latest upload alone.
    if (isUpload(operation))
        clearLastRawSyncRequests();
    try {
        SecureStore &store = m_store ? *m_store : SecureStore::instance();
        // Lives in this coroutine's frame across the awaits below, so the reference handed to the
        // operation stays valid until that operation has returned.
        CloudSyncService cloud(store);
        co_await cloud.init();
        if (!cloud.isConfigured()) {
            // The state is idle again before the toast appears, and false keeps the previous sync
            // time.
            finish(false);
            ToastUtils::showError(T::pick("云同步未配置，请先到设置中配置密钥",
                                          "Cloud sync not configured, please configure the key first"));
            co_return;
        }
        // Stays false unless an operation reports that the sync time should move.
        bool withTime = false;
        switch (operation) {
        case Operation::FullUpload:
            withTime = co_await fullUpload(cloud);
            break;
        case Operation::IncrementalUpload:
            withTime = co_await incrementalUpload(cloud);
            break;
        case Operation::FullDownload:
            withTime = co_await download(cloud, false);
            break;
        case Operation::IncrementalDownload:
            withTime = co_await download(cloud, true);
            break;
        case Operation::None:
            break;
        }
        finish(withTime);
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "ChatSyncOperations - sync failed:" << describeError(e);
        // co_await is not allowed inside a handler, so the clean-up has to consist of plain calls
        // such as this one.
        finish(false);
        ToastUtils::showError(T::pick("同步失败: ", "Sync failed: ") + describeError(e));
    }
}

void ChatSyncOperations::finish(bool withTime)
{
    // Every stop closes the progress dialog, also one reached through an exception.
    closeProgress();
    // Both fields are reset before stateChanged(), so a slot that reads isSyncing() or running()
    // already sees the idle state and may start the next operation.
    m_isSyncing = false;
    m_running = Operation::None;
    if (withTime)
        m_lastSyncTime = Clock::nowIso();
    Q_EMIT stateChanged();
}

void ChatSyncOperations::closeProgress()
{
    // Makes the call repeatable: a full upload closes the progress itself and finish() asks again,
    // yet progressClosed() is emitted once per opening.
    if (!m_progressOpen)
        return;
    m_progressOpen = false;
    Q_EMIT progressClosed();
}

QCoro::Task<bool> ChatSyncOperations::fullUpload(CloudSyncService &cloud)
{
    // Installed before the first request, so that the metadata request is in the log as well as
    // the message batches.
    cloud.requestLogger = [this](const QString &path, const Record &body) {
        setLastRawSyncRequest(path, body);
    };
    const QString id = chatId();
    // The chat record goes first; when it is not accepted, no message is sent.
    if (!co_await cloud.syncChatMetadata(m_record)) {
        ToastUtils::showError(T::pick("同步聊天元数据失败", "Failed to sync chat metadata"));
        co_return false;
    }
    DbService db;
    co_await db.database();
    const QList<Record> messages = co_await db.getAllChatMessages(id);
    if (messages.isEmpty()) {
        ToastUtils::showInfo(T::pick("没有消息需要同步", "No messages to sync"));
        // True although no message was sent: the metadata did reach the cloud, so the sync time
        // moves.
        co_return true;
    }
    const int total = int(messages.size());
    int synced = 0;
    if (!m_shown)
        co_return false;
    m_progressOpen = true;
    Q_EMIT progressShown(synced, total);
    // mid() shortens the last batch: 23 messages go out as 10, 10 and 3.
    for (qsizetype from = 0; from < messages.size(); from += kBatchSize) {
        // Looked at between batches only, so a batch already on its way is still awaited and
        // marked before the loop ends.
        if (!m_shown || !m_isSyncing)
            break;
        const QList<Record> batch = messages.mid(from, kBatchSize);
        const int count = co_await cloud.syncMessages(id, batch);
        if (count <= 0)
            continue; // the batch stays unsynced; the next upload sends it again
        if (count >= batch.size()) {
            // Only rows still exactly as sent: one edited meanwhile goes again next time.
            co_await db.markUploadedMessagesAsSynced(id, batch);
        } else {
            // The service does not say which ones it kept: none is marked, so the whole batch
            // is sent again, under the same ids, by the next upload.
            qCWarning(lcNet) << "ChatSyncOperations - cloud confirmed" << count << "of"
                             << batch.size() << "messages; the batch stays unsynced";
        }
        // The cap keeps the sum within total even if the service reports more than was sent. With
        // 23 messages and confirmations of 10, 7 and 3 the progress ends at 20 of 23.
        synced += qMin(count, int(batch.size()));
        if (m_shown && m_progressOpen)
            Q_EMIT progressShown(synced, total);
    }
    closeProgress();
    // After the marking, so that the reloaded list shows the new sync state.
    co_await refreshManager(id);
    ToastUtils::showInfo(T::pick("全量同步完成！已同步 ", "Full sync complete! Synced ") +
                         QString::number(synced) + T::pick(" 条消息", " messages"));
    co_return true;
}

QCoro::Task<bool> ChatSyncOperations::incrementalUpload(CloudSyncService &cloud)
{
    const QString id = chatId();
    if (!co_await cloud.checkChatExists(id)) {
        ToastUtils::showError(T::pick("聊天记录不存在于云端，请先执行全量同步",
                                      "Chat record not exists in cloud, please perform full sync first"));
        co_return false;
    }
    DbService db;
    co_await db.database();
    const QList<Record> messages = co_await db.getUnsyncedMessages(id);
    cloud.requestLogger = [this](const QString &path, const Record &body) {
        setLastRawSyncRequest(path, body);
    };
    if (messages.isEmpty()) {
        ToastUtils::showInfo(T::pick("没有消息需要同步", "No messages to sync"));
        // False, unlike the full upload's empty case: nothing was sent here, so the sync time
        // stays.
        co_return false;
    }
    // All unsynced rows go in one call, without batches or progress signals.
    const int count = co_await cloud.syncMessages(id, messages);
    // Zero or a negative count ends here too. With 12 rows sent and 11 confirmed, the operation
    // fails and all 12 stay unsynced.
    if (count < messages.size()) {
        // Fewer than sent: which ones is unknown, so none is marked and all go again.
        if (count > 0)
            qCWarning(lcNet) << "ChatSyncOperations - cloud confirmed" << count << "of"
                             << messages.size() << "messages; none marked";
        ToastUtils::showError(T::pick("增量同步失败", "Incremental sync failed"));
        co_return false;
    }
    co_await db.markUploadedMessagesAsSynced(id, messages);
    co_await refreshManager(id);
    ToastUtils::showInfo(T::pick("增量同步完成！已同步 ", "Incremental sync complete! Synced ") +
                         QString::number(count) + T::pick(" 条消息", " messages"));
    co_return true;
}

QCoro::Task<bool> ChatSyncOperations::download(CloudSyncService &cloud, bool incremental)
{
    const QString id = chatId();
    Record log = Record::object();
    QList<Record> messages;
    if (incremental) {
        // For a chat without stored messages this is kDefaultSince, so the request then asks for
        // everything updated since that date.
        const QString since = co_await newestLocalTimestamp(id);
        messages = co_await cloud.downloadUpdatedMessages(id, since);
        log["action"] = "incremental_download";
        log["chatId"] = toStd(id);
        log["endpoint"] = toStd(QStringLiteral("/api/messages/") + id + QStringLiteral("/updated"));
        log["query"] = Record{{"since", toStd(since)}};
    } else {
        messages = co_await cloud.downloadMessages(id);
        log["action"] = "full_download";
        log["chatId"] = toStd(id);
        log["endpoint"] = toStd(QStringLiteral("/api/messages/") + id);
    }
    log["messages_count"] = messages.size();
    // Recorded before the empty check, so a download that brought nothing still leaves a summary
    // with a count of 0.
    setLastSyncRequestLog(json::dumpPretty(log, 2));
    if (messages.isEmpty()) {
        ToastUtils::showInfo(incremental ? T::pick("没有新的更新", "No new updates")
                                         : T::pick("云端没有消息", "No messages on cloud"));
        co_return false;
    }
    DbService db;
    const QList<Record> rows = downloadedRows(messages);
    co_await db.saveDownloadedMessages(id, rows);
    co_await refreshManager(id);
    // Counts the messages received, not the rows that changed locally.
    const QString count = QString::number(messages.size());
    if (incremental)
        ToastUtils::showInfo(T::pick("增量下行完成！已合并 ", "Incremental download complete! Merged ") +
                             count + T::pick(" 条更新", " messages"));
    else
        ToastUtils::showInfo(T::pick("全量下行完成！已合并 ", "Full download complete! Merged ") +
                             count + T::pick(" 条消息", " messages"));
    co_return true;
}

// The id is taken by value because a coroutine keeps its own copy of such a parameter, whereas a
// reference could dangle after a suspension.
QCoro::Task<void> ChatSyncOperations::refreshManager(QString chatId)
{
    // The sync has already succeeded at this point; an exception let through would make run()
    // report it as failed and leave the sync time unchanged.
    try {
        const std::shared_ptr<MessageManager> manager = MessageManager::forChat(chatId);
        co_await manager->refreshMessages();
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "ChatSyncOperations - message list not reloaded:" << e.what();
    }
}

QCoro::Task<QString> ChatSyncOperations::newestLocalTimestamp(QString chatId)
{
    try {
        DbService db;
        const std::shared_ptr<Database> database = co_await db.database();
        Statement st(*database,
                     "SELECT MAX(timestamp) as max_timestamp FROM messages WHERE chat_id = ?");
        st.bind(1, chatId);
        // MAX() without GROUP BY yields one row even when no message matches, holding NULL, so a
        // successful step alone does not prove there is a time.
        if (st.step() && !st.isNull(0))
            co_return st.text(0);
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "ChatSyncOperations - newest timestamp unknown:" << e.what();
    }
    // Reached both when the chat has no messages and after a failed query.
    co_return QString::fromLatin1(kDefaultSince);
}

void ChatSyncOperations::setLastRawSyncRequest(const QString &path, const Record &data)
{
    // Runs as the cloud service's request logger, so a failure to record is only logged and does
    // not abort the upload it describes.
    try {
        Record entry = Record::object();
        entry["path"] = toStd(path);
        entry["data"] = data;
        m_lastRawSyncRequests.append(std::move(entry));
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "ChatSyncOperations - request not logged:" << e.what();
    }
}

void ChatSyncOperations::clearLastRawSyncRequests()
{
    // With both parts cleared, getLastSyncRequestLog() returns nullopt until something new is
    // recorded.
    m_lastSyncRequestLog.reset();
    m_lastRawSyncRequests.clear();
}

std::optional<QString> ChatSyncOperations::getLastSyncRequestLog() const
{
    // Recorded upload requests take precedence; the text summary is used only when there are none.
    if (m_lastRawSyncRequests.isEmpty())
        return m_lastSyncRequestLog;
    Record list = Record::array();
    for (const Record &request : m_lastRawSyncRequests) {
        const QString path = json::getString(request, "path");
        const Record data = json::valueOrNull(request, "data");
        if (!data.is_object())
            continue;
        if (path.contains(QLatin1String("/api/chats/sync"))) {
            Record entry = Record::object();
            entry["type"] = "chat_sync";
            entry["data_cipher"] = json::valueOrNull(data, "data_cipher");
            list.push_back(std::move(entry));
        } else if (path.contains(QLatin1String("/api/messages/sync"))) {
            const Record sent = json::valueOrNull(data, "messages");
            Record ciphers = Record::array();
            // Anything but an array counts as zero messages and gives an entry with an empty list.
            const std::size_t count = sent.is_array() ? sent.size() : 0;
            for (std::size_t i = 0; i < count && i < 3; ++i)
                ciphers.push_back(Record{{"content_cipher", json::valueOrNull(sent[i], "content_cipher")}});
            // At most three ciphertexts are listed: a batch of 10 gives three and the ellipsis, a
            // batch of 3 gives three without it.
            if (count > 3)
                ciphers.push_back(Record{{"ellipsis", "..."}});
            Record entry = Record::object();
            entry["type"] = "messages_sync";
            entry["messages"] = std::move(ciphers);
            list.push_back(std::move(entry));
        }
    }
    // Requests to other paths add no entry, so the result can be an empty array.
    return json::dumpPretty(list, 2);
}

} // namespace vanti
