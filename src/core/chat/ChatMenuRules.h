#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <QStringList>

namespace vanti {

// The chat page's actions as menu item ids ("management", "newtopic", "search", ...): which
// of them the more menu lists for a chat, which pinned ones become app-bar buttons and in
// what order, and their titles, tooltips and icons. Pure functions of the chat record and
// the page's switches, so that every rule can be checked without a window.
class ChatMenuRules
{
public:
    ChatMenuRules() = delete;

    // The first menu item: shows or hides the top icons; it has no star and is never pinned.
    static const QString kToggleIcons; // "toggle_icons"

    // The thirteen ids in the menu's order.
    static const QStringList &menuIds();
    // The order of the pinned buttons, whatever the order of pinning ("tool_test" has no
    // button).
    static const QStringList &buttonOrder();

    // Whether the id applies to the chat (the menu and the pinned row alike): "memory" needs
    // "long_term_memory_enabled"; "voice" the API config's "speechModel" and "asrModel" and
    // the role's "language_params"; "autospeech" the speech model and the language
    // parameters; "tool_test" agent mode. A missing API config or role fails the condition.
    static bool isShown(const QString &id, const Record &chatRecord);
    // The ids the menu lists for the chat, after "toggle_icons", in the menu's order.
    static QStringList visibleMenuIds(const Record &chatRecord);
    // The pinned row: the pinned ids whose condition holds, in the fixed order; none while the
    // top icons are hidden.
    static QStringList pinnedButtonIds(const Record &chatRecord, const QStringList &pinned,
                                       bool showTopIcons);
    // The pins after a star was pressed (menu item ids, or LivePage slugs): the id taken out
    // when present, else appended.
    static QStringList togglePin(QStringList pinned, const QString &id);

    // Whether the API config is in agent mode ("agentMode" true, "true" or "1").
    static bool isAgentMode(const Record &apiConfig);

    // ---- Texts and icons in the current language ----
    static QString title(const QString &id);
    // The app-bar button's tooltip; "autospeech" says what a press does.
    static QString tooltip(const QString &id, bool autoSpeechEnabled);
    // The name of the icon (an icon of the app's set); "autospeech" follows the switch and
    // "toggle_icons" whether the top icons are shown.
    static QString iconName(const QString &id, bool autoSpeechEnabled, bool showTopIcons = true);
    // "toggle_icons": "Hide Top Icons" while they are shown, else "Show Top Icons".
    static QString toggleIconsTitle(bool showTopIcons);
    static QString topIconsNotice(bool showTopIcons);
    static QString autoSpeechNotice(bool autoSpeechEnabled);
};

} // namespace vanti
