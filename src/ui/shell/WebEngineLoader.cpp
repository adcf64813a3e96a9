#include "ui/shell/WebEngineLoader.h"

#include "core/platform/Log.h"
#include "ui/common/WebPageView.h"
#include "ui/creator/BrowserView.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLibrary>
#include <QScopedValueRollback>

namespace vanti::ui {

namespace {

struct EngineLibrary
{
    QString path;
    QByteArray entryName;
    WebEngineLoader::EntryPoint entry = nullptr;
    bool tried = false;
    bool loaded = false;
    // Set while a request is handed on: a library whose entry point installed nothing would
    // otherwise bring it back here.
    bool forwarding = false;
};

EngineLibrary &engineLibrary()
{
    static EngineLibrary library;
    return library;
}

// Loads the library once and lets it install its factories; false when it cannot.
bool loadEngine()
{
    EngineLibrary &library = engineLibrary();
    if (library.forwarding)
        return false;
    if (std::exchange(library.tried, true))
        return library.loaded;
    WebEngineLoader::EntryPoint entry = library.entry;
    if (!entry) {
        QLibrary file(library.path);
        entry = reinterpret_cast<WebEngineLoader::EntryPoint>(
            file.resolve(library.entryName.constData()));
        if (!entry) {
            qCWarning(lcUi).noquote()
                << "[WebView] the web engine cannot be loaded:" << file.errorString();
            return false;
        }
    }
    entry();
    library.loaded = true;
    return true;
}

void installLoadingFactories()
{
    // The engine makes its shared OpenGL context itself when it starts; the attribute is all it
    // needs of the application beforehand. Set before the application object existed, the
    // attribute would have made that context at every start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    WebPageViewFactory::install(
        [](const WebPageView::Options &options, QWidget *parent) -> WebPageView * {
            if (!loadEngine())
                return nullptr;
            const QScopedValueRollback forwarding(engineLibrary().forwarding, true);
            return WebPageViewFactory::create(options, parent);
        });
    BrowserViewFactory::install([](const QUrl &url, const BrowserView::Settings &settings,
                                   QWidget *parent) -> BrowserView * {
        if (!loadEngine())
            return nullptr;
        const QScopedValueRollback forwarding(engineLibrary().forwarding, true);
        return BrowserViewFactory::create(url, settings, parent);
    });
}

} // namespace

void WebEngineLoader::install(const QString &libraryPath, const char *entryPoint)
{
    engineLibrary() = EngineLibrary{libraryPath, QByteArray(entryPoint)};
    installLoadingFactories();
}

void WebEngineLoader::install(EntryPoint entryPoint)
{
    engineLibrary() = EngineLibrary{{}, {}, entryPoint};
    installLoadingFactories();
}

bool WebEngineLoader::isLoaded()
{
    return engineLibrary().loaded;
}

} // namespace vanti::ui
