/*
 * Reads a chat's appearance settings from its JSON record and works out the colours and fonts of a
 * message bubble. applyChatRecord fills the inputs, where a missing or mistyped value becomes "not
 * set". ChatBubbleColors then picks the user's or the role's half by isUser, falls back to a fixed
 * or theme colour where nothing usable is set, and textStyle gathers the text part for the
 * Markdown display.
 */
#include "ui/bubbles/ChatBubbleInputs.h"

#include "core/platform/Text.h"

namespace vanti::ui {

namespace {

// Colours are stored as one integer, 0xAARRGGBB. The mask keeps the low 32 bits, so a value saved
// as a signed number works too: -16777216 becomes 0xFF000000, opaque black. fromRgba is needed to
// keep the alpha, which QColor's QRgb constructor ignores.
std::optional<QColor> colorOf(const Record &chat, const char *key)
{
    const auto it = chat.find(key);
    if (it == chat.end() || !it->is_number_integer())
        return std::nullopt;
    return QColor::fromRgba(QRgb(quint32(it->get<qint64>() & 0xFFFFFFFF)));
}

// Whole numbers are accepted as well, 16 giving 16.0. The range is not checked here; opacities are
// clamped in withOpacity.
std::optional<double> realOf(const Record &chat, const char *key)
{
    const auto it = chat.find(key);
    if (it == chat.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

// True just for a JSON true: a missing key, 1 or "true" count as off.
bool switchOf(const Record &chat, const char *key)
{
    const auto it = chat.find(key);
    return it != chat.end() && it->is_boolean() && it->get<bool>();
}

// A missing or non-text value gives a null string, which stands for no font chosen.
QString fontOf(const Record &chat, const char *key)
{
    const auto it = chat.find(key);
    return it != chat.end() && it->is_string() ? toQ(it->get<std::string>()) : QString();
}

// Replaces the alpha, it does not multiply it. The clamp keeps stored values within what setAlphaF
// accepts, e.g. 1.7 becomes 1.0.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

} // namespace

// A record that is not an object leaves the inputs as they were. Otherwise each setting below is
// overwritten, so a key missing from this chat resets what an earlier one had set. isUser and
// isSystem are not part of the record and stay.
void ChatBubbleInputs::applyChatRecord(const Record &chat)
{
    if (!chat.is_object())
        return;
    showRoleAvatar = switchOf(chat, "show_role_avatar");
    showMaskAvatar = switchOf(chat, "show_mask_avatar");
    showRoleName = switchOf(chat, "show_role_name");
    fontSize = realOf(chat, "font_size");
    userBubbleColor = colorOf(chat, "user_bubble_color");
    roleBubbleColor = colorOf(chat, "role_bubble_color");
    userBubbleOpacity = realOf(chat, "user_bubble_opacity");
    roleBubbleOpacity = realOf(chat, "role_bubble_opacity");
    // Switch and colour are read independently; a colour may be stored with its switch off, and
    // the getters check both.
    useCustomUserBubbleColor = switchOf(chat, "use_custom_user_bubble_color");
    useCustomRoleBubbleColor = switchOf(chat, "use_custom_role_bubble_color");
    userTextColor = colorOf(chat, "user_text_color");
    roleTextColor = colorOf(chat, "role_text_color");
    userTextOpacity = realOf(chat, "user_text_opacity");
    roleTextOpacity = realOf(chat, "role_text_opacity");
    useCustomUserTextColor = switchOf(chat, "use_custom_user_text_color");
    useCustomRoleTextColor = switchOf(chat, "use_custom_role_text_color");
    userItalicTextColor = colorOf(chat, "user_italic_text_color");
    roleItalicTextColor = colorOf(chat, "role_italic_text_color");
    useCustomUserItalicTextColor = switchOf(chat, "use_custom_user_italic_text_color");
    useCustomRoleItalicTextColor = switchOf(chat, "use_custom_role_italic_text_color");
    userBoldTextColor = colorOf(chat, "user_bold_text_color");
    roleBoldTextColor = colorOf(chat, "role_bold_text_color");
    useCustomUserBoldTextColor = switchOf(chat, "use_custom_user_bold_text_color");
    useCustomRoleBoldTextColor = switchOf(chat, "use_custom_role_bold_text_color");
    userBlockquoteBackgroundColor = colorOf(chat, "user_blockquote_background_color");
    roleBlockquoteBackgroundColor = colorOf(chat, "role_blockquote_background_color");
    useCustomUserBlockquoteBackgroundColor =
        switchOf(chat, "use_custom_user_blockquote_background_color");
    useCustomRoleBlockquoteBackgroundColor =
        switchOf(chat, "use_custom_role_blockquote_background_color");
    userNicknameBackgroundColor = colorOf(chat, "user_nickname_background_color");
    roleNicknameBackgroundColor = colorOf(chat, "role_nickname_background_color");
    useCustomUserNicknameBackgroundColor = switchOf(chat, "use_custom_user_nickname_background_color");
    useCustomRoleNicknameBackgroundColor = switchOf(chat, "use_custom_role_nickname_background_color");
    userNormalTextFont = fontOf(chat, "user_normal_text_font");
    roleNormalTextFont = fontOf(chat, "role_normal_text_font");
    userItalicTextFont = fontOf(chat, "user_italic_text_font");
    roleItalicTextFont = fontOf(chat, "role_italic_text_font");
    userBoldTextFont = fontOf(chat, "user_bold_text_font");
    roleBoldTextFont = fontOf(chat, "role_bold_text_font");
}

// A colour that already carries transparency keeps it; an opaque one takes the given opacity. At
// 0.6, alpha 255 becomes 153, while alpha 128 stays 128.
QColor ChatBubbleColors::withOpacityUnlessTranslucent(const QColor &color, double opacity)
{
    return MarkdownStyle::isFullyOpaque(color) ? withOpacity(color, opacity) : color;
}

QColor ChatBubbleColors::bubbleColor() const
{
    if (m_in.isUser) {
        const double opacity = m_in.userBubbleOpacity.value_or(0.6);
        // A switch on without a colour falls back to the look of the switch off.
        if (m_in.useCustomUserBubbleColor && m_in.userBubbleColor)
            return withOpacityUnlessTranslucent(*m_in.userBubbleColor, opacity);
        // The side's opacity applies to the default look too: 0.3 without a custom colour gives
        // black at 0.3.
        return withOpacity(Qt::black, opacity);
    }
    const double opacity = m_in.roleBubbleOpacity.value_or(0.8);
    if (m_in.useCustomRoleBubbleColor && m_in.roleBubbleColor)
        return withOpacityUnlessTranslucent(*m_in.roleBubbleColor, opacity);
    return withOpacity(m_scheme.primaryContainer, opacity);
}

// For a system message the theme colour wins over the custom bubble colours and opacities of
// either side.
QColor ChatBubbleColors::simpleBubbleColor() const
{
    return m_in.isSystem ? m_scheme.onSurfaceVariant : bubbleColor();
}

QColor ChatBubbleColors::_getTextColor() const
{
    const bool custom = m_in.isUser ? m_in.useCustomUserTextColor : m_in.useCustomRoleTextColor;
    const std::optional<QColor> &color = m_in.isUser ? m_in.userTextColor : m_in.roleTextColor;
    // The default white is returned opaque; the text opacity takes effect just with a custom
    // colour.
    if (!custom || !color)
        return Qt::white;
    const std::optional<double> &opacity = m_in.isUser ? m_in.userTextOpacity : m_in.roleTextOpacity;
    // The colour's own alpha gives way to the side's text opacity.
    return withOpacity(*color, opacity.value_or(1.0));
}

// Empty when the switch is off or no colour is stored. Unlike the normal text colour, the result
// keeps its own alpha, as no opacity is applied.
std::optional<QColor> ChatBubbleColors::_getItalicTextColor() const
{
    const bool custom =
        m_in.isUser ? m_in.useCustomUserItalicTextColor : m_in.useCustomRoleItalicTextColor;
    return custom ? (m_in.isUser ? m_in.userItalicTextColor : m_in.roleItalicTextColor)
                  : std::nullopt;
}

std::optional<QColor> ChatBubbleColors::_getBoldTextColor() const
{
    const bool custom = m_in.isUser ? m_in.useCustomUserBoldTextColor : m_in.useCustomRoleBoldTextColor;
    return custom ? (m_in.isUser ? m_in.userBoldTextColor : m_in.roleBoldTextColor) : std::nullopt;
}

// Same rule as for italic and bold: the switch guards the colour, and an empty result leaves the
// choice to the user of the style.
std::optional<QColor> ChatBubbleColors::_getBlockquoteBackgroundColor() const
{
    const bool custom = m_in.isUser ? m_in.useCustomUserBlockquoteBackgroundColor
                                    : m_in.useCustomRoleBlockquoteBackgroundColor;
    return custom ? (m_in.isUser ? m_in.userBlockquoteBackgroundColor
                                 : m_in.roleBlockquoteBackgroundColor)
                  : std::nullopt;
}

// Fonts have no switch; an empty name is passed on as it is.
QString ChatBubbleColors::_getNormalTextFont() const
{
    return m_in.isUser ? m_in.userNormalTextFont : m_in.roleNormalTextFont;
}

QString ChatBubbleColors::_getItalicTextFont() const
{
    return m_in.isUser ? m_in.userItalicTextFont : m_in.roleItalicTextFont;
}

QString ChatBubbleColors::_getBoldTextFont() const
{
    return m_in.isUser ? m_in.userBoldTextFont : m_in.roleBoldTextFont;
}

// Uses a fixed 0.8 instead of the bubble's opacity, so fading the bubble does not fade the name
// label. The role's default is the theme colour unchanged.
QColor ChatBubbleColors::nameLabelColor() const
{
    const bool custom = m_in.isUser ? m_in.useCustomUserNicknameBackgroundColor
                                    : m_in.useCustomRoleNicknameBackgroundColor;
    const std::optional<QColor> &color =
        m_in.isUser ? m_in.userNicknameBackgroundColor : m_in.roleNicknameBackgroundColor;
    if (custom && color)
        return withOpacityUnlessTranslucent(*color, 0.8);
    return m_in.isUser ? withOpacity(Qt::black, 0.8) : m_scheme.onPrimary;
}

// Unset values are handed on unset, fontSize included, so the defaults for them are not decided
// here.
MarkdownTextStyle ChatBubbleColors::textStyle() const
{
    MarkdownTextStyle style;
    style.fontSize = m_in.fontSize;
    // Has to come before the system-message check below, which overwrites it when the side's
    // custom text colour is switched off.
    style.textColor = _getTextColor();
    // A system message sits on the light on-surface-variant box, where the default white
    // would be unreadable: it takes the theme's dark surface colour instead.
    if (m_in.isSystem && !(m_in.isUser ? m_in.useCustomUserTextColor : m_in.useCustomRoleTextColor))
        style.textColor = m_scheme.surface;
    style.italicTextColor = _getItalicTextColor();
    style.boldTextColor = _getBoldTextColor();
    style.blockquoteBackgroundColor = _getBlockquoteBackgroundColor();
    style.normalTextFont = _getNormalTextFont();
    style.italicTextFont = _getItalicTextFont();
    style.boldTextFont = _getBoldTextFont();
    return style;
}

} // namespace vanti::ui
