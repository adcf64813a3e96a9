/*
 * Turns the Boolean maps of a selective restore into the filters a restore works with: id sets, id
 * lists, file names, or a yes or no for one record. Item keys are put together as id, colon and
 * label and later cut back at the first colon, so the filters go by id alone, except the one for
 * configs, which compares whole keys. They take a per-item map in the form itemMap returns, where
 * an absent map and an empty one can give different answers. Nothing is kept between calls but two
 * constant key lists.
 */
#include "core/backup/RestoreSelection.h"

#include "core/platform/Text.h"

#include <algorithm>

namespace vanti {

namespace {

// The values of a map's chosen entries' id parts, in map order.
QStringList chosenIdParts(const Record &map)
{
    // An id is listed once per chosen entry: with "7:A" and "7:B" both true the list is 7, 7, so
    // callers that need each id once drop the repeats themselves.
    QStringList out;
    if (!map.is_object())
        return out;
    for (const auto &[key, value] : map.items())
        if (RestoreSelection::isChosen(value))
            out.append(RestoreSelection::idPart(toQ(key)));
    return out;
}

// An absent map is not an empty one and gives false, while a value that is no object counts as
// empty.
bool isEmptyMap(const std::optional<Record> &map)
{
    return map && (!map->is_object() || map->empty());
}

} // namespace

const QStringList &RestoreSelection::optionKeys()
{
    static const QStringList keys{
        QStringLiteral("apiConfigs"),     QStringLiteral("maskConfigs"),
        QStringLiteral("roleConfigs"),    QStringLiteral("systemPrompt"),
        QStringLiteral("customPrompts"),  QStringLiteral("chats"),
        QStringLiteral("stories"),        QStringLiteral("knowledgeBooks"),
        QStringLiteral("injectedPrompts"), QStringLiteral("eventBooks"),
        QStringLiteral("momentsConfigs"), QStringLiteral("kvdata"),
        QStringLiteral("homeSettings")};
    return keys;
}

const QStringList &RestoreSelection::itemCategories()
{
    // systemPrompt and customPrompts are options without a per-item map, so they do not appear
    // here.
    static const QStringList keys{
        QStringLiteral("apiConfigs"),      QStringLiteral("roleConfigs"),
        QStringLiteral("maskConfigs"),     QStringLiteral("chats"),
        QStringLiteral("stories"),         QStringLiteral("knowledgeBooks"),
        QStringLiteral("injectedPrompts"), QStringLiteral("eventBooks"),
        QStringLiteral("momentsConfigs"),  QStringLiteral("kvdata"),
        QStringLiteral("homeSettings")};
    return keys;
}

Record RestoreSelection::defaultOptions()
{
    Record out = Record::object();
    for (const QString &key : optionKeys())
        out[toStd(key)] = true;
    return out;
}

Record RestoreSelection::emptyDetailedOptions()
{
    // An empty map is not neutral: contentFileIds and databaseChatIds let everything pass for it,
    // while configChosen lets no config pass.
    Record out = Record::object();
    for (const QString &key : itemCategories())
        out[toStd(key)] = Record::object();
    return out;
}

QString RestoreSelection::itemKey(const Record &item)
{
    QString id;
    if (const auto it = item.find("id"); it != item.end() && !it->is_null())
        id = json::toText(*it);
    QString label = QStringLiteral("unnamed");
    // The first field that is present and not null wins: an item with id "5", a null name and the
    // title "Trip" gives "5:Trip".
    for (const char *field : {"name", "title", "fileName"}) {
        const auto it = item.find(field);
        if (it != item.end() && !it->is_null()) {
            label = json::toText(*it);
            break;
        }
    }
    return id + QLatin1Char(':') + label;
}

QString RestoreSelection::configKey(const Record &config)
{
    QString id;
    if (const auto it = config.find("id"); it != config.end() && !it->is_null())
        id = json::toText(*it);
    const auto name = config.find("name");
    const QString label = name == config.end() || name->is_null() ? QStringLiteral("unnamed")
                                                                   : json::toText(*name);
    return id + QLatin1Char(':') + label;
}

QString RestoreSelection::idPart(const QString &key)
{
    // Cutting at the first colon lets a label contain colons: "12:a:b" gives "12". The key
    // ":unnamed" of an item without an id gives an empty text.
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    return colon < 0 ? key : key.left(colon);
}

bool RestoreSelection::isChosen(const Record &value)
{
    // The type is tested first, so that get<bool> is asked only of a Boolean.
    return value.is_boolean() && value.get<bool>();
}

bool RestoreSelection::isCategoryChosen(const Record &options, const char *category)
{
    if (!options.is_object())
        return false;
    const auto it = options.find(category);
    return it != options.end() && isChosen(*it);
}

std::optional<Record> RestoreSelection::itemMap(const Record &detailedOptions,
                                                const char *category)
{
    if (!detailedOptions.is_object())
        return std::nullopt;
    const auto it = detailedOptions.find(category);
    if (it == detailedOptions.end() || !it->is_object())
        return std::nullopt;
    return *it;
}

bool RestoreSelection::configChosen(const std::optional<Record> &map, const Record &config)
{
    if (!map)
        return true;
    // The whole key is compared, not just the id: a config with id 7 named Ann needs "7:Ann" set
    // to true, and an entry "7:Bob" does not let it pass.
    const auto it = map->find(toStd(configKey(config)));
    return it != map->end() && isChosen(*it);
}

std::optional<QSet<QString>> RestoreSelection::contentFileIds(const std::optional<Record> &map)
{
    if (!map || isEmptyMap(map))
        return std::nullopt;
    const QStringList ids = chosenIdParts(*map);
    return QSet<QString>(ids.begin(), ids.end());
}

QSet<QString> RestoreSelection::offeredIds(const std::optional<Record> &map)
{
    QSet<QString> out;
    if (!map || !map->is_object())
        return out;
    for (const auto &entry : map->items())
        out.insert(idPart(toQ(entry.key())));
    return out;
}

std::optional<QStringList> RestoreSelection::memoryFileNames(const std::optional<Record> &map)
{
    if (!map)
        return std::nullopt;
    QStringList names;
    for (const QString &id : chosenIdParts(*map)) {
        const QString name = id + QStringLiteral(".json");
        // "7:A" and "7:B" lead to the same file, so "7.json" is listed once, at the place of its
        // first chosen entry.
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

std::optional<QStringList> RestoreSelection::databaseChatIds(const std::optional<Record> &map)
{
    if (!map || isEmptyMap(map))
        return std::nullopt;
    QStringList ids;
    // An entry with an empty id is dropped; when it was the only chosen one, the result is an
    // empty list and not nullopt.
    for (const QString &id : chosenIdParts(*map))
        if (!id.isEmpty() && !ids.contains(id))
            ids.append(id);
    return ids;
}

bool RestoreSelection::notepadRowChosen(const std::optional<Record> &map, const QString &rowId)
{
    if (!map)
        return true;
    const QStringList ids = chosenIdParts(*map);
    return ids.isEmpty() || ids.contains(rowId);
}

std::optional<QSet<QString>> RestoreSelection::mediaIds(const std::optional<Record> &roleMap,
                                                        const std::optional<Record> &maskMap)
{
    if (!roleMap && !maskMap)
        return std::nullopt;
    QSet<QString> ids;
    // Going through pointers avoids copying the maps. An absent map adds nothing, so with a role
    // map alone the set holds role ids only.
    for (const auto *map : {&roleMap, &maskMap})
        if (*map)
            for (const QString &id : chosenIdParts(**map))
                if (!id.isEmpty())
                    ids.insert(id);
    return ids;
}

QString RestoreSelection::extractIdFromFileName(const QString &fileName)
{
    // The last extension: a final "." and one or more characters, none of them a ".".
    QString stem = fileName;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot at the very end starts no extension, so "notes." stays whole, while "a.tar.gz" loses
    // just ".gz".
    if (dot >= 0 && dot < fileName.size() - 1)
        stem = fileName.left(dot);
    const QStringList parts = stem.split(QLatin1Char('_'));
    if (parts.size() >= 2) {
        // "17_cover.png" gives "17" from the first part. "my-pic_17.png" also gives "17", since
        // the hyphen rules out "my-pic"; when neither end passes, the whole stem is the id.
        if (looksLikeId(parts.first()))
            return parts.first();
        if (looksLikeId(parts.last()))
            return parts.last();
    }
    return stem;
}

bool RestoreSelection::looksLikeId(const QString &text)
{
    auto all = [&](auto test) {
        // all_of is true for an empty range, so the emptiness test is what rejects an empty part,
        // such as the one before the "_" in "_17".
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), test);
    };
    auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    auto hex = [&](QChar c) { return digit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')); };
    auto alnum = [&](QChar c) {
        return digit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    // A text of 36 characters that is no UUID can still pass below as a run of digits, which has
    // no length limit.
    if (text.size() == 36) {
        bool uuid = true;
        for (qsizetype i = 0; i < 36 && uuid; ++i)
            uuid = (i == 8 || i == 13 || i == 18 || i == 23) ? text[i] == QLatin1Char('-')
                                                              : hex(text[i]);
        if (uuid)
            return true;
    }
    return all(digit) || (text.size() <= 16 && all(alnum));
}

} // namespace vanti
