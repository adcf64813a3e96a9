#include "ui/shell/WebEngineLoader.h"

#include "core/platform/Log.h"
#include "core/platform/WorkerTask.h"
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

// While the engine loads and makes its first view, Qt's notices that the attribute for shared
// OpenGL contexts was not set before the application object are dropped. They are true by
// design: set before, the attribute makes an OpenGL context at every start (with a software
// OpenGL, that loads and maps its compiler), while the engine makes that context itself, and
// sets the attribute, before its first view.
class LateGlAttributeNotices
{
public:
    LateGlAttributeNotices() : m_previous(qInstallMessageHandler(&LateGlAttributeNotices::handle))
    {
        s_previous = m_previous;
    }
    ~LateGlAttributeNotices() { qInstallMessageHandler(m_previous); }
    LateGlAttributeNotices(const LateGlAttributeNotices &) = delete;
    LateGlAttributeNotices &operator=(const LateGlAttributeNotices &) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(QLatin1String("AA_ShareOpenGLContexts")))
            return;
        if (s_previous)
            s_previous(type, context, message);
        else
            qt_message_output(type, context, message);
    }

    QtMessageHandler m_previous;
    static inline QtMessageHandler s_previous = nullptr;
};

// Reads the library into the process on a worker: the disk and the relocation of its 150 MB
// are no wait of the window's. Its entry point then runs here, on this thread, as the first
// view would run it.
QCoro::Task<void> readEngine()
{
    const QString path = engineLibrary().path;
    if (!engineLibrary().tried && !engineLibrary().entry) {
        auto reading = runOnWorker([path] {
            // Stays loaded when the object goes: the entry point below loads it once more
            // (at once) and keeps it.
            QLibrary file(path);
            return file.load();
        });
        co_await std::move(reading);
    }
    const LateGlAttributeNotices quiet;
    loadEngine();
}

void installLoadingFactories()
{
    WebPageViewFactory::install(
        [](const WebPageView::Options &options, QWidget *parent) -> WebPageView * {
            const LateGlAttributeNotices quiet;
            if (!loadEngine())
                return nullptr;
            const QScopedValueRollback forwarding(engineLibrary().forwarding, true);
            return WebPageViewFactory::create(options, parent);
        });
    BrowserViewFactory::install([](const QUrl &url, const BrowserView::Settings &settings,
                                   QWidget *parent) -> BrowserView * {
        const LateGlAttributeNotices quiet;
        if (!loadEngine())
            return nullptr;
        const QScopedValueRollback forwarding(engineLibrary().forwarding, true);
        return BrowserViewFactory::create(url, settings, parent);
    });
    WebPageViewFactory::installPreparer({[] { return engineLibrary().tried; }, &readEngine});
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
