#pragma once

#include "core/platform/VantiError.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

struct mpv_handle;

namespace vanti {

// An entry the player could not play: the reason in the user's language, and whether the
// audio itself cannot be read (not audio, a format the player does not know) rather than the
// player or the sound output having failed.
class PlaybackFailure : public VantiError
{
public:
    PlaybackFailure(const QString &reason, bool unplayableAudio)
        : VantiError(reason), m_unplayableAudio(unplayableAudio)
    {
    }
    bool unplayableAudio() const { return m_unplayableAudio; }

private:
    bool m_unplayableAudio;
};

// One audio player on libmpv, made on first use: no video, terminal, configuration files,
// scripts or downloads. Its events are drained on the thread that owns the object (the UI
// thread); playing, idle, playlist, position and duration are observed. Files are loaded by
// path or address, audio in memory through ByteStreamAudioSource's protocol.
class MpvPlayer : public QObject
{
    Q_OBJECT
public:
    enum class LoadMode {
        Replace,    // drop the playlist and play this now
        AppendPlay, // play after what is queued, or now when nothing plays
    };
    enum class EndReason {
        Eof,
        Stop,
        Error,      // the player or the sound output failed
        Unplayable, // the entry is not audio the player can read
    };
    Q_ENUM(EndReason)
    static bool isFailure(EndReason reason)
    {
        return reason == EndReason::Error || reason == EndReason::Unplayable;
    }
    // Why the player could not play an entry, in the user's language, from libmpv's error code.
    static QString errorText(int mpvError);

    explicit MpvPlayer(QObject *parent = nullptr);
    ~MpvPlayer() override;

    // libmpv refuses to start unless numbers are formatted the C way; the application object
    // sets the user's locale, so this runs right after it exists.
    static void useCNumericLocale();
    // The audio output of players made from now on ("null" plays nothing, in real time; empty:
    // libmpv's own choice). Defaults to the environment's VANTI_AUDIO_OUTPUT.
    static void setAudioOutput(const QString &name);
    static QString audioOutput();

    // Queues a file path or address and answers its playlist entry id. Throws VantiError when
    // the player cannot be made or refuses the command.
    qint64 load(const QString &url, LoadMode mode);
    // Completes true once the entry plays (its first audio is on its way to the output), false
    // when it was stopped or replaced before. Throws PlaybackFailure with the player's reason
    // when it cannot be played, or when the player goes away. Await it right after load().
    QCoro::Task<bool> waitStarted(qint64 entryId);

    // Stops playback and empties the playlist. Never throws.
    void stop();
    // 0..100 (the ringtone plays at 70).
    void setVolume(double percent);
    double volume() const;
    // Repeat the playlist without end, or play it once.
    void setLoop(bool loop);

    bool isPlaying() const { return m_playing; }
    // Asks the player itself, so a report drained late can be checked against it.
    bool isIdle() const;
    qint64 currentEntry() const { return m_currentEntry; }
    // Seconds; duration 0 while unknown.
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    // Whether the libmpv handle has been made (it is made by the first load).
    bool hasHandle() const { return m_handle != nullptr; }

Q_SIGNALS:
    // The entry's first audio frame is on its way.
    void entryStarted(qint64 entryId);
    // The entry is over: played to its end, stopped or replaced, or failed (with the reason).
    void entryEnded(qint64 entryId, vanti::MpvPlayer::EndReason reason, const QString &error);
    void playingChanged(bool playing);
    // True once the playlist is over and nothing is loaded.
    void idleChanged(bool idle);
    void positionChanged(double seconds);
    void durationChanged(double seconds);

private:
    mpv_handle *handle();
    void drainEvents();
    void command(const QList<QByteArray> &args);
    static void wakeup(void *context);

    mpv_handle *m_handle = nullptr;
    std::atomic<bool> m_wakeupPending{false};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_playing = false;
    bool m_idle = true;
    bool m_loaded = false;     // the current entry's file is open
    bool m_started = false;    // the current entry has begun to play
    qint64 m_currentEntry = 0;
    double m_position = 0.0;
    double m_duration = 0.0;
    double m_volume = 100.0;
};

} // namespace vanti
