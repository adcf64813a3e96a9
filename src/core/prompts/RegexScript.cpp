/*
 * Turns regex rules into JSON and back, and gives them the hash that goes with their equality.
 * Writing puts down all nine fields, with null for an absent optional one. Reading checks the type
 * of each field before taking its value, and the first wrong one ends it with an error that names
 * its key. Placement has two text forms, and the JSON here uses the stored one.
 */
#include "core/prompts/RegexScript.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

namespace vanti {

QString RegexPlacement::storedText() const
{
    return m_value == beforeToDatabase ? QStringLiteral("to_db") : QStringLiteral("to_api");
}

QString RegexPlacement::name() const
{
    return m_value == beforeToDatabase ? QStringLiteral("beforeToDatabase")
                                       : QStringLiteral("beforeToApi");
}

QString RegexPlacement::displayName() const
{
    return m_value == beforeToDatabase ? T::pick("AI回复", "AI Reply")
                                       : T::pick("API请求", "API Request");
}

RegexPlacement RegexPlacement::fromString(QStringView text)
{
    // There is no error for unknown text: "to_db" gives beforeToDatabase, while "TO_DB",
    // "beforeToDatabase" and "" all give beforeToApi. Text made by name() must therefore be read
    // with fromName, or a database rule silently becomes an API rule.
    return text == u"to_db" ? beforeToDatabase : beforeToApi;
}

RegexPlacement RegexPlacement::fromName(QStringView name)
{
    return name == u"beforeToDatabase" ? beforeToDatabase : beforeToApi;
}

namespace {

// Never returns, and the callers rely on that: they use the value straight after the check, with
// no return of their own. The Chinese kind is decoded as UTF-8 but the English one as Latin-1, so
// keep the English one ASCII.
[[noreturn]] void wrongType(const char *key, const char *zhKind, const char *enKind)
{
    const QString k = QLatin1String(key);
    throw VantiError(
        T::pick(QStringLiteral("正则规则的 \"%1\" 应为%2").arg(k, QString::fromUtf8(zhKind)),
                QStringLiteral("Regex rule: \"%1\" must be %2").arg(k, QLatin1String(enKind))));
}

QString requiredText(const Record &json, const char *key)
{
    const auto it = json.find(key);
    // The end test must come first, because the iterator may not be dereferenced when the key is
    // missing.
    if (it == json.end() || !it->is_string())
        wrongType(key, "文本", "a text");
    return toQ(it->get_ref<const std::string &>());
}

// Missing or null: absent. Otherwise a whole number that fits 64 bits; 2.0 is not one.
std::optional<qint64> optionalInteger(const Record &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    // An unsigned number also counts as an integer, so the upper limit needs its own test.
    // 9223372036854775807 passes; 9223372036854775808 is refused, where the conversion below would
    // make it negative.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        wrongType(key, "整数或 null", "an integer or null");
    return it->get<qint64>();
}

} // namespace

Record RegexScript::toJson() const
{
    Record json = Record::object();
    json["id"] = toStd(id);
    json["scriptName"] = toStd(scriptName);
    json["findRegex"] = toStd(findRegex);
    json["replaceString"] = toStd(replaceString);
    json["placement"] = toStd(placement.storedText());
    json["enabled"] = enabled;
    // Record() is a JSON null, which optionalInteger reads back as absent. A depth of 0 is written
    // as 0 and stays present.
    json["minDepth"] = minDepth ? Record(*minDepth) : Record();
    json["maxDepth"] = maxDepth ? Record(*maxDepth) : Record();
    json["group"] = group ? Record(toStd(*group)) : Record();
    return json;
}

RegexScript RegexScript::fromJson(const Record &json)
{
    if (!json.is_object())
        throw VantiError(T::pick("正则规则不是对象", "A regex rule is not an object"));
    RegexScript script;
    script.id = requiredText(json, "id");
    script.scriptName = requiredText(json, "scriptName");
    script.findRegex = requiredText(json, "findRegex");
    script.replaceString = requiredText(json, "replaceString");
    script.placement = RegexPlacement::fromString(requiredText(json, "placement"));
    // When the key is absent or null, the script keeps its default of true.
    if (const auto it = json.find("enabled"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean())
            wrongType("enabled", "布尔值或 null", "a boolean or null");
        script.enabled = it->get<bool>();
    }
    script.minDepth = optionalInteger(json, "minDepth");
    script.maxDepth = optionalInteger(json, "maxDepth");
    if (const auto it = json.find("group"); it != json.end() && !it->is_null()) {
        if (!it->is_string())
            wrongType("group", "文本或 null", "a text or null");
        script.group = toQ(it->get_ref<const std::string &>());
    }
    return script;
}

RegexScript RegexScript::copyWith(bool newEnabled) const
{
    RegexScript copy = *this;
    copy.enabled = newEnabled;
    return copy;
}

QString RegexScript::toString() const
{
    return QStringLiteral("RegexScript(id: %1, scriptName: %2, placement: %3, enabled: %4)")
        .arg(id, scriptName, placement.storedText(),
             enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

// Must cover the same fields as operator==: equal rules have to hash alike to be found in a QHash.
// A minDepth of 0 mixes in true and 0, an absent one false and 0.
size_t qHash(const RegexScript &script, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, script.id);
    seed = combine(seed, script.scriptName);
    seed = combine(seed, script.findRegex);
    seed = combine(seed, script.replaceString);
    seed = combine(seed, int(RegexPlacement::Value(script.placement)));
    seed = combine(seed, script.enabled);
    // An absent value hashes apart from every present one.
    seed = combine(seed, script.minDepth.has_value());
    seed = combine(seed, script.minDepth.value_or(0));
    seed = combine(seed, script.maxDepth.has_value());
    seed = combine(seed, script.maxDepth.value_or(0));
    seed = combine(seed, script.group.has_value());
    seed = combine(seed, script.group.value_or(QString()));
    return seed;
}

} // namespace vanti
