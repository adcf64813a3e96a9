#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The small rules of the single-role chat page, apart from the page so that each can be checked
// alone: the split of the free height, the greeting panel's height, the status bar's entries,
// the order of the message list's rows, which replies a closing page removes, how the embedded
// copies of the API config, role and mask are refreshed, and a picked greeting's message.
class ChatPageRules
{
public:
    ChatPageRules() = delete;

    // The flexible shares of the blank area above the messages and of the message area: the
    // ratio (a percentage) and its complement, each truncated to an integer; no blank area at
    // 100 or more.
    struct DisplayShares
    {
        int blank = 0;
        int messages = 0;
    };
    static DisplayShares displayShares(double chatDisplayRatio);

    static constexpr int kGreetingPieceHeight = 60;
    static constexpr int kGreetingPanelMaxHeight = 300;
    // 60 px per piece of every greeting (split at line breaks and at "|||"), at most 300.
    static int greetingPanelHeight(const QStringList &greetings);

    // One entry of the status bar: a non-empty label is shown with the value, else the name,
    // ": " and the value.
    struct StatusEntry
    {
        QString name;
        QString label;
        QString value;
        // What the entry reads as.
        QString text() const;
        bool operator==(const StatusEntry &) const = default;
    };
    // The record's fields in their order; a value holding "|" gives the label (first piece,
    // trimmed) and the value (second piece, trimmed), further pieces dropped.
    static QList<StatusEntry> statusEntries(const Record &fields);

    // The rows of the message list from the bottom up: the messages (newest first), then the
    // load-more row, the history button and the AI-generated notice where they apply.
    enum class ListItem { Message, LoadMore, HistoryButton, AiNotice };
    static QList<ListItem> listItemsFromBottom(int messageCount, bool hasChatHistories,
                                               bool hasMoreMessages);

    // The ids of the replies a closing page removes: messages that are not the user's, whose
    // "content" is exactly the empty text, except those in `keep` (a reply that received text
    // while the page was closing keeps it, even when the loaded copy is still empty).
    static QStringList emptyRepliesToRemove(const QList<Record> &messages,
                                            const QStringList &keep = {});

    // The keys that refresh the copies a chat record embeds ("api", "role", "mask") from the
    // stored lists: API config and role together when both are found, the mask when the record
    // names one and it is found. None when the record lacks "api" or "role" or their ids, or
    // when nothing was found.
    static std::optional<Record> refreshedMetaData(const Record &chatRecord,
                                                   const QList<Record> &apiConfigs,
                                                   const QList<Record> &roleConfigs,
                                                   const QList<Record> &maskConfigs);

    // The message a picked greeting becomes: its "{{char}}" and "{{user}}" filled with the
    // role's and the mask's names (defaults "Assistant" / "User" in the user's language) and
    // the time variables.
    static Record greetingMessage(const Record &chatRecord, const QString &greeting,
                                  const QString &timestamp);
};

} // namespace vanti
