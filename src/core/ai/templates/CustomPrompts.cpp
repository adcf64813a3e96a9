/*
 * Keeps prompt overrides as one JSON object in a single preference and lays them over the built-in
 * templates. load and save handle the whole map, while the lookups work on the map they are given,
 * so a caller must load again to see a saved change.
 */
#include "core/ai/templates/CustomPrompts.h"

#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"

namespace vanti {

const char *const CustomPrompts::preferenceKey = "custom_prompts";

// An empty object means that nothing is stored, nullopt that the stored value is unusable; a
// single entry that is not text rejects the whole map.
std::optional<Record> CustomPrompts::load()
{
    const PreferenceStore &prefs = PreferenceStore::instance();
    const QString key = QString::fromLatin1(preferenceKey);
    if (!prefs.contains(key))
        return Record::object();
    const std::optional<QString> text = prefs.getString(key);
    if (!text) {
        qCWarning(lcAi) << "custom prompts: the stored value is not JSON text";
        return std::nullopt;
    }
    std::optional<Record> map = json::tryParse(*text);
    if (!map || !map->is_object()) {
        qCWarning(lcAi) << "custom prompts: the stored text is not a JSON object";
        return std::nullopt;
    }
    for (auto it = map->begin(); it != map->end(); ++it) {
        if (!it->is_string()) {
            qCWarning(lcAi) << "custom prompts: the value of" << toQ(it.key()) << "is not text";
            return std::nullopt;
        }
    }
    return map;
}

// Entries that are not text are dropped, since one of them would make load refuse everything. A
// map that is not an object is saved as {}.
QFuture<bool> CustomPrompts::save(const Record &map)
{
    Record clean = Record::object();
    if (map.is_object()) {
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it->is_string())
                clean[it.key()] = *it;
        }
    }
    return PreferenceStore::instance().setStringLater(QString::fromLatin1(preferenceKey),
                                                      json::dumpQ(clean));
}

// An empty text is still an override; only a missing or non-text entry gives nullopt.
std::optional<QString> CustomPrompts::overrideOf(const Record &map, const QString &key)
{
    if (!map.is_object())
        return std::nullopt;
    const auto it = map.find(toStd(key));
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    return toQ(it->get_ref<const std::string &>());
}

QString CustomPrompts::replaced(const Record &map, const QString &key)
{
    if (auto text = overrideOf(map, key))
        return *text;
    return PromptTemplates::get(key);
}

QString CustomPrompts::expanded(const Record &map, const QString &key)
{
    if (auto text = overrideOf(map, key))
        return expandOriginal(*text, PromptTemplates::get(key));
    return PromptTemplates::get(key);
}

// Replaces every marker: "{{original}} Be brief." with the original "Write." becomes "Write. Be
// brief." A text without the marker stays unchanged.
QString CustomPrompts::expandOriginal(const QString &text, const QString &original)
{
    QString out = text;
    out.replace(QStringLiteral("{{original}}"), original, Qt::CaseSensitive);
    return out;
}

} // namespace vanti
