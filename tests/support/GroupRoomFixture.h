#pragma once

// A group room against the loopback server speaking the OpenAI wire format: the server answers
// each request as the role that the request's last row names ("【Name】: "), a stored room whose
// API config points at it, a set-up session, and readers of what was stored and shown.

#include "core/groupchat/GroupChatSession.h"
#include "core/platform/Json.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/LoopbackServer.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace vanti::test {

extern const QString kRoomId;

// A streamed OpenAI reply of the pieces, `pauseMs` before each.
ScriptedReply roleStream(const QStringList &pieces, int pauseMs = 0);

// The loopback server of a room: each chat request is answered by the reply set for the role it
// asks, else "<Name> here." streamed; the roles asked are kept in order.
class RoomServer
{
public:
    RoomServer();

    LoopbackServer server;
    QMap<QString, ScriptedReply> replies; // by role name
    QStringList asked;
    QList<Record> bodies; // the request bodies, in order
    // Told of each role asked, before the reply is sent.
    std::function<void(const QString &name)> onAsked;
};

// Records every toast shown, in order.
class ToastLog : public ToastMessenger
{
public:
    ToastLog() { ToastUtils::setMessenger(this); }
    ~ToastLog() override { ToastUtils::setMessenger(nullptr); }
    void showToast(const Toast &toast) override { shown << toast; }
    void hideCurrentToast() override {}
    void clearToasts() override {}
    QStringList texts(Toast::Kind kind) const;

    QList<Toast> shown;
};

// The room of the tests (roles A, B and C, the API config pointing at the server), with
// `patch` merged over it (a JSON merge patch); stored.
Record storeRoom(const LoopbackServer &server, const Record &patch = Record::object());
// A session of the record with its services set up and its messages loaded.
std::unique_ptr<GroupChatSession> openRoom(const Record &record);

// Every stored message of the room, deleted ones included, oldest first:
// {"id", "role", "content", "sender", "is_deleted"}.
QList<Record> roomRows();
// The visible replies as "sender: content".
QStringList visibleReplies();

// Clears the stored state, preferences and toasts between tests.
void resetRoomState();

// What the room test classes share: a room server, the toasts shown and one session. Each test
// class calls startCase() from its init() and endCase() from its cleanup().
class RoomCase : public QObject
{
protected:
    std::unique_ptr<RoomServer> m_room;
    std::unique_ptr<ToastLog> m_toasts;
    std::unique_ptr<GroupChatSession> m_session;

    void startCase();
    void endCase();
};

} // namespace vanti::test
