#pragma once

#include "core/platform/Json.h"

#include <QList>

namespace vanti {

// The context message list that the chat engine assembled and sent last for a single-role
// chat ("role" and "content" of each entry are read). Empty until the first assembly; replaced
// whole, never changed in place, so a list handed out earlier stays as it was.
class ChatContextDebug
{
public:
    static QList<Record> lastContextMessages();
    static void setLastContextMessages(const QList<Record> &messages);
};

} // namespace vanti
