#pragma once

#include "core/platform/Json.h"
#include "ui/settings/SettingsStore.h"

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace vanti::ui {

// The places where the settings pages reach pages and dialogs of other subsystems. Each hook
// is installed by the subsystem that owns the target; while one is missing, the tile or the
// action that needs it is shown disabled.
class SettingsHooks
{
public:
    using PageFactory = std::function<QWidget *()>;
    // Shows the API config editor (config, or none for a new one); `onSave` may be called
    // more than once; `onClosed` runs once when the editor closes.
    using ApiConfigEditor = std::function<void(QWidget *parent, const std::optional<Record> &config,
                                               std::function<void(const Record &)> onSave,
                                               std::function<void()> onClosed)>;
    // Shows the colour picker starting at `initial`; answers the chosen colour or none.
    using ColorPicker = std::function<std::optional<QColor>(QWidget *parent, const QColor &initial,
                                                            const QString &title)>;
    // Shows the chat settings dialog with the stored values; calls `onSave` with new ones.
    using ChatSettingsEditor = std::function<void(
        QWidget *parent, const ChatSettingsValues &values,
        std::function<void(const ChatSettingsValues &)> onSave)>;

    // Page factories by page class name ("CloudServiceSettingsPage", "MaskSettingsPage", ...).
    static void setPageFactory(const QString &pageName, PageFactory factory);
    static PageFactory pageFactory(const QString &pageName);

    static void setApiConfigEditor(ApiConfigEditor editor);
    static const ApiConfigEditor &apiConfigEditor();

    // Defaults to the application's colour picker dialog.
    static void setColorPicker(ColorPicker picker);
    static const ColorPicker &colorPicker();

    static void setChatSettingsEditor(ChatSettingsEditor editor);
    static const ChatSettingsEditor &chatSettingsEditor();

    // Sets the page size shared by every message list (defaults to the message manager's).
    static void setGlobalPageSizeSink(std::function<void(int)> sink);
    static void setGlobalPageSize(int size);

    // Opens a web (http, https) or mail address with the desktop's handler; answers false for
    // other addresses and when it could not (tests replace it).
    static void setUrlOpener(std::function<bool(const QString &)> opener);
    static bool openUrl(const QString &url);

    // Turns the creator tools' floating ball on or off (installed by the creator tools).
    static void setFloatingBallSink(std::function<void(bool)> sink);
    static void setFloatingBallEnabled(bool enabled);

    // Removes every installed hook (tests).
    static void reset();
};

} // namespace vanti::ui
