#pragma once

#include "ui/chat/ChatMessageList.h"

#include <QList>

namespace vanti::ui {

// The conversation of a group room: the chat page's painted list, where each reply shows the
// member that wrote it ("sender", "sender_avatar", else "AI") and each user message the mask
// it was sent with ("user_mask", "user_avatar"), then the room's mask, then "我"/"ME". A reply
// offers read-aloud when the room's API names a speech model and its member has a voice.
class GroupChatMessageList : public ChatMessageList
{
    Q_OBJECT
public:
    using ChatMessageList::ChatMessageList;

    // The room's members, for their voices.
    void setRoles(const QList<Record> &roles);

    // The bubble's name, avatar and voice sources for one stored message of the room.
    static void applySender(ChatBubbleInputs &inputs, const Record &message,
                            const QList<Record> &roles);
    // The name a bubble shows for its sender.
    static QString senderName(const Record &message, const Record &chatRecord);
    // The member that wrote a reply (an empty map when none has its name).
    static Record memberOf(const Record &message, const QList<Record> &roles);

protected:
    ChatBubbleInputs inputsFor(const Record &message) const override;

private:
    QList<Record> m_roles;
};

} // namespace vanti::ui
