#include "core/ai/ChatContextDebug.h"

namespace vanti {

namespace {
QList<Record> &storage()
{
    static QList<Record> messages;
    return messages;
}
} // namespace

QList<Record> ChatContextDebug::lastContextMessages()
{
    return storage(); // shares the list's data; nothing copies it until someone changes theirs
}

void ChatContextDebug::setLastContextMessages(const QList<Record> &messages)
{
    storage() = messages;
}

} // namespace vanti
