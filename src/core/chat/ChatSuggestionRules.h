#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vanti {

// The text rules of suggested replies, apart from the request: the conversation lines the
// suggestion prompt quotes and the two slots a reply fills.
class ChatSuggestionRules
{
public:
    ChatSuggestionRules() = delete;

    // How many of the newest visible messages the prompt quotes.
    static constexpr int kHistoryMessages = 6;

    // The newest six messages, oldest first, one line each: the user's name for the user's
    // messages and the role's for any other, ": ", the content without think blocks.
    static QString chatHistory(const QList<Record> &visibleMessages, const QString &userName,
                               const QString &charName);

    // The two slots of a reply: its first two lines that are not blank once think blocks are
    // removed, untrimmed; an empty text for a slot that got no line.
    static QStringList slotsFromReply(const QString &reply);
};

} // namespace vanti
