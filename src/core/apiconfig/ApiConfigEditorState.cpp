#include "core/apiconfig/ApiConfigEditorState.h"

#include "core/platform/Ids.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/ApiConfigList.h"

namespace vanti {

namespace {

// A stored value read as text: only a non-empty text counts, anything else gives the fallback.
QString storedText(const Record &config, const QString &key, const QString &fallback)
{
    const auto it = config.find(toStd(key));
    if (it == config.end() || !it->is_string())
        return fallback;
    const QString value = toQ(it->get_ref<const std::string &>());
    return value.isEmpty() ? fallback : value;
}

bool storedFlag(const Record &config, const char *key)
{
    const auto it = config.find(key);
    return it != config.end() && it->is_string() && it->get_ref<const std::string &>() == "true";
}

const char *flagText(bool on)
{
    return on ? "true" : "false";
}

} // namespace

const QStringList &ApiConfigEditorState::textKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (const QString &key : ApiConfigList::keys()) {
            if (key != u"id" && key != u"enableTemperature" && key != u"agentMode"
                && key != u"regexEnabled" && key != u"regexSettings")
                list << key;
        }
        return list;
    }();
    return keys;
}

const QStringList &ApiConfigEditorState::secretKeys()
{
    static const QStringList keys = {"apiKey",       "embeddingApiKey", "summaryApiKey", "speechApiKey",
                                     "imageApiKey",  "visionApiKey",    "asrApiKey"};
    return keys;
}

const QStringList &ApiConfigEditorState::advancedKeys()
{
    static const QStringList keys = {"embeddingModel", "embeddingApiUrl",   "speechModel",
                                     "speechModelParams", "speechApiUrl",   "imageModel",
                                     "imageModelParams",  "imageApiUrl",    "visionModel",
                                     "visionApiUrl",      "visionApiKey"};
    return keys;
}

ApiConfigEditorState::ApiConfigEditorState(const std::optional<Record> &config)
{
    for (const QString &key : textKeys())
        m_text.insert(key, QString());

    if (!config || !config->is_object()) {
        // A new config starts from the list's defaults; its id is made at the first save.
        const Record fresh = ApiConfigList::newConfig();
        for (const QString &key : textKeys())
            m_text[key] = json::getString(fresh, toStd(key));
        return;
    }

    const Record &stored = *config;
    m_editing = true;
    m_id = json::getString(stored, "id");
    for (const QString &key : textKeys())
        m_text[key] = storedText(stored, key, QString());
    m_text["apiSpec"] = storedText(stored, QStringLiteral("apiSpec"), QStringLiteral("openai"));
    m_text["summaryApiSpec"] = storedText(stored, QStringLiteral("summaryApiSpec"), QStringLiteral("default"));
    m_text["visionApiSpec"] = storedText(stored, QStringLiteral("visionApiSpec"), QStringLiteral("default"));
    // An absent temperature starts at "0.0"; a stored empty text stays empty.
    if (const auto it = stored.find("temperature"); it == stored.end() || !it->is_string())
        m_text["temperature"] = QStringLiteral("0.0");
    else
        m_text["temperature"] = toQ(it->get_ref<const std::string &>());

    enableTemperature = storedFlag(stored, "enableTemperature");
    agentMode = storedFlag(stored, "agentMode");
    regexEnabled = storedFlag(stored, "regexEnabled");
    rules = readRegexSettings(stored);
    for (const QString &key : advancedKeys()) {
        if (!storedText(stored, key, QString()).isEmpty()) {
            m_advancedOpen = true;
            break;
        }
    }
}

std::optional<Record> ApiConfigEditorState::buildSaveMap(bool requireNameAndKey)
{
    if (requireNameAndKey
        && (text(QStringLiteral("name")).trimmed().isEmpty() || text(QStringLiteral("apiKey")).trimmed().isEmpty()))
        return std::nullopt;
    if (m_id.isEmpty())
        m_id = newUuid();
    return currentRecord();
}

Record ApiConfigEditorState::currentRecord() const
{
    Record map = Record::object();
    for (const QString &key : ApiConfigList::keys()) {
        const std::string k = toStd(key);
        if (key == u"id")
            map[k] = toStd(m_id);
        else if (key == u"enableTemperature")
            map[k] = flagText(enableTemperature);
        else if (key == u"agentMode")
            map[k] = flagText(agentMode);
        else if (key == u"regexEnabled")
            map[k] = flagText(regexEnabled);
        else if (key == u"regexSettings")
            map[k] = toStd(writeRegexSettings(rules));
        else
            map[k] = toStd(text(key).trimmed());
    }
    return map;
}

Record ApiConfigEditorState::duplicateRecord(const QString &newName) const
{
    return ApiConfigList::duplicateOf(currentRecord(), newName);
}

QList<RegexScript> ApiConfigEditorState::readRegexSettings(const Record &config)
{
    const auto it = config.find("regexSettings");
    if (it == config.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        return {};
    const std::optional<Record> parsed = json::tryParse(std::string_view(it->get_ref<const std::string &>()));
    if (!parsed) {
        qCDebug(lcStorage) << "regexSettings is not JSON; starting without rules";
        return {};
    }
    if (parsed->is_null())
        return {};
    if (!parsed->is_array()) {
        qCDebug(lcStorage) << "regexSettings is not a list; starting without rules";
        return {};
    }
    QList<RegexScript> list;
    try {
        for (const Record &element : *parsed) {
            if (!element.is_object())
                throw VantiError(QStringLiteral("a rule is not an object"));
            list << RegexScript::fromJson(element);
        }
    } catch (const std::exception &e) {
        qCDebug(lcStorage) << "regexSettings unreadable, starting without rules:" << e.what();
        return {};
    }
    return list;
}

QString ApiConfigEditorState::writeRegexSettings(const QList<RegexScript> &rules)
{
    Record array = Record::array();
    for (const RegexScript &rule : rules)
        array.push_back(rule.toJson());
    return json::dumpQ(array);
}

} // namespace vanti
