/*
 * Cuts incoming audio into frames, has a single worker thread rate each one for speech, and turns
 * the ratings into speechStart and speechEnd signals. Samples pass from the source through
 * onSamples() and submitFrame() to the worker; results come back through the queue in Shared to
 * drainResults(), which feeds the segmenter on the owning thread. A generation number, raised on
 * each start, stop, failure and disposal, marks results of an earlier run so that they are
 * dropped. Calling initialize() first is optional, since startListening() loads the runtime too;
 * after dispose() both throw.
 */
#include "core/voice/VoiceActivityDetector.h"

#include "core/platform/AppLayout.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/voice/OnnxRuntimeLoader.h"
#include "core/voice/SampleSource.h"
#include "core/voice/SileroVadModel.h"

#include <QDir>
#include <QPointer>
#include <QThreadPool>
#include <mutex>

namespace vanti {

namespace {

VoiceActivityDetector::SourceFactory &installedSourceFactory()
{
    // Empty until setDefaultSourceFactory() is called. startListening() reads it on each start,
    // and only when the detector was given no factory of its own.
    static VoiceActivityDetector::SourceFactory factory;
    return factory;
}

} // namespace

// What the worker and the owning thread share. The model is touched only by the detector's one
// worker thread; the rest under the mutex.
struct VoiceActivityDetector::Shared
{
    std::mutex mutex;
    // Set by dispose(). A task that finishes later drops its result and posts nothing to the
    // detector.
    bool closed = false;
    // True from the moment a drainResults() call is posted until that function takes the lock, so
    // ten results arriving in between cause one queued call and not ten.
    bool drainPosted = false;
    std::deque<Result> results;

    std::unique_ptr<SileroVadModel> model;
    QString modelPath;
};

VoiceActivityDetector::VoiceActivityDetector(SourceFactory sourceFactory, QString runtimeLibrary,
                                             QObject *parent)
    : QObject(parent),
      m_sourceFactory(std::move(sourceFactory)),
      m_runtimeLibrary(runtimeLibrary.isEmpty() ? OnnxRuntimeLoader::defaultLibraryPath()
                                                : std::move(runtimeLibrary)),
      m_shared(std::make_shared<Shared>()),
      m_pool(std::make_unique<QThreadPool>())
{
    // One thread: frames are analysed in order, each with the state the one before left.
    m_pool->setMaxThreadCount(1);
    // Keeps the worker thread alive through idle times; by default QThreadPool ends a thread that
    // has been idle for 30 seconds.
    m_pool->setExpiryTimeout(-1);
}

VoiceActivityDetector::~VoiceActivityDetector()
{
    dispose();
}

void VoiceActivityDetector::setDefaultSourceFactory(SourceFactory factory)
{
    installedSourceFactory() = std::move(factory);
}

QString VoiceActivityDetector::modelPath(const QString &assetBase)
{
    const QString model = QDir(assetBase).filePath(QStringLiteral("silero_vad_v5.onnx"));
    if (QDir::isAbsolutePath(assetBase))
        return model;
    return AppLayout::dataFile(model);
}

QCoro::Task<void> VoiceActivityDetector::initialize()
{
    if (m_disposed)
        throw VantiError(QStringLiteral("Voice activity detector initialization failed: disposed"));
    const QString library = m_runtimeLibrary;
    // The job captures a copy of the path and nothing after the wait touches a member, so this
    // needs no check that the detector still exists, unlike startListening().
    auto loading = worker::run([library] { OnnxRuntimeLoader::load(library); }, m_pool.get());
    co_await std::move(loading);
}

QCoro::Task<void> VoiceActivityDetector::startListening(VadSettings settings, QString assetBase)
{
    if (m_disposed)
        throw VantiError(QStringLiteral("Voice activity detector initialization failed: disposed"));
    haltSource();
    m_listening = false;
    // From here on, frames of the earlier run that are still with the worker come back with an old
    // number and are ignored.
    const quint64 generation = ++m_generation;
    m_ready.clear();
    m_pending.clear();
    m_segmenter = SpeechSegmenter(settings);

    const std::shared_ptr<Shared> shared = m_shared;
    const QString library = m_runtimeLibrary;
    const QString model = modelPath(assetBase);
    // Queued behind any frame of an earlier run, so that the reset comes after them.
    auto preparing = worker::run(
        [shared, library, model] {
            const OnnxRuntime &runtime = OnnxRuntimeLoader::load(library);
            // A restart with the same file keeps the loaded model and only resets its state. If
            // loading a new one throws, the pointer stays null, so the next start tries again.
            if (!shared->model || shared->modelPath != model) {
                shared->model.reset();
                shared->model = std::make_unique<SileroVadModel>(runtime, model);
                shared->modelPath = model;
            }
            shared->model->reset();
        },
        m_pool.get());
    QPointer<VoiceActivityDetector> self(this);
    co_await std::move(preparing);
    if (!self || m_disposed || generation != m_generation)
        co_return; // stopped or restarted meanwhile

    SourceFactory factory = m_sourceFactory ? m_sourceFactory : installedSourceFactory();
    if (!factory)
        throw VantiError(T::pick("没有可用的音频输入", "No audio input available"));
    std::unique_ptr<SampleSource> source = factory();
    if (!source)
        throw VantiError(T::pick("没有可用的音频输入", "No audio input available"));
    connect(source.get(), &SampleSource::samplesReady, this, &VoiceActivityDetector::onSamples);
    connect(source.get(), &SampleSource::failed, this, &VoiceActivityDetector::fail);
    source->start();
    m_source = std::move(source);
    m_listening = true;
}

void VoiceActivityDetector::stopListening()
{
    if (!m_listening) {
        ++m_generation; // a start still loading the model does not start the source then
        return;
    }
    m_listening = false;
    haltSource();
    // What the worker still has belongs to this run: analyse it, so that the segment in
    // progress is whole when it is delivered.
    waitForWorker();
    // Called directly because the call a worker may have posted cannot run before control returns
    // to the event loop. That later call finds the queue empty.
    drainResults();
    const quint64 generation = m_generation;
    std::vector<float> segment = m_segmenter.flush();
    ++m_generation;
    // Cleared before speechEnd goes out, since a handler may call startListening() and its new run
    // must not be wiped. Samples too few to fill a frame are dropped here.
    m_ready.clear();
    m_pending.clear();
    if (generation + 1 == m_generation && m_segmenter.settings().submitUserSpeechOnPause
        && !segment.empty()) {
        Q_EMIT speechEnd(segment);
    }
}

void VoiceActivityDetector::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_listening = false;
    ++m_generation;
    haltSource();
    {
        // Closing comes before the wait below: a frame still being analysed then ends without
        // posting to an object that may be on its way out.
        const std::lock_guard lock(m_shared->mutex);
        m_shared->closed = true;
        m_shared->results.clear();
    }
    // Frames not yet begun are discarded and the running one is waited for. Only then is no thread
    // left that uses the model, so it can be freed without a lock.
    m_pool->clear();
    m_pool->waitForDone();
    m_shared->model.reset();
    m_ready.clear();
}

void VoiceActivityDetector::haltSource()
{
    if (!m_source)
        return;
    // Disconnected first, so that nothing the source emits while stopping reaches this detector.
    m_source->disconnect(this);
    m_source->stop();
    // Deleted later: this may run inside one of the source's own signals.
    m_source.release()->deleteLater();
}

void VoiceActivityDetector::waitForWorker()
{
    // Blocks the calling thread until the queued work is done. Never call it while holding the
    // shared mutex: a worker needs that mutex to deliver its result, and both would wait forever.
    m_pool->waitForDone();
}

void VoiceActivityDetector::onSamples(const std::vector<float> &samples)
{
    if (!m_listening)
        return;
    // At least 1, because with a frame length of 0 the loop below would never advance.
    const auto frameSamples = std::size_t(std::max(1, m_segmenter.settings().frameSamples));
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    // With 1536-sample frames and chunks of 1000, the first chunk yields no frame; the second
    // makes 2000 pending samples, of which one frame is sent and 464 stay for the next chunk.
    std::size_t at = 0;
    for (; at + frameSamples <= m_pending.size(); at += frameSamples)
        submitFrame(std::vector<float>(m_pending.begin() + qsizetype(at),
                                       m_pending.begin() + qsizetype(at + frameSamples)));
    m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(at));
}

void VoiceActivityDetector::submitFrame(std::vector<float> frame)
{
    const std::shared_ptr<Shared> shared = m_shared;
    const quint64 generation = m_generation;
    VoiceActivityDetector *detector = this;
    m_pool->start([shared, generation, detector, frame = std::move(frame)]() mutable {
        Result result;
        result.generation = generation;
        try {
            // The model exists by now: frames are accepted only once m_listening is set, which
            // comes after the preparing job has finished.
            result.probability = shared->model->frameProbability(frame);
        } catch (const std::exception &e) {
            // Handed over as text, because an exception that left a pool task would end the
            // program.
            result.error = describeError(e);
        }
        result.frame = std::move(frame);
        const std::lock_guard lock(shared->mutex);
        // A closed detector is being destroyed: it waits for this task before it is gone.
        if (shared->closed)
            return;
        shared->results.push_back(std::move(result));
        if (!shared->drainPosted) {
            shared->drainPosted = true;
            QMetaObject::invokeMethod(detector, [detector] { detector->drainResults(); },
                                      Qt::QueuedConnection);
        }
    });
}

void VoiceActivityDetector::drainResults()
{
    {
        // The lock covers only the move into m_ready. Handlers of the signals below may call
        // stopListening(), which waits for a worker that may need this mutex.
        const std::lock_guard lock(m_shared->mutex);
        m_shared->drainPosted = false;
        while (!m_shared->results.empty()) {
            m_ready.push_back(std::move(m_shared->results.front()));
            m_shared->results.pop_front();
        }
    }
    // A handler of the signals below may stop or restart the detector; what is left then is
    // of an old run and is dropped by its generation.
    while (!m_ready.empty()) {
        // Taken out of the queue before any signal, since a handler may clear m_ready.
        Result result = std::move(m_ready.front());
        m_ready.pop_front();
        if (result.generation != m_generation)
            continue;
        if (!result.error.isEmpty()) {
            fail(result.error);
            continue;
        }
        SpeechSegmenter::Step step = m_segmenter.push(result.frame, result.probability);
        if (step.speechStarted)
            Q_EMIT speechStart();
        // Checked again because a speechStart handler just above may have ended this run.
        if (!step.segment.empty() && result.generation == m_generation)
            Q_EMIT speechEnd(step.segment);
    }
}

void VoiceActivityDetector::fail(const QString &message)
{
    qCWarning(lcVoice) << "Voice activity detection failed:" << message;
    // All state is settled before the error signal, so a handler may start listening again. Unlike
    // stopListening(), this discards the segment in progress without a speechEnd.
    m_listening = false;
    ++m_generation;
    haltSource();
    m_segmenter.reset();
    m_pending.clear();
    Q_EMIT error(message);
}

} // namespace vanti
