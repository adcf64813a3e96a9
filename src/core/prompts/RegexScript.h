#pragma once

#include "core/platform/Json.h"

#include <QHashFunctions>
#include <QString>
#include <optional>

namespace vanti {

// Where a regex rule works: on the copies of the history sent to the model, or on an AI reply
// just before it is stored. Each value has a stored text (the configs' JSON form) and an enum
// name (the form of the rules export file); the two are not interchangeable.
class RegexPlacement
{
public:
    enum Value : quint8 { beforeToApi, beforeToDatabase };

    constexpr RegexPlacement(Value value = beforeToApi) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // "to_api" / "to_db"
    QString storedText() const;
    // "beforeToApi" / "beforeToDatabase"
    QString name() const;
    // "API Request" / "AI Reply" in the interface language.
    QString displayName() const;

    // The value whose stored text equals the text exactly (case-sensitive); anything else,
    // the enum names included, gives beforeToApi.
    static RegexPlacement fromString(QStringView text);
    // The value whose enum name equals the text exactly; anything else gives beforeToApi.
    static RegexPlacement fromName(QStringView name);

private:
    Value m_value;
};

// One regex rewrite rule, a plain value: holders keep their own copies, so no holder can change
// a rule under another. Equality and qHash cover all nine fields.
struct RegexScript
{
    QString id;
    QString scriptName;
    QString findRegex;
    QString replaceString;
    RegexPlacement placement = RegexPlacement::beforeToApi;
    bool enabled = true;
    std::optional<qint64> minDepth; // absent: no lower bound
    std::optional<qint64> maxDepth; // absent: no upper bound
    std::optional<QString> group;   // absent or empty: no group

    // {"id", "scriptName", "findRegex", "replaceString", "placement" (stored text), "enabled",
    //  "minDepth", "maxDepth", "group"}, absent optional fields as explicit nulls.
    Record toJson() const;

    // Strict: "id", "scriptName", "findRegex", "replaceString" and "placement" must be texts;
    // "enabled" a boolean, absent or null (true); the depths integers, absent or null (a number
    // with a fraction part, even 2.0, fails); "group" a text, absent or null. Other keys are
    // ignored. Throws VantiError naming the key on any other value, and on a non-object.
    static RegexScript fromJson(const Record &json);

    // This rule with another enabled state, the one change made to an existing rule.
    RegexScript copyWith(bool newEnabled) const;

    // "RegexScript(id: …, scriptName: …, placement: to_api, enabled: true)"
    QString toString() const;

    friend bool operator==(const RegexScript &a, const RegexScript &b) = default;
};

size_t qHash(const RegexScript &script, size_t seed = 0) noexcept;

} // namespace vanti
