#include "core/storage/DbService.h"

#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"

namespace vanti {

namespace {

// Columns read by every message query, in this order.
constexpr const char *kColumns =
    "id, role, content, timestamp, sender, sender_avatar, uuid, is_deleted, is_synced";
enum Col { cId, cRole, cContent, cTimestamp, cSender, cSenderAvatar, cUuid, cDeleted, cSynced };

std::string select(const char *rest)
{
    return std::string("SELECT ") + kColumns + " FROM messages " + rest;
}

Record visibleForm(const Statement &st, bool withSynced = true)
{
    Record m = Record::object();
    m["id"] = std::to_string(st.int64(cId));
    m["role"] = st.json(cRole);
    m["content"] = st.json(cContent);
    m["timestamp"] = st.json(cTimestamp);
    if (!st.isNull(cSender))
        m["sender"] = st.json(cSender);
    if (!st.isNull(cSenderAvatar))
        m["sender_avatar"] = st.json(cSenderAvatar);
    if (withSynced && !st.isNull(cSynced))
        m["is_synced"] = st.json(cSynced);
    return m;
}

Record cloudForm(const Statement &st)
{
    Record m = Record::object();
    m["id"] = std::to_string(st.int64(cId));
    m["uuid"] = st.json(cUuid);
    m["role"] = st.json(cRole);
    m["content"] = st.json(cContent);
    m["timestamp"] = st.json(cTimestamp);
    m["is_deleted"] = st.json(cDeleted);
    m["sender"] = st.json(cSender);
    m["sender_avatar"] = st.json(cSenderAvatar);
    return m;
}

QList<Record> readAll(Statement &st, Record (*form)(const Statement &))
{
    QList<Record> list;
    while (st.step())
        list.append(form(st));
    return list;
}

Record visible(const Statement &st)
{
    return visibleForm(st);
}

Record valueOr(const Record &m, const char *key, Record fallback)
{
    const auto it = m.find(key);
    return it == m.end() || it->is_null() ? std::move(fallback) : *it;
}

Record valueOrNull(const Record &m, const char *key)
{
    const auto it = m.find(key);
    return it == m.end() ? Record() : *it;
}

std::int64_t parseId(const QString &messageId)
{
    bool ok = false;
    const qint64 id = messageId.trimmed().toLongLong(&ok);
    if (!ok)
        throw std::invalid_argument("message id is not an integer: " + messageId.toStdString());
    return id;
}

// The keyword as a LIKE pattern that matches it literally ('\' escapes).
QString likePattern(const QString &keyword)
{
    QString escaped;
    escaped.reserve(keyword.size() + 8);
    for (const QChar c : keyword) {
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped += u'\\';
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace

QCoro::Task<qint64> DbService::appendChatMessage(const QString &chatId, const Record &message)
{
    auto db = co_await database();
    Statement st(*db, "INSERT INTO messages (chat_id, role, content, timestamp, sender, "
                      "sender_avatar, uuid, is_deleted, is_synced) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)");
    st.bind(1, chatId);
    st.bindJson(2, valueOrNull(message, "role"));
    st.bindJson(3, valueOrNull(message, "content"));
    st.bindJson(4, valueOr(message, "timestamp", toStd(Clock::nowIso())));
    st.bindJson(5, valueOrNull(message, "sender"));
    st.bindJson(6, valueOrNull(message, "sender_avatar"));
    st.bindJson(7, valueOr(message, "uuid", toStd(newUuid())));
    st.bindJson(8, valueOr(message, "is_synced", 0));
    st.exec();
    co_return db->lastInsertRowId();
}

QCoro::Task<void> DbService::saveChatMessages(const QString &chatId, const QList<Record> &messages)
{
    auto db = co_await database();
    Transaction tx(*db);
    Statement byUuid(*db, "SELECT id, uuid FROM messages WHERE chat_id = ? AND uuid = ? LIMIT 1");
    Statement byTime(*db,
                     "SELECT id, uuid FROM messages WHERE chat_id = ? AND timestamp = ? LIMIT 1");
    Statement insert(*db, "INSERT INTO messages (chat_id, role, content, timestamp, sender, "
                          "sender_avatar, uuid, is_deleted, is_synced) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Statement update(*db, "UPDATE messages SET chat_id = ?, role = ?, content = ?, timestamp = ?, "
                          "sender = ?, sender_avatar = ?, uuid = ?, is_deleted = ?, is_synced = ? "
                          "WHERE id = ?");
    int inserted = 0;
    int updated = 0;
    for (const Record &m : messages) {
        const Record timestamp = valueOr(m, "timestamp", toStd(Clock::nowIso()));
        Record uuid = valueOr(m, "uuid", toStd(newUuid()));
        std::optional<std::int64_t> found;
        const auto given = m.find("uuid");
        if (given != m.end() && given->is_string() && !given->get<std::string>().empty()) {
            byUuid.bind(1, chatId).bindJson(2, *given);
            if (byUuid.step()) {
                found = byUuid.int64(0);
                if (!byUuid.isNull(1))
                    uuid = byUuid.json(1);
            }
            byUuid.reset();
        }
        if (!found) {
            byTime.bind(1, chatId).bindJson(2, timestamp);
            if (byTime.step()) {
                found = byTime.int64(0);
                if (!byTime.isNull(1))
                    uuid = byTime.json(1);
            }
            byTime.reset();
        }
        Statement &write = found ? update : insert;
        write.bind(1, chatId);
        write.bindJson(2, valueOrNull(m, "role"));
        write.bindJson(3, valueOrNull(m, "content"));
        write.bindJson(4, timestamp);
        write.bindJson(5, valueOrNull(m, "sender"));
        write.bindJson(6, valueOrNull(m, "sender_avatar"));
        write.bindJson(7, uuid);
        write.bindJson(8, valueOr(m, "is_deleted", 0));
        write.bindJson(9, valueOr(m, "is_synced", 0));
        if (found)
            write.bind(10, *found);
        write.exec();
        write.reset();
        ++(found ? updated : inserted);
    }
    tx.commit();
    qCDebug(lcStorage).noquote().nospace() << "DbService.saveChatMessages - 插入了 " << inserted
                                           << " 条新消息，更新了 " << updated << " 条已有消息";
}

QCoro::Task<void> DbService::updateChatMessage(const QString &chatId, const QString &messageId,
                                               const Record &changes)
{
    // Only these columns can be written; the SQL is built from this list, never from keys.
    static const char *const kWritable[] = {"content", "role",     "timestamp", "sender",
                                            "sender_avatar", "is_synced", "is_deleted"};
    const std::int64_t id = parseId(messageId);
    std::string sql = "UPDATE messages SET ";
    std::vector<const Record *> values;
    for (const char *column : kWritable) {
        const auto it = changes.find(column);
        if (it == changes.end())
            continue;
        if (!values.empty())
            sql += ", ";
        sql += column;
        sql += " = ?";
        values.push_back(&*it);
    }
    if (values.empty())
        co_return;
    sql += " WHERE id = ? AND chat_id = ?";
    auto db = co_await database();
    Statement st(*db, sql);
    int index = 1;
    for (const Record *value : values)
        st.bindJson(index++, *value);
    st.bind(index++, id);
    st.bind(index, chatId);
    st.exec();
}

QCoro::Task<void> DbService::deleteChatMessage(const QString &chatId, const QString &messageId)
{
    const std::int64_t id = parseId(messageId);
    auto db = co_await database();
    db->prepare("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id = ?")
        .bind(1, chatId)
        .bind(2, id)
        .exec();
}

QCoro::Task<void> DbService::deleteChatMessagesSince(const QString &chatId,
                                                     const QString &messageId)
{
    const std::int64_t id = parseId(messageId);
    auto db = co_await database();
    db->prepare("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id > ?")
        .bind(1, chatId)
        .bind(2, id)
        .exec();
}

QCoro::Task<void> DbService::deleteAllChatMessages(const QString &chatId)
{
    auto db = co_await database();
    db->prepare("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ?")
        .bind(1, chatId)
        .exec();
}

QCoro::Task<QList<Record>> DbService::getChatMessages(const QString &chatId)
{
    auto db = co_await database();
    Statement st(*db, select("WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp ASC, id ASC"));
    st.bind(1, chatId);
    co_return readAll(st, &visible);
}

QCoro::Task<QList<Record>> DbService::getChatMessagesPaginated(const QString &chatId, int limit,
                                                               std::optional<qint64> before)
{
    auto db = co_await database();
    // Keyset on (timestamp, id), the order of the list: every visible message is on exactly
    // one page, also one merged in later with an older timestamp than its row id suggests.
    Statement st(*db, before ? select("WHERE chat_id = ?1 AND is_deleted = 0 AND (timestamp, id) < "
                                      "(SELECT timestamp, id FROM messages WHERE id = ?3) "
                                      "ORDER BY timestamp DESC, id DESC LIMIT ?2")
                             : select("WHERE chat_id = ?1 AND is_deleted = 0 "
                                      "ORDER BY timestamp DESC, id DESC LIMIT ?2"));
    st.bind(1, chatId).bind(2, std::int64_t(limit));
    if (before)
        st.bind(3, std::int64_t(*before));
    QList<Record> page = readAll(st, &visible);
    std::reverse(page.begin(), page.end());
    co_return page;
}

QCoro::Task<int> DbService::getChatMessagesCount(const QString &chatId)
{
    auto db = co_await database();
    Statement st(*db, "SELECT COUNT(*) as count FROM messages WHERE chat_id = ? AND is_deleted = 0");
    st.bind(1, chatId);
    co_return st.step() ? int(st.int64(0)) : 0;
}

QCoro::Task<std::optional<Record>> DbService::getLastChatMessage(const QString &chatId)
{
    auto db = co_await database();
    Statement st(*db, select("WHERE chat_id = ? AND is_deleted = 0 "
                             "ORDER BY timestamp DESC, id DESC LIMIT 1"));
    st.bind(1, chatId);
    if (!st.step())
        co_return std::nullopt;
    co_return std::optional<Record>(visibleForm(st));
}

QCoro::Task<QList<Record>> DbService::searchChatMessages(const QString &chatId,
                                                         const QString &keyword)
{
    auto db = co_await database();
    try {
        Statement st(*db, select("WHERE chat_id = ? AND content LIKE ? ESCAPE '\\' AND "
                                 "is_deleted = 0 ORDER BY timestamp DESC, id DESC"));
        st.bind(1, chatId).bind(2, likePattern(keyword));
        co_return readAll(st, [](const Statement &s) { return visibleForm(s, false); });
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "DbService.searchChatMessages - 搜索消息失败: "
                                       << e.what();
        co_return QList<Record>();
    }
}

QCoro::Task<QList<Record>> DbService::getAllChatMessages(const QString &chatId)
{
    auto db = co_await database();
    try {
        Statement st(*db, select("WHERE chat_id = ? ORDER BY timestamp ASC, id ASC"));
        st.bind(1, chatId);
        co_return readAll(st, &cloudForm);
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "DbService.getAllChatMessages - Error:" << e.what();
        co_return QList<Record>();
    }
}

QCoro::Task<QList<Record>> DbService::getUnsyncedMessages(const QString &chatId)
{
    auto db = co_await database();
    try {
        Statement st(*db, select("WHERE chat_id = ? AND is_synced = 0 "
                                 "ORDER BY timestamp ASC, id ASC LIMIT 10"));
        st.bind(1, chatId);
        co_return readAll(st, &cloudForm);
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "DbService.getUnsyncedMessages - Error:" << e.what();
        co_return QList<Record>();
    }
}

QCoro::Task<void> DbService::markMessagesAsSynced(const QString &chatId,
                                                  const QStringList &messageIds)
{
    auto db = co_await database();
    try {
        Transaction tx(*db);
        Statement st(*db, "UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ?");
        for (const QString &messageId : messageIds) {
            st.bind(1, parseId(messageId)).bind(2, chatId);
            st.exec();
            st.reset();
        }
        tx.commit();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "DbService.markMessagesAsSynced - Error: " << e.what();
        throw;
    }
}

QCoro::Task<QStringList> DbService::markUploadedMessagesAsSynced(const QString &chatId,
                                                                 const QList<Record> &uploaded)
{
    auto db = co_await database();
    QStringList marked;
    Transaction tx(*db);
    // A row that changed after it was read for the upload stays unsynced for the next one.
    Statement st(*db, "UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ? AND "
                      "content IS ? AND role IS ? AND timestamp IS ? AND sender IS ? AND "
                      "sender_avatar IS ? AND is_deleted IS ? AND uuid IS ?");
    for (const Record &m : uploaded) {
        const QString id = json::toText(valueOrNull(m, "id"));
        st.bind(1, parseId(id)).bind(2, chatId);
        st.bindJson(3, valueOrNull(m, "content"));
        st.bindJson(4, valueOrNull(m, "role"));
        st.bindJson(5, valueOrNull(m, "timestamp"));
        st.bindJson(6, valueOrNull(m, "sender"));
        st.bindJson(7, valueOrNull(m, "sender_avatar"));
        st.bindJson(8, valueOrNull(m, "is_deleted"));
        st.bindJson(9, valueOrNull(m, "uuid"));
        st.exec();
        if (db->changes() > 0)
            marked << id;
        st.reset();
    }
    tx.commit();
    co_return marked;
}

} // namespace vanti
