/*
 * Restores one entry of a backup index along one of three paths. A mask or role list that comes
 * with an item map is cut down to the chosen elements and merged; other lists and the prompt
 * object are merged whole; the rest is set by its declared type. For lists with an active flag the
 * merge comes first and settleActive after it, using a position of the local active element that
 * fits that kind of merge. The answer is the future of a batched write, or empty when nothing is
 * written.
 */
#include "core/backup/PreferenceRestore.h"

#include "core/backup/BackupSupport.h"
#include "core/backup/JsonMerge.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/ApiConfigList.h"
#include "core/storage/JsonPreference.h"
#include "core/storage/MaskConfigList.h"

#include <algorithm>
#include <stdexcept>

namespace vanti {

namespace {

using Shape = JsonPreference::Shape;

void warnKey(const QString &key, const QString &what)
{
    qCWarning(lcStorage).noquote() << QStringLiteral("恢复偏好设置失败: ") + key +
                                          QStringLiteral(", ") + what;
}

bool hasId(const Record &element)
{
    return element.is_object() && element.contains("id");
}

// The lists whose elements carry "isActive": at most one of them may be active.
bool hasActiveFlag(const QString &key)
{
    return key == QLatin1String("api_configs") || key == QLatin1String("mask_configs");
}

// Any key but "api_configs" is judged by the mask rule. For "role_configs" the answer has no
// effect, since settleActive returns early for that key.
bool isActive(const QString &key, const Record &element)
{
    if (!element.is_object())
        return false;
    return key == QLatin1String("api_configs") ? ApiConfigList::isActive(element)
                                               : MaskConfigList::isActive(element);
}

// Answers -1 both for a value that is not a list and for a list without an active element;
// settleActive takes it as "no local choice".
qsizetype firstActive(const QString &key, const Record &list)
{
    if (!list.is_array())
        return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (isActive(key, list[i]))
            return qsizetype(i);
    return -1;
}

// After the merge of an active-flag list: the local active element (by position), else the
// first active one, is the only active element.
void settleActive(const QString &key, Record &merged, qsizetype localActive)
{
    if (!hasActiveFlag(key))
        return;
    // When nothing is active at all, keep stays -1, no index matches it and the list is left
    // unchanged.
    const qsizetype keep = localActive >= 0 ? localActive : firstActive(key, merged);
    for (size_t i = 0; i < merged.size(); ++i) {
        Record &element = merged[i];
        if (!element.is_object())
            continue;
        // The kept element is set even if the backup's version of it was inactive. With the local
        // choice at 0 and an active backup element at 2, element 0 gets "true" and element 2
        // "false". The flag is text, not a JSON boolean, and inactive elements are not touched.
        if (qsizetype(i) == keep)
            element["isActive"] = "true";
        else if (isActive(key, element))
            element["isActive"] = "false";
    }
}

// A preference of the backup that holds JSON, within the bounds of a backup's JSON file.
std::optional<Record> decode(const Record &text)
{
    if (!text.is_string())
        return std::nullopt;
    return json::tryParseBounded(std::string_view(text.get_ref<const std::string &>()),
                                 backup::kMaxJsonValues);
}

QFuture<bool> store(PreferenceStore &prefs, const QString &key, const Record &value,
                    Shape shape)
{
    return JsonPreference::writeLater(prefs, key, value, shape);
}

// Merge by id as text ("api_configs", "mask_configs", "role_configs", "injected_prompts") or
// by member ("custom_prompts").
std::optional<QFuture<bool>> mergePreferenceData(PreferenceStore &prefs, const QString &key,
                                                 const Record &value, const QString &type)
{
    if (type != QLatin1String("String") || !value.is_string())
        return std::nullopt;
    const bool object = key == QLatin1String("custom_prompts");
    const Shape shape = object ? Shape::Object : Shape::List;
    const auto backup = decode(value);
    if (!backup || (object ? !backup->is_object() : !backup->is_array())) {
        // Nothing of the backup can be merged; the stored value is the user's and stays.
        warnKey(key, QStringLiteral("the backup's value is not a JSON ") +
                      (object ? QStringLiteral("object") : QStringLiteral("list")));
        return std::nullopt;
    }
    const auto stored = prefs.getString(key);
    // With nothing stored there is nothing to merge. The backup's text is stored as it stands,
    // unless it has several active elements; then it is settled first and encoded again.
    if (!stored || stored->isEmpty()) {
        Record only = *backup;
        if (!object && hasActiveFlag(key) &&
            std::count_if(only.begin(), only.end(),
                          [&](const Record &e) { return isActive(key, e); }) > 1) {
            settleActive(key, only, -1);
            return store(prefs, key, only, shape);
        }
        return prefs.setStringLater(key, toQ(value.get_ref<const std::string &>()));
    }
    const auto local = json::tryParse(*stored);
    // A stored value that cannot be parsed, or has the wrong shape, offers nothing to merge with,
    // so unlike a bad backup value it is overwritten.
    if (!local || (object ? !local->is_object() : !local->is_array())) {
        warnKey(key, QStringLiteral("the stored value is unreadable; the backup's replaces it"));
        Record replacement = *backup;
        if (!object)
            settleActive(key, replacement, -1);
        return store(prefs, key, replacement, shape);
    }
    if (object)
        return store(prefs, key, json_merge::mergeObject(*local, *backup), shape);

    // The local active element's place in the merged list: local elements keep their places.
    qsizetype localActive = -1;
    if (hasActiveFlag(key)) {
        // Merging with an empty list gives the positions the local elements will have in the real
        // merge, where duplicate ids collapse. With local ids 7, "7", 9 and 9 active, the raw
        // index is 2 but the merged one is 1; index 2 would belong to the first element the backup
        // adds.
        const Record withoutBackup = json_merge::mergeByIdText(*local, Record::array());
        localActive = firstActive(key, withoutBackup);
    }
    Record merged = json_merge::mergeByIdText(*local, *backup);
    settleActive(key, merged, localActive);
    return store(prefs, key, merged, shape);
}

// Merges a list already cut down to the chosen elements. Ids are compared by kind as well as value
// here, so 5 and "5" stay two elements.
std::optional<QFuture<bool>> mergePreferenceListData(PreferenceStore &prefs, const QString &key,
                                                     const Record &filtered)
{
    const auto stored = prefs.getString(key);
    const auto local = stored && !stored->isEmpty() ? json::tryParse(*stored) : std::nullopt;
    if (!local || !local->is_array()) {
        if (stored && !stored->isEmpty())
            warnKey(key, QStringLiteral("the stored value is unreadable; the backup's replaces it"));
        Record only = filtered;
        settleActive(key, only, -1);
        return store(prefs, key, only, Shape::List);
    }
    Record merged = json_merge::mergeListById(*local, filtered);
    // The index from the stored list can be used directly: mergeListById keeps every local
    // element, duplicates included, at its place and only replaces or appends.
    settleActive(key, merged, firstActive(key, *local));
    return store(prefs, key, merged, Shape::List);
}

// The declared type and the JSON kind must agree, and nothing is converted: "int" with 5.0 is
// refused. A type outside these four also ends at the warning, and the stored value stays.
std::optional<QFuture<bool>> setByType(PreferenceStore &prefs, const QString &key,
                                       const Record &value, const QString &type)
{
    if (type == QLatin1String("bool") && value.is_boolean())
        return prefs.setBoolLater(key, value.get<bool>());
    if (type == QLatin1String("int") && value.is_number_integer())
        return prefs.setIntLater(key, value.get<qint64>());
    if (type == QLatin1String("double") && value.is_number_float())
        return prefs.setDoubleLater(key, value.get<double>());
    if (type == QLatin1String("String") && value.is_string())
        return prefs.setStringLater(key, toQ(value.get_ref<const std::string &>()));
    warnKey(key, QStringLiteral("type ") + type + QStringLiteral(" with a value of another kind"));
    return std::nullopt;
}

} // namespace

std::optional<QFuture<bool>> PreferenceRestore::restorePreferenceItem(
    PreferenceStore &prefs, const Record &index, const QString &key,
    const std::optional<Record> &itemMap)
{
    // Covers reading the index, merging and queueing the write. The outcome of the write itself is
    // known only through the returned future.
    try {
        const auto preferences = index.find("shared_preferences");
        if (preferences == index.end() || !preferences->is_object())
            return std::nullopt;
        const auto entry = preferences->find(toStd(key));
        if (entry == preferences->end() || !entry->is_object())
            return std::nullopt;
        const QString type = json::getString(*entry, "type");
        const Record value = json::valueOrNull(*entry, "value");

        const bool configList =
            key == QLatin1String("mask_configs") || key == QLatin1String("role_configs");
        // The item map counts only for mask and role lists. A value that does not decode to a list
        // falls through to mergePreferenceData, which refuses it and keeps what is stored.
        if (itemMap && configList && type == QLatin1String("String") && value.is_string()) {
            const auto decoded = decode(value);
            if (!decoded)
                warnKey(key, QStringLiteral("the backup's value is not valid JSON"));
            if (decoded && decoded->is_array()) {
                Record filtered = Record::array();
                // An element without an id cannot be looked up in the map, so it is kept whatever
                // the user chose.
                for (const Record &element : *decoded)
                    if (!hasId(element) || RestoreSelection::configChosen(itemMap, element))
                        filtered.push_back(element);
                return mergePreferenceListData(prefs, key, filtered);
            }
        }
        if (configList || key == QLatin1String("api_configs") ||
            key == QLatin1String("custom_prompts") || key == QLatin1String("injected_prompts"))
            return mergePreferenceData(prefs, key, value, type);
        return setByType(prefs, key, value, type);
    } catch (const std::exception &e) {
        warnKey(key, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

} // namespace vanti
