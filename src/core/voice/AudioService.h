#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace vanti {

class ByteStreamAudioSource;
class MpvPlayer;

// The process-wide audio queue of voice calls: the ringtone, one file, or files queued one
// after another as they arrive (one playlist, so a queued file follows the previous one
// without a new start). It publishes whether audio plays; while a play() is starting, the
// player's own intermediate "not playing" reports are held back. An item the player cannot
// play is skipped and the queue goes on with the next: nothing plays twice.
class AudioService : public QObject
{
    Q_OBJECT
public:
    // The one instance, made on first use; it lives until the process ends.
    static AudioService &instance();

    explicit AudioService(QObject *parent = nullptr);
    ~AudioService() override;

    // Plays one file at full volume in place of whatever is queued; completes once it plays.
    // Throws VantiError: "Audio file not found", "Audio file size zero", "Audio file not
    // playable all failed".
    QCoro::Task<void> play(QString path);
    // Appends a file; when the queue was empty it starts playing, and the call completes once
    // it plays (later files complete at once). The volume stays as it is. Throws VantiError when
    // the player fails (for the first file: when it cannot be played).
    QCoro::Task<void> enqueue(QString path);
    // The ringtone, looping, at volume 0.7; outside the queue. Throws VantiError on failure.
    QCoro::Task<void> playAsset();
    // Stops and empties the queue. Never throws.
    void stop();
    void clearQueue() { stop(); }

    bool isPlaying() const;
    // Whether the queue holds an item, played or not: it empties when its last item has ended
    // and on stop().
    bool hasQueuedItems() const { return !m_playlist.isEmpty(); }
    // 0..1.
    double volume() const;

    static QString ringtoneResource() { return QStringLiteral(":/voice/assets/ringtone.wav"); }

    MpvPlayer &player() const { return *m_player; }

Q_SIGNALS:
    // True when audio plays, false when it stops; a change may be reported more than once.
    void playingStateChanged(bool playing);
    // A queued or played file began to play (its path).
    void itemStarted(const QString &path);
    // Something that had begun to play (a file or the ringtone) failed before its end, with
    // the player's reason (no audio output, a stream it cannot go on decoding). A failure
    // before the start is thrown by the call that started it instead.
    void playbackFailed(const QString &reason);

private:
    void onPlayingChanged(bool playing);
    void onEntryStarted(qint64 entryId);
    void _handlePlaybackCompletion();

    std::unique_ptr<MpvPlayer> m_player;
    std::unique_ptr<ByteStreamAudioSource> m_ringtone;
    QStringList m_playlist;
    QHash<qint64, QString> m_entryPaths;
    QSet<qint64> m_startedEntries;
    bool _isStartingPlayback = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vanti
