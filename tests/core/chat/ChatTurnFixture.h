#pragma once

// A chat session against the loopback server speaking the OpenAI wire format: a stored chat
// whose API config points at the server, a set-up session, and readers of what was stored and
// what was sent.

#include "core/chat/ChatSession.h"
#include "core/platform/Json.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenAiReplies.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vanti::test {

extern const QString kTurnChat;
// 40 characters.
extern const QString kTurnKey;

// The chat record of the tests, its API config pointing at the server, with `patch` merged
// over it (a JSON merge patch); stored.
Record storeTurnChat(const LoopbackServer &server, const Record &patch = Record::object());
// A session of the stored record with its services set up.
std::unique_ptr<ChatSession> openSession(const Record &record);
// Runs a send to its end.
void send(ChatSession &session, std::optional<QString> custom = std::nullopt,
          std::optional<QString> extra = std::nullopt);

// Every stored row of the chat, deleted ones included, oldest first:
// {"id", "role", "content", "is_deleted"}.
QList<Record> storedRows(const QString &chatId = kTurnChat);
// The messages of a recorded chat request (its JSON body's "messages").
QList<Record> requestMessages(const RecordedRequest &request);
// The text of a request message ("content" as text, or the text parts of a part list).
QString requestText(const Record &message);
// The data URLs of a request message's picture parts.
QStringList requestImages(const Record &message);

// Lets a task run on by itself.
template <typename T> void detach(QCoro::Task<T> task)
{
    Q_UNUSED(task);
}

// Clears the chat state, toasts and the process-wide session state between tests.
void resetTurnState();

// What the session test classes share: a loopback server and one session of the test chat.
// Each test class calls startCase() from its init() and endCase() from its cleanup().
class ChatTurnCase : public QObject
{
protected:
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<ChatSession> m_session;

    void startCase();
    void endCase();
    // A set-up session of the test chat with `patch` merged over it.
    ChatSession &open(const Record &patch = Record::object());
    // The same with the chat's replies routed to `reply`, after a send of `input` from the
    // input box.
    ChatSession &sendFromInput(const QString &patch, const ScriptedReply &reply,
                               const QString &input);
};

} // namespace vanti::test
