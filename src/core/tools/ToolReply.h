#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <stdexcept>

namespace vanti {

// The reply of every built-in tool: a JSON object whose last key is "success"; a failure
// starts with "error".
namespace toolreply {

// {"error": text, ...extra, "success": false}
Record failure(const QString &error, const Record &extra = Record::object());
// {...fields, "success": true}
Record success(Record fields);
// {...fields, "success": false} (the outcomes that carry their text under "message")
Record unsuccessful(Record fields);
QString text(const Record &reply);

} // namespace toolreply

// A wrong or missing argument; its text follows the tool's failure prefix.
class ToolArgumentError : public std::runtime_error
{
public:
    explicit ToolArgumentError(const QString &message);
    QString message() const;
};

// Typed reading of tool arguments. Absent and null count as "not given".
namespace toolargs {

bool given(const Record &args, const char *name);
// Throws ToolArgumentError when absent or not text.
QString requireString(const Record &args, const char *name);
// The text, or `fallback` when not given; throws when given but not text.
QString optionalString(const Record &args, const char *name, const QString &fallback = {});
// The integer (a whole floating-point number counts too), or `fallback` when not given.
qint64 optionalInt(const Record &args, const char *name, qint64 fallback);
bool optionalBool(const Record &args, const char *name, bool fallback);

} // namespace toolargs

} // namespace vanti
