#pragma once

#include "core/platform/Json.h"
#include "core/prompts/RegexScript.h"

#include <QList>
#include <QString>
#include <string>

namespace vanti {

// The two kinds of config that keep a rule list, each under keys of its own.
enum class RegexRuleHolder { apiConfig, roleConfig };

// A rule list as an editor reads it from its config.
struct RegexRuleList
{
    QList<RegexScript> rules;
    // False when the stored text could not be read as rules (rules is then empty): the holder
    // writes the text back unchanged until the user replaces the list.
    bool readable = true;
    // The stored text as it was; empty when the key is missing or holds no text.
    QString text;
};

// The stored forms of a rule list inside an API config ("regexEnabled", "regexSettings") and a
// role config ("regex_enabled", "regex_settings_json"), both text-only maps: the switch is the
// text "true" or "false", the list a compact JSON array of the rules' toJson maps.
class RegexRuleCodec
{
public:
    static std::string switchKey(RegexRuleHolder holder);
    static std::string listKey(RegexRuleHolder holder);

    // On exactly when the stored switch is the text "true".
    static bool readEnabled(const Record &config, RegexRuleHolder holder);
    static QString enabledText(bool on);

    // The holder's list. Missing, not text, empty text or JSON null: no rules. Malformed JSON,
    // anything but a list, an element that is not an object or fails RegexScript::fromJson:
    // no rules, unreadable, one log line "解析正则设置失败: " with the error.
    static RegexRuleList readRules(const Record &config, RegexRuleHolder holder);
    static RegexRuleList decodeRules(const QString &text);

    // Compact JSON, "[]" for no rules.
    static QString encodeRules(const QList<RegexScript> &rules);

    // What a holder stores for its current list: an unreadable stored text unchanged while the
    // list is still the (empty) one read from it, otherwise the current list encoded.
    static QString textToStore(const RegexRuleList &read, const QList<RegexScript> &current);
};

} // namespace vanti
