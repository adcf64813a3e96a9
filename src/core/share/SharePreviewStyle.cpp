/*
 * Reads a conversation's text size and custom colours out of its chat record. Both methods walk
 * one table that ties each colour and its switch to their record keys. fromChatRecord() builds a
 * style from scratch and uses fallback colours, while completeFromRecord() fills the gaps of an
 * existing style with stored colours alone.
 */
#include "core/share/SharePreviewStyle.h"

namespace vanti {

namespace {

// Member pointers let one loop handle every setting, applied as style.*setting.color.
struct ColorSetting
{
    std::optional<QColor> SharePreviewStyle::*color;
    bool SharePreviewStyle::*useCustom;
    const char *colorKey;
    const char *switchKey;
    QRgb fallback; // what the opener passes when the switch is on and the record has no colour
};

constexpr QRgb kBlack = 0xff000000;
constexpr QRgb kBlue = 0xff2196f3;
constexpr QRgb kWhite = 0xffffffff;

// Both methods see only the settings listed here, so a new colour needs a row as well as its two
// fields.
const ColorSetting kSettings[] = {
    {&SharePreviewStyle::userBubbleColor, &SharePreviewStyle::useCustomUserBubbleColor,
     "user_bubble_color", "use_custom_user_bubble_color", kBlack},
    {&SharePreviewStyle::roleBubbleColor, &SharePreviewStyle::useCustomRoleBubbleColor,
     "role_bubble_color", "use_custom_role_bubble_color", kBlue},
    {&SharePreviewStyle::userTextColor, &SharePreviewStyle::useCustomUserTextColor,
     "user_text_color", "use_custom_user_text_color", kWhite},
    {&SharePreviewStyle::roleTextColor, &SharePreviewStyle::useCustomRoleTextColor,
     "role_text_color", "use_custom_role_text_color", kWhite},
    {&SharePreviewStyle::userItalicTextColor, &SharePreviewStyle::useCustomUserItalicTextColor,
     "user_italic_text_color", "use_custom_user_italic_text_color", kWhite},
    {&SharePreviewStyle::userBoldTextColor, &SharePreviewStyle::useCustomUserBoldTextColor,
     "user_bold_text_color", "use_custom_user_bold_text_color", kWhite},
    {&SharePreviewStyle::roleItalicTextColor, &SharePreviewStyle::useCustomRoleItalicTextColor,
     "role_italic_text_color", "use_custom_role_italic_text_color", kWhite},
    {&SharePreviewStyle::roleBoldTextColor, &SharePreviewStyle::useCustomRoleBoldTextColor,
     "role_bold_text_color", "use_custom_role_bold_text_color", kWhite},
    {&SharePreviewStyle::userBlockquoteBackgroundColor,
     &SharePreviewStyle::useCustomUserBlockquoteBackgroundColor,
     "user_blockquote_background_color", "use_custom_user_blockquote_background_color", kBlack},
    {&SharePreviewStyle::roleBlockquoteBackgroundColor,
     &SharePreviewStyle::useCustomRoleBlockquoteBackgroundColor,
     "role_blockquote_background_color", "use_custom_role_blockquote_background_color", kBlack},
};

// A stored colour: a 32-bit ARGB integer.
std::optional<QColor> storedColor(const Record &chat, const char *key)
{
    const auto it = chat.find(key);
    if (it == chat.end() || !it->is_number_integer())
        return std::nullopt;
    // The mask keeps the low 32 bits, so a colour stored as a signed number works too: -16777216
    // becomes 0xff000000, opaque black. fromRgba() keeps the alpha, which the QColor(QRgb)
    // constructor ignores.
    return QColor::fromRgba(QRgb(quint32(it->get<qint64>() & 0xffffffff)));
}

bool storedSwitch(const Record &chat, const char *key)
{
    const auto it = chat.find(key);
    // Only a real boolean counts; a stored 1 or "true" reads as off.
    return it != chat.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

SharePreviewStyle SharePreviewStyle::fromChatRecord(const Record &chat)
{
    SharePreviewStyle style;
    if (!chat.is_object())
        return style;
    if (const auto it = chat.find("font_size"); it != chat.end() && it->is_number())
        style.fontSize = it->get<double>();
    for (const ColorSetting &setting : kSettings) {
        const bool on = storedSwitch(chat, setting.switchKey);
        style.*setting.useCustom = on;
        // With the switch off the colour stays empty even if the record has one, which lets
        // completeFromRecord() fill it later.
        if (on)
            style.*setting.color =
                storedColor(chat, setting.colorKey).value_or(QColor::fromRgba(setting.fallback));
    }
    return style;
}

void SharePreviewStyle::completeFromRecord(const Record &chat)
{
    if (!chat.is_object())
        return;
    for (const ColorSetting &setting : kSettings) {
        // A colour already present keeps its switch as well, so the pair is not mixed from two
        // sources.
        if (this->*setting.color)
            continue;
        // Without a stored colour both fields stay as they are; no fallback applies here.
        if (const auto stored = storedColor(chat, setting.colorKey)) {
            this->*setting.color = stored;
            // May be false: the colour is then present, but effective() still yields none.
            this->*setting.useCustom = storedSwitch(chat, setting.switchKey);
        }
    }
}

} // namespace vanti
