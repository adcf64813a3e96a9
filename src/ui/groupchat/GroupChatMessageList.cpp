#include "ui/groupchat/GroupChatMessageList.h"

#include "core/platform/Text.h"

namespace vanti::ui {

void GroupChatMessageList::applySender(ChatBubbleInputs &inputs, const Record &message)
{
    if (inputs.isUser) {
        // The message keeps the mask it was sent with; the room's mask stands in otherwise.
        const QString avatar = json::getString(message, "user_avatar");
        if (!avatar.isEmpty()) {
            Record mask = inputs.mask.value_or(Record::object());
            mask["avatar"] = toStd(avatar);
            inputs.mask = std::move(mask);
        }
        return;
    }
    const QString sender = json::getString(message, "sender");
    Record role = Record::object();
    role["name"] = sender.isEmpty() ? std::string("AI") : toStd(sender);
    role["avatar"] = toStd(json::getString(message, "sender_avatar"));
    inputs.role = std::move(role);
}

ChatBubbleInputs GroupChatMessageList::inputsFor(const Record &message) const
{
    ChatBubbleInputs inputs = ChatMessageList::inputsFor(message);
    applySender(inputs, message);
    return inputs;
}

} // namespace vanti::ui
