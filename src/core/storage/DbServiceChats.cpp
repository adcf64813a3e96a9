#include "core/storage/DbService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/FreedMemory.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/VantiError.h"
#include "core/storage/ChatRecordEdit.h"
#include "core/storage/DbRows.h"

#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <optional>
#include <sqlite3.h>

namespace vanti {

namespace {

const char *const kNewChat = "New Chat";

std::string requireId(const Record &record)
{
    const auto it = record.find("id");
    if (it == record.end() || !it->is_string())
        throw std::runtime_error("chat record id is not text");
    return it->get<std::string>();
}

// A text value of the record, or the fallback when absent or null.
std::string textOr(const Record &record, const char *key, const std::string &fallback)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return fallback;
    return it->is_string() ? it->get<std::string>() : json::dump(*it);
}

std::string dataWithoutMessages(const Record &record)
{
    if (!record.contains("messages"))
        return json::dump(record);
    Record copy = record;
    copy.erase("messages");
    return json::dump(copy);
}

Record parseData(const Statement &st, int column)
{
    if (st.isNull(column))
        throw std::runtime_error("chat data is null");
    auto data = json::tryParse(std::string_view(st.textUtf8(column)));
    if (!data || !data->is_object())
        throw std::runtime_error("chat data is not a JSON object");
    return std::move(*data);
}

bool isTrue(const Record &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}


// How much of a chat's last message its summary keeps: the list shows the start of it.
constexpr int kSummaryTextLength = 4096;

// The first bytes of a text value, read through SQLite's incremental I/O so that only the pages
// they lie on are read (a column read loads the whole value); nullopt when it cannot be read so.
std::optional<QByteArray> headOf(Database &db, std::int64_t rowId, int bytes, bool &longer)
{
    sqlite3_blob *blob = nullptr;
    if (sqlite3_blob_open(db.handle(), "main", "messages", "content", rowId, 0, &blob) !=
        SQLITE_OK) {
        sqlite3_blob_close(blob);
        return std::nullopt;
    }
    const int size = sqlite3_blob_bytes(blob);
    QByteArray head(std::min(size, bytes), Qt::Uninitialized);
    const bool read = sqlite3_blob_read(blob, head.data(), int(head.size()), 0) == SQLITE_OK;
    sqlite3_blob_close(blob);
    if (!read)
        return std::nullopt;
    longer = size > head.size();
    if (longer) {
        // Not the first bytes of a character cut off at the end.
        qsizetype end = head.size();
        qsizetype start = end;
        while (start > 0 && end - start < 4 && (uchar(head[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0) {
            const uchar lead = uchar(head[start - 1]);
            const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (end - (start - 1) < length)
                head.truncate(start - 1);
        }
    }
    return head;
}

constexpr QStringView kPageOpen = u"<LivePage";
constexpr QStringView kPageClose = u"</LivePage>";

// Whether a live page tag opens within the summary's bound and is not closed within it.
bool opensPastTheBound(const QString &text)
{
    const QStringView kept = QStringView(text).left(kSummaryTextLength);
    const qsizetype open = kept.lastIndexOf(kPageOpen);
    return open >= 0 && kept.indexOf(kPageClose, open) < 0;
}

// The text with each live page (its tag to its closing tag) taken out.
QString withoutPages(const QString &text)
{
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf(kPageOpen, from);
        const qsizetype close = open < 0 ? -1 : text.indexOf(kPageClose, open);
        if (close < 0)
            break;
        out += QStringView(text).mid(from, open - from);
        from = close + kPageClose.size();
    }
    out += QStringView(text).mid(from);
    return out;
}

// The start of a chat's last message as its summary keeps it, thinking taken out (as the list
// shows it); null when the chat has no message. Only the start is read, unless thinking that
// goes on past it may hide what follows (then the whole is read, here on the worker): a listed
// chat costs its row, not its messages.
Record summaryText(Database &db, Statement &last, Statement &whole, const QString &chatId)
{
    last.bind(1, chatId);
    const auto done = qScopeGuard([&] { last.reset(); });
    if (!last.step())
        return Record();
    const std::int64_t rowId = last.int64(0);
    const auto read = [&] {
        whole.bind(1, rowId);
        const auto reset = qScopeGuard([&] { whole.reset(); });
        return whole.step() ? whole.json(0) : Record();
    };
    if (last.text(1) != QLatin1String("text"))
        return read(); // not text: as it is stored
    bool longer = false;
    const std::optional<QByteArray> head = headOf(db, rowId, 4 * kSummaryTextLength, longer);
    if (!head)
        return read();
    QString shown = ThinkTagFilter::filter(QString::fromUtf8(*head));
    longer = longer || shown.size() > kSummaryTextLength;
    if (longer && shown.size() < kSummaryTextLength / 4) {
        const Record all = read();
        shown = ThinkTagFilter::filter(all.is_string() ? json::toText(all) : QString());
    }
    if (shown.size() > kSummaryTextLength && opensPastTheBound(shown)) {
        // A live page that begins before the bound and ends past it would show its tag: the
        // list shows the text around pages, so that is what is kept.
        const Record all = read();
        shown = withoutPages(
            ThinkTagFilter::filter(all.is_string() ? json::toText(all) : QString()));
    }
    if (shown.size() > kSummaryTextLength) {
        qsizetype end = kSummaryTextLength;
        if (shown[end - 1].isHighSurrogate())
            --end;
        shown.truncate(end);
    }
    return toStd(shown);
}

QList<Record> chatSummaries(Database &db)
{
    struct Entry
    {
        Record summary;
        qint64 sortKey;
    };
    std::vector<Entry> entries;
    // The record without the last message it may keep (the list reads that from the messages).
    Statement rows(db, "SELECT id, created_at, updated_at, CASE WHEN json_valid(data) "
                       "THEN json_remove(data, '$.last_message') ELSE data END FROM chats");
    // (typeof() reads no value.)
    Statement last(db, "SELECT id, typeof(content) FROM messages WHERE chat_id = ? AND "
                       "is_deleted = 0 ORDER BY timestamp DESC, id DESC LIMIT 1");
    Statement whole(db, "SELECT content FROM messages WHERE id = ?");
    while (rows.step()) {
        const QString id = rows.text(0);
        Record data;
        try {
            data = parseData(rows, 3);
        } catch (const std::exception &e) {
            // One damaged row must not hide every other chat.
            qCWarning(lcStorage) << "DbService.getChatConfigs - skipping unreadable chat" << id
                                 << e.what();
            continue;
        }
        Record lastMessage = summaryText(db, last, whole, id);

        Record summary = Record::object();
        summary["id"] = toStd(id);
        summary["title"] = data.contains("title") && data["title"].is_string()
                               ? data["title"]
                               : Record(kNewChat);
        summary["created_at"] =
            data.contains("created_at") ? data["created_at"] : rows.json(1);
        summary["updated_at"] =
            data.contains("updated_at") ? data["updated_at"] : rows.json(2);
        summary["role"] = json::valueOrNull(data, "role");
        summary["mask"] = json::valueOrNull(data, "mask");
        summary["api"] = json::valueOrNull(data, "api");
        summary["last_message"] = std::move(lastMessage);
        summary["is_group_chat"] = isTrue(data, "is_group_chat");
        summary["is_pinned"] = isTrue(data, "is_pinned");
        if (summary["is_group_chat"].get<bool>() && data.contains("roles"))
            summary["roles"] = data["roles"];

        const std::optional<qint64> time = isotime::sortKey(json::toText(summary["updated_at"]));
        if (!time)
            qCWarning(lcStorage) << "DbService.getChatConfigs - unreadable updated_at of" << id;
        entries.push_back({std::move(summary), time.value_or(std::numeric_limits<qint64>::min())});
    }
    // Newest change first; a chat without a readable time goes last instead of failing all.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.sortKey > b.sortKey; });
    QList<Record> result;
    result.reserve(qsizetype(entries.size()));
    for (Entry &e : entries)
        result.append(std::move(e.summary));
    // A record keeps its chat's last message, up to megabytes, which the query above read for
    // every chat: the allocator keeps what that freed unless told to give it back.
    FreedMemory::giveBack();
    return result;
}
} // namespace

QCoro::Task<void> DbService::saveChatMetaDataFromRecord(const Record &record)
{
    auto task = onWriter([record](Database &db) { writeChatRow(db, record); });
    co_await task;
}

void DbService::writeChatRow(Database &db, const Record &record)
{
    const std::string id = requireId(record);
    const std::string now = toStd(Clock::nowIso());
    Statement st(db, "INSERT OR REPLACE INTO chats (id, title, created_at, updated_at, data) "
                      "VALUES (?, ?, ?, ?, ?)");
    st.bind(1, std::string_view(id));
    st.bind(2, std::string_view(textOr(record, "title", kNewChat)));
    st.bind(3, std::string_view(textOr(record, "created_at", now)));
    st.bind(4, std::string_view(textOr(record, "updated_at", now)));
    st.bind(5, std::string_view(dataWithoutMessages(record)));
    st.exec();
}

QCoro::Task<void> DbService::updateChatConfig(const Record &record)
{
    const std::string id = requireId(record);
    auto work = [id, title = textOr(record, "title", kNewChat),
                 updated = textOr(record, "updated_at", toStd(Clock::nowIso())),
                 data = dataWithoutMessages(record)](Database &db) {
        Statement st(db, "UPDATE OR REPLACE chats SET title = ?, updated_at = ?, data = ? "
                         "WHERE id = ?");
        st.bind(1, std::string_view(title));
        st.bind(2, std::string_view(updated));
        st.bind(3, std::string_view(data));
        st.bind(4, std::string_view(id));
        st.exec();
        qCDebug(lcStorage) << "DbService.updateChatConfig - rows changed:" << db.changes();
    };
    auto task = onWriter(std::move(work));
    co_await task;
}

QCoro::Task<std::optional<Record>> DbService::getChatRecordData(const QString &chatId,
                                                                bool withLastMessage)
{
    auto work = [chatId, withLastMessage](Database &db) -> std::optional<Record> {
        if (withLastMessage)
            return dbrows::chatData(db, chatId);
        Statement st(db, "SELECT json_remove(data, '$.last_message') FROM chats WHERE id = ?");
        st.bind(1, chatId);
        if (!st.step())
            return std::nullopt;
        if (st.isNull(0))
            throw std::runtime_error("chat data is null");
        return parseData(st, 0);
    };
    auto task = onWorker(std::move(work));
    co_return co_await task;
}

std::optional<Record> chatrecord::editRow(Database &db, const QString &chatId, const Edit &edit)
{
    std::optional<Record> data = dbrows::chatData(db, chatId);
    if (!data)
        return std::nullopt;
    data->erase("messages");
    if (edit)
        edit(*data);
    data->erase("messages");
    // A record without a change time keeps the row's.
    Statement write(db, "UPDATE chats SET title = ?, updated_at = COALESCE(?, updated_at), "
                        "data = ? WHERE id = ?");
    write.bind(1, std::string_view(textOr(*data, "title", kNewChat)));
    const auto updated = data->find("updated_at");
    if (updated == data->end() || updated->is_null())
        write.bindNull(2);
    else
        write.bind(2, std::string_view(textOr(*data, "updated_at", {})));
    write.bind(3, std::string_view(json::dump(*data)));
    write.bind(4, chatId);
    write.exec();
    return data;
}

QCoro::Task<std::optional<Record>> chatrecord::edit(QString chatId, Edit edit)
{
    auto work = [chatId, edit = std::move(edit)](Database &db) {
        Transaction tx(db);
        std::optional<Record> written = editRow(db, chatId, edit);
        tx.commit();
        return written;
    };
    try {
        DbService db;
        auto task = db.onWriter(std::move(work));
        std::optional<Record> written = co_await std::move(task);
        co_return written;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "chatrecord::edit -" << e.what();
        throw VantiError(T::pick("更新聊天配置失败: ", "Update chat config failed: ") +
                         describeError(e));
    }
}

QCoro::Task<void> DbService::touchChatRecord(const QString &chatId, const QString &updatedAt,
                                             std::optional<QString> lastMessage,
                                             std::optional<qint64> ifNewest)
{
    auto work = [chatId, updated = toStd(updatedAt), lastMessage = std::move(lastMessage),
                 ifNewest](Database &db) {
        Transaction tx(db);
        if (ifNewest) {
            Statement newest(db, "SELECT id FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                                 "ORDER BY timestamp DESC, id DESC LIMIT 1");
            newest.bind(1, chatId);
            if (!newest.step() || newest.int64(0) != *ifNewest)
                return;
        }
        // The record is read and written whole here, as every change of its keys is: set in
        // the stored text, a key written twice would change where the readers do not look.
        chatrecord::editRow(db, chatId, [&](Record &record) {
            record["updated_at"] = updated;
            if (lastMessage)
                record["last_message"] = toStd(ThinkTagFilter::filter(*lastMessage));
        });
        tx.commit();
    };
    auto task = onWriter(std::move(work));
    co_await task;
}

QCoro::Task<bool> DbService::updateChatKeys(const QString &chatId,
                                            std::function<Record(const Record &stored)> change)
{
    // One row, read and written inside one transaction of the writer: no other writer can slip
    // a change of the row between them.
    auto work = [chatId, change = std::move(change)](Database &db) {
        Transaction tx(db);
        const std::optional<Record> written = chatrecord::editRow(db, chatId, [&](Record &record) {
            const Record delta = change(record);
            if (delta.is_object())
                for (auto it = delta.begin(); it != delta.end(); ++it)
                    record[it.key()] = it.value();
        });
        tx.commit();
        return written.has_value();
    };
    auto task = onWriter(std::move(work));
    co_return co_await task;
}

QCoro::Task<Record> DbService::getChatRecord(const QString &chatId,
                                             std::function<bool(Record &)> adjust)
{
    // Every message of the chat: read on a worker, the UI goes on meanwhile.
    auto work = [chatId, adjust](Database &db) {
        return dbrows::chatRecord(db, chatId, [&](Record &data) {
            if (adjust && adjust(data))
                writeChatRow(db, data);
        });
    };
    auto task = onWorker(std::move(work));
    co_return co_await task;
}

QCoro::Task<QList<Record>> DbService::getChatConfigs()
{
    // One query per chat: on a worker, however many chats there are.
    auto work = [](Database &db) { return chatSummaries(db); };
    auto task = onWorker(std::move(work));
    co_return co_await task;
}


QCoro::Task<void> DbService::deleteChatRecord(const QString &chatId)
{
    auto work = [chatId](Database &db) { deleteChatRows(db, chatId); };
    auto task = onWorker(std::move(work));
    co_await task;
}

void DbService::deleteChatRows(Database &db, const QString &chatId, int chunkRows)
{
    // The chat goes first, in one step: it is gone from every list at once. Its messages follow
    // in short transactions, so that the file is never locked for long while a large chat is
    // removed (a write of the UI thread waits at most for one of them). An interruption leaves
    // only rows that no chat shows.
    {
        Transaction tx(db);
        db.prepare("DELETE FROM chats WHERE id = ?").bind(1, chatId).exec();
        tx.commit();
    }
    Statement chunk(db, "DELETE FROM messages WHERE id IN "
                        "(SELECT id FROM messages WHERE chat_id = ? LIMIT ?)");
    for (;;) {
        Transaction tx(db);
        chunk.bind(1, chatId).bind(2, std::int64_t(chunkRows));
        chunk.exec();
        const int removed = db.changes();
        chunk.reset();
        tx.commit();
        if (removed < chunkRows)
            break;
        // A writer of the UI thread waiting for the lock gets it before the next step: the
        // lock goes to whoever asks first, not to whoever waited longest.
        QThread::msleep(1);
    }
}

} // namespace vanti
