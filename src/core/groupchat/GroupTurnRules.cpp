#include "core/groupchat/GroupTurnRules.h"

#include "core/ai/ContextRows.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/VantiError.h"

#include <algorithm>
#include <cstdlib>

namespace vanti {

using context_rows::hasMember;
using context_rows::mapAt;
using context_rows::textAt;

namespace {

// A map that holds at least one key.
const Record *nonEmptyMap(const Record &record, const char *key)
{
    const Record *map = mapAt(record, key);
    return map && !map->empty() ? map : nullptr;
}

// A blank in the Unicode sense, as the app's regular expressions read \s (the engine counts
// the Mongolian vowel separator among them, as it once was).
bool isBlank(QChar c)
{
    return c.isSpace() || c == u'\u180e';
}

} // namespace

QString GroupTurnRules::roleName(const Record &role)
{
    return hasMember(role, "name") ? textAt(role, "name") : QStringLiteral("AI");
}

QStringList GroupTurnRules::findMentionedRoles(const QString &text, const QList<Record> &roles)
{
    // The room's names, longest first, so that "@Ann Lee" is Ann Lee even when Ann is a role
    // too. A name may hold blanks: the room's "@" picker writes the whole name after the sign.
    QStringList known;
    for (const Record &role : roles) {
        if (!hasMember(role, "name"))
            continue;
        const QString name = textAt(role, "name");
        if (!name.isEmpty() && !known.contains(name))
            known << name;
    }
    std::stable_sort(known.begin(), known.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QStringList names;
    if (known.isEmpty())
        return names;
    // One pass over the text: at each "@", the longest name that follows it and is followed by
    // a blank or the end. Each sign costs at most the names' length, whatever the text.
    const QStringView view(text);
    qsizetype at = view.indexOf(u'@');
    while (at >= 0) {
        const QStringView rest = view.sliced(at + 1);
        const auto fits = [&](const QString &name) {
            return rest.startsWith(name) &&
                   (rest.size() == name.size() || isBlank(rest[name.size()]));
        };
        const auto found = std::find_if(known.cbegin(), known.cend(), fits);
        if (found == known.cend()) {
            at = view.indexOf(u'@', at + 1);
            continue;
        }
        if (!names.contains(*found))
            names << *found;
        at = view.indexOf(u'@', at + 1 + found->size());
    }
    return names;
}

QList<Record> GroupTurnRules::answeringRoles(const QString &text, const QList<Record> &roles)
{
    const QStringList mentioned = findMentionedRoles(text, roles);
    if (mentioned.isEmpty())
        return roles;
    QList<Record> out;
    for (const QString &name : mentioned) {
        const auto it = std::find_if(roles.cbegin(), roles.cend(), [&](const Record &role) {
            return hasMember(role, "name") && textAt(role, "name") == name;
        });
        if (it != roles.cend())
            out << *it;
    }
    return out;
}

QString GroupTurnRules::filterRolePrefix(const QString &text)
{
    if (!text.contains(u'【'))
        return text;
    // The tags 【.+?】:?\s* (on code points, \s in the Unicode sense), read in one scan: a tag
    // ends at the first "】" after at least one character, on its line. A line feed or a
    // broken surrogate stops a tag; every opening before such a stop finds no end either.
    const QStringView view(text);
    const qsizetype size = view.size();
    // The length of the character at `at` that a tag may hold (0: a stop).
    const auto tagChar = [&](qsizetype at) -> qsizetype {
        const QChar c = view[at];
        if (c == u'\n')
            return 0;
        if (c.isHighSurrogate())
            return at + 1 < size && view[at + 1].isLowSurrogate() ? 2 : 0;
        return c.isLowSurrogate() ? 0 : 1;
    };
    QString out;
    qsizetype copied = 0;
    qsizetype at = view.indexOf(u'【');
    while (at >= 0) {
        qsizetype i = at + 1;
        qsizetype step = i < size ? tagChar(i) : 0;
        if (step == 0) {
            at = view.indexOf(u'【', i);
            continue;
        }
        i += step;
        while (i < size && view[i] != u'】' && (step = tagChar(i)) > 0)
            i += step;
        if (i >= size || view[i] != u'】') {
            at = i < size ? view.indexOf(u'【', i) : -1;
            continue;
        }
        qsizetype end = i + 1;
        if (end < size && view[end] == u':')
            ++end;
        while (end < size && isBlank(view[end]))
            ++end;
        out += view.sliced(copied, at - copied);
        copied = end;
        at = view.indexOf(u'【', end);
    }
    // Nothing removed: the text itself, shared rather than copied.
    if (copied == 0)
        return text;
    out += view.sliced(copied);
    return out;
}

Record GroupTurnRules::userMessage(const QString &trimmedText, const Record &chatRecord,
                                   const QString &timestamp)
{
    Record message{
        {"role", "user"}, {"content", toStd(trimmedText)}, {"timestamp", toStd(timestamp)}};
    if (const Record *mask = nonEmptyMap(chatRecord, "mask")) {
        message["user_mask"] = mask->value("name", Record());
        message["user_avatar"] = mask->value("avatar", Record());
    }
    return message;
}

Record GroupTurnRules::replyMessage(const Record &role, const QString &timestamp)
{
    Record message{{"role", "assistant"},
                   {"content", ""},
                   {"timestamp", toStd(timestamp)},
                   {"sender", toStd(roleName(role))}};
    if (hasMember(role, "avatar"))
        message["sender_avatar"] = role["avatar"];
    return message;
}

QString GroupTurnRules::userNameFor(const Record &chatRecord, bool chinese)
{
    if (const Record *mask = nonEmptyMap(chatRecord, "mask")) {
        if (hasMember(*mask, "name"))
            return textAt(*mask, "name");
    }
    return chinese ? QStringLiteral("我") : QStringLiteral("ME");
}

AIChatRequest GroupTurnRules::request(const Record &chatRecord, const QList<Record> &context,
                                      bool enableTemperature, double temperature)
{
    const Record *api = mapAt(chatRecord, "api");
    if (!api)
        throw VantiError(T::pick("聊天没有API配置", "The chat has no API configuration"));
    AIChatRequest request;
    request.model =
        hasMember(*api, "chatModel") ? textAt(*api, "chatModel") : QStringLiteral("gpt-4o-mini");
    if (enableTemperature)
        request.temperature = temperature;
    request.messages.reserve(context.size());
    for (const Record &row : context) {
        // fromMap throws on content that is not text.
        AIMessage message = AIMessage::fromMap(Record{{"role", row.value("role", Record())},
                                                      {"content", row.value("content", Record())}});
        message.content = ThinkTagFilter::filter(message.content);
        request.messages.append(std::move(message));
    }
    return request;
}

Record GroupTurnRules::apiConfig(const Record &chatRecord)
{
    const Record *api = mapAt(chatRecord, "api");
    return api ? *api : Record::object();
}

double GroupTurnRules::number(const Record &record, const char *key, double fallback)
{
    if (!record.is_object())
        return fallback;
    const auto it = record.find(key);
    return it != record.end() && it->is_number() ? it->get<double>() : fallback;
}

QString GroupTurnRules::backgroundFor(const QList<Record> &roles, qint64 msSinceEpoch)
{
    QStringList backgrounds;
    for (const Record &role : roles) {
        const QString background = textAt(role, "background");
        if (!background.isEmpty())
            backgrounds << background;
    }
    if (backgrounds.isEmpty())
        return {};
    return backgrounds.at(qsizetype(std::abs(msSinceEpoch) % backgrounds.size()));
}

} // namespace vanti
