/*
 * Keeps one table that gives each chat setting its kind, default and settings tab, and reads
 * stored values through it. Lookups hand out pointers into that table, which is built on first use
 * and then left unchanged. Values are checked by accept(), which returns them in the JSON type of
 * the key's kind, or returns nothing. coerce() and read() turn that nothing into the default, and
 * read() also logs it.
 */
#include "core/chatsettings/ChatSettingKeys.h"

#include "core/platform/Log.h"
#include "core/platform/Text.h"

#include <cmath>
#include <limits>
#include <vector>

namespace vanti {

namespace {

using K = ChatSettingKind;
using Tab = ChatSettingsTab;

// This helper and the ones below leave the fifth member at its own default; the rows that set it
// are written out in full in the table.
ChatSettingKey text(std::string_view key, const char *fallback, Tab tab)
{
    return {key, K::Text, Record(fallback), tab};
}
ChatSettingKey flag(std::string_view key, bool fallback, Tab tab)
{
    return {key, K::Bool, Record(fallback), tab};
}
ChatSettingKey whole(std::string_view key, qint64 fallback, Tab tab)
{
    // The cast gives the default the same signed JSON type that accept() returns for this kind.
    return {key, K::Int, Record(std::int64_t(fallback)), tab};
}
ChatSettingKey real(std::string_view key, double fallback, Tab tab)
{
    return {key, K::Double, Record(fallback), tab};
}
ChatSettingKey colour(std::string_view key, quint32 fallback, Tab tab)
{
    // Unsigned, because a colour such as 4278190080 lies above the signed 32-bit limit of
    // 2147483647.
    return {key, K::Colour, Record(std::uint32_t(fallback)), tab};
}
ChatSettingKey map(std::string_view key, Tab tab)
{
    // An empty object instead of null, so that read() gives an object for a map setting in every
    // case.
    return {key, K::Map, Record::object(), tab};
}

// Row order is the order in which all() and ofTab() list the keys. Keys must be unique, since
// find() stops at the first match. An Interface row that displayKeys() should list has to be named
// there as well.
std::vector<ChatSettingKey> buildTable()
{
    constexpr quint32 black = ChatSettingKeys::kBlack;
    constexpr quint32 white = ChatSettingKeys::kWhite;
    // coerce() and read() return these defaults without passing them through accept(), so each
    // must already have its kind's JSON type. The Config rows differ: their default is null, which
    // accept() refuses, so callers must expect null as well as an object.
    std::vector<ChatSettingKey> t{
        text("title", "", Tab::Basic),
        text("system_prompt", "", Tab::Prompt),
        real("chat_display_ratio", 50.0, Tab::Interface),
        flag("role_play_enabled", false, Tab::Basic),
        flag("long_term_memory_enabled", false, Tab::Memory),
        whole("max_memories", 1000, Tab::Memory),
        flag("stream_enabled", true, Tab::Basic),
        real("background_opacity", 1.0, Tab::Interface),
        flag("allow_new_topic", false, Tab::Interface),
        flag("concise_input_mode", false, Tab::Interface),
        flag("auto_launch_livepage", false, Tab::Interface),
        flag("auto_extract_memory", true, Tab::Memory),
        flag("add_time_to_memory", true, Tab::Memory),
        flag("enable_time_prompt", true, Tab::Prompt),
        flag("show_role_avatar", false, Tab::Interface),
        flag("show_mask_avatar", true, Tab::Interface),
        flag("show_role_name", true, Tab::Interface),
        flag("show_status_bar", true, Tab::Interface),
        real("font_size", 16.0, Tab::Interface),
        whole("recent_history_count", 0, Tab::Basic),
        flag("persistent_memory_enabled", false, Tab::Memory),
        whole("persistent_memory_context_count", 10, Tab::Memory),
        flag("enable_full_text_search_tool", false, Tab::Memory),
        flag("auto_speech_enabled", false, Tab::Basic),
        whole("memory_extraction_trigger", 1, Tab::Memory),
        whole("memory_extraction_min_messages", 4, Tab::Memory),
        colour("user_bubble_color", black, Tab::Interface),
        real("user_bubble_opacity", 0.8, Tab::Interface),
        colour("role_bubble_color", ChatSettingKeys::kBlue, Tab::Interface),
        real("role_bubble_opacity", 0.8, Tab::Interface),
        flag("use_custom_user_bubble_color", false, Tab::Interface),
        flag("use_custom_role_bubble_color", false, Tab::Interface),
        colour("user_blockquote_background_color", black, Tab::Interface),
        flag("use_custom_user_blockquote_background_color", false, Tab::Interface),
        colour("role_blockquote_background_color", black, Tab::Interface),
        flag("use_custom_role_blockquote_background_color", false, Tab::Interface),
        colour("user_nickname_background_color", black, Tab::Interface),
        flag("use_custom_user_nickname_background_color", false, Tab::Interface),
        colour("role_nickname_background_color", black, Tab::Interface),
        flag("use_custom_role_nickname_background_color", false, Tab::Interface),
        colour("user_text_color", white, Tab::Interface),
        {"user_text_opacity", K::Double, Record(1.0), Tab::None, true},
        colour("role_text_color", white, Tab::Interface),
        {"role_text_opacity", K::Double, Record(1.0), Tab::None, true},
        flag("use_custom_user_text_color", false, Tab::Interface),
        flag("use_custom_role_text_color", false, Tab::Interface),
        colour("role_italic_text_color", white, Tab::Interface),
        colour("role_bold_text_color", white, Tab::Interface),
        flag("use_custom_role_italic_text_color", false, Tab::Interface),
        flag("use_custom_role_bold_text_color", false, Tab::Interface),
        colour("user_italic_text_color", white, Tab::Interface),
        colour("user_bold_text_color", white, Tab::Interface),
        flag("use_custom_user_italic_text_color", false, Tab::Interface),
        flag("use_custom_user_bold_text_color", false, Tab::Interface),
        text("user_normal_text_font", "Default", Tab::Interface),
        text("user_italic_text_font", "Default", Tab::Interface),
        text("user_bold_text_font", "Default", Tab::Interface),
        flag("use_custom_user_normal_text_font", false, Tab::Interface),
        flag("use_custom_user_italic_text_font", false, Tab::Interface),
        flag("use_custom_user_bold_text_font", false, Tab::Interface),
        text("role_normal_text_font", "Default", Tab::Interface),
        text("role_italic_text_font", "Default", Tab::Interface),
        text("role_bold_text_font", "Default", Tab::Interface),
        flag("use_custom_role_normal_text_font", false, Tab::Interface),
        flag("use_custom_role_italic_text_font", false, Tab::Interface),
        flag("use_custom_role_bold_text_font", false, Tab::Interface),
        map("config", Tab::Prompt),
        map("enabled_tools", Tab::Tools),
        map("enabled_mcp_servers", Tab::Tools),
        flag("override_global_settings", false, Tab::Basic),
        whole("conversation_max_tokens", 128000, Tab::Basic),
        whole("conversation_history_count", 6000, Tab::Basic),
        flag("sync_to_cloud_enabled", false, Tab::Sync),
        flag("auto_sync_enabled", false, Tab::Sync),
        {"last_sync_time", K::NullableText, Record(nullptr), Tab::Sync},
        {"role", K::Config, Record(nullptr), Tab::Basic},
        {"mask", K::Config, Record(nullptr), Tab::Basic},
        {"api", K::Config, Record(nullptr), Tab::Basic},
    };
    return t;
}

// A whole number from any JSON number: doubles truncated, those outside 64 bits refused.
std::optional<qint64> wholeNumber(const Record &value)
{
    // is_number_integer() is true for unsigned numbers too; they are kept out here so that they
    // meet the upper limit below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Anything above 9223372036854775807 would turn negative in the cast.
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value.is_number_float()) {
        // Cut toward zero before the range check: 2.9 gives 2 and -2.9 gives -2. NaN needs the
        // finite test, since both comparisons are false for it.
        const double d = std::trunc(value.get<double>());
        // 2^63 itself does not fit; every double below it does.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

} // namespace

// The table must not change after it is built: this span and the pointers from find(), ofTab() and
// displayKeys() all point into it.
std::span<const ChatSettingKey> ChatSettingKeys::all()
{
    static const std::vector<ChatSettingKey> table = buildTable();
    return table;
}

// A linear search for the exact key. An unknown key gives null, so test the result before using
// it.
const ChatSettingKey *ChatSettingKeys::find(std::string_view key)
{
    for (const ChatSettingKey &entry : all())
        if (entry.key == key)
            return &entry;
    return nullptr;
}

// Lists the tab's rows in table order. The two text opacity rows sit under Tab::None and so appear
// in none of the other tabs.
QList<const ChatSettingKey *> ChatSettingKeys::ofTab(ChatSettingsTab tab)
{
    QList<const ChatSettingKey *> out;
    for (const ChatSettingKey &entry : all())
        if (entry.tab == tab)
            out << &entry;
    return out;
}

// The Interface settings in an order of their own, put together on the first call.
// allow_new_topic, for one, is the third Interface row of the table but follows the nickname
// colours here.
const QList<const ChatSettingKey *> &ChatSettingKeys::displayKeys()
{
    static const QList<const ChatSettingKey *> keys = [] {
        static constexpr std::string_view order[] = {
            "chat_display_ratio", "background_opacity", "concise_input_mode",
            "auto_launch_livepage", "show_role_avatar", "show_mask_avatar", "show_role_name",
            "show_status_bar", "font_size",
            "user_bubble_color", "user_bubble_opacity", "role_bubble_color",
            "role_bubble_opacity", "use_custom_user_bubble_color",
            "use_custom_role_bubble_color",
            "user_text_color", "role_text_color", "use_custom_user_text_color",
            "use_custom_role_text_color",
            "user_italic_text_color", "user_bold_text_color",
            "use_custom_user_italic_text_color", "use_custom_user_bold_text_color",
            "role_italic_text_color", "role_bold_text_color",
            "use_custom_role_italic_text_color", "use_custom_role_bold_text_color",
            "user_blockquote_background_color", "role_blockquote_background_color",
            "use_custom_user_blockquote_background_color",
            "use_custom_role_blockquote_background_color",
            "user_nickname_background_color", "role_nickname_background_color",
            "use_custom_user_nickname_background_color",
            "use_custom_role_nickname_background_color",
            "allow_new_topic",
            "user_normal_text_font", "user_italic_text_font", "user_bold_text_font",
            "use_custom_user_normal_text_font", "use_custom_user_italic_text_font",
            "use_custom_user_bold_text_font",
            "role_normal_text_font", "role_italic_text_font", "role_bold_text_font",
            "use_custom_role_normal_text_font", "use_custom_role_italic_text_font",
            "use_custom_role_bold_text_font"};
        QList<const ChatSettingKey *> out;
        for (std::string_view key : order) {
            const ChatSettingKey *entry = find(key);
            // A name listed above needs a table row in the Interface tab. Q_ASSERT checks this in
            // debug builds only, and find() gives null for a misspelt name.
            Q_ASSERT(entry && entry->tab == ChatSettingsTab::Interface);
            out << entry;
        }
        return out;
    }();
    return keys;
}

// Nothing is returned when the value does not fit the kind. Text is not parsed, so "16" is refused
// for a number. Doubles have no range check here: an opacity of 3.0 passes.
std::optional<Record> ChatSettingKeys::accept(const ChatSettingKey &key, const Record &value)
{
    switch (key.kind) {
    case K::Text:
        if (value.is_string())
            return value;
        break;
    case K::NullableText:
        // The one kind for which null is a value of its own.
        if (value.is_string() || value.is_null())
            return value;
        break;
    case K::Bool:
        if (value.is_boolean())
            return value;
        break;
    case K::Int:
        // Fractions are cut, so 10.7 is accepted as 10.
        if (const auto n = wholeNumber(value))
            return Record(std::int64_t(*n));
        break;
    case K::Double:
        if (value.is_number())
            return Record(value.get<double>());
        break;
    case K::Colour:
        // -1 and 4294967296 are refused, while 4294967295 still fits. A colour stored as
        // 4278190080.0 comes back as the unsigned integer 4278190080.
        if (const auto n = wholeNumber(value); n && *n >= 0 && *n <= qint64(0xFFFFFFFFu))
            return Record(std::uint32_t(*n));
        break;
    case K::Map:
    case K::Config:
        // Only the outer shape is checked; what the object contains passes through unchanged.
        if (value.is_object())
            return value;
        break;
    }
    return std::nullopt;
}

// Replaces a value that does not fit without logging it. Null counts as such a value except for
// NullableText.
Record ChatSettingKeys::coerce(const ChatSettingKey &key, const Record &value)
{
    return accept(key, value).value_or(key.defaultValue);
}

Record ChatSettingKeys::read(const ChatSettingKey &key, const Record &record)
{
    const Record stored = json::valueOrNull(record, key.key);
    // A missing key and a stored null are ordinary and give the default quietly. Without this test
    // before accept(), each unset key of another kind than NullableText would log the warning
    // below.
    if (stored.is_null())
        return key.defaultValue;
    if (auto value = accept(key, stored))
        return *value;
    // Names the key and the JSON type but not the value. A font_size stored as the text "16" ends
    // up here and reads as 16.0; the record itself stays as it is.
    qCWarning(lcStorage).noquote() << QStringLiteral("Chat setting %1 of an unusable kind (%2), "
                                                     "its default is used")
                                          .arg(toQ(key.key), toQ(stored.type_name()));
    return key.defaultValue;
}

} // namespace vanti
