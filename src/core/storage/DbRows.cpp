/*
 * Reads rows of the messages and chats tables into JSON records. The form functions pick columns
 * by position from the row their statement stands on, so they fit only queries built by
 * selectMessages(). chatRecord() joins both tables: the chat's stored object is the base, and its
 * undeleted message rows, if there are any, replace the messages in it.
 */
#include "core/storage/DbRows.h"

#include "core/platform/Text.h"

#include <stdexcept>

namespace vanti::dbrows {

namespace {
// Columns read by every message query, in this order.
constexpr const char *kMessageColumns =
    "id, role, content, timestamp, sender, sender_avatar, uuid, is_deleted, is_synced";
// Zero-based positions in kMessageColumns, so both must change together: uuid is the seventh name
// there and cUuid is 6.
enum Col { cId, cRole, cContent, cTimestamp, cSender, cSenderAvatar, cUuid, cDeleted, cSynced };
} // namespace

// `rest` becomes part of the SQL as it stands; values belong in `?` placeholders and are bound
// afterwards.
std::string selectMessages(const char *rest)
{
    return std::string("SELECT ") + kMessageColumns + " FROM messages " + rest;
}

Record visibleForm(const Statement &st, bool withSynced)
{
    Record m = Record::object();
    m["id"] = std::to_string(st.int64(cId));
    m["role"] = st.json(cRole);
    m["content"] = st.json(cContent);
    m["timestamp"] = st.json(cTimestamp);
    // A NULL here leaves the key out, whereas cloudForm() writes it as null.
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

// Default arguments are not part of a function's type, so readAll() needs this one-parameter
// wrapper.
Record visible(const Statement &st)
{
    return visibleForm(st);
}

QList<Record> visibleMessages(Database &db, const QString &chatId)
{
    // A NULL timestamp (older files allow it) sorts first, as the oldest.
    Statement st(db, selectMessages("WHERE chat_id = ? AND is_deleted = 0 "
                                    "ORDER BY timestamp ASC, id ASC"));
    st.bind(1, chatId);
    return readAll(st, &visible);
}

// A missing row gives nullopt; a row whose data is NULL or not a JSON object throws.
std::optional<Record> chatData(Database &db, const QString &chatId)
{
    Statement st(db, "SELECT data FROM chats WHERE id = ?");
    st.bind(1, chatId);
    if (!st.step())
        return std::nullopt;
    if (st.isNull(0))
        throw std::runtime_error("chat data is null");
    auto data = json::tryParse(std::string_view(st.textUtf8(0)));
    if (!data || !data->is_object())
        throw std::runtime_error("chat data is not a JSON object");
    return std::move(*data);
}

Record chatRecord(Database &db, const QString &chatId, const std::function<void(Record &)> &stored)
{
    std::optional<Record> data = chatData(db, chatId);
    // Runs before the messages are replaced, and its changes to the data carry into the result.
    if (data && stored)
        stored(*data);
    Record record = data ? std::move(*data)
                         : Record{{"id", toStd(chatId)}, {"messages", Record::array()}};
    const QList<Record> messages = visibleMessages(db, chatId);
    if (!messages.isEmpty()) {
        Record list = Record::array();
        for (const Record &m : messages)
            list.push_back(m);
        record["messages"] = std::move(list);
    }
    return record;
}

std::int64_t parseMessageId(const QString &messageId)
{
    bool ok = false;
    // " 42 " gives 42; an empty string, "4a" or a number beyond 64 bits clears `ok`.
    const qint64 id = messageId.trimmed().toLongLong(&ok);
    if (!ok)
        throw std::invalid_argument("message id is not an integer: " + messageId.toStdString());
    return id;
}

} // namespace vanti::dbrows
