#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

class ChatSession;

// Regenerate and undo of a single-role chat. Regenerating takes back the last turn (the newest
// user message and everything after it), remembers the text of the reply it replaces in the
// session's undo snapshot and sends the user text again, optionally with a rewrite suggestion.
// Undo writes the remembered text into the reply that the regenerate produced, wherever that
// reply stands by then. Both start from one dialog, which the page installs (setAsk).
//
// A resend that fails (or is refused) brings the taken-back turn back as it was instead of
// losing the previous reply; the snapshot then holds no reply id, so undo never writes into a
// reply this regenerate did not produce.
class ChatRegenerate : public QObject
{
    Q_OBJECT
public:
    struct Choice
    {
        enum class Kind { Cancel, Undo, Confirm };
        Kind kind = Kind::Cancel;
        QString rewriteSuggestion; // trimmed; with Confirm
    };
    // The dialog: `offerUndo` shows its undo button. Cancel when the dialog is closed.
    using Ask = std::function<QCoro::Task<Choice>(bool offerUndo)>;

    // The session must outlive this object.
    explicit ChatRegenerate(ChatSession &session, QObject *parent = nullptr);

    void setAsk(Ask ask) { m_ask = std::move(ask); }

    // Never fails to its caller: refusals are warnings, failures error notices.
    QCoro::Task<void> _regenerateAIResponse();
    // Writes the snapshot's text into the reply it names and drops the snapshot; nothing
    // without a complete snapshot.
    QCoro::Task<void> undo();

    // Whether the dialog offers undo for this snapshot.
    static bool offersUndo(const std::optional<Record> &snapshot);
    // The last system row of the resend: the user's "chatRewritePrompt" or the built-in one,
    // filled with the suggestion and the replaced reply's text.
    static QString rewriteInstruction(const Record &customPrompts, const QString &suggestion,
                                      const QString &previousContent);

private:
    QCoro::Task<void> regenerate(QList<Record> turn, QString suggestion);
    QCoro::Task<void> restoreTurn(QStringList ids);

    ChatSession &m_session;
    Ask m_ask;
    bool m_running = false;
};

} // namespace vanti
