/*
 * Reads story JSON whose keys may be absent, null or of the wrong type, and builds the records for
 * new stories. Most readings go through member(), which treats absent and null alike, so unusable
 * data ends in a default. Callers decode the text once and pass the object on; the functions keep
 * no state and leave their input unchanged. Talks are found by talkIdentity, roles by their id
 * compared as text.
 */
#include "core/stories/StoryData.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"

namespace vanti::story {

namespace {

// The pointer leads into obj, so it is valid only while obj lives and is not modified. Callers
// must keep a temporary object in a variable first.
const Record *member(const Record &obj, const char *key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

Record listAt(const Record &data, const char *key)
{
    const Record *value = member(data, key);
    return value && value->is_array() ? *value : Record::array();
}

// FNV-1a over the UTF-16 units: the same text gives the same number in every run.
quint32 textHash(const QString &text)
{
    // Unsigned arithmetic wraps at 32 bits, which the hash relies on. An empty text skips the loop
    // and gives 2166136261.
    quint32 hash = 2166136261u;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

Record decode(const QString &content)
{
    std::optional<Record> parsed = json::tryParse(content);
    if (!parsed || !parsed->is_object())
        return Record::object();
    // The explicit move avoids a deep copy, since the value inside the optional is not moved by a
    // plain return.
    return std::move(*parsed);
}

Record meta(const Record &data)
{
    const Record *value = member(data, "meta");
    return value && value->is_object() ? *value : Record::object();
}

Record roles(const Record &data)
{
    return listAt(data, "roles");
}

Record talks(const Record &data)
{
    return listAt(data, "talks");
}

int talkCount(const Record &data)
{
    const Record *value = member(data, "talks");
    return value && value->is_array() ? int(value->size()) : 0;
}

QString readerTitle(const Record &data)
{
    // Kept in a local because member() returns a pointer into it; a temporary would be gone before
    // the text is read.
    const Record m = meta(data);
    for (const char *key : {"name", "title"}) {
        if (const Record *v = member(m, key))
            return json::toText(*v);
    }
    return T::pick("未命名故事", "Unnamed Story");
}

int openingReadPosition(const Record &data)
{
    const Record *value = member(data, "last_read_index");
    if (!value || !value->is_number_integer())
        return 0;
    // The range is checked in 64 bits before narrowing, so a huge number cannot wrap into a valid
    // position. With 5 talks, 5 stays 5 while 6 and -1 give 0.
    const qint64 n = value->get<qint64>();
    return n < 0 || n > talkCount(data) ? 0 : int(n);
}

QString talkIdentity(const Record &talk)
{
    if (const Record *id = member(talk, "id"))
        return json::toText(*id);
    // Without an id the identity depends on the content, so editing the text changes it. A talk
    // with no id, role or text gives "_2166136261".
    const Record *roleId = member(talk, "role_id");
    return (roleId ? json::toText(*roleId) : QString()) + QLatin1Char('_') +
           QString::number(textHash(talkText(talk)));
}

std::optional<int> indexOfTalk(const Record &talks, const QString &identity)
{
    if (!talks.is_array())
        return std::nullopt;
    // Talks without ids that share role and text have the same identity, and the first of them is
    // the one found.
    for (size_t i = 0; i < talks.size(); ++i) {
        if (talkIdentity(talks[i]) == identity)
            return int(i);
    }
    return std::nullopt;
}

bool isAside(const Record &talk)
{
    const Record *type = member(talk, "type");
    return type && type->is_string() && type->get_ref<const std::string &>() == "aside";
}

QString talkText(const Record &talk)
{
    const Record *text = member(talk, "text");
    return text ? json::toText(*text) : QString();
}

std::optional<Record> roleOfTalk(const Record &roles, const Record &talk)
{
    const Record *roleId = member(talk, "role_id");
    if (!roleId || !roles.is_array())
        return std::nullopt;
    // Comparing as text lets a numeric role_id 7 match a role whose id is "7". A role with a null
    // id is skipped and matches nothing.
    const QString wanted = json::toText(*roleId);
    for (const Record &role : roles) {
        const Record *id = member(role, "id");
        if (id && json::toText(*id) == wanted)
            return role;
    }
    return std::nullopt;
}

bool isMainRole(const Record &role)
{
    const Record *value = member(role, "ismain");
    return value && value->is_boolean() && value->get<bool>();
}

QList<Record> avatarRoles(const Record &roles)
{
    QList<Record> main;
    QList<Record> others;
    // Anything but a list is replaced by an empty one, because iterating a JSON object would walk
    // its values as if they were roles.
    for (const Record &role : roles.is_array() ? roles : Record::array()) {
        if (!role.is_object())
            continue;
        if (json::toText(json::valueOrNull(role, "base64")).isEmpty() &&
            json::toText(json::valueOrNull(role, "avatar")).isEmpty())
            continue;
        (isMainRole(role) ? main : others).append(role);
    }
    return main + others;
}

Record leadingAvatars(const Record &roles)
{
    Record avatars = Record::array();
    for (const Record &role : avatarRoles(roles)) {
        if (avatars.size() >= size_t(kListedAvatars))
            break;
        const Record *avatar = member(role, "avatar");
        avatars.push_back(toStd(json::toText(avatar ? *avatar : json::valueOrNull(role, "base64"))));
    }
    return avatars;
}

QString unknownRoleName()
{
    return T::pick("未知角色", "Unknown role");
}

Record storyRoleFrom(const Record &roleConfig, bool isMain)
{
    const auto text = [&](const char *key) {
        const Record *v = member(roleConfig, key);
        return v ? toStd(json::toText(*v)) : std::string();
    };
    Record role = Record::object();
    // The id keeps its JSON type, while the other copied fields become text, empty when absent or
    // null.
    role["id"] = json::valueOrNull(roleConfig, "id");
    role["name"] = text("name");
    // The config's avatar is stored under "base64", which avatarRoles and the export both look at.
    role["base64"] = text("avatar");
    role["ismain"] = isMain;
    role["isstar"] = nullptr;
    role["desp"] = text("desp");
    role["personality"] = text("personality");
    return role;
}

int settingsContextCount(const Record &data)
{
    const Record *value = member(data, "contextCount");
    return value && value->is_number_integer() ? int(value->get<qint64>()) : 50;
}

int readerContextCount(const Record &data)
{
    // member() cannot be used here, since it would merge null with absent, and the reader gives
    // these 10 and 50. The contains check also guards the const operator[] below, which requires
    // the key to exist.
    if (!data.is_object() || !data.contains("contextCount"))
        return 50;
    const Record &value = data["contextCount"];
    if (value.is_null())
        return 10;
    return value.is_number_integer() ? int(value.get<qint64>()) : 50;
}

std::optional<QString> importedId(const Record &data)
{
    const Record m = meta(data);
    // A null meta.id counts as absent, so {"meta":{"id":null},"id":7} gives "7". The text is not
    // checked here; isUsableId does that.
    if (const Record *id = member(m, "id"))
        return json::toText(*id);
    if (const Record *id = member(data, "id"))
        return json::toText(*id);
    return std::nullopt;
}

bool isUsableId(const QString &id)
{
    // Separators and the two dot names would lead to another folder, and a NUL would end the path
    // early in system calls.
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") &&
           !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\')) &&
           !id.contains(QChar(0));
}

Record newStoryData(const QString &id, const QString &title, const QString &author,
                    const QString &description, const QString &prompt, const Record &roles,
                    const QString &createdAt)
{
    const QString trimmedAuthor = author.trimmed();
    Record m = Record::object();
    m["title"] = toStd(title);
    m["author"] = trimmedAuthor.isEmpty() ? std::string("Unknown") : toStd(trimmedAuthor);
    m["description"] = toStd(description);
    // Title and description are stored twice: readerTitle looks at "name" before "title", so both
    // must start out equal.
    m["name"] = toStd(title);
    m["detail"] = toStd(description);
    m["id"] = toStd(id);
    Record data = Record::object();
    data["meta"] = std::move(m);
    data["roles"] = roles.is_array() ? roles : Record::array();
    data["talks"] = Record::array();
    const QString trimmedPrompt = prompt.trimmed();
    data["system_prompt"] = trimmedPrompt.isEmpty() ? Record(nullptr) : Record(toStd(trimmedPrompt));
    data["created_at"] = toStd(createdAt);
    data["last_read_index"] = 0;
    return data;
}

} // namespace vanti::story
