#pragma once

#include "core/platform/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace vanti {

// What the chat list shows of the chat record summaries, without any widget: their order, the
// title search, the one-line preview of the last message and the choice of the leading avatar.
class ChatListLogic
{
public:
    ChatListLogic() = delete;

    // Pinned only when "is_pinned" holds the boolean true (the text "true" is not).
    static bool isPinned(const Record &summary);
    // A group room only when "is_group_chat" holds the boolean true.
    static bool isGroupChat(const Record &summary);
    // "updated_at" read as a local time; none when missing or unreadable.
    static std::optional<QDateTime> updatedAt(const Record &summary);

    // Pinned first, then the most recent change first; unreadable times go last.
    static QList<Record> order(QList<Record> summaries);

    // The positions, in order, of the summaries a search query keeps: every one for an empty
    // query; else those whose "title" contains the trimmed query in any mix of upper and lower
    // case (a summary without a title never matches; a query of blanks keeps every titled one).
    static QList<int> filterRows(const QList<Record> &summaries, const QString &query);
    static QList<Record> filter(const QList<Record> &summaries, const QString &query);

    // The last message on one line: "No message" without one; else the text without its
    // reasoning blocks and live page cards, trimmed, line breaks as blanks, and past kPreviewLength
    // code units its first ones and "...".
    static constexpr qsizetype kPreviewLength = 30;
    static QString preview(const Record &summary);
    // A last message as every preview of a chat shows it (the chat list, the recycle bin):
    // without its reasoning blocks and live page cards, trimmed, line breaks as blanks; not cut.
    static QString previewText(const QString &lastMessage);

    struct LeadingAvatar
    {
        enum class Kind { Stacked, Role, AppIcon };
        Kind kind = Kind::AppIcon;
        QList<Record> members; // Stacked: the members that carry an avatar, in their order
        QString avatar;        // Role: the role's avatar reference
    };
    // A group room whose members carry avatars shows them stacked; else a role avatar when
    // "role" has a non-empty "avatar" text; else the application icon.
    static LeadingAvatar leadingAvatar(const Record &summary);

    // The keys a pin toggle writes over the stored record.
    static Record pinToggle(const Record &stored);
};

} // namespace vanti
