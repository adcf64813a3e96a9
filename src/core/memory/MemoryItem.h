#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <optional>

namespace vanti {

// One long-term memory of a chat: its text, whether it enters the chat context, and its
// position key (lists are read in ascending order).
struct MemoryItem
{
    QString content;
    bool enabled = true;
    qint64 order = 0;

    // {"content", "enabled", "order"}.
    Record toJson() const;
    // "content" must be text and "order" an integer; "enabled" may be absent (then true) but
    // is otherwise a boolean. Nothing for any other map.
    static std::optional<MemoryItem> fromJson(const Record &json);

    MemoryItem copyWith(std::optional<QString> newContent, std::optional<bool> newEnabled = {},
                        std::optional<qint64> newOrder = {}) const;

    bool operator==(const MemoryItem &) const = default;
};

} // namespace vanti
