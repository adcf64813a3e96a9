#pragma once

#include "core/ai/AIService.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace vanti {

class ChatSession;

// The event checks of a chat session around a turn. Before a user turn is sent the chat's
// stored event state and the event books (on a worker) are read again, what has become
// unlockable is unlocked, an event is made active when none is, the change is stored and the
// user is told which events unlocked. After a reply the active event's completion condition
// ("status": the status-bar values of the last message; "prompt": an AI judge, else a keyword
// match) is checked and a completed event is stored and announced.
//
// The session's fields().isCheckingEvents keeps the checks from overlapping: a check that finds
// it set is skipped, never waited for. Nothing here fails to its caller; every change of the
// record goes through the session's record update queue as a change of "eventData", so keys
// stored meanwhile by other changes are kept. Owned by its session.
class ChatEventChecks
{
public:
    explicit ChatEventChecks(ChatSession &session);

    // Before a send: unlock and activate, store, notify (the unlock notices are Chinese only).
    QCoro::Task<void> _checkAndUpdateEvents();
    // After a reply, for completions of one type ("status" or "prompt").
    QCoro::Task<void> _checkEventComplete(QString type);
    // Both completion checks, "status" then "prompt", under the guard; skipped when another
    // check runs.
    QCoro::Task<void> checkCompletionsAfterReply();

    // The unlock rules (default EventChecker::autoUnlockEventsSync); replaceable, so that a test
    // can drive the engine through unlocks its inputs would not give.
    using UnlockPass = std::function<Record(const Record &record, const QList<Record> &books,
                                            const Record &livePageData,
                                            const QList<Record> &messages,
                                            const QList<Record> &notebookEntries)>;
    void setUnlockPass(UnlockPass pass) { m_unlockPass = std::move(pass); }

    // Whether the keyword fallback of a "prompt" check finds the condition in the last message.
    static bool keywordMatch(const QList<Record> &messages, const QString &condition);

private:
    QCoro::Task<void> updateEvents();
    QCoro::Task<void> completeEvent(QString type);
    QCoro::Task<bool> promptConditionHolds(QString condition, Record event);
    std::shared_ptr<AIService> summaryService();

    ChatSession &m_session;
    UnlockPass m_unlockPass;
};

} // namespace vanti
