/*
 * Turns story data into the pieces of text that generation prompts are filled with, and turns a
 * generated reply back into talk maps. For the prompt variables, each role is first completed from
 * the role configs and then written as one line, next to a plain list of names. Replies are read
 * line by line, and speakers are matched by name against the story's roles. The methods keep no
 * state between calls: they work on the data passed in and return new values, so storing the
 * result is up to the caller.
 */
#include "core/stories/StoryPromptText.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/stories/StoryData.h"

#include <QRegularExpression>
#include <algorithm>

namespace vanti {

namespace {

// A JSON null counts as missing. The pointer leads into `obj`, so it may be used only while `obj`
// lives and is not changed.
const Record *presentValue(const Record &obj, const char *key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

QString presentText(const Record &obj, const char *key)
{
    const Record *v = presentValue(obj, key);
    return v ? json::toText(*v) : QString();
}

// A role's name as the prompts write it: a missing name reads "null".
QString promptName(const Record &role)
{
    const Record *name = presentValue(role, "name");
    return name ? json::toText(*name) : QStringLiteral("null");
}

QString firstOf(const Record &obj, std::initializer_list<const char *> keys)
{
    // The order of the keys is their priority. A present value ends the search even when its text
    // is empty.
    for (const char *key : keys) {
        if (const Record *v = presentValue(obj, key))
            return json::toText(*v);
    }
    return {};
}

// The name of the first story role whose id, as text, equals `id`.
std::optional<QString> nameOfRole(const Record &roles, const QString &id)
{
    if (!roles.is_array())
        return std::nullopt;
    for (const Record &role : roles) {
        // Both sides are compared as text, so an id stored as a number can still match one passed
        // as a string.
        if (role.is_object() && role.contains("id") && json::toText(role["id"]) == id)
            return json::getString(role, "name");
    }
    return std::nullopt;
}

} // namespace

QString StoryPromptText::buildContextText(const Record &storyData, int endIndex, int size)
{
    const Record talks = story::talks(storyData);
    const Record roles = story::roles(storyData);
    // endIndex is exclusive and both bounds are forced into the list. With 10 talks, endIndex 8
    // and size 3 give talks 5 to 7; endIndex 50 is cut to 10, and a size larger than the talks
    // before the end starts at 0.
    const int end = std::clamp(endIndex, 0, int(talks.size()));
    const int start = std::clamp(end - size, 0, end);
    QString out;
    for (int i = start; i < end; ++i) {
        const Record &talk = talks[size_t(i)];
        // Narration is told apart first, because it has no speaker to look up. A talk whose role
        // is not found is still written, under the unknown role's name.
        if (story::isAside(talk)) {
            out += QLatin1Char('[') + T::pick("旁白", "Narration") + QStringLiteral("]: ");
        } else {
            const std::optional<Record> role = story::roleOfTalk(roles, talk);
            out += (role ? json::getString(*role, "name") : story::unknownRoleName()) +
                   QStringLiteral(": ");
        }
        out += story::talkText(talk) + QLatin1Char('\n');
    }
    return out;
}

// Works on a copy, so the story's own role is left as it was. A role without an id, or with an id
// that no config has, comes back unchanged.
Record StoryPromptText::completeRoleInfo(const Record &role, const QList<Record> &roleConfigs)
{
    const Record *id = presentValue(role, "id");
    if (!id)
        return role;
    const QString wanted = json::toText(*id);
    const Record *config = nullptr;
    for (const Record &c : roleConfigs) {
        if (json::getString(c, "id") == wanted) {
            config = &c;
            break;
        }
    }
    Record copy = role;
    if (!config)
        return copy;
    for (const char *key : {"personality", "desp"}) {
        // The story's own non-empty text wins; the config only fills gaps, and an empty text there
        // adds no key.
        if (!presentText(copy, key).isEmpty())
            continue;
        const QString fromConfig = presentText(*config, key);
        if (!fromConfig.isEmpty())
            copy[key] = toStd(fromConfig);
    }
    // roleLine() prefers description and note to desp, so these two have to go for desp to be
    // used. A role with the note "x" and no desp, whose config has the desp "Guard", is described
    // as "Guard".
    copy.erase("note");
    copy.erase("description");
    return copy;
}

// In English, Ann with both texts gives "Ann: a guard, Personality: calm", with personality alone
// "Ann, Personality: calm", and with neither "Ann: Role description missing".
QString StoryPromptText::roleLine(const Record &role)
{
    const QString separator = T::pick("：", ": ");
    const QString comma = T::pick("，", ", ");
    const QString description = firstOf(role, {"description", "note", "desp"});
    const QString personality = presentText(role, "personality");
    QString line = promptName(role);
    if (!description.isEmpty())
        line += separator + description;
    if (!personality.isEmpty())
        line += comma + T::pick("性格特点", "Personality") + separator + personality;
    if (description.isEmpty() && personality.isEmpty())
        line += separator + T::pick("角色描述缺失", "Role description missing");
    return line;
}

Record StoryPromptText::buildStoryContext(const Record &storyData, const QList<Record> &roleConfigs)
{
    const Record meta = story::meta(storyData);
    const Record roles = story::roles(storyData);
    QStringList lines;
    QStringList names;
    for (const Record &role : roles) {
        // Only the line uses the completed role; the name comes from the story's role. Both lists
        // follow the order of the roles, so entry n of each is the same role.
        lines << roleLine(completeRoleInfo(role, roleConfigs));
        names << promptName(role);
    }
    Record vars = Record::object();
    vars["story_title"] = toStd(firstOf(meta, {"name", "title"}));
    vars["story_description"] = toStd(firstOf(meta, {"detail", "description"}));
    // Passed on as the stored JSON value, or null when there is none, while the other variables
    // are always strings.
    vars["story_system_prompt"] = json::valueOrNull(storyData, "system_prompt");
    vars["roles_info"] = toStd(lines.join(QLatin1Char('\n')));
    vars["roles_list"] = toStd(names.join(QStringLiteral("、")));
    return vars;
}

QStringList StoryPromptText::selectedRoleNames(const Record &storyData, const QStringList &roleIds)
{
    const Record roles = story::roles(storyData);
    QStringList names;
    for (const QString &id : roleIds)
        names << nameOfRole(roles, id).value_or(story::unknownRoleName());
    return names;
}

QString StoryPromptText::roleRestriction(const QStringList &names)
{
    return T::pick("本次生成仅限以下角色参与：", "This generation is limited to the following roles: ") +
           names.join(QStringLiteral("、"));
}

QString StoryPromptText::selectionCaption(const Record &storyData, const QStringList &roleIds)
{
    if (roleIds.isEmpty())
        return T::pick("自动角色", "Auto role");
    const QStringList names = selectedRoleNames(storyData, roleIds);
    // One or two names are written out in full; from three on, only the first two are named and a
    // number follows.
    if (names.size() <= 2)
        return names.join(QStringLiteral("、"));
    const QString firstTwo = names.mid(0, 2).join(QStringLiteral("、"));
    const QString count = QString::number(names.size());
    return T::isChinese() ? firstTwo + QStringLiteral("等") + count + QStringLiteral("个")
                          : firstTwo + QStringLiteral(" and ") + count + QStringLiteral(" others");
}

QList<Record> StoryPromptText::parseGeneratedTalks(const QString &reply, const Record &roles)
{
    ThinkingLog::log(T::pick("开始解析生成的对话内容...", "Start parsing generated talks"));
    ThinkingLog::log(T::pick("原始文本长度: ", "Generated text length: ") +
                     QString::number(reply.size()));
    // Matches a line holding nothing but a list number, such as "3." or "12)". A numbered line
    // with more text after it passes on to the checks below.
    static const QRegularExpression bareNumber(QStringLiteral("^\\d+[.)]\\s*$"));
    // Both marks are tried whatever the interface language is, since a reply may use either one.
    const QString asideMarks[] = {QStringLiteral("[旁白]"), QStringLiteral("[Narration]")};
    QList<Record> out;
    const auto append = [&](const char *type, const Record &roleId, const QString &text) {
        Record talk = Record::object();
        // The position in the list keeps ids apart within a reply, where many talks can be made in
        // the same millisecond.
        talk["id"] = toStd(QStringLiteral("generated_%1_%2").arg(Clock::nowMs()).arg(out.size()));
        talk["type"] = type;
        talk["role_id"] = roleId;
        talk["text"] = toStd(text);
        out.append(std::move(talk));
    };
    for (const QString &raw : reply.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || bareNumber.match(line).hasMatch())
            continue;
        bool aside = false;
        for (const QString &mark : asideMarks) {
            if (!line.startsWith(mark))
                continue;
            aside = true;
            const QString text = line.mid(mark.size()).trimmed();
            if (!text.isEmpty())
                append("aside", Record("narrator"), text);
            break;
        }
        // A line that begins with a mark ends here even when no text followed it, so it is not
        // read as a speaker's line.
        if (aside)
            continue;
        // Only the first colon splits the line: "Ann: at 10:30" gives the name "Ann" and the text
        // "at 10:30". The test below drops lines with no colon (-1) and lines that begin with one
        // (0).
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 1)
            continue;
        const QString name = line.left(colon).trimmed();
        const QString text = line.mid(colon + 1).trimmed();
        if (text.isEmpty() || !roles.is_array())
            continue;
        for (const Record &role : roles) {
            // The name must match exactly, including case, and the first role that has it gets the
            // talk. When no role matches, the line is dropped without an entry.
            if (role.is_object() && role.contains("name") && role["name"].is_string() &&
                json::toText(role["name"]) == name) {
                append("dialogue", json::valueOrNull(role, "id"), text);
                break;
            }
        }
    }
    ThinkingLog::log(T::isChinese()
                         ? QStringLiteral("解析结果：成功解析 %1 句对话").arg(out.size())
                         : QStringLiteral("Parsing generated talks result: %1").arg(out.size()));
    for (int i = 0; i < out.size(); ++i) {
        const QString roleId = json::getString(out[i], "role_id");
        // Narration carries the role id "narrator", which normally belongs to no role, so the
        // lookup fails and the narration label is logged.
        const QString name = nameOfRole(roles, roleId).value_or(T::pick("旁白", "Narration"));
        ThinkingLog::log(T::pick("解析的对话内容：", "Parsing generated talks content: ") +
                         QString::number(i + 1) + QStringLiteral(". ") + name +
                         QStringLiteral(": ") + story::talkText(out[i]));
    }
    return out;
}

} // namespace vanti
