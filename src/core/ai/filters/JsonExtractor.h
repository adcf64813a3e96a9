#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <optional>

namespace vanti {

// Finds flat JSON values (objects or arrays without nested brackets) inside a model's answer
// that may carry prose, fences or think blocks around them.
class JsonExtractor
{
public:
    // Every span from an opening brace or bracket to the first closing one after it that decodes
    // as JSON, in order of appearance; spans that do not decode are skipped.
    static QList<Record> extractJson(const QString &text);
    // The first of them, or nullopt.
    static std::optional<Record> extractFirstJson(const QString &text);
};

} // namespace vanti
