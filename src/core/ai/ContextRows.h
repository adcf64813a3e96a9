#pragma once

// Small readers of message and record members shared by the context's parts.

#include "core/platform/Json.h"
#include "core/shell/AppLocalizations.h"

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

// The name "{{char}}" stands for: the record's role "name", else the default assistant label.
inline QString charNameOf(const Record &record, const AppLocalizations &l10n)
{
    const Record *role = mapAt(record, "role");
    return role && hasMember(*role, "name") ? textAt(*role, "name")
                                            : l10n.messageRoleDefaultAssistantLabel();
}

// The name "{{user}}" stands for: the record's mask "name", else the default user label.
inline QString userNameOf(const Record &record, const AppLocalizations &l10n)
{
    const Record *mask = mapAt(record, "mask");
    return mask && hasMember(*mask, "name") ? textAt(*mask, "name")
                                            : l10n.messageRoleDefaultUserLabel();
}

} // namespace vanti::context_rows
