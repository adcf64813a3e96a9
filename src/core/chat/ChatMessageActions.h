#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace vanti {

class ChatSession;

// The operations of a single-role chat page that change stored messages or the chat record
// outside a turn: a message edited or deleted from its bubble, the whole chat reset, and the
// edited record that the chat's settings page hands back (stored, shown, services rebuilt).
// The dialogs are the page's; these run after them.
class ChatMessageActions : public QObject
{
    Q_OBJECT
public:
    // The session must outlive this object.
    explicit ChatMessageActions(ChatSession &session, QObject *parent = nullptr);

    // The edit dialog's result: an empty text changes nothing; otherwise the message shows and
    // stores the text trimmed (a text of blanks only is stored empty). A message without an id
    // changes only on screen. A failing store is shown.
    QCoro::Task<void> _editMessage(Record message, QString typed);
    // Removes the message from view and deletes it; when the list then ends in the hidden
    // continue turn, that goes too. A failing store is shown.
    QCoro::Task<void> _deleteMessage(Record message);
    // Deletes every message and, under role play, stores the role's first message again; then
    // the greeting check. Refused with a warning while a reply is produced.
    QCoro::Task<void> _resetChat();
    // The settings page's save: the edited record merged over the chat's and stored, shown,
    // and the AI services rebuilt from it. Throws when the store fails, and then changes
    // nothing.
    QCoro::Task<void> _saveManagedRecord(Record edited);
    // Takes the record as the chat's and sets the view and budget fields from it.
    void _updateChatRecord(const Record &record);
    // After an archived topic was loaded back from the settings page: the messages again.
    QCoro::Task<void> _reloadMessages();

private:
    // Changes the shown message in place and rebuilds; answers its id (empty: none).
    QString changeShown(const Record &message,
                        const std::function<void(QList<Record> &, qsizetype)> &change);

    ChatSession &m_session;
};

} // namespace vanti
