#include "core/prompts/RegexScript.h"

#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

namespace vanti {

namespace {

[[noreturn]] void wrongType(const char *key)
{
    throw VantiError(QStringLiteral("RegexScript: \"%1\" has the wrong type").arg(QLatin1String(key)));
}

QString requiredText(const Record &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        wrongType(key);
    return toQ(it->get_ref<const std::string &>());
}

Record optionalNumber(const Record &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return Record();
    if (!it->is_number())
        wrongType(key);
    return *it;
}

} // namespace

QString RegexScript::placementText(Placement placement)
{
    return placement == Placement::toDb ? QStringLiteral("to_db") : QStringLiteral("to_api");
}

Record RegexScript::toJson() const
{
    Record json = Record::object();
    json["id"] = toStd(id);
    json["scriptName"] = toStd(scriptName);
    json["findRegex"] = toStd(findRegex);
    json["replaceString"] = toStd(replaceString);
    json["placement"] = toStd(placementText(placement));
    json["enabled"] = enabled;
    json["minDepth"] = minDepth;
    json["maxDepth"] = maxDepth;
    json["group"] = group ? Record(toStd(*group)) : Record();
    return json;
}

RegexScript RegexScript::fromJson(const Record &json)
{
    if (!json.is_object())
        throw VantiError(QStringLiteral("RegexScript: not an object"));
    RegexScript script;
    script.id = requiredText(json, "id");
    script.scriptName = requiredText(json, "scriptName");
    script.findRegex = requiredText(json, "findRegex");
    script.replaceString = requiredText(json, "replaceString");
    script.placement = requiredText(json, "placement") == u"to_db" ? Placement::toDb : Placement::toApi;
    if (const auto it = json.find("enabled"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean())
            wrongType("enabled");
        script.enabled = it->get<bool>();
    }
    script.minDepth = optionalNumber(json, "minDepth");
    script.maxDepth = optionalNumber(json, "maxDepth");
    if (const auto it = json.find("group"); it != json.end() && !it->is_null()) {
        if (!it->is_string())
            wrongType("group");
        script.group = toQ(it->get_ref<const std::string &>());
    }
    return script;
}

} // namespace vanti
