/*
 * Works out what a chat list row shows from a summary record, without keeping any state. The
 * row-level pieces build on each other: filter maps the positions from filterRows to records,
 * preview cuts what previewText cleans, and leadingAvatar and pinToggle rely on the strict flag
 * readers. ChatListState uses the ordering, search and pin parts, so a changed rule here shows up
 * in its list at once.
 */
#include "core/chatlist/ChatListLogic.h"

#include "core/ai/filters/LivePageExtractor.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/storage/ChatMetaManager.h"

namespace vanti {

bool ChatListLogic::isPinned(const Record &summary)
{
    return json::getBool(summary, "is_pinned");
}

bool ChatListLogic::isGroupChat(const Record &summary)
{
    return json::getBool(summary, "is_group_chat");
}

std::optional<QDateTime> ChatListLogic::updatedAt(const Record &summary)
{
    const auto parsed = isotime::parse(json::getString(summary, "updated_at"));
    if (!parsed)
        return std::nullopt;
    return parsed->time;
}

QList<Record> ChatListLogic::order(QList<Record> summaries)
{
    return ChatMetaManager::sorted(std::move(summaries));
}

QList<int> ChatListLogic::filterRows(const QList<Record> &summaries, const QString &query)
{
    QList<int> rows;
    rows.reserve(summaries.size());
    // The query is tested before trimming. A query of two blanks goes on to the loop with an empty
    // needle, which every string contains, so only the title check below still drops rows.
    if (query.isEmpty()) {
        for (int i = 0; i < summaries.size(); ++i)
            rows.append(i);
        return rows;
    }
    const QString needle = query.trimmed();
    for (int i = 0; i < summaries.size(); ++i) {
        // The type check must come before get_ref, which throws when the value is not a string.
        const auto it = summaries.at(i).find("title");
        if (it == summaries.at(i).end() || !it->is_string())
            continue;
        if (toQ(it->get_ref<const std::string &>()).contains(needle, Qt::CaseInsensitive))
            rows.append(i);
    }
    return rows;
}

QList<Record> ChatListLogic::filter(const QList<Record> &summaries, const QString &query)
{
    if (query.isEmpty())
        return summaries;
    QList<Record> kept;
    for (int row : filterRows(summaries, query))
        kept.append(summaries.at(row));
    return kept;
}

QString ChatListLogic::preview(const Record &summary)
{
    const auto it = summary.find("last_message");
    if (it == summary.end() || it->is_null())
        return T::pick("无消息", "No message");
    // Cleaning comes before the length test, so a long reasoning block does not use up the 30
    // units. A cleaned text of 30 units stays whole; one of 31 becomes 30 plus the dots.
    const QString text = previewText(json::toText(*it));
    if (text.size() <= kPreviewLength)
        return text;
    return leftUnits(text, kPreviewLength) + QStringLiteral("...");
}

QString ChatListLogic::previewText(const QString &lastMessage)
{
    QString raw = lastMessage;
    if (LivePageExtractor::hasLivePageTag(raw)) {
        // A live page shows as a card in the chat, never as its tag: the preview keeps only the
        // text around the cards, as the bubble shows it.
        QString around;
        for (const Record &part : LivePageExtractor::splitContentWithLivePages(raw))
            if (json::getString(part, "type") != QLatin1String("livepage"))
                around += json::getString(part, "content");
        raw = around;
    }
    // The filter sees the pieces already joined, so a reasoning block that opens before a card and
    // closes after it is still one block.
    return ThinkTagFilter::filter(raw, true);
}

ChatListLogic::LeadingAvatar ChatListLogic::leadingAvatar(const Record &summary)
{
    LeadingAvatar result;
    if (isGroupChat(summary)) {
        const auto roles = summary.find("roles");
        if (roles != summary.end() && roles->is_array()) {
            for (const Record &member : *roles) {
                if (!member.is_object())
                    continue;
                const auto avatar = member.find("avatar");
                if (avatar != member.end() && !avatar->is_null())
                    result.members.append(member);
            }
        }
        // A group room where no member has an avatar falls through to the role avatar, and from
        // there to the application icon.
        if (!result.members.isEmpty()) {
            result.kind = LeadingAvatar::Kind::Stacked;
            return result;
        }
    }
    const auto role = summary.find("role");
    if (role != summary.end() && role->is_object()) {
        const QString avatar = json::getString(*role, "avatar");
        if (!avatar.isEmpty()) {
            result.kind = LeadingAvatar::Kind::Role;
            result.avatar = avatar;
            return result;
        }
    }
    result.kind = LeadingAvatar::Kind::AppIcon;
    return result;
}

Record ChatListLogic::pinToggle(const Record &stored)
{
    // Only the changed key is returned, computed from the record passed in. A record without the
    // key counts as unpinned, so its first toggle gives true.
    return Record{{"is_pinned", !isPinned(stored)}};
}

} // namespace vanti
