/*
 * Drives one libmpv handle, created by the first call that needs it. Commands go straight to
 * libmpv, while its events come back through wakeup(), which posts drainEvents() to the owning
 * thread; that loop updates the cached state and emits the signals. waitStarted() turns those
 * signals into an awaitable result for one playlist entry. Calls such as stop() and setVolume()
 * work without a handle, and a volume set early is applied once the handle exists.
 */
#include "core/voice/MpvPlayer.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/voice/ByteStreamAudioSource.h"
#include "core/voice/MpvLibrary.h"

#include <QCoroFuture>
#include <QPromise>
#include <QMetaObject>
#include <clocale>

namespace vanti {

namespace {

// Tags given to observeProperty and handed back in reply_userdata, by which drainEvents() tells
// the properties apart.
enum Observed : uint64_t { kTimePos = 1, kDuration, kIdle };

QString &audioOutputSetting()
{
    // The environment is read once, on the first call; setAudioOutput() then replaces the value
    // for the whole process.
    static QString name = qEnvironmentVariable("VANTI_AUDIO_OUTPUT");
    return name;
}

QString cannotStartText()
{
    return T::pick("音频播放器无法启动", "The audio player cannot start");
}

// The library's functions; loading it is the first player's first step.
const MpvApi &mpvApi()
{
    try {
        return MpvLibrary::api();
    } catch (const VantiError &e) {
        throw VantiError(cannotStartText() + QStringLiteral(": ") + e.message());
    }
}

// Separates errors that blame the entry from those that blame the player: an unknown format gives
// true, a failed audio output gives false. drainEvents() turns this into Unplayable or Error.
bool audioUnreadable(int mpvError)
{
    switch (mpvError) {
    case MPV_ERROR_LOADING_FAILED:
    case MPV_ERROR_NOTHING_TO_PLAY:
    case MPV_ERROR_UNKNOWN_FORMAT:
    case MPV_ERROR_UNSUPPORTED:
        return true;
    default:
        return false;
    }
}

} // namespace

QString MpvPlayer::errorText(int mpvError)
{
    switch (mpvError) {
    case MPV_ERROR_AO_INIT_FAILED:
        return T::pick("没有可用的声音输出设备", "no sound output device is available");
    case MPV_ERROR_LOADING_FAILED:
        return T::pick("音频无法读取", "the audio could not be read");
    case MPV_ERROR_NOTHING_TO_PLAY:
    case MPV_ERROR_UNKNOWN_FORMAT:
    case MPV_ERROR_UNSUPPORTED:
        return T::pick("不是可播放的音频", "it is not audio that can be played");
    default:
        // Codes without a translation get libmpv's own text.
        return QString::fromUtf8(mpvApi().errorString(mpvError));
    }
}

MpvPlayer::MpvPlayer(QObject *parent) : QObject(parent) {}

// The flag is cleared first because a slot called from drainEvents() may be what deletes the
// player; the loop there checks its own shared copy of the flag before it touches the handle
// again.
MpvPlayer::~MpvPlayer()
{
    // Waiters end (with an error) once QObject announces the destruction.
    *m_alive = false;
    if (m_handle) {
        // No wake-up reaches this object after this returns; queued drains die with it.
        mpvApi().setWakeupCallback(m_handle, nullptr, nullptr);
        mpvApi().terminateDestroy(m_handle);
    }
}

void MpvPlayer::useCNumericLocale()
{
    std::setlocale(LC_NUMERIC, "C");
}

void MpvPlayer::setAudioOutput(const QString &name)
{
    // Read when a handle is created: a player that already has one keeps its output, while one
    // constructed earlier but not yet used takes the new name.
    audioOutputSetting() = name;
}

QString MpvPlayer::audioOutput()
{
    return audioOutputSetting();
}

// Creates and configures the player on first use. m_handle is set only after initialization and
// protocol registration succeed, so a failure leaves it null and the next call tries again.
mpv_handle *MpvPlayer::handle()
{
    if (m_handle)
        return m_handle;
    mpv_handle *h = mpvApi().create();
    if (!h)
        throw VantiError(cannotStartText());
    const auto option = [h](const char *name, const QByteArray &value) {
        mpvApi().setOptionString(h, name, value.constData());
    };
    // Options go in before initialize(), which would otherwise already have acted on settings such
    // as "config" and "load-scripts".
    option("vid", "no");
    option("vo", "null");
    option("audio-display", "no");
    option("terminal", "no");
    option("config", "no");
    option("load-scripts", "no");
    option("ytdl", "no");
    option("input-default-bindings", "no");
    // Keeps the core running with an empty playlist, so one handle serves load after load.
    option("idle", "yes");
    // Lets an entry end at its last sample instead of pausing there; entryEnded depends on that.
    option("keep-open", "no");
    option("audio-client-name", "vanti");
    if (!audioOutput().isEmpty())
        option("ao", audioOutput().toUtf8());
    if (mpvApi().initialize(h) < 0 || !ByteStreamAudioSource::registerProtocol(h)) {
        // m_handle does not hold h yet, so the destructor would not free it.
        mpvApi().terminateDestroy(h);
        throw VantiError(cannotStartText());
    }
    mpvApi().observeProperty(h, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpvApi().observeProperty(h, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpvApi().observeProperty(h, kIdle, "idle-active", MPV_FORMAT_FLAG);
    m_handle = h;
    // Must follow the assignment of m_handle: without a handle setVolume() only stores the number.
    setVolume(m_volume);
    mpvApi().setWakeupCallback(h, &MpvPlayer::wakeup, this);
    return h;
}

void MpvPlayer::wakeup(void *context)
{
    // On a thread of the player: only post a drain, once until it has run.
    auto *self = static_cast<MpvPlayer *>(context);
    // exchange() returns the former value: of three wake-ups in a row the first sees false and
    // posts, the other two see true and leave.
    if (!self->m_wakeupPending.exchange(true))
        QMetaObject::invokeMethod(self, &MpvPlayer::drainEvents, Qt::QueuedConnection);
}

// Runs a command whose result is not needed. The pointers in argv borrow from args, which outlives
// the call, and libmpv finds the end by the closing null: {"stop"} becomes "stop", null.
void MpvPlayer::command(const QList<QByteArray> &args)
{
    std::vector<const char *> argv;
    for (const QByteArray &a : args)
        argv.push_back(a.constData());
    argv.push_back(nullptr);
    const int rc = mpvApi().command(handle(), argv.data());
    if (rc < 0)
        throw VantiError(cannotStartText() + QStringLiteral(": ") +
                         QString::fromUtf8(mpvApi().errorString(rc)));
}

// Uses commandRet because the reply to loadfile is a map holding the new entry's id, which
// waitStarted() and the signals use to identify it. The id stays 0 when the map has no such
// integer.
qint64 MpvPlayer::load(const QString &url, LoadMode mode)
{
    mpv_handle *h = handle();
    const QByteArray path = url.toUtf8();
    const char *argv[] = {"loadfile", path.constData(),
                          mode == LoadMode::Replace ? "replace" : "append-play", nullptr};
    mpv_node result;
    const int rc = mpvApi().commandRet(h, argv, &result);
    if (rc < 0)
        throw VantiError(cannotStartText() + QStringLiteral(": ") +
                         QString::fromUtf8(mpvApi().errorString(rc)));
    qint64 id = 0;
    if (result.format == MPV_FORMAT_NODE_MAP) {
        for (int i = 0; i < result.u.list->num; ++i) {
            if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0
                && result.u.list->values[i].format == MPV_FORMAT_INT64)
                id = result.u.list->values[i].u.int64;
        }
    }
    // The map belongs to the caller after a successful command; the id has been copied out by now.
    mpvApi().freeNodeContents(&result);
    return id;
}

namespace {
// How the wait for a playlist entry's start ended (declared out here: types declared inside a
// coroutine's body can crash GCC 12).
enum class StartKind { Pending, Started, Ended, Failed, Closed };
// Shared by the suspended waiter and the signal handlers: the promise only wakes the waiter, the
// other fields say why.
struct StartOutcome
{
    StartKind kind = StartKind::Pending;
    QString error;
    bool unplayable = false;
    QPromise<void> promise;
};
} // namespace

// Signals for an entry come only from drainEvents(), which is queued to the owning thread. A wait
// begun there right after load(), before control returns to the event loop, is therefore connected
// before the entry can be reported.
QCoro::Task<bool> MpvPlayer::waitStarted(qint64 entryId)
{
    // Settled through a promise rather than by awaiting this object's signals, so that the
    // waiter also wakes when the player is destroyed meanwhile.
    auto outcome = std::make_shared<StartOutcome>();
    outcome->promise.start();
    QFuture<void> settled = outcome->promise.future();
    const auto settle = [outcome](StartKind kind, const QString &error, bool unplayable = false) {
        // The first report wins and the promise finishes once. If an entry starts and ends before
        // the waiter resumes, the result is still Started.
        if (outcome->kind != StartKind::Pending)
            return;
        outcome->kind = kind;
        outcome->error = error;
        outcome->unplayable = unplayable;
        outcome->promise.finish();
    };
    // Lives in the coroutine's frame, so the connections go away when the wait ends by return or
    // by exception.
    QObject guard;
    connect(this, &MpvPlayer::entryStarted, &guard, [settle, entryId](qint64 id) {
        if (id == entryId)
            settle(StartKind::Started, {});
    });
    connect(this, &MpvPlayer::entryEnded, &guard,
            [settle, entryId](qint64 id, EndReason reason, const QString &error) {
                if (id == entryId)
                    settle(isFailure(reason) ? StartKind::Failed : StartKind::Ended, error,
                           reason == EndReason::Unplayable);
            });
    connect(this, &QObject::destroyed, &guard, [settle] { settle(StartKind::Closed, {}); });
    // From here on only the shared outcome is used, never a member: the player may be gone.
    co_await settled;
    if (outcome->kind == StartKind::Closed)
        throw PlaybackFailure(cannotStartText(), false);
    if (outcome->kind == StartKind::Failed)
        throw PlaybackFailure(outcome->error, outcome->unplayable);
    // Ended means the entry was over before it started without an error, which gives false.
    co_return outcome->kind == StartKind::Started;
}

void MpvPlayer::stop()
{
    // Without a handle nothing can be playing, and command() would create a player just to stop
    // it.
    if (!m_handle)
        return;
    try {
        command({"stop"});
    } catch (const std::exception &e) {
        qCWarning(lcVoice).noquote() << "Stopping the player failed:" << describeError(e);
    }
}

void MpvPlayer::setVolume(double percent)
{
    // Kept even when a handle exists, as volume() falls back to it if the player cannot answer.
    m_volume = percent;
    if (!m_handle)
        return;
    double value = percent;
    mpvApi().setProperty(m_handle, "volume", MPV_FORMAT_DOUBLE, &value);
}

double MpvPlayer::volume() const
{
    if (!m_handle)
        return m_volume;
    double value = m_volume;
    if (mpvApi().getProperty(m_handle, "volume", MPV_FORMAT_DOUBLE, &value) < 0)
        return m_volume;
    return value;
}

bool MpvPlayer::isIdle() const
{
    if (!m_handle)
        return true;
    // m_idle changes only when events are drained, so it may lag behind; it serves as the fallback
    // if the query fails.
    int idle = 1;
    if (mpvApi().getProperty(m_handle, "idle-active", MPV_FORMAT_FLAG, &idle) < 0)
        return m_idle;
    return idle != 0;
}

// Unlike stop() and setVolume(), this creates the player when there is none, so it can throw
// VantiError.
void MpvPlayer::setLoop(bool loop)
{
    mpvApi().setPropertyString(handle(), "loop-playlist", loop ? "inf" : "no");
}

void MpvPlayer::drainEvents()
{
    // Cleared before the queue is read: a wake-up arriving during the loop then posts another
    // drain, and its event is not left waiting.
    m_wakeupPending = false;
    if (!m_handle)
        return;
    // A copy that outlives this object, so the loop condition can be read after a slot has deleted
    // the player.
    const std::shared_ptr<bool> alive = m_alive;
    while (*alive) {
        // A timeout of 0 never blocks; an empty queue gives MPV_EVENT_NONE. The event and its data
        // stay valid only until the next waitEvent call on this handle.
        mpv_event *event = mpvApi().waitEvent(m_handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        switch (event->event_id) {
        case MPV_EVENT_START_FILE: {
            const auto *start = static_cast<mpv_event_start_file *>(event->data);
            m_currentEntry = start->playlist_entry_id;
            m_loaded = false;
            m_started = false;
            // Reported here without waiting for the idle-active property; when that change arrives
            // too, the comparison with m_idle drops the duplicate.
            if (m_idle) {
                m_idle = false;
                Q_EMIT idleChanged(false);
            }
            break;
        }
        case MPV_EVENT_FILE_LOADED:
            m_loaded = true;
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            // Playback also restarts after a seek, so m_started limits the report to one per
            // entry. playingChanged goes first, and whoever waits for entryStarted finds
            // isPlaying() true.
            if (m_loaded && !m_started) {
                m_started = true;
                m_playing = true;
                Q_EMIT playingChanged(true);
                Q_EMIT entryStarted(m_currentEntry);
            }
            break;
        case MPV_EVENT_END_FILE: {
            const auto *end = static_cast<mpv_event_end_file *>(event->data);
            const bool failed = end->reason == MPV_END_FILE_REASON_ERROR;
            // Every end that is neither end of file nor an error counts as Stop. An error is split
            // by its code: a missing audio output gives Error, an unknown format Unplayable.
            const EndReason reason = end->reason == MPV_END_FILE_REASON_EOF ? EndReason::Eof
                                     : !failed                              ? EndReason::Stop
                                     : audioUnreadable(end->error)          ? EndReason::Unplayable
                                                                            : EndReason::Error;
            const QString error = failed ? errorText(end->error) : QString();
            // State is reset before the signals go out, so slots see the entry as over. The
            // position returns to 0 without a positionChanged.
            m_loaded = false;
            m_started = false;
            m_position = 0.0;
            if (m_playing) {
                m_playing = false;
                Q_EMIT playingChanged(false);
            }
            if (failed)
                qCInfo(lcVoice).noquote() << "The player could not play an entry:"
                                          << mpvApi().errorString(end->error);
            Q_EMIT entryEnded(end->playlist_entry_id, reason, error);
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto *property = static_cast<mpv_event_property *>(event->data);
            if (event->reply_userdata == kIdle && property->format == MPV_FORMAT_FLAG) {
                const bool idle = *static_cast<int *>(property->data) != 0;
                if (idle != m_idle) {
                    m_idle = idle;
                    Q_EMIT idleChanged(idle);
                }
            } else if (event->reply_userdata == kTimePos) {
                // A property that is unavailable arrives without a double to read, so the format
                // is checked before data is touched. The position then falls to 0 silently,
                // whereas an unknown duration is announced as 0.
                m_position = property->format == MPV_FORMAT_DOUBLE ? *static_cast<double *>(property->data) : 0.0;
                if (property->format == MPV_FORMAT_DOUBLE)
                    Q_EMIT positionChanged(m_position);
            } else if (event->reply_userdata == kDuration) {
                m_duration = property->format == MPV_FORMAT_DOUBLE ? *static_cast<double *>(property->data) : 0.0;
                Q_EMIT durationChanged(m_duration);
            }
            break;
        }
        default:
            break;
        }
    }
}

} // namespace vanti
