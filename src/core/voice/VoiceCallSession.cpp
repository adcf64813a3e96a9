/*
 * Runs one voice call as a state machine: Waiting until answered, then Listening, Thinking and
 * Answering in turn, until Ended. An utterance from the detector starts a turn, which recognizes
 * the speech, builds the context, asks the chat service and hands the spoken reply to the audio
 * player; the end of playback leads back to listening. Nearly every step is a coroutine, so three
 * shared values guard what happens after a wait: m_alive tells whether the session still exists,
 * m_turn whether the turn is still the current one, and m_processing blocks buttons and listening
 * during a transition.
 */
#include "core/voice/VoiceCallSession.h"

#include "core/ai/ChatService.h"
#include "core/ai/ContextRows.h"
#include "core/ai/filters/RoleTalkFilter.h"
#include "core/memory/MemoryService.h"
#include "core/memory/VectorizationService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Notifier.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/VantiError.h"
#include "core/shell/GlobalLocalizationService.h"
#include "core/storage/StorageService.h"
#include "core/voice/AudioService.h"
#include "core/voice/TtsService.h"
#include "core/voice/VoiceCallContext.h"
#include "core/voice/VoiceRecognitionService.h"

#include <QDateTime>
#include <QPromise>
#include <QRegularExpression>
#include <QCoroFuture>
#include <qcoro/qcorotimer.h>

namespace vanti {

using namespace std::chrono_literals;

namespace {

// The playing-state rules: values closer than this are read again later; the queue is looked
// at this long after playback stopped; a switch back to listening needs this much quiet.
constexpr auto kPlaybackDebounce = 800ms;
constexpr auto kPlaybackOverCheck = 1000ms;
constexpr qint64 kPlaybackGuardMs = 1500;

// With the cause when there is one the user can act on ("No microphone found").
QString detectorErrorText(const QString &cause = {})
{
    const QString text = T::pick("语音检测出错，请重试", "Voice detection error, please try again");
    if (cause.isEmpty())
        return text;
    return text + T::pick("（", " (") + cause + T::pick("）", ")");
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// The pieces of a streamed reply as they arrive, taken one at a time by the turn.
struct VoiceCallSession::PieceQueue
{
    // Filled by the stream's signals and emptied by the one turn that owns the queue. Pieces that
    // arrive while the turn is busy making speech simply pile up here.
    QStringList pieces;
    bool closed = false;
    QString failure;
    std::shared_ptr<QPromise<void>> waiter;

    // Does nothing when nobody waits, so an arrival between two waits leaves no trace but the
    // queue itself. The reader must therefore look at pieces and closed before it calls next().
    void wake()
    {
        if (waiter) {
            waiter->finish();
            waiter.reset();
        }
    }
    // Ends the wait of a turn that is no longer wanted.
    void close()
    {
        closed = true;
        wake();
    }
    // Supports a single reader: a second call before wake() would replace the first promise. The
    // promise is started and later finished without a value, as it only signals that there is
    // something to look at.
    QFuture<void> next()
    {
        waiter = std::make_shared<QPromise<void>>();
        waiter->start();
        return waiter->future();
    }
};

VoiceCallSession::VoiceCallSession(Record chatRecord, Record apiConfig, QObject *parent)
    : VoiceCallSession(std::move(chatRecord), std::move(apiConfig), Options{}, parent)
{
}

// Missing options fall back here: no audio service means the shared instance, and an idle timeout
// of 0 or less means the speech service's default HTTP options.
VoiceCallSession::VoiceCallSession(Record chatRecord, Record apiConfig, Options options,
                                   QObject *parent)
    : QObject(parent), m_record(std::move(chatRecord)), m_apiConfig(std::move(apiConfig)),
      m_options(std::move(options)),
      m_audio(m_options.audio ? m_options.audio : &AudioService::instance()),
      m_recognition(std::make_unique<VoiceRecognitionService>()),
      m_tts(std::make_unique<TtsService>(m_options.speechHttp.idleTimeoutMs > 0
                                             ? m_options.speechHttp
                                             : TtsService::defaultHttpOptions())),
      m_chat(std::make_unique<ChatService>(AIRequestLimits{30'000, m_options.chatIdleTimeoutMs}))
{
    // Both records are made objects at once, so the later member lookups, such as find() on
    // "stream_enabled", need no type check of their own.
    if (!m_record.is_object())
        m_record = Record::object();
    if (!m_apiConfig.is_object())
        m_apiConfig = Record::object();
}

VoiceCallSession::~VoiceCallSession()
{
    dispose();
}

QString VoiceCallSession::roleName() const
{
    const Record *role = context_rows::mapAt(m_record, "role");
    return role && context_rows::hasMember(*role, "name") ? context_rows::textAt(*role, "name")
                                                          : T::pick("助手", "Assistant");
}

// Waiting has no text of its own and yields an empty string; updateStatusText() leaves the status
// alone in that state.
QString VoiceCallSession::statusTextOf(CallState state)
{
    switch (state) {
    case CallState::Listening:
        return T::pick("正在聆听...", "Listening...");
    case CallState::Thinking:
        return T::pick("正在思考...", "Thinking...");
    case CallState::Answering:
        return T::pick("正在回答...", "Answering...");
    case CallState::Ended:
        return T::pick("通话结束", "Call ended");
    case CallState::Waiting:
        break;
    }
    return QString();
}

// Takes out "<pat>", "<pat/>" and "<PAT / >" alike, so "Hi<pat/> there" becomes "Hi there". A
// closing "</pat>" does not match and stays.
QString VoiceCallSession::removePatTags(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("<pat\\s*/?\\s*>"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    return out.remove(tag);
}

// Every pause of the call goes through here, so a delay function in the options replaces the real
// timer for all of them.
QCoro::Task<void> VoiceCallSession::wait(std::chrono::milliseconds ms)
{
    if (m_options.delay) {
        auto waiting = m_options.delay(ms);
        co_await std::move(waiting);
    } else {
        co_await QCoro::sleepFor(ms);
    }
}

// Leaves the status text as it is; callers that want the matching text call updateStatusText()
// afterwards.
void VoiceCallSession::setState(CallState state)
{
    m_state = state;
    Q_EMIT changed();
}

void VoiceCallSession::setStatus(const QString &text)
{
    m_statusText = text;
    Q_EMIT changed();
}

void VoiceCallSession::setSubtitle(const QString &text)
{
    m_subtitle = text;
    Q_EMIT changed();
}

// Skipping Waiting keeps messages such as "Connecting..." or a failed detector start on display
// before the call is answered.
void VoiceCallSession::updateStatusText()
{
    if (m_state != CallState::Waiting)
        setStatus(statusTextOf(m_state));
}

// ---- Start-up ----

QCoro::Task<void> VoiceCallSession::start()
{
    const std::shared_ptr<bool> alive = m_alive;
    loadSettings();
    // Connected before the detector loads, because the ringtone may play, and the call may be
    // answered, while loading is still going on.
    connect(m_audio, &AudioService::playingStateChanged, this,
            &VoiceCallSession::onPlayingStateChanged);
    // Only the ringtone plays while the call waits.
    connect(m_audio, &AudioService::playbackFailed, this, [this](const QString &reason) {
        if (*m_alive && m_state == CallState::Waiting)
            ringtoneFailed(reason);
    });
    // A call starts: the voice call's audio cache is swept like the read-aloud cache.
    runDetached(TtsService::sweepCache(), lcVoice, QStringLiteral("The audio cache sweep failed:"));
    auto initializing = initializeDetector();
    co_await std::move(initializing);
    Q_UNUSED(alive);
}

void VoiceCallSession::loadSettings()
{
    m_storage = std::make_shared<StorageService>();
    m_memory = std::make_shared<MemoryService>();
    m_historyCount = m_storage->getHistoryCount();
    m_maxTokens = m_storage->getMaxTokens();
    m_enableTemperature = m_storage->getEnableTemperature();
    m_temperature = m_storage->getTemperature();

    // Without a role the knowledge settings keep their initial values and no vectorization service
    // is made, so the context gets no knowledge row.
    const Record *role = context_rows::mapAt(m_record, "role");
    if (!role)
        return;
    // Empty entries are skipped: "a,,b" gives two books, not three.
    if (context_rows::hasMember(*role, "enabled_knowledge_books"))
        m_knowledgeBooks = context_rows::textAt(*role, "enabled_knowledge_books")
                               .split(u',', Qt::SkipEmptyParts);
    if (context_rows::hasMember(*role, "similarity_threshold")) {
        bool ok = false;
        const double value = context_rows::textAt(*role, "similarity_threshold").toDouble(&ok);
        // Text that is not a number gives 0.5 here, and 5 for the recall count below, rather than
        // the 0 a failed conversion returns.
        m_similarityThreshold = ok ? value : 0.5;
    }
    if (context_rows::hasMember(*role, "max_recall_count")) {
        bool ok = false;
        const int value = context_rows::textAt(*role, "max_recall_count").toInt(&ok);
        m_maxRecallCount = ok ? value : 5;
    }
    if (std::optional<VectorizationService> service = VectorizationService::fromApiConfig(m_apiConfig))
        m_vectorization = std::make_shared<const VectorizationService>(std::move(*service));
}

QCoro::Task<void> VoiceCallSession::initializeDetector()
{
    // Each coroutine copies this pointer before its first wait. The copy outlives the session, so
    // it can be read after the wait even when no member may be touched any more.
    const std::shared_ptr<bool> alive = m_alive;
    m_detector = std::make_unique<VoiceActivityDetector>(m_options.sourceFactory,
                                                         m_options.runtimeLibrary);
    connect(m_detector.get(), &VoiceActivityDetector::speechStart, this,
            &VoiceCallSession::onSpeechStart);
    connect(m_detector.get(), &VoiceActivityDetector::speechEnd, this,
            &VoiceCallSession::onSpeechEnd);
    connect(m_detector.get(), &VoiceActivityDetector::error, this,
            &VoiceCallSession::onDetectorError);
    QString failure;
    // Lets startListening() tell "not ready yet", where it waits quietly, from "failed", where it
    // shows an error.
    m_detectorLoading = true;
    try {
        auto initializing = m_detector->initialize();
        co_await std::move(initializing);
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (!*alive)
        co_return;
    m_detectorLoading = false;
    if (failure.isEmpty()) {
        m_vadReady = true;
        // A call answered while the detector loaded starts listening now.
        runDetached(startListening(), lcVoice, QStringLiteral("Listening could not start:"));
        co_return;
    }
    qCWarning(lcVoice).noquote() << "The voice detector cannot be made:" << failure;
    m_vadReady = false;
    // The detector reports failure only as text, and "OrtGetApiBase" in it means the runtime
    // library could not be loaded. That case gets a message of its own.
    const bool runtimeMissing = failure.contains(QLatin1String("OrtGetApiBase")) ||
                                failure.contains(QLatin1String("symbol not found"));
    setStatus(runtimeMissing
                  ? T::pick("VAD语音检测在当前环境不可用，可能是App Store版本限制",
                            "VAD voice detection is not available in the current environment, "
                            "possibly due to App Store version restrictions")
                  : T::pick("VAD语音检测初始化失败", "VAD voice detection initialization failed"));
    // A call answered while the detector loaded says now that it cannot listen.
    if (m_state == CallState::Listening)
        runDetached(startListening(), lcVoice, QStringLiteral("Listening could not start:"));
}

void VoiceCallSession::playRingtone()
{
    if (!*m_alive)
        return;
    runDetached(ring(), lcVoice, QStringLiteral("Playing the ringtone failed:"));
}

// A ringtone that cannot start throws here; one that fails later is reported through
// playbackFailed, connected in start(). Both end in ringtoneFailed().
QCoro::Task<void> VoiceCallSession::ring()
{
    const std::shared_ptr<bool> alive = m_alive;
    QString failure;
    try {
        auto playing = m_audio->playAsset();
        co_await std::move(playing);
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (!failure.isEmpty() && *alive)
        ringtoneFailed(failure);
}

void VoiceCallSession::ringtoneFailed(const QString &reason)
{
    // A call that rings in silence looks like a call that never came: the user is told.
    qCWarning(lcVoice).noquote() << "播放来电铃声出错: " << reason;
    Notifier::instance().error(T::pick("播放来电铃声出错：", "Ringtone playback error: ") + reason);
}

// ---- Buttons ----

void VoiceCallSession::answer()
{
    runDetached(handleAnswer(), lcVoice, QStringLiteral("Answering the call failed:"));
}

QCoro::Task<void> VoiceCallSession::handleAnswer()
{
    // Only a waiting call can be answered, and a second press during the pause is stopped by
    // m_processing, since the state is still Waiting then.
    if (m_state != CallState::Waiting || m_processing || !*m_alive)
        co_return;
    m_processing = true;
    setStatus(T::pick("正在接通...", "Connecting..."));
    auto listening = listenAfterPause();
    co_await std::move(listening);
}

void VoiceCallSession::interrupt()
{
    runDetached(handleInterrupt(), lcVoice, QStringLiteral("Interrupting the answer failed:"));
}

QCoro::Task<void> VoiceCallSession::handleInterrupt()
{
    // Works only once the reply phase has begun, as m_processing stays set while the utterance is
    // being recognized and the context built.
    if (m_state != CallState::Answering || m_processing || !*m_alive)
        co_return;
    m_processing = true;
    // Stays set until the next streamed reply clears it. The running reply tests it after each
    // wait, so it must be set before closeStream() wakes that reply.
    m_interrupted = true;
    closeStream();
    auto listening = listenAfterPause();
    co_await std::move(listening);
}

QCoro::Task<void> VoiceCallSession::listenAfterPause()
{
    const std::shared_ptr<bool> alive = m_alive;
    // Silences whatever is playing, the ringtone after answer() or the reply after interrupt(),
    // before the pause begins.
    m_audio->stop();
    auto waiting = wait(500ms);
    co_await std::move(waiting);
    if (!*alive)
        co_return;
    // Must be cleared before listening resumes, because startListening() returns at once while it
    // is set.
    m_processing = false;
    auto listening = resumeListening();
    co_await std::move(listening);
}

QCoro::Task<void> VoiceCallSession::resumeListening()
{
    // The state comes first: startListening() does nothing in any other state.
    setState(CallState::Listening);
    setSubtitle(QString());
    updateStatusText();
    auto listening = startListening();
    co_await std::move(listening);
}

void VoiceCallSession::hangUp()
{
    // A hang-up during a transition is ignored, as is a second one.
    if (!*m_alive || m_processing || m_state == CallState::Ended)
        return;
    // Ended first: a segment the detector delivers as it stops must not start a turn.
    m_state = CallState::Ended;
    m_interrupted = true;
    closeStream();
    stopListening();
    m_audio->stop();
    // The state was already set above without a signal; this call announces it, once the stream,
    // the detector and the audio have been stopped.
    setState(CallState::Ended);
    setStatus(statusTextOf(CallState::Ended));
    setSubtitle(QString());
    runDetached(closeAfterPause(), lcVoice, QStringLiteral("Closing the call failed:"));
}

// Leaves "Call ended" on display for half a second before asking the owner to close. A session
// disposed of in that time sends no request.
QCoro::Task<void> VoiceCallSession::closeAfterPause()
{
    const std::shared_ptr<bool> alive = m_alive;
    auto waiting = wait(500ms);
    co_await std::move(waiting);
    if (*alive)
        Q_EMIT closeRequested();
}

// Runs its body once; the destructor calls it again without effect. Clearing m_alive comes first,
// so a coroutine that wakes during or after the teardown leaves without using members.
void VoiceCallSession::dispose()
{
    if (!*m_alive)
        return;
    *m_alive = false;
    m_interrupted = true;
    m_state = m_state == CallState::Waiting ? m_state : CallState::Ended;
    if (m_recognition)
        m_recognition->dispose();
    closeStream();
    // The audio service may be shared and outlive the session, so its signals are cut before
    // stop() makes it report a change.
    disconnect(m_audio, nullptr, this, nullptr);
    m_audio->stop();
    if (m_detector) {
        // Disconnected first, so a last segment delivered by the stop goes nowhere. The detector
        // is stopped directly because the session's own stopListening() would also emit changed().
        disconnect(m_detector.get(), nullptr, this, nullptr);
        if (m_listening)
            m_detector->stopListening();
        m_detector->dispose();
    }
    m_listening = false;
    m_tts->dispose();
}

// ---- Listening ----

QCoro::Task<void> VoiceCallSession::startListening()
{
    // Safe to call from any state: it goes on only for a listening call that is not in a
    // transition and not already listening. Callers therefore start it without checking first, for
    // instance when the detector has just loaded.
    if (m_listening || m_state != CallState::Listening || m_processing || !*m_alive)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    stopListening();
    auto waiting = wait(50ms);
    co_await std::move(waiting);
    // Checked again because the pause lets other events run: the call may have ended, or another
    // start may have finished first.
    if (!*alive || m_listening || m_state != CallState::Listening)
        co_return;
    if (!m_vadReady) {
        // Still loading: listening starts once the detector is ready.
        if (!m_detectorLoading)
            setStatus(detectorErrorText());
        co_return;
    }
    QString failure;
    try {
        auto starting = m_detector->startListening(m_vadSettings, m_options.assetBase);
        co_await std::move(starting);
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (!*alive)
        co_return;
    if (!failure.isEmpty()) {
        qCWarning(lcVoice).noquote() << "Listening could not start:" << failure;
        m_listening = false;
        setStatus(detectorErrorText(failure));
        co_return;
    }
    // Set only after the detector has really started, so a failed start leaves the flag off and
    // can be tried again.
    m_listening = true;
    updateStatusText();
}

void VoiceCallSession::stopListening()
{
    if (!m_listening)
        return;
    // Cleared before the detector stops, because stopping can deliver a last segment at once. A
    // handler that then calls stopListening() again returns at the guard above.
    m_listening = false;
    if (m_vadReady)
        m_detector->stopListening();
    updateStatusText();
}

void VoiceCallSession::onSpeechStart()
{
    if (!*m_alive)
        return;
    setStatus(statusTextOf(CallState::Listening));
    Q_EMIT speechStarted();
    // Speech heard while an answer plays cuts the playback short. The state is not changed here.
    if (m_state == CallState::Answering)
        m_audio->stop();
}

void VoiceCallSession::onSpeechEnd(const std::vector<float> &samples)
{
    // Only an utterance of a listening call starts a turn: the segment a stopping detector
    // delivers after a hang-up or while an answer plays does not.
    if (!*m_alive || m_state != CallState::Listening)
        return;
    // Set directly before the detector is stopped, so a further segment delivered by the stop
    // meets a state other than Listening and is dropped. setState() announces the change
    // afterwards.
    m_state = CallState::Thinking;
    m_processing = true;
    stopListening();
    setState(CallState::Thinking);
    updateStatusText();
    qCInfo(lcVoice) << "An utterance of" << samples.size() << "samples ended";
    // Nothing to recognize: the call goes straight back to listening without starting a turn.
    if (samples.empty()) {
        handleProcessingError();
        return;
    }
    // The samples are passed by value, so the coroutine keeps its own copy after the signal's
    // reference has gone.
    runDetached(processVoiceSamples(samples), lcVoice, QStringLiteral("The call's turn failed:"));
}

void VoiceCallSession::onDetectorError(const QString &message)
{
    if (!*m_alive)
        return;
    qCWarning(lcVoice).noquote() << "Voice detector error:" << message;
    setStatus(detectorErrorText());
    Notifier::instance().error(detectorErrorText());
}

// ---- Playback state ----

void VoiceCallSession::onPlayingStateChanged(bool playing)
{
    if (!*m_alive)
        return;
    const qint64 now = nowMs();
    // A report is acted on at once when it is the first, or comes at least 800 ms after the last
    // one acted on here. With reports at 0, 300 and 900 ms, those at 0 and 900 act directly, while
    // the one at 300 leads to a fresh reading at 1100.
    if (!m_lastPlaybackStateMs || now - *m_lastPlaybackStateMs >= kPlaybackDebounce.count()) {
        m_lastPlaybackStateMs = now;
        handlePlaybackValue(playing);
        return;
    }
    runDetached(delayedPlaybackCheck(), lcVoice, QStringLiteral("The playback check failed:"));
}

QCoro::Task<void> VoiceCallSession::delayedPlaybackCheck()
{
    const std::shared_ptr<bool> alive = m_alive;
    auto waiting = wait(kPlaybackDebounce);
    co_await std::move(waiting);
    // Asks the player for its present state instead of using the old report, so a short stop
    // between two sentences is not mistaken for the end.
    if (*alive)
        handlePlaybackValue(m_audio->isPlaying());
}

void VoiceCallSession::handlePlaybackValue(bool playing)
{
    // The ringtone's reports, and anything after the hang-up, change nothing.
    if (m_state == CallState::Waiting || m_state == CallState::Ended)
        return;
    if (playing) {
        // Outside a transition, playback itself moves the call to Answering. While m_processing is
        // set the state is left to the turn.
        if (m_state != CallState::Answering && !m_processing) {
            setState(CallState::Answering);
            updateStatusText();
        }
        stopListening();
        return;
    }
    // A stop matters only to an answering call, and even then it is just a hint:
    // checkPlaybackOver() decides later whether the answer is finished.
    if (m_state != CallState::Answering || m_processing)
        return;
    runDetached(checkPlaybackOver(), lcVoice, QStringLiteral("The playback check failed:"));
}

QCoro::Task<void> VoiceCallSession::checkPlaybackOver()
{
    const std::shared_ptr<bool> alive = m_alive;
    auto waiting = wait(kPlaybackOverCheck);
    co_await std::move(waiting);
    while (*alive) {
        // Any of these means the answer goes on or something else has already moved the call. Of
        // several checks running at once, the first to succeed leaves Answering and the others end
        // here.
        if (m_audio->hasQueuedItems() || m_state != CallState::Answering || m_processing ||
            m_audio->isPlaying()) {
            qCDebug(lcVoice) << "No switch back to listening: the state changed meanwhile";
            co_return;
        }
        // If the stop was reported at 0, the first look comes at 1000 ms, short of the 1500 guard,
        // so the loop rests 500 ms and looks again. Without any earlier report the guard counts as
        // passed.
        const qint64 since = m_lastPlaybackStateMs ? nowMs() - *m_lastPlaybackStateMs : kPlaybackGuardMs;
        if (since >= kPlaybackGuardMs)
            break;
        // Too soon after the last report. A player that reports the end only once would leave
        // the call answering for ever: look again once the guard is over.
        auto rest = wait(std::chrono::milliseconds(kPlaybackGuardMs - since));
        co_await std::move(rest);
    }
    if (!*alive)
        co_return;
    // Counts as a report, so a playback signal in the next 800 ms is read again later instead of
    // acting on the new listening state at once.
    m_lastPlaybackStateMs = nowMs();
    auto listening = resumeListening();
    co_await std::move(listening);
}

QCoro::Task<void> VoiceCallSession::backToListeningAfter(std::chrono::milliseconds ms,
                                                         bool onlyWhileAnswering)
{
    const std::shared_ptr<bool> alive = m_alive;
    auto waiting = wait(ms);
    co_await std::move(waiting);
    // With onlyWhileAnswering set, a call that an interrupt or the playback check has already
    // moved on is left alone; without it, only an ended call is.
    if (!*alive || (onlyWhileAnswering && m_state != CallState::Answering))
        co_return;
    if (m_state == CallState::Ended)
        co_return;
    auto listening = resumeListening();
    co_await std::move(listening);
}

void VoiceCallSession::handleProcessingError()
{
    if (!*m_alive || m_state == CallState::Ended)
        return;
    // Cleared first, because startListening() refuses to run during a transition.
    m_processing = false;
    setState(CallState::Listening);
    updateStatusText();
    runDetached(startListening(), lcVoice, QStringLiteral("Listening could not start:"));
}

// ---- The turn ----

void VoiceCallSession::closeStream()
{
    if (m_stream)
        m_stream->cancel();
    if (m_pieces)
        m_pieces->close();
}

// An empty value means no temperature is handed to the chat service, which is not the same as a
// temperature of 0.
std::optional<double> VoiceCallSession::temperature() const
{
    return m_enableTemperature ? std::optional<double>(m_temperature) : std::nullopt;
}

Record VoiceCallSession::roleConfig() const
{
    const Record *role = context_rows::mapAt(m_record, "role");
    return role ? *role : Record::object();
}

// A role without a filter setting, or no role at all, has only the text outside brackets spoken.
QString VoiceCallSession::filterMode() const
{
    const QString mode = context_rows::textAt(roleConfig(), "speech_content_filter");
    return mode.isEmpty() ? RoleTalkFilter::OutsideBrackets : mode;
}

QCoro::Task<void> VoiceCallSession::processVoiceSamples(std::vector<float> samples)
{
    const std::shared_ptr<bool> alive = m_alive;
    // The number is kept for the whole turn and compared after each wait; a difference means a
    // newer utterance has taken over and this turn must leave without a trace.
    const quint64 turn = ++m_turn;
    // A newer turn replaces the older one: its stream is closed and its late pieces dropped.
    closeStream();
    QString failure;
    try {
        auto recognizing = m_recognition->recognizeSpeech(std::move(samples), m_apiConfig);
        const QString text = co_await std::move(recognizing);
        if (!*alive || turn != m_turn)
            co_return;
        setSubtitle(QString());
        // Added before the context is built, so the new words are part of the history sent and can
        // serve as the knowledge query. They stay in the history even if the reply fails later.
        m_history.append(Record{{"role", "user"}, {"content", toStd(text)}});

        VoiceCallContextInputs inputs;
        inputs.chatRecord = m_record;
        inputs.callHistory = m_history;
        inputs.historyCount = m_historyCount;
        inputs.maxTokens = m_maxTokens;
        inputs.knowledge.enabledKnowledgeBooks = m_knowledgeBooks;
        inputs.knowledge.similarityThreshold = m_similarityThreshold;
        inputs.knowledge.maxRecallCount = m_maxRecallCount;
        inputs.knowledge.vectorizationService = m_vectorization;
        inputs.storage = m_storage;
        inputs.memory = m_memory;
        auto assembling = VoiceCallContext::getContextMessages(std::move(inputs));
        const QList<Record> context = co_await std::move(assembling);
        if (!*alive || turn != m_turn)
            co_return;
        Record messages = Record::array();
        for (const Record &row : context)
            messages.push_back(row);

        // From here the answer can be interrupted: handleInterrupt() needs both the Answering
        // state and a cleared m_processing.
        if (m_state == CallState::Thinking) {
            m_processing = false;
            setState(CallState::Answering);
            updateStatusText();
        }
        stopListening();
        const Record &R = m_record;
        const auto streamSwitch = R.find("stream_enabled");
        // Streaming is on unless the record holds a boolean false; a missing or odd value counts
        // as on.
        const bool streaming = streamSwitch == R.end() || !streamSwitch->is_boolean() ||
                               streamSwitch->get<bool>();
        if (streaming) {
            auto replying = streamReply(turn, std::move(messages));
            co_await std::move(replying);
        } else {
            auto replying = wholeReply(turn, std::move(messages));
            co_await std::move(replying);
        }
        if (*alive)
            Q_EMIT turnFinished();
        co_return;
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    // A failure of a replaced turn is dropped silently, so it cannot pull the newer turn back to
    // listening.
    if (!*alive || turn != m_turn)
        co_return;
    qCWarning(lcVoice).noquote() << "Processing the utterance failed:" << failure;
    Notifier::instance().error(QStringLiteral("语音识别出错，") + failure);
    handleProcessingError();
    Q_EMIT turnFinished();
}

QCoro::Task<void> VoiceCallSession::streamReply(quint64 turn, Record messages)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Removes audio left from an earlier answer, so the new reply does not start behind it.
    m_audio->clearQueue();
    m_interrupted = false;
    // The messages are not moved in, because the fallback to a whole reply further down needs them
    // again.
    SentenceStream *raw = m_chat->sendMessageStream(m_apiConfig, messages, temperature());
    raw->setParent(this);
    // The stream is a child of the session and can be destroyed during any wait below. The guarded
    // pointer then turns null, where the raw one would dangle.
    const QPointer<SentenceStream> stream = raw;
    m_stream = stream;
    auto queue = std::make_shared<PieceQueue>();
    m_pieces = queue;
    // A provider that goes silent fails the stream after the chat service's idle time, which
    // is then handled as any other failure of the stream.
    connect(raw, &SentenceStream::sentence, raw, [queue](const QString &piece) {
        queue->pieces.append(piece);
        queue->wake();
    });
    // Only notes the message; the loop ends on closed, and the failure is looked at after that.
    connect(raw, &SentenceStream::failed, raw,
            [queue](const QString &message) { queue->failure = message; });
    connect(raw, &SentenceStream::closed, raw, [queue] {
        queue->closed = true;
        queue->wake();
    });

    const Record role = roleConfig();
    const QString mode = filterMode();
    QString reply;
    while (true) {
        // Waits only when the queue is empty and still open. If the last pieces and the close
        // arrive during speech generation, the loop works through them without suspending.
        if (queue->pieces.isEmpty() && !queue->closed) {
            QFuture<void> next = queue->next();
            co_await next;
        }
        if (!*alive || m_interrupted || turn != m_turn) {
            if (stream)
                stream->cancel();
            break;
        }
        // Closed is tested only once no pieces are left, so a stream that has ended still has its
        // remaining sentences spoken.
        if (queue->pieces.isEmpty()) {
            if (queue->closed)
                break;
            continue;
        }
        const QString piece = queue->pieces.takeFirst();
        // Collected before filtering, so the history receives the full reply, including sentences
        // that are not spoken or whose speech fails.
        reply += piece;
        try {
            const QString spoken = RoleTalkFilter::filterByType(piece, mode);
            if (spoken.trimmed().isEmpty()) {
                qCDebug(lcVoice).noquote() << "A sentence with nothing to speak:" << piece;
                continue;
            }
            const QString text = removePatTags(spoken);
            auto generating = m_tts->generateAudio(text, m_apiConfig, role);
            const QString path = co_await std::move(generating);
            // Making speech takes time, so the test is repeated: audio finished after an interrupt
            // must not reach the queue.
            if (!*alive || m_interrupted || turn != m_turn) {
                if (stream)
                    stream->cancel();
                break;
            }
            // The subtitle shows the sentence as spoken, after filtering and without pat tags.
            setSubtitle(text);
            auto queueing = m_audio->enqueue(path);
            co_await std::move(queueing);
        } catch (const std::exception &e) {
            if (!*alive)
                break;
            qCInfo(lcVoice).noquote() << "A sentence could not be spoken:" << describeError(e);
        }
    }
    if (stream)
        stream->deleteLater();
    // The session may be gone: nothing of it is touched before this check.
    if (!*alive)
        co_return;
    // A newer turn may have stored its own queue here already; only this turn's queue is cleared.
    if (m_pieces == queue)
        m_pieces.reset();
    if (turn != m_turn)
        co_return;
    // The same messages are asked for again as one reply. The partial text gets no history row of
    // its own, since wholeReply() adds the assistant row, and both would repeat the answer.
    if (!queue->failure.isEmpty() && !m_interrupted) {
        qCWarning(lcVoice).noquote() << "The streamed reply failed:" << queue->failure;
        Notifier::instance().info(T::pick("流式API失败，尝试使用普通API",
                                          "Streaming API failed, trying to use non-streaming API"));
        auto replying = wholeReply(turn, std::move(messages));
        co_await std::move(replying);
        co_return;
    }
    // An interrupted reply is left out of the history, so later turns see the user's words without
    // an answer to them.
    if (!m_interrupted && !reply.isEmpty())
        m_history.append(Record{{"role", "assistant"}, {"content", toStd(ThinkTagFilter::filter(reply))}});
    if (m_interrupted) {
        setSubtitle(QString());
        co_return;
    }
    // With nothing queued, perhaps because no sentence could be spoken, no end of playback may
    // follow to bring the call back, so it returns by itself. Otherwise checkPlaybackOver() does
    // this once the queue has run out.
    if (!m_audio->hasQueuedItems() && m_state == CallState::Answering)
        runDetached(backToListeningAfter(500ms, true), lcVoice,
                    QStringLiteral("Returning to listening failed:"));
}

// Used when streaming is off and as the fallback of a failed stream. Each failure leads back to
// listening by its own path, because without playback no player report would do it.
QCoro::Task<void> VoiceCallSession::wholeReply(quint64 turn, Record messages)
{
    const std::shared_ptr<bool> alive = m_alive;
    QString reply;
    try {
        auto asking = m_chat->sendMessage(m_apiConfig, std::move(messages), temperature());
        reply = co_await std::move(asking);
    } catch (const std::exception &e) {
        if (!*alive || turn != m_turn)
            co_return;
        qCWarning(lcVoice).noquote() << "The whole reply failed:" << describeError(e);
        handleProcessingError();
        co_return;
    }
    if (!*alive || turn != m_turn)
        co_return;
    const QString content = ThinkTagFilter::filter(reply);
    // The history gets the reply before the speech filter, so the model later sees its complete
    // text and not just the spoken part.
    m_history.append(Record{{"role", "assistant"}, {"content", toStd(content)}});
    const QString spoken = RoleTalkFilter::filter(content, roleConfig());
    if (spoken.trimmed().isEmpty()) {
        qCInfo(lcVoice) << "The reply has nothing to speak";
        setState(CallState::Listening);
        updateStatusText();
        auto listening = startListening();
        co_await std::move(listening);
        co_return;
    }
    QString path;
    // Kept outside the try block because C++ does not allow co_await in a catch handler, and the
    // recovery below has to wait.
    QString failure;
    try {
        auto generating = m_tts->generateAudio(removePatTags(spoken), m_apiConfig, roleConfig());
        path = co_await std::move(generating);
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (!*alive || turn != m_turn)
        co_return;
    if (!failure.isEmpty()) {
        qCWarning(lcVoice).noquote() << "Speech of the whole reply failed:" << failure;
        // An interrupt during speech generation has already taken the call out of Answering and
        // resumes listening on its own.
        if (m_state == CallState::Answering) {
            setState(CallState::Listening);
            updateStatusText();
            auto listening = startListening();
            co_await std::move(listening);
        }
        co_return;
    }
    try {
        auto playing = m_audio->play(path);
        co_await std::move(playing);
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    // Once playback has started the turn is done; the player's later stop report brings the call
    // back to listening.
    if (!*alive || failure.isEmpty())
        co_return;
    qCWarning(lcVoice).noquote() << "Playing the whole reply failed:" << failure;
    // Returns after half a second, and only if the call is still answering, so a hang-up or
    // interrupt in the meantime wins.
    auto returning = backToListeningAfter(500ms, true);
    co_await std::move(returning);
}

} // namespace vanti
