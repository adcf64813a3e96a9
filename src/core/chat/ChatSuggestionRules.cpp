/*
 * Turns the latest chat messages into quoted lines for the suggestion prompt, and cuts the model's
 * reply back into two texts, both without think blocks.
 */
#include "core/chat/ChatSuggestionRules.h"

#include "core/ai/ContextRows.h"
#include "core/platform/ThinkTagFilter.h"

namespace vanti {

QString ChatSuggestionRules::chatHistory(const QList<Record> &visibleMessages,
                                         const QString &userName, const QString &charName)
{
    QString text;
    // The clamp covers short chats: 8 messages start at index 2, while 4 would give -2 and start
    // at 0.
    const qsizetype first = std::max<qsizetype>(0, visibleMessages.size() - kHistoryMessages);
    for (qsizetype i = first; i < visibleMessages.size(); ++i) {
        const Record &message = visibleMessages.at(i);
        const bool isUser = context_rows::textAt(message, "role") == QLatin1String("user");
        text += (isUser ? userName : charName) + QStringLiteral(": ")
                + ThinkTagFilter::filter(context_rows::textAt(message, "content")) + u'\n';
    }
    return text;
}

QStringList ChatSuggestionRules::slotsFromReply(const QString &reply)
{
    QStringList pair{QString(), QString()};
    int filled = 0;
    const QStringList lines = ThinkTagFilter::filter(reply).split(u'\n');
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        pair[filled++] = line;
        // Stops before a third line could index past the two slots.
        if (filled == 2)
            break;
    }
    return pair;
}

} // namespace vanti
