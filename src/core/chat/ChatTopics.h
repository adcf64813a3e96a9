#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

class ChatSession;

// A single-role chat's topics: a new topic archives the whole stored conversation under a
// title (typed, or asked of the summary model) and clears it; a backtrack archives it all and
// clears only what came after the chosen message. After a new topic of a chat with long-term
// memory the archived conversation may be summarised into one memory.
//
// Nothing runs while the chat produces a reply or a request cycle is open: the operation is
// refused with a warning. The clear removes exactly the messages that were archived, so a
// message stored while the archive was written is never lost. The dialogs are the page's: it
// asks for the title, confirms a backtrack and answers memorySummaryOffered().
class ChatTopics : public QObject
{
    Q_OBJECT
public:
    // The session must outlive this object.
    explicit ChatTopics(ChatSession &session, QObject *parent = nullptr);

    // False, with a warning, while a reply is produced or a request cycle is open.
    static bool mayReplaceMessages(const ChatSession &session);
    // False, with the warning "Current conversation is empty", when nothing is shown.
    bool hasConversation() const;

    // The new topic (no message id) or the backtrack from the message. Never fails to its
    // caller: failures are shown as notices; the busy mark is cleared on every path.
    QCoro::Task<void> _startNewTopic(std::optional<QString> messageId = std::nullopt,
                                     std::optional<QString> topicTitle = std::nullopt,
                                     bool shouldClearIndex = false);
    // Summarises the archived messages into one long-term memory of the chat. Never fails to
    // its caller.
    QCoro::Task<void> _summarizeAndAddToMemory(QList<Record> messages);

    // Where the archive is read back from for the check after writing it (the storage by
    // default; tests put a damaged reader here).
    using ArchiveReader =
        std::function<QCoro::Task<std::optional<Record>>(QString chatId, QString historyId)>;
    void setArchiveReader(ArchiveReader reader) { m_archiveReader = std::move(reader); }

Q_SIGNALS:
    // A new topic of a chat with long-term memory was archived and cleared: the page offers
    // the summary of these messages.
    void memorySummaryOffered(const QList<vanti::Record> &archived);

private:
    QCoro::Task<QString> askTitle(QList<Record> stored);

    ChatSession &m_session;
    ArchiveReader m_archiveReader;
};

} // namespace vanti
