#include "settings/SettingsHooks.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QHash>
#include <QUrl>

namespace vanti::ui {

namespace {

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

std::optional<QColor> platformColorPicker(QWidget *parent, const QColor &initial,
                                          const QString &title)
{
    QColorDialog dialog(initial, parent);
    dialog.setWindowTitle(title);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedColor();
}

bool openInBrowser(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https"))
        return false;
    return QDesktopServices::openUrl(parsed);
}

Hooks &hooks()
{
    static Hooks h = [] {
        Hooks fresh;
        fresh.picker = platformColorPicker;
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

SettingsHooks::PageFactory SettingsHooks::pageFactory(const QString &pageName)
{
    return hooks().pages.value(pageName);
}

void SettingsHooks::setApiConfigEditor(ApiConfigEditor editor)
{
    hooks().apiEditor = std::move(editor);
}

const SettingsHooks::ApiConfigEditor &SettingsHooks::apiConfigEditor()
{
    return hooks().apiEditor;
}

void SettingsHooks::setColorPicker(ColorPicker picker)
{
    hooks().picker = picker ? std::move(picker) : ColorPicker(platformColorPicker);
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
    hooks().pageSize = std::move(sink);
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

void SettingsHooks::reset()
{
    auto &h = hooks();
    h.pages.clear();
    h.apiEditor = {};
    h.picker = platformColorPicker;
    h.chatEditor = {};
    h.pageSize = {};
    h.urlOpener = openInBrowser;
    h.floatingBall = {};
}

} // namespace vanti::ui
