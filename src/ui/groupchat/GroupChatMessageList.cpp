/*
 * Fits the chat page's list to a room with several speakers. For each message the base class
 * builds the bubble's inputs, and the override then replaces the sender's part, taking what is
 * stored with the message first. The lookups are static and work on their arguments alone.
 */
#include "ui/groupchat/GroupChatMessageList.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"

namespace vanti::ui {

void GroupChatMessageList::setRoles(const QList<Record> &roles)
{
    m_roles = roles;
    // The bubbles take the members' voices anew.
    setChatRecord(chatRecord());
}

Record GroupChatMessageList::memberOf(const Record &message, const QList<Record> &roles)
{
    const QString sender = json::getString(message, "sender");
    for (const Record &role : roles) {
        // An empty sender would otherwise match a role without a name. Among roles of the same
        // name the first wins.
        if (!sender.isEmpty() && json::getString(role, "name") == sender)
            return role;
    }
    return Record::object();
}

QString GroupChatMessageList::senderName(const Record &message, const Record &chatRecord)
{
    if (json::getString(message, "role") == u"user") {
        const QString mask = json::getString(message, "user_mask");
        if (!mask.isEmpty())
            return mask;
        const QString roomMask = json::getString(chatRecord.value("mask", Record::object()), "name");
        return roomMask.isEmpty() ? T::pick("我", "ME") : roomMask;
    }
    const QString sender = json::getString(message, "sender");
    return sender.isEmpty() ? QStringLiteral("AI") : sender;
}

void GroupChatMessageList::applySender(ChatBubbleInputs &inputs, const Record &message,
                                       const QList<Record> &roles)
{
    if (inputs.isUser) {
        // The message keeps the mask it was sent with; the room's mask stands in otherwise.
        const QString avatar = json::getString(message, "user_avatar");
        if (!avatar.isEmpty()) {
            // Changes a copy of the mask, so its other fields survive and just the avatar is
            // replaced.
            Record mask = inputs.mask.value_or(Record::object());
            mask["avatar"] = toStd(avatar);
            inputs.mask = std::move(mask);
        }
        return;
    }
    // The member's own card lends its voice; the name and avatar are the stored ones.
    Record role = memberOf(message, roles);
    // A member that is no longer in the room gives an empty record, which still receives a name
    // and avatar here. The empty chat record suffices, as senderName() reads it for user messages
    // alone.
    role["name"] = toStd(senderName(message, Record::object()));
    role["avatar"] = toStd(json::getString(message, "sender_avatar"));
    inputs.role = std::move(role);
}

ChatBubbleInputs GroupChatMessageList::inputsFor(const Record &message) const
{
    ChatBubbleInputs inputs = ChatMessageList::inputsFor(message);
    applySender(inputs, message, m_roles);
    return inputs;
}

} // namespace vanti::ui
