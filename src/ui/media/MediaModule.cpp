#include "ui/media/MediaModule.h"

#include "ui/common/MediaBackend.h"
#include "ui/media/CameraCaptureDialog.h"
#include "ui/media/MicrophoneSource.h"
#include "ui/media/QtVideoPlayer.h"

#include <QFileInfo>
#include <QLibrary>
#include <QLibraryInfo>
#include <QMediaDevices>

using namespace vanti;
using namespace vanti::ui;

extern "C" Q_DECL_EXPORT void vanti_media_install()
{
    MediaBackend::Hooks hooks;
    hooks.microphone = []() -> std::unique_ptr<SampleSource> {
        return std::make_unique<MicrophoneSource>();
    };
    hooks.videoPlayer = [](QObject *parent) -> VideoPlayer * { return new QtVideoPlayer(parent); };
    hooks.hasCamera = [] { return CameraCaptureDialog::hasCamera(); };
    hooks.takePhoto = [](QWidget *parent) { return CameraCaptureDialog::takePhoto(parent); };
    hooks.watchCameras = [](QObject *owner, std::function<void()> changed) {
        auto *devices = new QMediaDevices(owner);
        QObject::connect(devices, &QMediaDevices::videoInputsChanged, owner, std::move(changed));
    };
    MediaBackend::install(std::move(hooks));
}

extern "C" Q_DECL_EXPORT void vanti_media_preload()
{
    // Qt Multimedia loads one back end plugin at its first use: the one QT_MEDIA_BACKEND names,
    // else GStreamer's with Debian 12's Qt. Read in here, with the GStreamer libraries it needs,
    // it is found loaded then.
    QString backend = qEnvironmentVariable("QT_MEDIA_BACKEND");
    if (backend.isEmpty())
        backend = QStringLiteral("gstreamer");
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/multimedia/lib") + backend +
                           QStringLiteral("mediaplugin.so");
    if (!QFileInfo::exists(plugin))
        return;
    // Stays loaded when the object goes.
    QLibrary file(plugin);
    if (!file.load() || backend != QLatin1String("gstreamer"))
        return;
    // The back end starts GStreamer, which reads its registry of plugins (and scans them all
    // again when it is missing or out of date, in a process of its own that it waits for).
    // Started here, GStreamer is found started then. Its start is safe on any thread.
    using InitCheck = int (*)(int *argc, char ***argv, void **error);
    QLibrary gstreamer(QStringLiteral("gstreamer-1.0"), 0);
    if (auto start = reinterpret_cast<InitCheck>(gstreamer.resolve("gst_init_check")))
        start(nullptr, nullptr, nullptr);
}
