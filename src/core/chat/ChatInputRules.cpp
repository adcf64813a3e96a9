/*
 * Derives the state of the chat input from a plain set of inputs and keeps the choice of the
 * concise quick button. The rules hold no state: availability() feeds both the ordinary bar and
 * the list of quick ids, and fieldState() decides whether sending is possible. The quick button
 * walks through that list by index and writes its choice to the preferences, so loadOnce() should
 * run before the first cycle().
 */
#include "core/chat/ChatInputRules.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"

namespace vanti {

// These texts are also what the preference stores; renaming one makes an earlier stored choice
// unknown, and loadOnce() then falls back to "more".
const QString ChatInputRules::kMore = QStringLiteral("more");
const QString ChatInputRules::kImage = QStringLiteral("image");
const QString ChatInputRules::kNewTopic = QStringLiteral("new_topic");
const QString ChatInputRules::kRegenerate = QStringLiteral("regenerate");
const QString ChatInputRules::kSuggestions = QStringLiteral("suggestions");
const QString ConciseQuickButton::kPreferenceKey = QStringLiteral("concise_left_action_id");

ChatInputRules::Availability ChatInputRules::availability(const Inputs &in)
{
    Availability a;
    a.newTopic = in.allowNewTopic && !in.isLoading && !in.isConversationEmpty && in.messageCount > 0;
    // At least two messages are needed: with one, the ordinary bar shows the button but disabled.
    a.regenerate = in.messageCount >= 2 && in.hasRegenerate && !in.isLoading && !in.isRequesting;
    a.suggestions = !in.isLoading && !in.isGeneratingSuggestions && in.rolePlayEnabled
                    && in.text.isEmpty() && in.imageCount == 0 && !in.isConversationEmpty;
    a.image = in.hasVisionModel && !in.isLoading;
    return a;
}

ChatInputRules::FieldState ChatInputRules::fieldState(const Inputs &in)
{
    // Loading takes precedence over a pending send, so with both set the field reads as busy.
    if (in.isLoading)
        return FieldState::Busy;
    if (in.sendPending)
        return FieldState::WaitingForSetUp;
    return FieldState::Editable;
}

QString ChatInputRules::fieldNotice(const Inputs &in)
{
    switch (fieldState(in)) {
    case FieldState::Editable:
        return {};
    case FieldState::WaitingForSetUp:
        return T::pick("正在准备聊天，准备好后即发送…",
                       "Setting up the chat: the message is sent once it is ready…");
    case FieldState::Busy:
        return in.isRequesting ? T::pick("正在生成回复，结束后才能输入",
                                         "A reply is being written: you can type again when it ends")
                               : T::pick("请稍候，完成后才能输入",
                                         "Please wait: you can type again when this is done");
    }
    return {};
}

// Text of spaces alone does not count: "  " cannot be sent without an image, but can with one.
bool ChatInputRules::sendEnabled(const Inputs &in)
{
    return fieldState(in) == FieldState::Editable && (!in.text.trimmed().isEmpty() || in.imageCount > 0);
}

ChatInputRules::Bar ChatInputRules::ordinaryBar(const Inputs &in)
{
    const Availability a = availability(in);
    Bar bar;
    bar.newTopic = {in.allowNewTopic, !in.isLoading && !in.isConversationEmpty};
    bar.regenerate = {in.messageCount > 0 || !in.allowNewTopic, a.regenerate};
    bar.image = {in.hasVisionModel, !in.isLoading};
    // The text is not trimmed here, unlike in sendEnabled(): a single space already swaps the
    // suggestions button for Send, which stays disabled until there is real text or an image.
    // Loading only disables the suggestions button and does not swap it.
    const bool suggestionsButton = in.rolePlayEnabled && in.text.isEmpty() && in.imageCount == 0
                                   && !in.isConversationEmpty;
    if (suggestionsButton) {
        bar.right = RightButton::Suggestions;
        bar.rightEnabled = !in.isLoading && !in.isGeneratingSuggestions;
    } else {
        bar.right = RightButton::Send;
        bar.rightEnabled = sendEnabled(in);
    }
    return bar;
}

bool ChatInputRules::shortcutSends(const Inputs &in)
{
    return sendEnabled(in);
}

// The order sets the cycling order, and "more" must stay first because loadOnce() pairs it with
// index 0.
QStringList ChatInputRules::availableQuickIds(const Availability &a)
{
    QStringList ids{kMore};
    if (a.image)
        ids << kImage;
    if (a.newTopic)
        ids << kNewTopic;
    if (a.regenerate)
        ids << kRegenerate;
    if (a.suggestions)
        ids << kSuggestions;
    return ids;
}

QString ChatInputRules::labelForId(const QString &id)
{
    if (id == kImage)
        return T::pick("选择图片", "Select image");
    if (id == kNewTopic)
        return T::pick("新话题", "New topic");
    if (id == kRegenerate)
        return T::pick("重写", "Regenerate");
    if (id == kSuggestions)
        return T::pick("获取建议回复", "Get Reply Suggestions");
    return T::pick("更多选项", "More options");
}

ConciseQuickButton &ConciseQuickButton::instance()
{
    static ConciseQuickButton button;
    return button;
}

bool ConciseQuickButton::loadOnce(const QStringList &available)
{
    if (m_loaded)
        return false;
    // Set before the read, so finding nothing stored also counts as loaded and the preference is
    // not asked again.
    m_loaded = true;
    const auto stored = PreferenceStore::instance().getString(kPreferenceKey);
    if (!stored)
        return false;
    const int at = available.indexOf(*stored);
    if (at >= 0) {
        m_id = *stored;
        m_index = at;
    } else {
        m_id = ChatInputRules::kMore;
        m_index = 0;
        PreferenceStore::instance().setStringLater(kPreferenceKey, m_id);
    }
    // True whenever a stored id was found, even if it equals the choice held before.
    return true;
}

QString ConciseQuickButton::cycle(const QStringList &available)
{
    if (available.isEmpty())
        return m_id;
    // Steps by index, not by id, and the remainder keeps it in range when the list has shrunk:
    // index 2 of three entries gives 3 % 3 = 0, and index 3 with two entries left gives 4 % 2 = 0.
    // The empty list was turned away above, as it would divide by zero.
    m_index = (m_index + 1) % int(available.size());
    m_id = available.at(m_index);
    PreferenceStore::instance().setStringLater(kPreferenceKey, m_id);
    // The leading spaces are part of the notice as users know it.
    ToastUtils::showInfo(T::pick("        快捷按钮已切换为 ", "        Quick button switched to ")
                         + ChatInputRules::labelForId(m_id));
    return m_id;
}

// Only the object in memory starts over; the stored preference remains, and the next loadOnce()
// reads it again.
void ConciseQuickButton::reset()
{
    *this = ConciseQuickButton();
}

} // namespace vanti
