/*
 * Edits a list of provider configs in memory, each a JSON object whose values, flags included, are
 * written as strings. Callers own the list and pass it in; nothing is saved here. A successful add
 * or activate leaves exactly one config marked active, remove marks the first when none would be
 * left, and replace and duplicate keep the marking as it was. add and replace also move the active
 * config to the end, whereas activate does not reorder the list.
 */
#include "core/storage/ApiConfigList.h"

#include "core/platform/Ids.h"
#include "core/platform/Text.h"

#include <algorithm>

namespace vanti {

namespace {
bool hasId(const Record &config, const QString &id)
{
    // Without the contains test, an empty id could match a config that has no "id" at all.
    return json::getString(config, "id") == id && config.contains("id");
}
} // namespace

Record ApiConfigList::presetProvider()
{
    return Record{{"id", "siliconflow"},
                  {"apiSpec", "openai"},
                  {"apiBaseUrl", "https://api.siliconflow.cn/v1"},
                  {"chatModel", "deepseek-ai/DeepSeek-V3"},
                  {"visionModel", "Qwen/Qwen2.5-VL-72B-Instruct"},
                  {"embeddingModel", "BAAI/bge-m3"},
                  {"speechModel", "FunAudioLLM/CosyVoice2-0.5B"},
                  {"speechModelParams", "voice=FunAudioLLM/CosyVoice2-0.5B:diana"},
                  {"imageModel", "Kwai-Kolors/Kolors"},
                  {"asrModel", "FunAudioLLM/SenseVoiceSmall"},
                  {"area", "cn"}};
}

Record ApiConfigList::seedConfigFrom(const Record &entry)
{
    auto text = [&](const char *key) { return toStd(json::getString(entry, key)); };
    Record seed = Record::object();
    seed["id"] = text("id");
    seed["name"] = "Swipe left to edit name and key";
    const std::string spec = text("apiSpec");
    seed["apiSpec"] = spec.empty() ? std::string("openai") : spec;
    // The main key starts blank whatever the entry holds, while the embedding, summary, image and
    // asr keys in the loop are taken over from it.
    seed["apiKey"] = "";
    // Keys of the entry that are not listed, such as "visionModel" and "area" of the preset, are
    // left out of the seed.
    for (const char *key :
         {"apiBaseUrl", "chatModel", "embeddingModel", "embeddingApiUrl", "embeddingApiKey",
          "summaryModel", "summaryApiUrl", "summaryApiKey", "speechModel", "speechModelParams",
          "imageModel", "imageModelParams", "imageApiUrl", "imageApiKey", "asrModel",
          "asrModelParams", "asrApiUrl", "asrApiKey"})
        seed[key] = text(key);
    seed["isActive"] = "true";
    return seed;
}

Record ApiConfigList::seedConfig()
{
    return seedConfigFrom(presetProvider());
}

// The keys newConfig creates. "isActive" is not among them, as add sets it. duplicateOf has a list
// of its own, so a new field that copies should carry has to go into both.
const QStringList &ApiConfigList::keys()
{
    static const QStringList list = {"id",
                                     "name",
                                     "apiSpec",
                                     "apiKey",
                                     "apiBaseUrl",
                                     "chatModel",
                                     "embeddingModel",
                                     "embeddingApiUrl",
                                     "embeddingApiKey",
                                     "summaryModel",
                                     "summaryApiSpec",
                                     "summaryApiUrl",
                                     "summaryApiKey",
                                     "speechModel",
                                     "speechModelParams",
                                     "speechApiUrl",
                                     "speechApiKey",
                                     "imageModel",
                                     "imageModelParams",
                                     "imageApiUrl",
                                     "imageApiKey",
                                     "visionModel",
                                     "visionApiUrl",
                                     "visionApiKey",
                                     "visionApiSpec",
                                     "asrModel",
                                     "asrModelParams",
                                     "asrApiUrl",
                                     "asrApiKey",
                                     "chatModelParams",
                                     "apiSystemPrompt",
                                     "enableTemperature",
                                     "temperature",
                                     "agentMode",
                                     "regexEnabled",
                                     "regexSettings"};
    return list;
}

Record ApiConfigList::newConfig()
{
    Record config = Record::object();
    const Record preset = presetProvider();
    // Blanking comes first; run after the defaults below, it would wipe them.
    for (const QString &key : keys())
        config[toStd(key)] = "";
    config["id"] = toStd(newUuid());
    config["apiSpec"] = "openai";
    config["apiBaseUrl"] = preset.value("apiBaseUrl", "");
    config["chatModel"] = preset.value("chatModel", "");
    config["summaryApiSpec"] = "default";
    config["enableTemperature"] = "false";
    config["temperature"] = "0.0";
    config["agentMode"] = "false";
    config["regexEnabled"] = "false";
    config["regexSettings"] = "[]";
    return config;
}

bool ApiConfigList::isActive(const Record &config)
{
    const auto it = config.find("isActive");
    // The type is tested before get_ref, which throws on a mismatch. A JSON boolean true counts as
    // inactive, as the string "true" is required.
    return it != config.end() && it->is_string() && it->get_ref<const std::string &>() == "true";
}

int ApiConfigList::activeCount(const QList<Record> &configs)
{
    return int(std::count_if(configs.begin(), configs.end(), &ApiConfigList::isActive));
}

void ApiConfigList::moveActiveLast(QList<Record> &configs)
{
    // Stable, so the others keep their order: A active, B, C becomes B, C, A.
    std::stable_partition(configs.begin(), configs.end(),
                          [](const Record &c) { return !isActive(c); });
}

void ApiConfigList::add(QList<Record> &configs, Record config)
{
    for (Record &c : configs)
        c["isActive"] = "false";
    config["isActive"] = "true";
    configs.append(std::move(config));
    moveActiveLast(configs);
}

bool ApiConfigList::activate(QList<Record> &configs, const QString &id)
{
    // Looked up before the flags are cleared, so an unknown id returns false with the marking
    // untouched.
    const auto it =
        std::find_if(configs.begin(), configs.end(), [&](const Record &c) { return hasId(c, id); });
    if (it == configs.end())
        return false;
    for (Record &c : configs)
        c["isActive"] = "false";
    (*it)["isActive"] = "true";
    return true;
}

bool ApiConfigList::replace(QList<Record> &configs, Record edited)
{
    const QString id = json::getString(edited, "id");
    const auto it =
        std::find_if(configs.begin(), configs.end(), [&](const Record &c) { return hasId(c, id); });
    if (it == configs.end())
        return false;
    // The flag comes from the stored config, not from the edited one, so an edit cannot switch the
    // active config. It is read before the move overwrites that config.
    edited["isActive"] = isActive(*it) ? "true" : "false";
    *it = std::move(edited);
    moveActiveLast(configs);
    return true;
}

bool ApiConfigList::remove(QList<Record> &configs, const QString &id)
{
    // The last config cannot be removed, which also guarantees that first() below has an element.
    if (configs.size() <= 1)
        return false;
    const auto it =
        std::find_if(configs.begin(), configs.end(), [&](const Record &c) { return hasId(c, id); });
    if (it == configs.end())
        return false;
    const bool wasActive = isActive(*it);
    configs.erase(it);
    // The first config takes over when the active one goes, or when none was marked: removing C
    // from A, B, C active gives A active, B. Removing A instead leaves C active.
    if (wasActive || activeCount(configs) == 0) {
        for (Record &c : configs)
            c["isActive"] = "false";
        configs.first()["isActive"] = "true";
    }
    return true;
}

Record ApiConfigList::duplicateOf(const Record &source, const QString &newName)
{
    // "regexEnabled" and "regexSettings" are not listed, so a copy lacks both keys.
    static const char *const copied[] = {
        "apiSpec",          "apiKey",        "apiBaseUrl",   "chatModel",      "embeddingModel",
        "embeddingApiUrl",  "embeddingApiKey", "summaryModel", "summaryApiSpec", "summaryApiUrl",
        "summaryApiKey",    "speechModel",   "speechModelParams", "speechApiUrl", "speechApiKey",
        "imageModel",       "imageModelParams", "imageApiUrl", "imageApiKey",    "asrModel",
        "asrModelParams",   "asrApiUrl",     "asrApiKey",    "visionModel",    "visionApiUrl",
        "visionApiKey",     "visionApiSpec", "chatModelParams", "apiSystemPrompt", "enableTemperature",
        "temperature",      "agentMode"};
    Record copy = Record::object();
    copy["id"] = toStd(newUuid());
    copy["name"] = toStd(newName);
    for (const char *key : copied)
        copy[key] = toStd(json::getString(source, key));
    copy["isActive"] = "false";
    return copy;
}

Record ApiConfigList::duplicate(QList<Record> &configs, const QString &id, const QString &newName)
{
    const auto it =
        std::find_if(configs.begin(), configs.end(), [&](const Record &c) { return hasId(c, id); });
    if (it == configs.end())
        return Record();
    // The copy is complete before append, which may move the elements and leave the iterator
    // dangling.
    Record copy = duplicateOf(*it, newName);
    configs.append(copy);
    return copy;
}

// Gives positions in configs, so they hold until the list changes. A blank query matches
// everything; otherwise a hit in one of the four fields is enough, ignoring case, and the break
// keeps a config from being listed twice.
QList<int> ApiConfigList::filter(const QList<Record> &configs, const QString &query)
{
    QList<int> out;
    const QString needle = query.trimmed().toLower();
    for (int i = 0; i < configs.size(); ++i) {
        if (needle.isEmpty()) {
            out.append(i);
            continue;
        }
        for (const char *key : {"name", "apiBaseUrl", "chatModel", "embeddingModel"}) {
            if (json::getString(configs[i], key).toLower().contains(needle)) {
                out.append(i);
                break;
            }
        }
    }
    return out;
}

QString ApiConfigList::maskKey(const QString &key)
{
    if (key.isEmpty())
        return {};
    // A quarter of the key is shown, four characters at most: a key of 3 shows none, one of 10
    // shows 2 and one of 51 shows 4. The run of bullets is fixed, so it does not reveal the key's
    // length.
    const qsizetype shown = std::min<qsizetype>(4, key.size() / 4);
    return key.left(shown) + QStringLiteral("••••••••");
}

} // namespace vanti
