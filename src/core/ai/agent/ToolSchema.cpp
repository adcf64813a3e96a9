/*
 * Collects parameters one by one into a JSON object and wraps them as a schema at the end. The
 * typed methods pass through add to property, which stores the parameter and notes its name; the
 * modifiers then edit that stored entry through last(). A modifier must therefore follow the
 * parameter it belongs to.
 */
#include "core/ai/agent/ToolSchema.h"

#include "core/platform/Text.h"

#include <cmath>

namespace vanti {

namespace {

// Whole bounds are written as integers, so that an "integer" parameter's bounds read as such.
Record numberValue(double value)
{
    // Below 9.0e15 a whole double converts to qint64 exactly, so 5.0 is written as 5, while 0.5,
    // infinities and larger values stay doubles.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
        return static_cast<qint64>(value);
    return value;
}

} // namespace

ToolSchema &ToolSchema::add(const QString &name, const char *type, const QString &description, Presence presence)
{
    Record schema = Record::object();
    schema["type"] = type;
    schema["description"] = toStd(description);
    return property(name, std::move(schema), presence);
}

ToolSchema &ToolSchema::string(const QString &name, const QString &description, Presence presence)
{
    return add(name, "string", description, presence);
}

ToolSchema &ToolSchema::number(const QString &name, const QString &description, Presence presence)
{
    return add(name, "number", description, presence);
}

ToolSchema &ToolSchema::integer(const QString &name, const QString &description, Presence presence)
{
    return add(name, "integer", description, presence);
}

ToolSchema &ToolSchema::boolean(const QString &name, const QString &description, Presence presence)
{
    return add(name, "boolean", description, presence);
}

ToolSchema &ToolSchema::property(const QString &name, Record schema, Presence presence)
{
    m_last = toStd(name);
    // A name added again replaces the earlier schema, modifiers included, but a name once required
    // stays in the list even when added again as Optional.
    m_properties[m_last] = std::move(schema);
    if (presence == Required && !m_required.contains(name))
        m_required << name;
    return *this;
}

// Null until a parameter has been added, and then the modifiers do nothing. The pointer leads into
// m_properties, so it is for immediate use, before another property is added.
Record *ToolSchema::last()
{
    if (m_last.empty() || !m_properties.contains(m_last))
        return nullptr;
    return &m_properties[m_last];
}

ToolSchema &ToolSchema::enumValues(const QStringList &values)
{
    if (Record *p = last())
        (*p)["enum"] = json::fromStringList(values);
    return *this;
}

ToolSchema &ToolSchema::format(const QString &format)
{
    if (Record *p = last())
        (*p)["format"] = toStd(format);
    return *this;
}

ToolSchema &ToolSchema::minimum(double value)
{
    if (Record *p = last())
        (*p)["minimum"] = numberValue(value);
    return *this;
}

ToolSchema &ToolSchema::maximum(double value)
{
    if (Record *p = last())
        (*p)["maximum"] = numberValue(value);
    return *this;
}

ToolSchema &ToolSchema::defaultValue(const Record &value)
{
    if (Record *p = last())
        (*p)["default"] = value;
    return *this;
}

Record ToolSchema::build() const
{
    // The collected state is copied, so the builder can be extended and built again.
    Record schema = Record::object();
    schema["type"] = "object";
    schema["properties"] = m_properties;
    if (!m_required.isEmpty())
        schema["required"] = json::fromStringList(m_required);
    return schema;
}

} // namespace vanti
