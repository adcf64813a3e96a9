/*
 * Checks one hub card's JSON and turns it into a record whose relative paths can be resolved
 * against its source. fromJson reads the fields through strict helpers and throws on the first
 * violation, so no half-filled card gets out. Paths are stored as received together with apiUrl,
 * and are made absolute only when imageUrl, coverUrl or toCharacterMap is called. Cover and card
 * file paths are joined by underBase, entries of the resource lists by withAbsolutePath, and the
 * two treat a base ending in "/" differently.
 */
#include "core/roles/hub/CharacterCard.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <QDate>
#include <QDateTime>

namespace vanti::hub {

namespace {

// An empty string passes, since only presence and type are checked; null or a number throws and
// names the key.
QString requiredText(const Record &card, const char *key)
{
    const auto it = card.find(key);
    if (it == card.end() || !it->is_string())
        throw VantiError(T::pick("角色卡缺少文本字段: ", "The card lacks the text field: ") +
                         QLatin1String(key));
    return toQ(it->get_ref<const std::string &>());
}

bool isIsoDate(const QString &text)
{
    // Three forms are tried in turn: a full date-time, a date alone, and a date-time with a blank
    // as separator.
    if (QDateTime::fromString(text, Qt::ISODateWithMs).isValid())
        return true;
    if (QDate::fromString(text, Qt::ISODate).isValid())
        return true;
    // A blank in place of the "T" between date and time is ISO-8601 too (RFC 3339).
    if (text.size() > 10 && text.at(10) == QLatin1Char(' ')) {
        // Index 10 is the place right after the ten characters of yyyy-MM-dd. The size check above
        // keeps at(10) within the text.
        QString withT = text;
        withT[10] = QLatin1Char('T');
        return QDateTime::fromString(withT, Qt::ISODateWithMs).isValid();
    }
    return false;
}

// Absent or null gives nullopt while an empty list stays a list; toCharacterMap passes this
// difference on as null against [].
std::optional<Record> resourceList(const Record &card, const char *key)
{
    const auto it = card.find(key);
    if (it == card.end() || it->is_null())
        return std::nullopt;
    if (!it->is_array())
        throw VantiError(T::pick("角色卡的资源列表无效: ", "The card's resource list is invalid: ") +
                         QLatin1String(key));
    // Each entry must be an object because withAbsolutePath later looks up and replaces its "path"
    // by key.
    for (const Record &entry : *it) {
        if (!entry.is_object())
            throw VantiError(T::pick("角色卡的资源列表无效: ", "The card's resource list is invalid: ") +
                             QLatin1String(key));
    }
    return *it;
}

QString underBase(const QString &path, const QString &apiUrl)
{
    if (path.startsWith(QLatin1String("http")))
        return path;
    return apiUrl + QLatin1Char('/') + path;
}

Record absoluteList(const std::optional<Record> &list, const QString &apiUrl)
{
    if (!list)
        return nullptr;
    Record out = Record::array();
    for (const Record &entry : *list)
        out.push_back(CharacterCard::withAbsolutePath(entry, apiUrl));
    return out;
}

} // namespace

CharacterCard CharacterCard::fromJson(const Record &card, const QString &apiUrl)
{
    if (!card.is_object())
        throw VantiError(T::pick("角色卡不是JSON对象", "The card is not a JSON object"));
    CharacterCard c;
    c.id = requiredText(card, "id");
    c.name = requiredText(card, "name");
    // Called for the check alone: a card without this text is refused, but the value is not kept.
    // The same goes for "fileType", and "uploadTime" is dropped once its format has passed.
    requiredText(card, "fileName");
    c.filePath = requiredText(card, "filePath");
    c.coverPath = requiredText(card, "coverPath");
    requiredText(card, "fileType");
    const QString uploadTime = requiredText(card, "uploadTime");
    if (!isIsoDate(uploadTime))
        throw VantiError(T::pick("角色卡的上传时间无效: ", "The card's upload time is invalid: ") +
                         uploadTime);
    c.gender = requiredText(card, "gender");
    c.intro = requiredText(card, "intro");
    c.description = requiredText(card, "description");
    c.personality = requiredText(card, "personality");
    c.stories = resourceList(card, "stories");
    c.eventBooks = resourceList(card, "eventBooks");
    c.knowledgeBases = resourceList(card, "knowledgeBases");
    c.promptInjections = resourceList(card, "promptInjections");
    // Kept with the card because cards of several sources end up in one list, and each must
    // resolve its paths against its own source.
    c.apiUrl = apiUrl;
    return c;
}

// The card file itself serves as the picture, so this resolves filePath and not coverPath.
QString CharacterCard::imageUrl() const
{
    return underBase(filePath, apiUrl);
}

QString CharacterCard::coverUrl() const
{
    return underBase(coverPath, apiUrl);
}

Record CharacterCard::withAbsolutePath(const Record &entry, const QString &apiUrl)
{
    const auto it = entry.find("path");
    if (it == entry.end() || !it->is_string())
        return entry;
    const QString path = toQ(it->get_ref<const std::string &>());
    if (path.startsWith(QLatin1String("http")))
        return entry;
    // Only the copy's "path" changes; the other keys of the entry survive and the caller's record
    // stays as received.
    Record copy = entry;
    const QString joined = apiUrl.endsWith(QLatin1Char('/')) ? QString(apiUrl + path)
                                                              : QString(apiUrl + QLatin1Char('/') + path);
    copy["path"] = toStd(joined);
    return copy;
}

Record CharacterCard::toCharacterMap() const
{
    Record map = Record::object();
    map["name"] = toStd(name);
    map["gender"] = toStd(gender);
    map["intro"] = toStd(intro);
    map["description"] = toStd(description);
    map["personality"] = toStd(personality);
    // Without this test an empty cover path would become apiUrl + "/", which looks like an address
    // but names no picture.
    map["coverUrl"] = coverPath.isEmpty() ? std::string() : toStd(coverUrl());
    map["imageUrl"] = toStd(imageUrl());
    map["filePath"] = toStd(filePath);
    map["stories"] = absoluteList(stories, apiUrl);
    map["eventBooks"] = absoluteList(eventBooks, apiUrl);
    map["knowledgeBases"] = absoluteList(knowledgeBases, apiUrl);
    map["promptInjections"] = absoluteList(promptInjections, apiUrl);
    return map;
}

} // namespace vanti::hub
