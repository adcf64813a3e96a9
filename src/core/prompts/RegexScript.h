#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <optional>

namespace vanti {

// One regex rewrite rule: find a pattern, replace it, either in what is sent to the model
// ("to_api") or in what is stored ("to_db").
class RegexScript
{
public:
    enum class Placement { toApi, toDb };

    QString id;
    QString scriptName;
    QString findRegex;
    QString replaceString;
    Placement placement = Placement::toApi;
    bool enabled = true;
    // A number or null, kept as read so that 3 stays 3 and 2.5 stays 2.5.
    Record minDepth;
    Record maxDepth;
    std::optional<QString> group;

    // {id, scriptName, findRegex, replaceString, placement, enabled, minDepth, maxDepth, group}
    Record toJson() const;
    // Throws VantiError when a value has the wrong type (texts must be texts, depths numbers or
    // null, group text or null, enabled a boolean). An unknown placement reads as "to_api".
    static RegexScript fromJson(const Record &json);

    static QString placementText(Placement placement);
};

} // namespace vanti
