/*
 * Keeps one process-wide table of replaceable functions through which the settings pages reach
 * code elsewhere. Setters fill the table behind hooks(), and getters and forwarding calls read it.
 * The colour picker, the page size sink and the URL opener start with a built-in function and
 * return to it when an empty one is set; the other entries stay empty until something is
 * installed. Nothing here locks the table, so use it from one thread.
 */
#include "ui/settings/SettingsHooks.h"

#include "core/chat/MessageManager.h"
#include "ui/common/ColorPickerDialog.h"

#include <QDesktopServices>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace vanti::ui {

namespace {

// picker, pageSize and urlOpener are kept non-empty by hooks(), by their setters and by reset(),
// and openUrl() calls its entry unchecked on that ground. The other entries can be empty and must
// be tested before a call.
struct Hooks
{
    QHash<QString, SettingsHooks::PageFactory> pages;
    SettingsHooks::ApiConfigEditor apiEditor;
    SettingsHooks::ColorPicker picker;
    SettingsHooks::ChatSettingsEditor chatEditor;
    std::function<void(int)> pageSize;
    std::function<bool(const QString &)> urlOpener;
    std::function<void(bool)> floatingBall;
};

// The application's own colour picker, reduced to what a theme seed needs: no text input and
// no reset (a seed colour has no "default" to go back to here). The seed is always opaque.
std::optional<QColor> themeColorPicker(QWidget *parent, const QColor &initial,
                                       const QString &title)
{
    // Converted to RGB and made opaque before the dialog sees it: a half-transparent red starts as
    // full red. The result is treated the same way below.
    QColor start = initial.toRgb();
    start.setAlpha(255);
    ColorPickerDialog dialog(title, start, start, parent);
    // The caption of the hex field is found through its buddy link, and is hidden so that it does
    // not stand there without its field.
    for (auto *label : dialog.findChildren<QLabel *>())
        if (label->buddy() == dialog.hexField())
            label->hide();
    dialog.hexField()->hide();
    dialog.resetButton()->hide();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QColor chosen = dialog.pickerColor().toRgb();
    chosen.setAlpha(255);
    return chosen;
}

// Web and mail links only: the opener hands the address to the desktop, which would also
// run local files and other handlers.
bool openInBrowser(const QString &url)
{
    // Strict mode rejects a malformed address instead of repairing it. A local file address does
    // parse, but its scheme is "file" and it is refused; text without a scheme has an empty one
    // and is refused too.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http") &&
                              scheme != QLatin1String("mailto")))
        return false;
    return QDesktopServices::openUrl(parsed);
}

// The table is built on the first call, with its defaults already in place, so a hook can be
// installed at any point without a separate set-up step.
Hooks &hooks()
{
    static Hooks h = [] {
        Hooks fresh;
        fresh.picker = themeColorPicker;
        fresh.pageSize = &MessageManager::setGlobalPageSize;
        fresh.urlOpener = openInBrowser;
        return fresh;
    }();
    return h;
}

} // namespace

void SettingsHooks::setPageFactory(const QString &pageName, PageFactory factory)
{
    hooks().pages.insert(pageName, std::move(factory));
}

// An unknown name gives an empty factory and adds nothing to the table, so test the result before
// calling it.
SettingsHooks::PageFactory SettingsHooks::pageFactory(const QString &pageName)
{
    return hooks().pages.value(pageName);
}

void SettingsHooks::setApiConfigEditor(ApiConfigEditor editor)
{
    hooks().apiEditor = std::move(editor);
}

// The reference points into the shared table: a later set or reset changes what it refers to. It
// is empty while no editor is installed.
const SettingsHooks::ApiConfigEditor &SettingsHooks::apiConfigEditor()
{
    return hooks().apiEditor;
}

void SettingsHooks::setColorPicker(ColorPicker picker)
{
    hooks().picker = picker ? std::move(picker) : ColorPicker(themeColorPicker);
}

const SettingsHooks::ColorPicker &SettingsHooks::colorPicker()
{
    return hooks().picker;
}

void SettingsHooks::setChatSettingsEditor(ChatSettingsEditor editor)
{
    hooks().chatEditor = std::move(editor);
}

const SettingsHooks::ChatSettingsEditor &SettingsHooks::chatSettingsEditor()
{
    return hooks().chatEditor;
}

void SettingsHooks::setGlobalPageSizeSink(std::function<void(int)> sink)
{
    hooks().pageSize = sink ? std::move(sink) : std::function<void(int)>(&MessageManager::setGlobalPageSize);
}

void SettingsHooks::setGlobalPageSize(int size)
{
    if (hooks().pageSize)
        hooks().pageSize(size);
}

void SettingsHooks::setUrlOpener(std::function<bool(const QString &)> opener)
{
    hooks().urlOpener = opener ? std::move(opener) : std::function<bool(const QString &)>(openInBrowser);
}

bool SettingsHooks::openUrl(const QString &url)
{
    return hooks().urlOpener(url);
}

void SettingsHooks::setFloatingBallSink(std::function<void(bool)> sink)
{
    hooks().floatingBall = std::move(sink);
}

void SettingsHooks::setFloatingBallEnabled(bool enabled)
{
    if (hooks().floatingBall)
        hooks().floatingBall(enabled);
}

// Puts the built-in functions back instead of emptying their entries. The defaults must match
// those in hooks(), so a new default has to be added in both places.
void SettingsHooks::reset()
{
    auto &h = hooks();
    h.pages.clear();
    h.apiEditor = {};
    h.picker = themeColorPicker;
    h.chatEditor = {};
    h.pageSize = &MessageManager::setGlobalPageSize;
    h.urlOpener = openInBrowser;
    h.floatingBall = {};
}

} // namespace vanti::ui
