/*
 * Computes what the chat page lays out, removes or stores, as static functions that keep no state.
 * Results depend on the arguments alone, except that a greeting's message also follows the user's
 * language and the current time. The helpers at the top answer none, null or an empty object when
 * a map, key or id is missing, so the rules can chain lookups without testing each step. Nothing
 * is written here: ids to remove, changed keys and new messages go back to the caller.
 */
#include "core/chat/ChatPageRules.h"

#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"

#include <QRegularExpression>
#include <cmath>

namespace vanti {

namespace {

// The "id" of a map as text; none when the map or its id is missing.
std::optional<QString> mapIdText(const Record &map)
{
    if (!map.is_object())
        return std::nullopt;
    const auto it = map.find("id");
    if (it == map.end() || it->is_null())
        return std::nullopt;
    return json::toText(*it);
}

// Anything but an object gives a null record, which mapIdText in turn answers with none.
Record mapObjectAt(const Record &record, const char *key)
{
    if (!record.is_object())
        return Record();
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : Record();
}

// The first config with that id wins. One without an id never matches, not even an empty `id`. The
// empty object means not found; it cannot be confused with a match, which holds at least its id.
Record configWithId(const QList<Record> &configs, const QString &id)
{
    for (const Record &config : configs) {
        if (mapIdText(config) == id)
            return config;
    }
    return Record::object();
}

QString nameOrDefault(const Record &map, const QString &fallback)
{
    const QString name = json::getString(map, "name");
    return name.isEmpty() ? fallback : name;
}

} // namespace

// For example, 62.5 gives 62 for the messages and 37 for the blank area; as shares they need not
// add up to 100.
ChatPageRules::DisplayShares ChatPageRules::displayShares(double chatDisplayRatio)
{
    DisplayShares shares;
    shares.messages = int(std::trunc(chatDisplayRatio));
    if (chatDisplayRatio < 100)
        shares.blank = int(std::trunc(100 - chatDisplayRatio));
    return shares;
}

int ChatPageRules::greetingPanelHeight(const QStringList &greetings)
{
    // "\r\n" stands first so that it counts as one break; otherwise it would be split into two and
    // add an empty piece.
    static const QRegularExpression pieceBreak(QStringLiteral("\\r\\n|\\n|\\r|\\|\\|\\|"));
    qsizetype pieces = 0;
    // Empty pieces count too: "a\n\nb" has three, and an empty greeting has one.
    for (const QString &greeting : greetings)
        pieces += greeting.split(pieceBreak).size();
    // Capped before the narrowing to int: three pieces give 180, six would give 360 and are held
    // at 300.
    return int(std::min<qsizetype>(pieces * kGreetingPieceHeight, kGreetingPanelMaxHeight));
}

QString ChatPageRules::StatusEntry::text() const
{
    if (label.isEmpty())
        return name + QStringLiteral(": ") + value;
    return label + QLatin1Char(' ') + value;
}

QList<ChatPageRules::StatusEntry> ChatPageRules::statusEntries(const Record &fields)
{
    QList<StatusEntry> out;
    if (!fields.is_object())
        return out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        StatusEntry entry;
        entry.name = toQ(it.key());
        entry.value = json::toText(it.value());
        // "HP | 80 | max" becomes label "HP" and value "80", which reads "HP 80". With "|80" the
        // label is empty, so the entry reads as its name, ": " and "80".
        if (entry.value.contains(QLatin1Char('|'))) {
            const QStringList pieces = entry.value.split(QLatin1Char('|'));
            entry.label = pieces.value(0).trimmed();
            entry.value = pieces.value(1).trimmed();
        }
        out << entry;
    }
    return out;
}

QList<ChatPageRules::ListItem> ChatPageRules::listItemsFromBottom(int messageCount,
                                                                   bool hasChatHistories,
                                                                   bool hasMoreMessages)
{
    const int n = messageCount;
    // `count` is the index of the notice, which closes every list. Three messages with more to
    // load give 4: messages at 0 to 2, load-more at 3, notice at 4. No messages but histories,
    // with nothing more to load, give 1: the history button, then the notice.
    const int count = (n == 0 && hasChatHistories) ? 1 : n + (hasMoreMessages ? 1 : 0);
    QList<ListItem> items;
    for (int i = 0; i <= count; ++i) {
        if (i == count)
            items << ListItem::AiNotice;
        else if (hasMoreMessages && i == n)
            items << ListItem::LoadMore;
        else if (n > 0 || !hasChatHistories || i != 0)
            items << ListItem::Message;
        else
            items << ListItem::HistoryButton;
    }
    return items;
}

QStringList ChatPageRules::emptyRepliesToRemove(const QList<Record> &messages,
                                                const QStringList &keep)
{
    QStringList ids;
    for (const Record &message : messages) {
        if (!message.is_object() || json::getString(message, "role") == QLatin1String("user"))
            continue;
        const auto content = message.find("content");
        // The type test must precede get_ref, which throws for a value that is not a string.
        // Blanks are not empty, so a reply of spaces stays.
        if (content == message.end() || !content->is_string() || !content->get_ref<const std::string &>().empty())
            continue;
        const std::optional<QString> id = mapIdText(message);
        // A reply without an id is passed over, as there is nothing to name it by.
        if (id && !keep.contains(*id))
            ids << *id;
    }
    return ids;
}

std::optional<Record> ChatPageRules::refreshedMetaData(const Record &chatRecord,
                                                       const QList<Record> &apiConfigs,
                                                       const QList<Record> &roleConfigs,
                                                       const QList<Record> &maskConfigs)
{
    const std::optional<QString> apiId = mapIdText(mapObjectAt(chatRecord, "api"));
    const std::optional<QString> roleId = mapIdText(mapObjectAt(chatRecord, "role"));
    if (!apiId || !roleId)
        return std::nullopt;
    const std::optional<QString> maskId = mapIdText(mapObjectAt(chatRecord, "mask"));

    Record changes = Record::object();
    const Record api = configWithId(apiConfigs, *apiId);
    const Record role = configWithId(roleConfigs, *roleId);
    // Both or neither: when one of the two was deleted from its list, the record keeps its present
    // pair, while the mask below can still be refreshed.
    if (!api.empty() && !role.empty()) {
        changes["api"] = api;
        changes["role"] = role;
    }
    if (maskId) {
        const Record mask = configWithId(maskConfigs, *maskId);
        if (!mask.empty())
            changes["mask"] = mask;
    }
    // None instead of an empty object lets the caller tell that there is nothing to update.
    if (changes.empty())
        return std::nullopt;
    return changes;
}

// The names come from the copies inside the chat record, and an empty name gets the default as
// well. The message carries no id.
Record ChatPageRules::greetingMessage(const Record &chatRecord, const QString &greeting,
                                      const QString &timestamp)
{
    const TemplateValues values{
        {QStringLiteral("char"), nameOrDefault(mapObjectAt(chatRecord, "role"), T::pick("助手", "Assistant"))},
        {QStringLiteral("user"), nameOrDefault(mapObjectAt(chatRecord, "mask"), T::pick("用户", "User"))},
    };
    return Record{{"role", "assistant"},
                  {"content", toStd(PromptTemplates::evalWithTime(greeting, values))},
                  {"timestamp", toStd(timestamp)}};
}

} // namespace vanti
