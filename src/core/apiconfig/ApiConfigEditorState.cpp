/*
 * Moves one API config between its stored record and the editable values. The constructor fills
 * the texts, switches and rules from a record or from the defaults, the editor then changes them
 * in place, and currentRecord builds a record from them again. Saving and duplicating both go
 * through currentRecord, so they write the same values. The key list of ApiConfigList drives both
 * directions; the keys that are not plain texts are named separately in textKeys and in
 * currentRecord, and the two places must agree.
 */
#include "core/apiconfig/ApiConfigEditorState.h"

#include "core/ai/AIServiceFactory.h"
#include "core/platform/Ids.h"
#include "core/platform/Text.h"
#include "core/storage/ApiConfigList.h"

namespace vanti {

namespace {

// A stored value read as text: only a non-empty text counts, anything else gives the fallback.
QString storedText(const Record &config, const QString &key, const QString &fallback)
{
    // The type test has to come before get_ref, which throws on a value of another type.
    const auto it = config.find(toStd(key));
    if (it == config.end() || !it->is_string())
        return fallback;
    const QString value = toQ(it->get_ref<const std::string &>());
    return value.isEmpty() ? fallback : value;
}

// Switches are stored as the texts that flagText writes. Only the exact text "true" counts as on;
// a missing key, "True" or a JSON boolean reads as off.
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
    // Built once, on first use, by leaving out the five keys that have their own members: 36 keys
    // minus 5 gives 31. A key added to ApiConfigList becomes a text field by itself; one of
    // another kind must be excluded here and given a branch in currentRecord.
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

    // A record that is not a JSON object is treated like no record at all. On this path the id
    // stays empty, isEditing stays false, and the switches and rules keep their member defaults.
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
    // These lines must follow the loop, which leaves a missing spec empty. "default" makes the
    // summary and vision services follow the main apiSpec, as ApiConfigTransfer reads it.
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
    regexEnabled = RegexRuleCodec::readEnabled(stored, RegexRuleHolder::apiConfig);
    // The list as read is kept beside the editable copy, because currentRecord needs both to
    // decide which rule text to store.
    m_storedRules = RegexRuleCodec::readRules(stored, RegexRuleHolder::apiConfig);
    rules = m_storedRules.rules;
    // One non-empty value is enough, so the search stops at the first.
    for (const QString &key : advancedKeys()) {
        if (!storedText(stored, key, QString()).isEmpty()) {
            m_advancedOpen = true;
            break;
        }
    }
}

// The check comes before the id is made, so a refused save leaves a new config without one. Once
// made, the id is reused, so repeated saves describe the same config instead of creating more.
std::optional<Record> ApiConfigEditorState::buildSaveMap(bool requireNameAndKey)
{
    if (requireNameAndKey
        && (text(QStringLiteral("name")).trimmed().isEmpty() || text(QStringLiteral("apiKey")).trimmed().isEmpty()))
        return std::nullopt;
    if (m_id.isEmpty())
        m_id = newUuid();
    return currentRecord();
}

const QStringList &ApiConfigEditorState::paramsKeys()
{
    static const QStringList keys = {"chatModelParams", "speechModelParams", "imageModelParams",
                                     "asrModelParams"};
    return keys;
}

QString ApiConfigEditorState::paramsError() const
{
    for (const QString &key : paramsKeys()) {
        // The first text that nests too deeply decides; the message does not say which field it
        // was.
        if (AIServiceFactory::paramsNestTooDeep(text(key)))
            return AIServiceFactory::paramsTooDeepText();
    }
    return {};
}

Record ApiConfigEditorState::currentRecord() const
{
    Record map = Record::object();
    // Each key of the list gets an entry, empty texts included. Trimming applies only to the
    // record, so the text in the editor keeps its spaces. For a new config that was never saved
    // the id entry is an empty text.
    for (const QString &key : ApiConfigList::keys()) {
        const std::string k = toStd(key);
        if (key == u"id")
            map[k] = toStd(m_id);
        else if (key == u"enableTemperature")
            map[k] = flagText(enableTemperature);
        else if (key == u"agentMode")
            map[k] = flagText(agentMode);
        else if (key == u"regexEnabled")
            map[k] = toStd(RegexRuleCodec::enabledText(regexEnabled));
        else if (key == u"regexSettings")
            map[k] = toStd(RegexRuleCodec::textToStore(m_storedRules, rules));
        else
            map[k] = toStd(text(key).trimmed());
    }
    return map;
}

// Works from the current values, so edits not yet saved are part of the copy.
Record ApiConfigEditorState::duplicateRecord(const QString &newName) const
{
    return ApiConfigList::duplicateOf(currentRecord(), newName);
}

// Returns the rules alone; whether the stored text was readable is not passed on.
QList<RegexScript> ApiConfigEditorState::readRegexSettings(const Record &config)
{
    return RegexRuleCodec::readRules(config, RegexRuleHolder::apiConfig).rules;
}

// Encodes just the given rules and, unlike currentRecord, does not consider a previously stored
// text.
QString ApiConfigEditorState::writeRegexSettings(const QList<RegexScript> &rules)
{
    return RegexRuleCodec::encodeRules(rules);
}

} // namespace vanti
