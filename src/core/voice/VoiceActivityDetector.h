#pragma once

#include "core/voice/SpeechSegmenter.h"
#include "core/voice/VadSettings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

namespace vanti {

class SampleSource;

// Listens to a sample source and reports speech: speechStart when a segment holds enough
// speech, speechEnd with the segment's samples (never empty) when it closes, error when the
// source or the model fails. The model runs on a worker thread of the detector's own, frames
// in order; the events come on the thread that owns the detector.
class VoiceActivityDetector : public QObject
{
    Q_OBJECT
public:
    using SourceFactory = std::function<std::unique_ptr<SampleSource>()>;

    // The source the detector listens to; without a factory it uses the one start-up installs
    // (the microphone). The runtime library defaults to the app's own (OnnxRuntimeLoader).
    explicit VoiceActivityDetector(SourceFactory sourceFactory = {}, QString runtimeLibrary = {},
                                   QObject *parent = nullptr);
    ~VoiceActivityDetector() override;

    static void setDefaultSourceFactory(SourceFactory factory);
    // The model file under an asset folder ("assets/" resolves against the app's data folder,
    // core/platform/AppLayout).
    static QString modelPath(const QString &assetBase);

    // Loads the inference runtime (on the worker). Throws VantiError: a runtime that cannot be
    // loaded names "OrtGetApiBase"; other failures say "initialization failed".
    QCoro::Task<void> initialize();
    // Starts afresh (model state, frames and segment reset) with the settings: loads the runtime
    // and the model when needed, then starts the source. Throws VantiError when either fails
    // (no input device, no model).
    QCoro::Task<void> startListening(VadSettings settings, QString assetBase);
    // Stops the source. A segment in progress that holds enough speech is delivered through
    // speechEnd before this returns when the settings ask for it; other frames are dropped.
    void stopListening();
    // Stops without delivering anything and releases the model; the detector is not used again.
    void dispose();

    bool isListening() const { return m_listening; }

Q_SIGNALS:
    void speechStart();
    void speechEnd(const std::vector<float> &samples);
    void error(const QString &message);

private:
    struct Shared;
    struct Result
    {
        quint64 generation = 0;
        std::vector<float> frame;
        float probability = 0;
        QString error;
    };

    void onSamples(const std::vector<float> &samples);
    void submitFrame(std::vector<float> frame);
    void drainResults();
    void fail(const QString &message);
    void haltSource();
    void waitForWorker();

    SourceFactory m_sourceFactory;
    QString m_runtimeLibrary;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThreadPool> m_pool;
    std::unique_ptr<SampleSource> m_source;
    SpeechSegmenter m_segmenter;
    std::vector<float> m_pending; // samples not yet a whole frame
    std::deque<Result> m_ready;   // results taken from the worker, not yet handled
    quint64 m_generation = 0;     // raised by every start and stop; older results are dropped
    bool m_listening = false;
    bool m_disposed = false;
};

} // namespace vanti
