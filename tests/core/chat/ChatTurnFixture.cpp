/*
 * Puts a chat record into the database, opens a session on it and reads back what the session
 * stored and what it sent. A test class runs startCase() first, then open() or sendFromInput(),
 * and endCase() last; the server has to exist before a record is built, since the record points at
 * it. Session and server belong to the case object, while the message manager is kept per chat for
 * the whole process and is therefore released at both ends.
 */
#include "tests/core/chat/ChatTurnFixture.h"

#include "core/chat/ChatAfterReply.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/core/chat/ContextFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/TestMain.h"

namespace vanti::test {

const QString kTurnChat = QStringLiteral("turn-chat");
const QString kTurnKey = openAiTestKey();

Record storeTurnChat(const LoopbackServer &server, const Record &patch)
{
    // A null in a merge patch removes its key: {"api":null} stores a chat without an API config.
    Record record = openAiChatRecord(kTurnChat, server);
    record.merge_patch(patch);
    StorageService storage;
    wait(storage.saveChatRecord(record));
    return record;
}

std::unique_ptr<ChatSession> openSession(const Record &record)
{
    auto session = std::make_unique<ChatSession>(record);
    // The after-reply wait before the event checks, shortened.
    session->afterReply().setEventCheckDelay(std::chrono::milliseconds(0));
    wait(session->_initServices());
    wait(session->messageManager()->refreshMessages());
    return session;
}

void send(ChatSession &session, std::optional<QString> custom, std::optional<QString> extra)
{
    // With no custom text the session sends what is in its input box, which is how sendFromInput()
    // uses it.
    wait(session._sendMessage(std::move(custom), std::move(extra)));
}

QList<Record> storedRows(const QString &chatId)
{
    return messageRows(chatId, "id, role, content, is_deleted");
}

QList<Record> requestMessages(const RecordedRequest &request)
{
    QList<Record> out;
    // A body that is not JSON or has no messages gives an empty list, so the caller's comparison
    // fails instead of the reader.
    const std::optional<Record> body = json::tryParse(request.body);
    if (!body || !body->contains("messages"))
        return out;
    for (const Record &m : (*body)["messages"])
        out << m;
    return out;
}

QString requestText(const Record &message)
{
    const Record content = json::valueOrNull(message, "content");
    if (!content.is_array())
        return json::toText(content);
    // Text parts are joined without a separator: "a", a picture and "b" read as "ab".
    QString text;
    for (const Record &part : content) {
        if (json::getString(part, "type") == QLatin1String("text"))
            text += json::getString(part, "text");
    }
    return text;
}

QStringList requestImages(const Record &message)
{
    QStringList out;
    const Record content = json::valueOrNull(message, "content");
    if (!content.is_array())
        return out;
    for (const Record &part : content) {
        if (json::getString(part, "type") == QLatin1String("image_url"))
            out << json::getString(part["image_url"], "url");
    }
    return out;
}

void resetTurnState()
{
    if (!PathUtils::isInitialised())
        PathUtils::init();
    clearContextState();
    MessageManager::releaseInstance(kTurnChat);
    ToastUtils::clearSnackBars();
}

void ChatTurnCase::startCase()
{
    resetTurnState();
    m_server = std::make_unique<LoopbackServer>();
}

void ChatTurnCase::endCase()
{
    // The session goes before the server it talks to, and the workers are settled in between,
    // while the server still stands.
    m_session.reset();
    settleWorkers(); // detached writes of a disposed session land
    m_server.reset();
    MessageManager::releaseInstance(kTurnChat);
    resetGlobals();
}

ChatSession &ChatTurnCase::open(const Record &patch)
{
    m_session = openSession(storeTurnChat(*m_server, patch));
    return *m_session;
}

ChatSession &ChatTurnCase::sendFromInput(const QString &patch, const ScriptedReply &reply,
                                         const QString &input)
{
    // Routed before the session opens, so the reply is ready for its first request. `patch` has to
    // be valid JSON.
    m_server->route("POST", "/v1/chat/completions", reply);
    ChatSession &session = open(*json::tryParse(patch));
    session.setInputText(input);
    send(session);
    return session;
}

} // namespace vanti::test
