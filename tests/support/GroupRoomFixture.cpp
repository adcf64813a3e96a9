/*
 * Sets up a group room for tests, plays its chat server and reads back what was stored. A case
 * starts from emptied tables with a fresh RoomServer and ToastLog; storeRoom() then saves a record
 * whose API config points at that server, and openRoom() builds the session from it. Each chat
 * request reaches the handler set in RoomServer's constructor, which notes the role asked and
 * picks the reply. Every step shares kRoomId, so leftovers under that id have to be dropped
 * between cases.
 */
#include "tests/support/GroupRoomFixture.h"

#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/AgentWire.h"
#include "tests/support/CoroWait.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/TestMain.h"

namespace vanti::test {

const QString kRoomId = QStringLiteral("room-1");

ScriptedReply roleStream(const QStringList &pieces, int pauseMs)
{
    ScriptedReply reply = AgentWire(QStringLiteral("openai")).text(pieces, true);
    // Overwrites the delay of each chunk the wire made, not just those that carry a piece.
    for (ScriptedReply::Chunk &chunk : reply.chunks)
        chunk.delayMs = pauseMs;
    return reply;
}

namespace {

// "【Name】: " -> "Name"; empty for any other text.
QString askedRole(const Record &body)
{
    const Record messages = body.value("messages", Record::array());
    if (!messages.is_array() || messages.empty())
        return {};
    const QString last = json::getString(messages.back(), "content");
    if (!last.startsWith(u'【') || !last.endsWith(QStringLiteral("】: ")))
        return {};
    // The marks take four characters, one in front and three behind: "【Bob】: " has 7, so mid(1, 3)
    // gives "Bob". The two checks above guarantee at least 4, so the length can't go negative.
    return last.mid(1, last.size() - 4);
}

} // namespace

RoomServer::RoomServer()
{
    server.route("POST", "/v1/chat/completions", [this](const RecordedRequest &request) {
        const Record body = json::tryParse(request.body).value_or(Record::object());
        // A body that doesn't parse is kept as an empty object and its role as an empty name, so
        // bodies and asked stay in step by index.
        bodies << body;
        const QString name = askedRole(body);
        asked << name;
        // Runs before replies is looked up, so a test can set the reply to this very request from
        // the callback.
        if (onAsked)
            onAsked(name);
        if (replies.contains(name))
            return replies.value(name);
        if (!json::getBool(body, "stream"))
            return AgentWire(QStringLiteral("openai"))
                .text({name + QStringLiteral(" here.")}, false);
        return roleStream({name, QStringLiteral(" here.")});
    });
}

QStringList ToastLog::texts(Toast::Kind kind) const
{
    QStringList out;
    for (const Toast &toast : shown) {
        if (toast.kind == kind)
            out << toast.text;
    }
    return out;
}

Record storeRoom(const LoopbackServer &server, const Record &patch)
{
    Record record{
        {"id", toStd(kRoomId)},
        {"title", "Room"},
        {"is_group_chat", true},
        {"roles",
         Record::array(
             {Record{{"id", "ra"}, {"name", "A"}, {"desp", "first"}, {"avatar", "rel://a.png"}},
              Record{{"id", "rb"}, {"name", "B"}, {"desp", "second"}},
              Record{{"id", "rc"}, {"name", "C"}, {"desp", "third"}}})},
        {"api",
         {{"id", "api-1"},
          {"apiKey", "sk-room-test-key"},
          {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
          {"chatModel", "gpt-room"}}}};
    // A merge patch goes into objects key by key, but replaces arrays whole and removes keys given
    // as null: {"api": {"chatModel": "x"}} keeps the server's URL, while a "roles" patch must list
    // every role it wants.
    record.merge_patch(patch);
    StorageService storage;
    wait(storage.saveChatRecord(record));
    return record;
}

std::unique_ptr<GroupChatSession> openRoom(const Record &record)
{
    auto session = std::make_unique<GroupChatSession>(record);
    session->_initServices();
    wait(session->_loadChatData());
    return session;
}

QList<Record> roomRows()
{
    DbService db;
    // Held in a local because the statement works on this database until the last row is read.
    auto database = wait(db.database());
    Statement st(*database, "SELECT id, role, content, sender, is_deleted FROM messages "
                            "WHERE chat_id = ? ORDER BY id");
    st.bind(1, kRoomId);
    QList<Record> rows;
    while (st.step())
        rows << st.row();
    return rows;
}

QStringList visibleReplies()
{
    QStringList out;
    for (const Record &row : roomRows()) {
        if (json::getInt(row, "is_deleted") == 0 && json::getString(row, "role") == u"assistant")
            out << json::getString(row, "sender") + QStringLiteral(": ") +
                       json::getString(row, "content");
    }
    return out;
}

void resetRoomState()
{
    const DiskGuard::Allowed preparing("a test's own preparation");
    if (!PathUtils::isInitialised())
        PathUtils::init();
    DbService db;
    auto database = wait(db.database());
    // A table name can't be a bound parameter, so it is joined into the SQL from this fixed list.
    for (const char *table : {"chats", "messages", "fts_messages"})
        database->exec(std::string("DELETE FROM ") + table);
    PreferenceStore::instance().clear();
    MessageManager::releaseInstance(kRoomId);
    ToastUtils::clearSnackBars();
}

void RoomCase::startCase()
{
    resetRoomState();
    T::setChinese(false);
    m_room = std::make_unique<RoomServer>();
    m_toasts = std::make_unique<ToastLog>();
}

void RoomCase::endCase()
{
    // The session goes first, while the server and the toast log still exist. Work it left behind
    // is settled next, so a toast shown by it still finds its messenger; only then are the log and
    // the server taken down.
    m_session.reset();
    settleWorkers(); // detached deletes of a disposed session land
    m_toasts.reset();
    m_room.reset();
    MessageManager::releaseInstance(kRoomId);
    resetGlobals();
}

} // namespace vanti::test
