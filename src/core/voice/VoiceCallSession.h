#pragma once

#include "core/net/HttpClient.h"
#include "core/platform/Json.h"
#include "core/voice/VadSettings.h"
#include "core/voice/VoiceActivityDetector.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vanti {

class AudioService;
class ChatService;
class MemoryService;
class SentenceStream;
class StorageService;
class TtsService;
class VectorizationService;
class VoiceRecognitionService;

enum class CallState { Waiting, Listening, Thinking, Answering, Ended };

// One voice call with the role of a chat, without widgets: the call states, the detector's
// events, the playback-state rules, and the turns (recognition, context, reply, sentence by
// sentence speech). The page shows its fields and forwards its buttons; tests drive it alone.
//
// Everything runs on the UI thread. Every wait goes through the injectable delay and checks
// that the session is still active afterwards; after dispose() nothing happens any more.
class VoiceCallSession : public QObject
{
    Q_OBJECT
public:
    using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    struct Options
    {
        // Where the detector listens (the microphone when unset) and its runtime library.
        VoiceActivityDetector::SourceFactory sourceFactory;
        QString runtimeLibrary;
        QString assetBase = QStringLiteral("assets/");
        // The process-wide queue when unset.
        AudioService *audio = nullptr;
        // A timer wait when unset.
        Delay delay;
        // The speech client's limits (TtsService's when unset).
        HttpClientOptions speechHttp = {0, 0, {}, 0};
        // The chat requests of a turn (streamed and whole replies) fail when the provider sends
        // nothing for this long, so a turn always ends.
        int chatIdleTimeoutMs = 60'000;
    };

    VoiceCallSession(Record chatRecord, Record apiConfig, Options options, QObject *parent = nullptr);
    VoiceCallSession(Record chatRecord, Record apiConfig, QObject *parent = nullptr);
    ~VoiceCallSession() override;

    // Loads the settings, makes the detector and subscribes to the audio queue. The ringtone
    // is started by playRingtone(), after the page's first frame.
    QCoro::Task<void> start();
    void playRingtone();

    // The three buttons.
    void answer();
    void interrupt();
    void hangUp();

    // Stops audio, the detector and the turn; the session is not used afterwards.
    void dispose();

    CallState state() const { return m_state; }
    const QString &statusText() const { return m_statusText; }
    const QString &subtitle() const { return m_subtitle; }
    bool isProcessing() const { return m_processing; }
    bool isListening() const { return m_listening; }
    bool isActive() const { return *m_alive; }
    bool detectorReady() const { return m_vadReady; }
    const QList<Record> &callHistory() const { return m_history; }
    // The role's "name", else "助手" / "Assistant".
    QString roleName() const;
    const Record &chatRecord() const { return m_record; }

    // "{{status of a state}}" in the user's language ("Listening...").
    static QString statusTextOf(CallState state);
    // The text without vibration tags ("<pat>", "<PAT />", "<Pat / >", any case, blanks around
    // the slash); this desktop has no vibrator, so they are only removed.
    static QString removePatTags(const QString &text);

    // The number of turns started (for tests).
    quint64 turnsStarted() const { return m_turn; }

Q_SIGNALS:
    // A visible field changed (state, status, subtitle, processing).
    void changed();
    // The detector hears the user speak.
    void speechStarted();
    // Hang-up's pause is over: the page leaves.
    void closeRequested();
    // For tests: a turn is over (its streamed reply consumed, or it failed).
    void turnFinished();

private:
    QCoro::Task<void> wait(std::chrono::milliseconds ms);
    void setState(CallState state);
    void setStatus(const QString &text);
    void setSubtitle(const QString &text);
    void updateStatusText();
    void loadSettings();
    QCoro::Task<void> initializeDetector();
    QCoro::Task<void> handleAnswer();
    QCoro::Task<void> ring();
    void ringtoneFailed(const QString &reason);
    QCoro::Task<void> startListening();
    void stopListening();
    void onSpeechStart();
    void onSpeechEnd(const std::vector<float> &samples);
    void onDetectorError(const QString &message);
    void onPlayingStateChanged(bool playing);
    QCoro::Task<void> delayedPlaybackCheck();
    void handlePlaybackValue(bool playing);
    QCoro::Task<void> checkPlaybackOver();
    QCoro::Task<void> handleInterrupt();
    // Answer and interrupt: audio stopped, then listening after a pause of 500 ms.
    QCoro::Task<void> listenAfterPause();
    // Listening again: state, subtitle cleared, status, the detector started.
    QCoro::Task<void> resumeListening();
    QCoro::Task<void> backToListeningAfter(std::chrono::milliseconds ms, bool onlyWhileAnswering);
    void backToListening(bool clearProcessing);

    // The turn.
    QCoro::Task<void> processVoiceSamples(std::vector<float> samples);
    QCoro::Task<void> streamReply(quint64 turn, Record messages);
    QCoro::Task<void> wholeReply(quint64 turn, Record messages);
    void handleProcessingError();
    QCoro::Task<void> closeAfterPause();
    // Closes the current turn's stream and ends its wait for pieces.
    void closeStream();
    std::optional<double> temperature() const;
    QString filterMode() const;
    Record roleConfig() const;
    bool turnIsCurrent(quint64 turn) const { return *m_alive && turn == m_turn; }

    Record m_record;
    Record m_apiConfig;
    Options m_options;
    AudioService *m_audio = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    CallState m_state = CallState::Waiting;
    QString m_statusText;
    QString m_subtitle;
    bool m_processing = false;
    bool m_listening = false;
    bool m_vadReady = false;
    // The detector's initialisation is under way (the runtime and model load on a worker).
    bool m_detectorLoading = false;
    bool m_interrupted = false;
    bool m_playbackCheckPending = false;
    std::optional<qint64> m_lastPlaybackStateMs;
    QList<Record> m_history;

    int m_historyCount = 10;
    int m_maxTokens = 10000;
    bool m_enableTemperature = false;
    double m_temperature = 0.0;
    QStringList m_knowledgeBooks;
    double m_similarityThreshold = 0.5;
    int m_maxRecallCount = 5;
    std::shared_ptr<const VectorizationService> m_vectorization;
    std::shared_ptr<StorageService> m_storage;
    std::shared_ptr<MemoryService> m_memory;

    std::unique_ptr<VoiceRecognitionService> m_recognition;
    std::unique_ptr<TtsService> m_tts;
    std::unique_ptr<ChatService> m_chat;
    std::unique_ptr<VoiceActivityDetector> m_detector;
    VadSettings m_vadSettings;

    // Each turn has a number; a newer turn cancels the older one's stream and its late pieces
    // are dropped, so two answers never interleave.
    quint64 m_turn = 0;
    QPointer<SentenceStream> m_stream;
    struct PieceQueue;
    std::shared_ptr<PieceQueue> m_pieces;
};

} // namespace vanti
