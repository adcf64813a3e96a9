#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QTimer;

namespace vanti {

class ByteStreamAudioSource;
class HttpClient;
class MpvPlayer;

// Reads one message aloud: the part of the text the role speaks (RoleTalkFilter) becomes MP3
// audio from the API config's speech endpoint, or from the speech cache in the temporary
// folder, and plays from memory on the service's own player. One service per owner (a chat, a
// group room, the cache settings page).
//
// The playing state is debounced for the speaker buttons: every published change sets a lock
// (500 ms after true, 300 ms after false, 800 ms after a stop) during which reports of playing
// are dropped; when the lock ends, the player's real state is published if it differs, so a
// playback that started inside the lock is still reported.
//
// Only audio the player has started is cached, so an error page answered with status 200 is
// never replayed from the cache; a cached file the player cannot play is deleted.
class SpeechService : public QObject
{
    Q_OBJECT
public:
    explicit SpeechService(QObject *parent = nullptr);
    ~SpeechService() override;

    // Stops what plays, then speaks the filtered text; completes once its audio plays, or at
    // once when nothing is left to speak. Throws SpeechError, worded once for the user: a
    // missing "speechModel", a failed synthesis ("Speech synthesis failed: " and the reason:
    // the endpoint's status and details, the transport's failure, a malformed parameter, a
    // reply that is not audio), or a failed playback of the audio ("Audio playback failed: "
    // and the player's reason, such as no sound output).
    QCoro::Task<void> speak(QString text, Record apiConfig, Record roleConfig, QString filterMode);
    // Whether the audio of `text` (as passed to speak) plays.
    bool isPlaying(const QString &text) const;
    bool isPlaying() const { return m_playing; }
    // Whether audio of the last speak is loaded and not over, reported or not (the lock may
    // hold the report back).
    bool hasPlayback() const { return m_entry != 0 && !m_entryOver; }
    // Calls `failed` with the text of a failed playback ("Audio playback failed: " and the
    // player's reason) when the speech that plays now fails before its end. The player reports
    // such a failure (no audio output, a stream it cannot go on decoding) on its event stream,
    // after speak() has completed; a failure reported before speak() has come back makes
    // speak() throw instead. One listener, for the current speech only: it is dropped when that
    // speech ends, another one starts or `context` goes.
    void onPlaybackFailure(QObject *context, std::function<void(const QString &message)> failed);
    // Stops playback, forgets the text and reports false (always). Never throws.
    QCoro::Task<void> stop();
    // Releases the player and the lock timer; the service is not used afterwards.
    void dispose();

    // The expiry sweep (files modified more than the configured days ago) and clearing every
    // file of the speech cache; each answers how many files went, 0 on any failure. They run on
    // a worker.
    static QCoro::Task<int> clearCacheFiles();
    // The expiry sweep of any audio cache folder with the configured days (the voice call's
    // cache shares them); a missing folder gives 0.
    static QCoro::Task<int> clearExpiredFiles(QString dir);
    static QCoro::Task<int> clearAllCacheFiles();

    static double getCacheClearProbability();
    static int getCacheClearDays();
    // Stored with the next batched write of the preferences; completes with its outcome.
    static QCoro::Task<bool> setCacheClearProbability(double probability);
    static QCoro::Task<bool> setCacheClearDays(int days);

    // The compact JSON that names the cached audio of a filtered text, members ordered by key.
    static QByteArray cacheKeyText(const Record &apiConfig, const Record &roleConfig,
                                   const QString &filteredText);
    // SHA-256 of the key text in hex, then ".mp3".
    static QString cacheFileName(const Record &apiConfig, const Record &roleConfig,
                                 const QString &filteredText);
    // "Status Code: 401" and the reply's error details on the next line.
    static QString statusErrorDetail(int status, const QByteArray &body);

    MpvPlayer &player() const { return *m_player; }

Q_SIGNALS:
    // On every published change, and false on every stop.
    void playingStateChanged(bool playing);
    // The audio of the last speak is over (played out, failed or stopped), reported or not.
    void speechEnded();

private:
    void installListeners();
    void publish(bool playing);
    void startLock(int ms);
    void onLockEnded();
    void playbackOver();
    void entryFailed(const QString &error);
    void startRandomSweep();
    bool currentEntryPlays() const;
    QCoro::Task<void> speakFiltered(QString text, QString filtered, Record apiConfig, Record roleConfig);

    std::unique_ptr<MpvPlayer> m_player;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<ByteStreamAudioSource> m_source;
    QTimer *m_lockTimer = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    qint64 m_entry = 0; // the player's entry of the current speech; others are ignored
    bool m_entryOver = false; // the current entry has ended, or reached its end
    bool m_entryStarted = false; // the player has told that the current entry plays
    QString m_entryError;        // why the current entry failed after it had started
    QPointer<QObject> m_failureContext;
    std::function<void(const QString &)> m_onFailure;
    bool m_playing = false;
    bool m_updateLock = false;
    QString m_text;
};

} // namespace vanti
