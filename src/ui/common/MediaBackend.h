#pragma once

#include "core/voice/SampleSource.h"

#include <QCoroTask>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class QPainter;
class QRectF;
class QUrl;
class QWidget;

namespace vanti::ui {

// A silent video player that keeps its latest frame for the caller to draw. The media library
// (ui/media) makes it over Qt Multimedia.
class VideoPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether a back end can play at all: one that cannot reports nothing else.
    virtual bool isAvailable() const = 0;
    // Loads the source: `loaded` once it can play (it loops), else `failed`.
    virtual void setSource(const QUrl &source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Back to the start.
    virtual void rewind() = 0;
    // Stops at once (before the player is let go).
    virtual void stop() = 0;
    // The size of the latest frame, else the size the media declares; empty while unknown.
    virtual QSize videoSize() const = 0;
    // Draws the latest frame stretched over `target`; nothing without one.
    virtual void paintFrame(QPainter *painter, const QRectF &target) const = 0;

Q_SIGNALS:
    void loaded();
    void failed(const QString &text);
    void frameChanged();
};

// What the app does through Qt Multimedia (the microphone, background videos, the camera). Qt
// Multimedia brings PulseAudio, its codecs and a score of libraries more, which the loader
// mapped and relocated at every start; they live in the media library instead, which is
// loaded the first time one of these is asked for. Where it cannot be loaded, each of these
// answers as a machine without such a device does, and the failure is logged once. A page that
// can wait for its media asks prepare() first: the library and the media back end it loads are
// then read from disk on a worker while the window goes on, and only the entry point runs on
// this thread.
namespace MediaBackend {

struct Hooks
{
    std::function<std::unique_ptr<SampleSource>()> microphone;
    std::function<VideoPlayer *(QObject *parent)> videoPlayer;
    std::function<bool()> hasCamera;
    // Completes with the photo's path, or an empty text when the user closed the window.
    std::function<QCoro::Task<QString>(QWidget *parent)> takePhoto;
    // Runs `changed` whenever a camera comes or goes, for as long as `owner` lives.
    std::function<void(QObject *owner, std::function<void()> changed)> watchCameras;
};

using EntryPoint = void (*)();

// Start-up: the library to load at first use and the name of its entry point, which calls
// install(); and of the function that prepare() runs on the worker that reads the library, to
// read in what the library's first use loads besides (none: nothing more).
void installLoader(const QString &libraryPath, const char *entryPoint,
                   const char *preloadPoint = nullptr);
// The same with the entry point at hand (a process that links the library in).
void installLoader(EntryPoint entryPoint);
// The library's entry point installs its hooks here.
void install(Hooks hooks);
// Whether the library is loaded and its hooks installed.
bool isLoaded();
// Whether the hooks are there without reading the disk: the library is loaded or linked in,
// or it was tried and cannot be loaded.
bool isReady();
// Readies the hooks without holding this thread on the disk; at once when they are ready.
QCoro::Task<void> prepare();

// The microphone; null without the library.
std::unique_ptr<SampleSource> createMicrophone();
// A player owned by `parent`; null without the library.
VideoPlayer *createVideoPlayer(QObject *parent);
bool hasCamera();
QCoro::Task<QString> takePhoto(QWidget *parent);
void watchCameras(QObject *owner, std::function<void()> changed);

} // namespace MediaBackend

} // namespace vanti::ui
