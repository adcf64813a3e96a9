#pragma once

// Small readers of message and record members shared by the context's parts.

#include "core/platform/Json.h"

#include <QString>

namespace vanti::context_rows {

// Whether the record has the member with a value other than null.
inline bool hasMember(const Record &record, const char *key)
{
    if (!record.is_object())
        return false;
    const auto it = record.find(key);
    return it != record.end() && !it->is_null();
}

// The member as text (numbers and booleans in their JSON form); empty when absent or null.
inline QString textAt(const Record &record, const char *key)
{
    return hasMember(record, key) ? json::toText(record[key]) : QString();
}

// The map under the key, or nothing when the key is absent or holds something else.
inline const Record *mapAt(const Record &record, const char *key)
{
    if (!record.is_object())
        return nullptr;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? &*it : nullptr;
}

} // namespace vanti::context_rows
