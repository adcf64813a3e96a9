#pragma once

#include "core/chat/MarkdownStyle.h"
#include "core/platform/Json.h"
#include "core/shell/ColorScheme.h"

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

namespace vanti::ui {

// What a chat bubble shows: one message and the display settings of its chat. The message
// list fills the styling inputs from the chat record (fromChatRecord); a colour applies only
// while its switch is on.
struct ChatBubbleInputs
{
    Record message; // reads "content", "id", "timestamp", "is_synced" / "Is_synced", "user_mask"
    // The message's content read already (on a worker, ahead of the layout): taken when it is
    // the content, instead of reading a long text again on the UI thread. Empty when the host
    // has none.
    QString contentText;
    std::optional<Record> role;      // "name", "avatar", "language_params"
    std::optional<Record> apiConfig; // "speechModel"; handed to the text
    std::optional<Record> mask;      // "name", "avatar"
    bool isUser = false;
    bool isSystem = false;
    bool isLoading = false; // not the user's, content still empty: the reply is pending
    bool isStreaming = false; // the content is a reply that still streams in
    // A long text not cut yet shows a stretch of itself while a worker cuts it (the host lays
    // out again when MarkdownCutCache tells it is ready): see MarkdownBubbleText::Inputs.
    bool cutOnWorker = false;
    bool showRoleAvatar = false;
    bool showMaskAvatar = false;
    bool showRoleName = false;
    std::optional<double> fontSize;
    QString chatId;
    std::optional<Record> chatEnvironment;

    std::optional<QColor> userBubbleColor;
    std::optional<QColor> roleBubbleColor;
    std::optional<double> userBubbleOpacity;
    std::optional<double> roleBubbleOpacity;
    bool useCustomUserBubbleColor = false;
    bool useCustomRoleBubbleColor = false;
    std::optional<QColor> userTextColor;
    std::optional<QColor> roleTextColor;
    std::optional<double> userTextOpacity;
    std::optional<double> roleTextOpacity;
    bool useCustomUserTextColor = false;
    bool useCustomRoleTextColor = false;
    std::optional<QColor> userItalicTextColor;
    std::optional<QColor> roleItalicTextColor;
    bool useCustomUserItalicTextColor = false;
    bool useCustomRoleItalicTextColor = false;
    std::optional<QColor> userBoldTextColor;
    std::optional<QColor> roleBoldTextColor;
    bool useCustomUserBoldTextColor = false;
    bool useCustomRoleBoldTextColor = false;
    std::optional<QColor> userBlockquoteBackgroundColor;
    std::optional<QColor> roleBlockquoteBackgroundColor;
    bool useCustomUserBlockquoteBackgroundColor = false;
    bool useCustomRoleBlockquoteBackgroundColor = false;
    std::optional<QColor> userNicknameBackgroundColor;
    std::optional<QColor> roleNicknameBackgroundColor;
    bool useCustomUserNicknameBackgroundColor = false;
    bool useCustomRoleNicknameBackgroundColor = false;
    QString userNormalTextFont;
    QString roleNormalTextFont;
    QString userItalicTextFont;
    QString roleItalicTextFont;
    QString userBoldTextFont;
    QString roleBoldTextFont;

    // The styling inputs and the avatar and name switches from a chat record ("user_bubble_color",
    // "use_custom_role_text_color", "show_role_avatar", "font_size", ...); colours are 32-bit
    // ARGB integers there.
    void applyChatRecord(const Record &chat);
};

// The chat page's operations that a bubble runs; a missing one takes its action away.
struct ChatBubbleCallbacks
{
    std::function<void(const Record &message)> onSpeak;
    std::function<void(const Record &message)> onEdit;
    std::function<void(const Record &message)> onDelete;
    std::function<void(const QString &messageId)> onBacktrack;
    std::function<void()> onContinue;
};

// The colour and font rules of a bubble's side (the user's side for user messages, the role's
// for the others).
class ChatBubbleColors
{
public:
    ChatBubbleColors(const ChatBubbleInputs &inputs, const ColorScheme &scheme)
        : m_in(inputs), m_scheme(scheme)
    {
    }

    QColor bubbleColor() const;
    // The simple bubble: system messages on the theme's on-surface-variant colour.
    QColor simpleBubbleColor() const;
    QColor _getTextColor() const;
    std::optional<QColor> _getItalicTextColor() const;
    std::optional<QColor> _getBoldTextColor() const;
    std::optional<QColor> _getBlockquoteBackgroundColor() const;
    QString _getNormalTextFont() const;
    QString _getItalicTextFont() const;
    QString _getBoldTextFont() const;
    QColor nameLabelColor() const;
    // The style the text of the bubble is rendered with.
    MarkdownTextStyle textStyle() const;

    // A colour given as is when it has transparency, else at the opacity.
    static QColor withOpacityUnlessTranslucent(const QColor &color, double opacity);

private:
    const ChatBubbleInputs &m_in;
    const ColorScheme &m_scheme;
};

} // namespace vanti::ui
