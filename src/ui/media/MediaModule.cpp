#include "ui/media/MediaModule.h"

#include "ui/common/MediaBackend.h"
#include "ui/media/CameraCaptureDialog.h"
#include "ui/media/MicrophoneSource.h"
#include "ui/media/QtVideoPlayer.h"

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
