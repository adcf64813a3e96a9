/*
 * Translates a regex rule list and its on/off switch between the text values of a config and
 * RegexScript objects. decodeRules() keeps the original text beside the parsed rules, and
 * textToStore() takes that same result back to choose between the original and a new encoding. Its
 * readable flag is what tells an empty list from text that failed to parse, so the result has to
 * be kept until saving.
 */
#include "core/prompts/RegexRuleCodec.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

namespace vanti {

std::string RegexRuleCodec::switchKey(RegexRuleHolder holder)
{
    return holder == RegexRuleHolder::apiConfig ? "regexEnabled" : "regex_enabled";
}

std::string RegexRuleCodec::listKey(RegexRuleHolder holder)
{
    return holder == RegexRuleHolder::apiConfig ? "regexSettings" : "regex_settings_json";
}

bool RegexRuleCodec::readEnabled(const Record &config, RegexRuleHolder holder)
{
    if (!config.is_object())
        return false;
    const auto it = config.find(switchKey(holder));
    // The type counts as well as the text: a JSON boolean true reads as off, and so does "True".
    return it != config.end() && it->is_string() && it->get_ref<const std::string &>() == "true";
}

QString RegexRuleCodec::enabledText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

RegexRuleList RegexRuleCodec::readRules(const Record &config, RegexRuleHolder holder)
{
    if (!config.is_object())
        return {};
    const auto it = config.find(listKey(holder));
    if (it == config.end() || !it->is_string())
        return {};
    return decodeRules(toQ(it->get_ref<const std::string &>()));
}

RegexRuleList RegexRuleCodec::decodeRules(const QString &text)
{
    RegexRuleList read;
    read.text = text;
    if (text.isEmpty())
        return read;
    try {
        const Record decoded = json::parse(text);
        if (decoded.is_null())
            return read;
        if (!decoded.is_array())
            throw VantiError(
                T::pick("正则规则列表不是 JSON 数组", "The regex rule list is not a JSON array"));
        for (const Record &element : decoded)
            read.rules << RegexScript::fromJson(element);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("解析正则设置失败: ") + describeError(e);
        // Rules read before the failure are dropped too: if the third of five elements throws, the
        // first two go, so no partial list can be saved over the full text.
        read.rules.clear();
        read.readable = false;
    }
    return read;
}

QString RegexRuleCodec::encodeRules(const QList<RegexScript> &rules)
{
    Record array = Record::array();
    for (const RegexScript &rule : rules)
        array.push_back(rule.toJson());
    return json::dumpQ(array);
}

QString RegexRuleCodec::textToStore(const RegexRuleList &read, const QList<RegexScript> &current)
{
    if (!read.readable && current == read.rules)
        return read.text;
    return encodeRules(current);
}

} // namespace vanti
