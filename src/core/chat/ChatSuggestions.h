#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace vanti {

class ChatSession;

// Suggested replies of a single-role chat: asks the chat's model for two short replies the
// user might send next, fills the session's two suggestion slots as the reply arrives, and puts
// a picked one into the input box. One generation at a time; its busy cycle is its own, so it
// never clears the flags of a turn running beside it.
class ChatSuggestions : public QObject
{
    Q_OBJECT
public:
    // The session must outlive this object.
    explicit ChatSuggestions(ChatSession &session, QObject *parent = nullptr);

    // Never fails to its caller: the outcome is the session's fields and a notice.
    QCoro::Task<void> _generateSuggestedReplies();
    // The suggestion into the input box (caret at its end) and the list hidden; with
    // requestFocus the input box takes the focus.
    void _selectSuggestedReply(const QString &text, bool requestFocus = true);

    // The instruction after the suggestion prompt.
    static QString instruction();

Q_SIGNALS:
    void inputFocusRequested();

private:
    // Ends a generation: the busy cycle closed, the flags cleared, the list kept or hidden.
    void finish(quint64 cycle, bool keepShown);

    ChatSession &m_session;
};

} // namespace vanti
