/*
 * Reads and writes chats and their messages by passing the work to DbService and adding what
 * belongs around it: the updated_at stamp, conversion of a legacy key, fresh copies of embedded
 * configs and the text of failures. A chat is one stored record plus separately stored messages,
 * so appending a message or changing its content is followed by a second call that touches the
 * record. Failed writes are logged and rethrown through fail(), while deleteChatRecord,
 * getChatConfigs and getLatestChatRecordById log the failure and complete normally. These are
 * coroutines with reference parameters, so the caller must keep the arguments alive until the task
 * has finished.
 */
#include "core/storage/StorageService.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/VantiError.h"
#include "core/storage/DbService.h"
#include "core/storage/RecycleBinHook.h"

#include <QFile>

namespace vanti {

namespace {

// Being noreturn lets a coroutine with a result, such as appendChatMessage, end its catch block
// here without a co_return. Call it only while handling the exception it describes.
[[noreturn]] void fail(const QString &prefix, const std::exception &e)
{
    throw VantiError(prefix + describeError(e));
}

// A list of configs stored as JSON text under a preference key; empty when absent/unreadable.
Record configList(const QString &key)
{
    // Read from the store at each call, so a config edited a moment ago is seen. A missing key,
    // malformed text and JSON that is not an array all give the same empty array, which makes
    // findConfig fall back to the copy embedded in the chat.
    const auto text = PreferenceStore::instance().getString(key);
    if (!text)
        return Record::array();
    auto parsed = json::tryParse(*text);
    return parsed && parsed->is_array() ? std::move(*parsed) : Record::array();
}

// Answers a copy of the first config whose id equals the given one as a JSON value, so the text
// "1" does not match the number 1. Without a match the fallback comes back whole; fields are never
// merged between the two.
Record findConfig(const Record &configs, const Record &id, const Record &fallback)
{
    // The contains check has to come before config["id"]: the config is const here, and reading a
    // missing key of a const JSON object is undefined behaviour.
    for (const Record &config : configs)
        if (config.is_object() && config.contains("id") && config["id"] == id)
            return config;
    qCDebug(lcStorage).noquote() << "_findConfig - 未找到配置，使用默认配置。错误: "
                                 << json::toText(id);
    return fallback;
}

// The legacy chat file of an id, or empty when the id cannot name a file inside "chats".
QString legacyChatFile(const QString &chatId)
{
    // The id becomes part of a path that deleteChatRecord removes, so separators, a NUL character
    // and the dot names are refused. For example, "42" gives "chats/42.json" under the documents
    // folder, while "a/b" gives an empty string.
    if (chatId.isEmpty() || chatId.contains(u'/') || chatId.contains(u'\\') ||
        chatId.contains(QChar(0)) || chatId == QLatin1String(".") || chatId == QLatin1String(".."))
        return {};
    return AppPaths::documentsDir() + QStringLiteral("/chats/") + chatId + QStringLiteral(".json");
}

// Older records kept "fullscreen_chat"; it becomes "chat_display_ratio". Answers whether the
// record changed; throws for a value that is neither a boolean nor null.
bool convertLegacyKeys(Record &record)
{
    const auto legacy = record.find("fullscreen_chat");
    // A record that already has the new key keeps it, and its old key is left untouched. This also
    // makes a second conversion of the same record a no-op.
    if (legacy == record.end() || record.contains("chat_display_ratio"))
        return false;
    if (!legacy->is_null() && !legacy->is_boolean())
        throw std::runtime_error("fullscreen_chat is not a boolean");
    // The value is taken out before the insertion below, which may invalidate the iterator; for
    // the same reason the old key is erased by name. True becomes 100.0, false and null become
    // 50.0.
    const bool fullscreen = legacy->is_boolean() && legacy->get<bool>();
    record["chat_display_ratio"] = fullscreen ? 100.0 : 50.0;
    record.erase("fullscreen_chat");
    return true;
}

} // namespace

QCoro::Task<void> StorageService::saveChatRecord(Record &record)
{
    try {
        co_await ensureDatabaseInitialized();
        // Checked before the stamp and before either write, so a record without a text id changes
        // nothing.
        if (!record.contains("id") || !record["id"].is_string())
            throw std::runtime_error("chat record id is not text");
        const QString chatId = toQ(record["id"].get_ref<const std::string &>());
        // The stamp goes into the caller's record before the write, so it stays there even when
        // the write then fails.
        record["updated_at"] = toStd(Clock::nowIso());
        // The record goes in before its messages, as a separate awaited call; when the message
        // write fails, this one has already completed.
        co_await dbService().saveChatMetaDataFromRecord(record);
        // Absent or empty messages mean that no message write is made, not that the stored
        // messages are to be cleared.
        const auto it = record.find("messages");
        if (it != record.end() && it->is_array() && !it->empty()) {
            // Entries that are not objects are dropped without an error. If none is left, the call
            // below is skipped as well.
            QList<Record> messages;
            for (const Record &m : *it)
                if (m.is_object())
                    messages.append(m);
            if (!messages.isEmpty())
                co_await dbService().saveChatMessages(chatId, messages);
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "StorageService.saveChatRecord -" << e.what();
        fail(T::pick("保存聊天记录失败: ", "Save chat record failed: "), e);
    }
}

// Makes only the record write of saveChatRecord: it neither checks the id nor passes the messages
// to saveChatMessages.
QCoro::Task<void> StorageService::saveChatMetaData(Record &record)
{
    try {
        co_await ensureDatabaseInitialized();
        record["updated_at"] = toStd(Clock::nowIso());
        co_await dbService().saveChatMetaDataFromRecord(record);
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "StorageService.saveChatMetaData -" << e.what();
        fail(QStringLiteral("保存聊天元数据失败: "), e);
    }
}

QCoro::Task<void> StorageService::updateChatConfig(Record &record)
{
    try {
        co_await ensureDatabaseInitialized();
        record["updated_at"] = toStd(Clock::nowIso());
        co_await dbService().updateChatConfig(record);
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "StorageService.updateChatConfig -" << e.what();
        fail(T::pick("更新聊天配置失败: ", "Update chat config failed: "), e);
    }
}

QCoro::Task<bool> StorageService::updateChatKeys(const QString &chatId,
                                                 std::function<Record(const Record &stored)> change)
{
    try {
        co_await ensureDatabaseInitialized();
        // Taken before the work is handed over, so the stamp is the time of the request, not the
        // time the change is applied.
        const std::string now = toStd(Clock::nowIso());
        // A named task: GCC 12 destroys temporaries of a co_await expression twice.
        auto writing = dbService().updateChatKeys(chatId, [&change, now](const Record &stored) {
            // The reference to change stays valid because the parameter lives in this coroutine's
            // frame, which is suspended until the task completes.
            Record delta = change(stored);
            // An updated_at set by the change wins. An answer of {"title": "A"} gains the stamp as
            // a second key, and so does an empty object; an answer that is not an object is passed
            // on without one.
            if (delta.is_object() && !delta.contains("updated_at"))
                delta["updated_at"] = now;
            return delta;
        });
        const bool written = co_await std::move(writing);
        co_return written;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "StorageService.updateChatKeys -" << e.what();
        fail(T::pick("更新聊天配置失败: ", "Update chat config failed: "), e);
    }
}

QCoro::Task<Record> StorageService::getChatRecord(const QString &chatId)
{
    try {
        co_await ensureDatabaseInitialized();
        // The legacy keys are converted (and the row rewritten) on the worker, before the
        // messages are attached.
        auto convert = [chatId](Record &stored) {
            // The answer decides whether the row is rewritten, so it must be true only when the
            // record really changed.
            const bool changed = convertLegacyKeys(stored);
            if (changed)
                qCDebug(lcStorage) << "StorageService.getChatRecord - converted display ratio of"
                                   << chatId;
            return changed;
        };
        auto task = dbService().getChatRecord(chatId, std::move(convert));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "StorageService.getChatRecord - 获取聊天记录失败: "
                                       << e.what();
        // Rethrows the original exception with its type, where the writes wrap theirs in a
        // VantiError with a prefix.
        throw;
    }
}

QCoro::Task<QList<Record>> StorageService::getChatConfigs()
{
    try {
        co_await ensureDatabaseInitialized();
        co_return co_await dbService().getChatConfigs();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "获取聊天记录摘要失败: " << e.what();
        // A caller cannot tell this from having no chats; only the log shows the difference.
        co_return QList<Record>();
    }
}

// The order protects the chat: copy, then legacy file, then rows. An exception at one step skips
// the later ones, and since it is caught here the caller gets no sign that the chat is still
// there.
QCoro::Task<void> StorageService::deleteChatRecord(const QString &chatId)
{
    try {
        co_await ensureDatabaseInitialized();
        // The copy holds every visible message: read, encoded and written on workers, and the
        // rows are then removed in short steps, so that a large chat never stalls the window.
        auto reading = dbService().getChatRecord(chatId, [](Record &stored) {
            convertLegacyKeys(stored); // for the copy only: the row goes
            return false;
        });
        Record record = co_await reading;
        auto keeping = RecycleBinHook::keep(std::move(record), RecycleBinHook::Kind::Chat);
        // Must be awaited before anything is removed, because the steps below destroy what the
        // copy preserves.
        co_await keeping;
        qCInfo(lcStorage).noquote() << "ChatRecords - Moved chat record to recycle bin: " << chatId;
        const QString legacy = legacyChatFile(chatId);
        // A file that does not exist counts as removed. One that cannot be removed stops the
        // deletion before the rows go, since loadChatMetaAndMessagesFromFiles would otherwise
        // import the deleted chat again from it.
        if (!legacy.isEmpty() && QFile::exists(legacy) && !QFile::remove(legacy))
            throw std::runtime_error("cannot remove " + legacy.toStdString());
        co_await dbService().deleteChatRecord(chatId);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "ChatRecords - Error deleting chat record: " << e.what();
    }
}

QCoro::Task<Record> StorageService::getLatestChatRecordById(const QString &chatId)
{
    try {
        // The settings only: the messages are read page by page through MessageManager.
        co_await ensureDatabaseInitialized();
        std::optional<Record> stored = co_await dbService().getChatRecordData(chatId);
        if (!stored)
            co_return Record{{"id", toStd(chatId)}, {"messages", Record::array()}};
        Record record = std::move(*stored);
        // The converted record is written back at once, so later reads find nothing to convert. A
        // failure of this write ends in the catch below and gives the bare record.
        if (convertLegacyKeys(record))
            co_await dbService().saveChatMetaDataFromRecord(record);
        const Record apis = configList(QStringLiteral("api_configs"));
        const Record roles = configList(QStringLiteral("role_configs"));
        const Record masks = configList(QStringLiteral("mask_configs"));
        auto refresh = [&](const char *key, const Record &configs) {
            const auto it = record.find(key);
            if (it == record.end() || it->is_null())
                return;
            // A copy, so that the id and the fallback taken from it do not point into the slot
            // that is assigned below.
            const Record embedded = *it;
            // A map without an id (or with a null one) names no config: it stays as it is.
            if (!embedded.is_object())
                throw std::runtime_error(std::string(key) + " is not a map");
            const auto id = embedded.find("id");
            if (id == embedded.end() || id->is_null())
                return;
            if (!id->is_string())
                throw std::runtime_error(std::string(key) + " id is not text");
            // The stored config replaces the embedded one whole. With {"id": "r1", "name": "Old"}
            // embedded and r1 now named "New", the chat gets the stored r1; if r1 has been
            // deleted, the embedded copy remains. The result is not saved to the chat's row here.
            record[key] = findConfig(configs, *id, embedded);
        };
        refresh("api", apis);
        refresh("role", roles);
        if (record.value("is_group_chat", false) == true && record.contains("roles") &&
            !record["roles"].is_null()) {
            Record updated = Record::array();
            // Order and length of the list are kept, as an entry without an id passes through.
            // Unlike in refresh, an entry that is not an object is no error. The new list replaces
            // the old one only after the loop, which is still iterating over it.
            for (const Record &entry : record["roles"]) {
                if (entry.is_object() && entry.contains("id") && !entry["id"].is_null())
                    updated.push_back(findConfig(roles, entry["id"], entry));
                else
                    updated.push_back(entry);
            }
            record["roles"] = std::move(updated);
        }
        refresh("mask", masks);
        co_return record;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "Error getting latest chat record: " << e.what();
        co_return Record{{"id", toStd(chatId)}, {"messages", Record::array()}};
    }
}

// ---- Messages ----

QCoro::Task<qint64> StorageService::appendChatMessage(const QString &chatId,
                                                      const Record &message)
{
    try {
        co_await ensureDatabaseInitialized();
        const qint64 id = co_await dbService().appendChatMessage(chatId, message);
        // Only the stored record's keys are set: the record is not read for that.
        std::optional<QString> last;
        // A system message leaves this without a value, so the touch below passes the time but no
        // last text. A user message with content "Hi" passes "Hi".
        if (json::getString(message, "role") != QLatin1String("system"))
            last = json::getString(message, "content");
        co_await dbService().touchChatRecord(chatId, Clock::nowIso(), std::move(last));
        co_return id;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "添加单条聊天消息失败: " << e.what();
        fail(T::pick("添加单条聊天消息失败: ", "Append chat message failed: "), e);
    }
}

QCoro::Task<void> StorageService::updateChatMessage(const QString &chatId,
                                                    const QString &messageId,
                                                    const Record &changes)
{
    try {
        co_await ensureDatabaseInitialized();
        co_await dbService().updateChatMessage(chatId, messageId, changes);
        // Changes to other fields leave the chat record alone: no new time and no last text.
        if (changes.contains("content")) {
            // The newest message's text is the record's last message (this runs for every
            // stored write of a streaming reply): set in the stored record without reading it.
            bool numeric = false;
            // Only a numeric id can be passed to the touch: " 42 " gives 42, while an id such as
            // "a1b2" fails to parse. The message itself has been updated by then, and just the
            // touch is skipped.
            const qint64 id = messageId.trimmed().toLongLong(&numeric);
            if (numeric)
                co_await dbService().touchChatRecord(chatId, Clock::nowIso(),
                                                     json::toText(changes["content"]), id);
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "更新聊天消息失败: " << e.what();
        fail(T::pick("更新单条聊天消息失败: ", "Update chat message failed: "), e);
    }
}

// The single, since, all and by-ids deletions share one shape: one DbService call, with failures
// logged and rethrown under their own prefix. Unlike append and update, they make no
// touchChatRecord call afterwards.
QCoro::Task<void> StorageService::deleteChatMessage(const QString &chatId,
                                                    const QString &messageId)
{
    try {
        co_await ensureDatabaseInitialized();
        co_await dbService().deleteChatMessage(chatId, messageId);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "删除聊天消息失败: " << e.what();
        fail(T::pick("删除单条聊天消息失败: ", "Delete chat message failed: "), e);
    }
}

QCoro::Task<void> StorageService::deleteChatMessagesSince(const QString &chatId,
                                                          const QString &messageId)
{
    try {
        co_await ensureDatabaseInitialized();
        co_await dbService().deleteChatMessagesSince(chatId, messageId);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "删除指定ID之后的消息失败: " << e.what();
        fail(T::pick("删除指定ID之后的消息失败: ", "Delete chat messages since failed: "), e);
    }
}

// Concerns the messages alone: no recycle bin copy is made here and the legacy file is not
// removed, as deleteChatRecord would do.
QCoro::Task<void> StorageService::deleteAllChatMessages(const QString &chatId)
{
    try {
        co_await ensureDatabaseInitialized();
        co_await dbService().deleteAllChatMessages(chatId);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "删除聊天所有消息失败: " << e.what();
        fail(T::pick("删除所有聊天消息失败: ", "Delete all chat messages failed: "), e);
    }
}

QCoro::Task<void> StorageService::deleteChatMessagesByIds(const QString &chatId,
                                                          const QStringList &messageIds)
{
    try {
        co_await ensureDatabaseInitialized();
        co_await dbService().deleteChatMessagesByIds(chatId, messageIds);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "删除指定消息失败: " << e.what();
        fail(T::pick("删除聊天消息失败: ", "Delete chat messages failed: "), e);
    }
}

// From here on the message reads have no catch: a failure reaches the caller unchanged and is not
// logged here, so an empty list is a real answer, unlike in getChatConfigs.
QCoro::Task<QList<Record>> StorageService::getChatMessagesPaginated(const QString &chatId,
                                                                    int limit,
                                                                    std::optional<qint64> before)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getChatMessagesPaginated(chatId, limit, before);
}

QCoro::Task<QList<Record>> StorageService::getChatMessagesAfter(const QString &chatId,
                                                                int limit, qint64 after)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getChatMessagesAfter(chatId, limit, after);
}

// Takes the numeric id, such as appendChatMessage answers, while the update and delete operations
// take ids as text.
QCoro::Task<std::optional<Record>> StorageService::getVisibleMessage(const QString &chatId,
                                                                     qint64 messageId)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getVisibleMessage(chatId, messageId);
}

QCoro::Task<int> StorageService::getChatMessagesCount(const QString &chatId)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getChatMessagesCount(chatId);
}

QCoro::Task<QList<Record>> StorageService::getChatMessages(const QString &chatId)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getChatMessages(chatId);
}

QCoro::Task<std::optional<Record>> StorageService::getLastChatMessage(const QString &chatId)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getLastChatMessage(chatId);
}

QCoro::Task<QList<Record>> StorageService::searchChatMessages(const QString &chatId,
                                                              const QString &keyword)
{
    co_return co_await dbService().searchChatMessages(chatId, keyword);
}

} // namespace vanti
