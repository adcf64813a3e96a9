#pragma once

#include "ui/chat/ChatMessageList.h"

namespace vanti::ui {

// The conversation of a group room: the chat page's painted list, where each reply shows the
// member that wrote it ("sender", "sender_avatar", else "AI") and each user message the mask
// it was sent with ("user_mask", "user_avatar"), then the room's mask, then "我"/"ME".
class GroupChatMessageList : public ChatMessageList
{
    Q_OBJECT
public:
    using ChatMessageList::ChatMessageList;

    // The bubble's name and avatar sources for one stored message of the room.
    static void applySender(ChatBubbleInputs &inputs, const Record &message);

protected:
    ChatBubbleInputs inputsFor(const Record &message) const override;
};

} // namespace vanti::ui
