#include "ui/common/MediaBackend.h"

#include "core/platform/Log.h"
#include "core/platform/WorkerTask.h"

#include <QByteArray>
#include <QLibrary>

namespace vanti::ui::MediaBackend {

namespace {

struct Library
{
    QString path;
    QByteArray entryName;
    QByteArray preloadName;
    EntryPoint entry = nullptr;
    bool tried = false;
    std::optional<Hooks> hooks;
};

Library &library()
{
    static Library instance;
    return instance;
}

// The hooks, loading the library at the first call; null where it cannot be loaded.
const Hooks *hooks()
{
    Library &lib = library();
    if (lib.hooks)
        return &*lib.hooks;
    if (std::exchange(lib.tried, true))
        return nullptr;
    EntryPoint entry = lib.entry;
    if (!entry && !lib.path.isEmpty()) {
        QLibrary file(lib.path);
        entry = reinterpret_cast<EntryPoint>(file.resolve(lib.entryName.constData()));
        if (!entry)
            qCWarning(lcUi).noquote() << "[Media] the media library cannot be loaded:"
                                      << file.errorString();
    }
    if (entry)
        entry();
    else if (lib.path.isEmpty())
        qCWarning(lcUi) << "[Media] no media library is installed";
    return lib.hooks ? &*lib.hooks : nullptr;
}

} // namespace

void installLoader(const QString &libraryPath, const char *entryPoint, const char *preloadPoint)
{
    library() = Library{libraryPath, QByteArray(entryPoint), QByteArray(preloadPoint), nullptr};
}

void installLoader(EntryPoint entryPoint)
{
    library() = Library{{}, {}, {}, entryPoint};
}

void install(Hooks hooks)
{
    library().hooks = std::move(hooks);
}

bool isLoaded()
{
    return library().hooks.has_value();
}

bool isReady()
{
    const Library &lib = library();
    // A library linked in has nothing to read.
    return lib.hooks.has_value() || lib.tried || lib.entry;
}

QCoro::Task<void> prepare()
{
    const Library &lib = library();
    if (!isReady() && !lib.entry && !lib.path.isEmpty()) {
        const QString path = lib.path;
        const QByteArray preloadName = lib.preloadName;
        // The disk, the mapping and the relocation of the library and of the libraries it
        // needs, and of the media back end it loads later, are a worker's wait. Loaded here,
        // they stay loaded: the entry point below finds them at once.
        auto reading = runOnWorker([path, preloadName] {
            QLibrary file(path);
            if (!file.load())
                return;
            if (preloadName.isEmpty())
                return;
            if (auto preload = reinterpret_cast<EntryPoint>(file.resolve(preloadName.constData())))
                preload();
        });
        co_await std::move(reading);
    }
    hooks();
}

std::unique_ptr<SampleSource> createMicrophone()
{
    const Hooks *h = hooks();
    return h && h->microphone ? h->microphone() : nullptr;
}

VideoPlayer *createVideoPlayer(QObject *parent)
{
    const Hooks *h = hooks();
    return h && h->videoPlayer ? h->videoPlayer(parent) : nullptr;
}

bool hasCamera()
{
    const Hooks *h = hooks();
    return h && h->hasCamera && h->hasCamera();
}

QCoro::Task<QString> takePhoto(QWidget *parent)
{
    const Hooks *h = hooks();
    if (!h || !h->takePhoto)
        co_return QString();
    QCoro::Task<QString> taking = h->takePhoto(parent);
    co_return co_await taking;
}

void watchCameras(QObject *owner, std::function<void()> changed)
{
    const Hooks *h = hooks();
    if (h && h->watchCameras)
        h->watchCameras(owner, std::move(changed));
}

} // namespace vanti::ui::MediaBackend
