#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <optional>
#include <span>
#include <string_view>

namespace vanti {

// The tabs of the per-chat settings page, in the order the page shows them.
enum class ChatSettingsTab
{
    Basic,
    Interface,
    Topic,
    Memory,
    Prompt,
    Tools,
    Sync,
    None, // keys no tab edits
};

// The kinds a per-chat value is kept and stored in.
enum class ChatSettingKind
{
    Text,
    Bool,
    Int,          // 64-bit whole number
    Double,       // number with a fraction (50 is stored as 50.0)
    Colour,       // 32-bit ARGB, alpha in the top byte, stored unsigned
    Map,          // a JSON object
    NullableText, // text or null
    Config,       // a copy of a stored role, mask or API config
};

struct ChatSettingKey
{
    std::string_view key;
    ChatSettingKind kind;
    // The value taken when the key is absent, null or of a kind that cannot serve.
    Record defaultValue;
    ChatSettingsTab tab;
    // Stored as the default whatever the page holds (the text opacities).
    bool alwaysDefault = false;
};

// The one table of the per-chat keys of a chat record, in the order Save writes them. Load,
// Save and the default display settings all walk it.
class ChatSettingKeys
{
public:
    static std::span<const ChatSettingKey> all();
    // Null when the key is not in the table.
    static const ChatSettingKey *find(std::string_view key);
    static QList<const ChatSettingKey *> ofTab(ChatSettingsTab tab);
    // The 48 display settings of the default display settings map, in the order the map is
    // written (what the new-chat dialog reads): no text opacities, nothing of another tab.
    static const QList<const ChatSettingKey *> &displayKeys();

    // The value of a stored entry as the key's kind takes it: real booleans for Bool; any
    // number for Int (truncated) and Double; a whole number within 32 bits for Colour; objects
    // for Map; text (and null for NullableText) otherwise. Anything else gives the default and,
    // when the entry was present, a log line naming the key.
    static Record read(const ChatSettingKey &key, const Record &record);
    // A value in the kind the key is stored in (an Int from a double truncated, a Double from
    // an integer widened); the default when the value cannot serve.
    static Record coerce(const ChatSettingKey &key, const Record &value);
    // The value in the key's kind, or none when it cannot serve.
    static std::optional<Record> accept(const ChatSettingKey &key, const Record &value);

    // Colours as stored.
    static constexpr quint32 kBlack = 0xFF000000u;
    static constexpr quint32 kBlue = 0xFF2196F3u;
    static constexpr quint32 kWhite = 0xFFFFFFFFu;
};

} // namespace vanti
