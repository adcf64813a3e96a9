#pragma once

#include "core/platform/Json.h"

#include <QColor>
#include <optional>

namespace vanti {

// The display settings a shared conversation is drawn with: the text size and the chat's ten
// custom colours, each with its "use custom" switch (a colour counts only while its switch is
// on and it is present).
struct SharePreviewStyle
{
    double fontSize = 16;
    std::optional<QColor> userBubbleColor;
    bool useCustomUserBubbleColor = false;
    std::optional<QColor> roleBubbleColor;
    bool useCustomRoleBubbleColor = false;
    std::optional<QColor> userTextColor;
    bool useCustomUserTextColor = false;
    std::optional<QColor> roleTextColor;
    bool useCustomRoleTextColor = false;
    std::optional<QColor> userItalicTextColor;
    bool useCustomUserItalicTextColor = false;
    std::optional<QColor> userBoldTextColor;
    bool useCustomUserBoldTextColor = false;
    std::optional<QColor> roleItalicTextColor;
    bool useCustomRoleItalicTextColor = false;
    std::optional<QColor> roleBoldTextColor;
    bool useCustomRoleBoldTextColor = false;
    std::optional<QColor> userBlockquoteBackgroundColor;
    bool useCustomUserBlockquoteBackgroundColor = false;
    std::optional<QColor> roleBlockquoteBackgroundColor;
    bool useCustomRoleBlockquoteBackgroundColor = false;

    // What the chat screen hands over from its chat record: "font_size" (16 when absent), each
    // switch as stored (false when absent) and each colour only while its switch is on: the
    // stored 32-bit ARGB colour, or black for the user bubble and the blockquote backgrounds,
    // blue for the role bubble and white for the text colours when the record lacks it.
    static SharePreviewStyle fromChatRecord(const Record &chat);
    // Fills every colour the opener left out from the stored record, when it holds one, with
    // the record's switch (false when absent).
    void completeFromRecord(const Record &chat);

    // The colour of a side's setting when its switch is on and it is present.
    static std::optional<QColor> effective(const std::optional<QColor> &color, bool useCustom)
    {
        return useCustom ? color : std::nullopt;
    }
    bool operator==(const SharePreviewStyle &) const = default;
};

} // namespace vanti
