#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <QStringList>

namespace vanti {

// Builds the JSON schema of a tool's parameters: an object with "type" "object", "properties"
// in the order they were added and, when any parameter is required, "required".
//   ToolSchema()
//       .string("url", "The URL", ToolSchema::Required).format("uri")
//       .integer("timeout", "Seconds").minimum(5).maximum(60).defaultValue(15)
//       .build();
// The modifiers (enumValues, format, minimum, ...) apply to the parameter added last.
class ToolSchema
{
public:
    enum Presence { Optional, Required };

    ToolSchema &string(const QString &name, const QString &description, Presence presence = Optional);
    ToolSchema &number(const QString &name, const QString &description, Presence presence = Optional);
    ToolSchema &integer(const QString &name, const QString &description, Presence presence = Optional);
    ToolSchema &boolean(const QString &name, const QString &description, Presence presence = Optional);
    // A property of any other shape (arrays, nested objects), given as its own schema.
    ToolSchema &property(const QString &name, Record schema, Presence presence = Optional);

    ToolSchema &enumValues(const QStringList &values);
    ToolSchema &format(const QString &format);
    ToolSchema &minimum(double value);
    ToolSchema &maximum(double value);
    ToolSchema &defaultValue(const Record &value);

    Record build() const;

private:
    ToolSchema &add(const QString &name, const char *type, const QString &description, Presence presence);
    Record *last();

    Record m_properties = Record::object();
    QStringList m_required;
    std::string m_last;
};

} // namespace vanti
