/*
 * Reads a text aloud: it finds the audio in a disk cache or fetches it from the speech endpoint,
 * plays it, and reports the playing state. speak() filters the text and words the errors, while
 * speakFiltered() does the cache lookup, fetch, load and wait for the start. The player's signals
 * are matched to the current entry by its id and lead to publish(), where a short timed lock holds
 * back changes to playing. After a co_await the shared alive flag must be tested before members
 * are touched, since the service may have been disposed of meanwhile.
 */
#include "core/voice/SpeechService.h"

#include "core/ai/filters/RoleTalkFilter.h"
#include "core/net/HttpClient.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/MediaCacheFolder.h"
#include "core/storage/PathUtils.h"
#include "core/voice/ByteStreamAudioSource.h"
#include "core/voice/MpvPlayer.h"
#include "core/voice/SpeechError.h"
#include "core/voice/SpeechParams.h"
#include "core/voice/SpeechRequest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTimer>
#include <optional>
#include <qcoro/qcorotimer.h>

namespace vanti {

namespace {

const QString kProbabilityKey = QStringLiteral("speech_cache_clear_probability");
const QString kDaysKey = QStringLiteral("speech_cache_clear_days");
constexpr double kDefaultProbability = 0.1;
constexpr int kDefaultDays = 7;

// The playing-state lock after a published change, and after a stop.
constexpr int kLockAfterPlayingMs = 500;
constexpr int kLockAfterEndMs = 300;
constexpr int kLockAfterStopMs = 800;
constexpr int kLockAfterLateEndMs = 200;
// The end is taken as reached this close to the duration.
constexpr double kEndMarginSeconds = 0.1;

QString speechCacheDir()
{
    return PathUtils::cachePath() + QStringLiteral("/speech_cache");
}

// A reply value as text: strings as they are, objects as {key: value, ...}, lists as [a, b].
// Deeper than any real error reply, the rest is written as compact JSON.
QString describeValue(const Record &value, int depth = 0)
{
    if (value.is_string())
        return toQ(value.get_ref<const std::string &>());
    // Beyond depth 16 a container is written by the JSON writer instead, which bounds this
    // recursion. Numbers and booleans take the same way out at whatever depth.
    if (depth > 16 || !(value.is_object() || value.is_array()))
        return value.is_null() ? QStringLiteral("null") : json::dumpQ(value);
    QStringList parts;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            parts << toQ(it.key()) + QStringLiteral(": ") + describeValue(it.value(), depth + 1);
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    for (const Record &item : value)
        parts << describeValue(item, depth + 1);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

struct CacheRead
{
    // Filled in even when the file is missing, because the fetched audio is later written to this
    // path.
    QString path;
    std::optional<QByteArray> bytes; // none: missing or unreadable
};

} // namespace

SpeechService::SpeechService(QObject *parent)
    : QObject(parent), m_player(std::make_unique<MpvPlayer>()),
      m_http(std::make_shared<HttpClient>(SpeechRequest::httpOptions())),
      m_lockTimer(new QTimer(this))
{
    // One shot per lock: starting the timer again while it runs replaces the time that was left.
    m_lockTimer->setSingleShot(true);
    connect(m_lockTimer, &QTimer::timeout, this, &SpeechService::onLockEnded);
    installListeners();
}

SpeechService::~SpeechService()
{
    dispose();
}

// Connects the player's signals. The handlers compare the player's entry with m_entry, so late
// signals of an entry that was stopped or replaced change nothing.
void SpeechService::installListeners()
{
    connect(m_player.get(), &MpvPlayer::playingChanged, this, [this](bool playing) {
        if (playing && currentEntryPlays() && !m_playing)
            publish(true);
    });
    connect(m_player.get(), &MpvPlayer::entryStarted, this, [this](qint64 id) {
        // Separates the two kinds of failure: before this flag is set a failure belongs to the
        // waiting speak(), afterwards to entryFailed().
        if (m_entry != 0 && id == m_entry)
            m_entryStarted = true;
    });
    connect(m_player.get(), &MpvPlayer::entryEnded, this,
            [this](qint64 id, MpvPlayer::EndReason reason, const QString &error) {
                if (m_entry == 0 || id != m_entry)
                    return;
                // A failure before the start is the one speak() throws.
                if (MpvPlayer::isFailure(reason) && m_entryStarted)
                    entryFailed(error);
                // Runs after a failure as well, so the playing state is cleared however the entry
                // ended.
                playbackOver();
            });
    connect(m_player.get(), &MpvPlayer::idleChanged, this, [this](bool idle) {
        // A second way to learn of the end. If entryEnded was handled first, playbackOver() finds
        // the state already cleared.
        if (idle && m_entry != 0)
            playbackOver();
    });
    connect(m_player.get(), &MpvPlayer::positionChanged, this, [this](double position) {
        if (!m_playing || !currentEntryPlays())
            return;
        const double duration = m_player->duration();
        // A duration of 0 or less means that no end can be told yet. With a duration of 12.0
        // seconds, the end is taken as reached from position 11.9 on.
        if (position <= 0.0 || duration <= 0.0 || position < duration - kEndMarginSeconds)
            return;
        // The end, told by the position: the rest of the entry no longer counts as playing.
        m_entryOver = true;
        m_text.clear();
        const bool wasLocked = m_updateLock;
        m_updateLock = false;
        publish(false);
        // publish() has just started the 300 ms lock; if a lock was already held when the end
        // came, this restarts the timer with 200 ms instead.
        if (wasLocked)
            startLock(kLockAfterLateEndMs);
        Q_EMIT speechEnded();
    });
}

// True while the player is playing this service's entry and its end has not been declared. The
// m_entryOver test matters in the last tenth of a second, when the player may still be running.
bool SpeechService::currentEntryPlays() const
{
    return m_entry != 0 && !m_entryOver && m_player->isPlaying()
           && m_player->currentEntry() == m_entry;
}

void SpeechService::playbackOver()
{
    // Read before the state below changes. It keeps speechEnded to playbacks that were still live,
    // as one end can be reported by more than one signal.
    const bool wasLive = hasPlayback();
    m_entryOver = true;
    m_text.clear();
    publish(false);
    if (wasLive)
        Q_EMIT speechEnded();
}

void SpeechService::entryFailed(const QString &error)
{
    qCWarning(lcVoice).noquote() << "The speech failed while it played:" << error;
    // The fallback keeps m_entryError from being empty, since speakFiltered() takes a non-empty
    // text as the sign that the entry failed.
    m_entryError = error.isEmpty() ? T::pick("播放中断", "it stopped") : error;
    // Both are taken out of the members before the call, so the callback is told at most once and
    // may register a new one while it runs.
    const auto failed = std::exchange(m_onFailure, {});
    const QPointer<QObject> context = std::exchange(m_failureContext, {});
    // Worded as speak() words a failure of the player's start.
    if (failed && context)
        failed(SpeechError::playback(m_entryError).message());
}

void SpeechService::onPlaybackFailure(QObject *context, std::function<void(const QString &)> failed)
{
    // Without a playback the callback is dropped, not kept for the next one. A later registration
    // replaces the earlier one, and loading a new entry clears it.
    if (!hasPlayback())
        return;
    m_failureContext = context;
    m_onFailure = std::move(failed);
}

// Emits changes of the playing state and starts the lock that follows them. A repeated value is
// ignored and does not extend the lock.
void SpeechService::publish(bool playing)
{
    // The lock holds back a change to playing, but lets a change to not playing through at once.
    // What is held back here is picked up by onLockEnded().
    if (m_updateLock && playing)
        return;
    if (playing == m_playing)
        return;
    m_playing = playing;
    Q_EMIT playingStateChanged(playing);
    startLock(playing ? kLockAfterPlayingMs : kLockAfterEndMs);
}

void SpeechService::startLock(int ms)
{
    m_updateLock = true;
    m_lockTimer->start(ms);
}

void SpeechService::onLockEnded()
{
    m_updateLock = false;
    // A playback that started while the lock held is reported now.
    const bool playing = currentEntryPlays();
    // Compares the player's real state with the last published one, so starts and stops within the
    // lock collapse into at most one signal.
    if (playing != m_playing)
        publish(playing);
}

// Compares with the text as given to speak(), before filtering. That text is stored only after the
// player has started, so a speech still being fetched does not count.
bool SpeechService::isPlaying(const QString &text) const
{
    return m_playing && m_text == text;
}

QCoro::Task<void> SpeechService::stop()
{
    if (!*m_alive)
        co_return;
    // Taken before the entry is cleared below, to decide whether speechEnded is due.
    const bool wasLive = hasPlayback();
    // Set before the player is touched, so that a signal it sends while stopping cannot publish
    // playing again.
    m_updateLock = true;
    // The volume stays at zero afterwards; speakFiltered() sets it back to 100 before the next
    // load.
    m_player->setVolume(0.0);
    m_player->stop();
    // With no current entry, the listeners ignore whatever the player still reports about the old
    // one.
    m_entry = 0;
    m_entryOver = false;
    m_onFailure = {};
    m_failureContext = nullptr;
    m_source.reset();
    m_playing = false;
    m_text.clear();
    // Emitted directly, not through publish(), so listeners hear it even when the state was
    // already false.
    Q_EMIT playingStateChanged(false);
    startLock(kLockAfterStopMs);
    if (wasLive)
        Q_EMIT speechEnded();
}

void SpeechService::dispose()
{
    // Makes a second call harmless: the destructor calls this again after an explicit dispose().
    if (!*m_alive)
        return;
    *m_alive = false;
    // Stopped before the player is destroyed, because onLockEnded() reads the player.
    m_lockTimer->stop();
    m_http->close();
    m_onFailure = {};
    // Waiters on the player end with an error; they see the service gone and stop there.
    m_player.reset();
    // Released after the player, which was loaded from this source's address.
    m_source.reset();
    m_playing = false;
    m_text.clear();
}

QCoro::Task<void> SpeechService::speak(QString text, Record apiConfig, Record roleConfig,
                                       QString filterMode)
{
    if (!*m_alive)
        co_return;
    // A copy of the shared pointer, held by the coroutine itself: after a co_await the service may
    // be gone, and then even reading m_alive would be invalid.
    const std::shared_ptr<bool> alive = m_alive;
    if (m_playing) {
        auto stopping = stop();
        co_await std::move(stopping);
        // Leaves a pause between the stop and the next load. The service can be disposed of
        // meanwhile, hence the check that follows.
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        if (!*alive)
            co_return;
    }
    const QString filtered = RoleTalkFilter::filterByType(text, filterMode);
    // Nothing left to say is not an error: the call ends quietly, before the model setting is even
    // looked at.
    if (filtered.trimmed().isEmpty())
        co_return;
    startRandomSweep();
    if (json::getString(apiConfig, "speechModel").isEmpty())
        throw SpeechError::missingModel();
    // Gives the later steps an object with an empty "language_params", which adds no parameters to
    // the body.
    if (!roleConfig.is_object() || roleConfig.empty())
        roleConfig = Record{{"language_params", ""}};
    // Errors already worded as SpeechError pass through unchanged, so that handler must stand
    // before the general one. Other exceptions, such as malformed parameters met while naming the
    // cache file, become synthesis errors. Once the service is disposed of, neither kind is
    // reported.
    try {
        auto speaking = speakFiltered(text, filtered, std::move(apiConfig), std::move(roleConfig));
        co_await std::move(speaking);
    } catch (const SpeechError &) {
        if (!*alive)
            co_return;
        throw;
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        // Whatever else stopped it came before there was audio to play.
        throw SpeechError::synthesis(describeError(e));
    }
}

QCoro::Task<void> SpeechService::speakFiltered(QString text, QString filtered, Record apiConfig,
                                               Record roleConfig)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QString name = cacheFileName(apiConfig, roleConfig, filtered);
    // The file is read by the worker. The lambda captures the name by value and not the service,
    // so it does not depend on the service's lifetime.
    auto reading = worker::run([name]() {
        CacheRead read;
        read.path = PathUtils::childPath(PathUtils::speechCachePath(), name);
        QFile file(read.path);
        if (file.open(QIODevice::ReadOnly))
            read.bytes = file.readAll();
        return read;
    });
    const CacheRead cached = co_await std::move(reading);
    if (!*alive)
        co_return;

    // A file that could not be opened counts as a miss and leads to a fetch. An empty file that
    // opens counts as a hit, and the player then decides about it.
    const bool fromCache = cached.bytes.has_value();
    QByteArray audio;
    if (fromCache) {
        audio = *cached.bytes;
    } else {
        std::optional<HttpRequest> request;
        try {
            request = SpeechRequest::build(apiConfig, roleConfig, filtered);
        } catch (const std::exception &e) {
            throw SpeechError::synthesis(describeError(e));
        }
        // A reference of its own keeps the client alive during the fetch, even if the service is
        // destroyed in the meantime.
        const std::shared_ptr<HttpClient> http = m_http;
        auto fetching = http->fetch(*request);
        const HttpResponse response = co_await std::move(fetching);
        if (!*alive)
            co_return;
        // An error of kind Status is let through to the next check, where the reply's body can
        // give a fuller reason than the bare error.
        if (response.error && response.error.kind != HttpError::Kind::Status)
            throw SpeechError::synthesis(response.error.message);
        // Other success codes are failures too: a 204, for instance, is reported with its status
        // and body.
        if (response.status != 200)
            throw SpeechError::synthesis(statusErrorDetail(response.status, response.body));
        audio = response.body;
    }

    // Held as a member because the player reads from its address after this coroutine has ended.
    m_source = std::make_unique<ByteStreamAudioSource>(audio);
    m_player->setVolume(100.0);
    qint64 entry = 0;
    try {
        entry = m_player->load(m_source->url(), MpvPlayer::LoadMode::Replace);
    } catch (const std::exception &e) {
        throw SpeechError::playback(describeError(e));
    }
    // The id is set as soon as the entry is loaded, so the listeners accept its signals. The state
    // left by the previous entry is cleared before the wait below gives control back.
    m_entry = entry;
    m_entryOver = false;
    m_entryStarted = false;
    m_entryError.clear();
    m_onFailure = {};
    m_failureContext = nullptr;
    bool started = false;
    try {
        auto starting = m_player->waitStarted(entry);
        // False means the entry did not start, yet without a failure: the speak then ends quietly,
        // with no text stored and nothing cached.
        started = co_await std::move(starting);
    } catch (const PlaybackFailure &failure) {
        // What the player cannot read is never played from the cache again; audio that it
        // read but could not play (no sound output) may well play later.
        if (fromCache && failure.unplayableAudio()) {
            // The path is copied because the removal runs detached and may outlast this coroutine.
            const QString path = cached.path;
            runDetached(worker::run([path] { QFile::remove(path); }), lcVoice,
                        QStringLiteral("Deleting an unplayable cached speech failed:"));
        }
        // Audio that cannot be read is what the synthesis gave; the rest is the playback's.
        if (failure.unplayableAudio())
            throw SpeechError::synthesis(failure.message());
        throw SpeechError::playback(failure.message());
    }
    if (!*alive || !started)
        co_return;
    // Started and failed before this speak came back: told as a speak that failed.
    if (m_entry == entry && !m_entryError.isEmpty())
        throw SpeechError::playback(m_entryError);
    // During the wait a stop() or another speak() may have changed the entry; its text must not be
    // overwritten with this one.
    if (m_entry == entry)
        m_text = text;
    if (!fromCache) {
        // Cached only now that the player took it: an error page with status 200 never is.
        const QString path = cached.path;
        // Runs detached, so speak() does not wait for the disk, and a failed write is logged
        // without failing a speech that already plays.
        runDetached(worker::run([path, audio] {
                        if (!AtomicFile::write(path, audio))
                            qCInfo(lcVoice) << "The speech cache could not keep" << path;
                    }),
                    lcVoice, QStringLiteral("Writing the speech cache failed:"));
    }
}

void SpeechService::startRandomSweep()
{
    const double probability = getCacheClearProbability();
    // The random number lies in [0, 1), so 0.1 starts a sweep for about one speak in ten, 0 for
    // none and 1 for each.
    if (QRandomGenerator::global()->generateDouble() >= probability)
        return;
    runDetached(clearCacheFiles(), lcVoice, QStringLiteral("The speech cache sweep failed:"));
}

QCoro::Task<int> SpeechService::clearCacheFiles()
{
    auto sweeping = clearExpiredFiles(speechCacheDir());
    co_return co_await std::move(sweeping);
}

QCoro::Task<int> SpeechService::clearExpiredFiles(QString dir)
{
    // The widening comes before the multiplication: 7 days are 604800000 ms, but from 25 days on
    // the product would overflow a 32-bit int.
    const qint64 cutoff = Clock::nowMs() - qint64(getCacheClearDays()) * 24 * 3600 * 1000;
    try {
        auto sweeping = worker::run([dir, cutoff] {
            // A cache folder that does not exist yet counts as nothing to delete.
            return QDir(dir).exists() ? MediaCacheFolder::clearModifiedBefore(dir, cutoff) : 0;
        });
        co_return co_await std::move(sweeping);
    } catch (const std::exception &e) {
        // The failure ends here as a log line and a result of 0, so callers cannot tell it from a
        // sweep that found nothing.
        qCInfo(lcVoice).noquote() << "The sweep of" << dir << "failed:" << describeError(e);
    }
    co_return 0;
}

// Clears without regard to age, unlike clearExpiredFiles(). Failures are likewise logged and give
// 0.
QCoro::Task<int> SpeechService::clearAllCacheFiles()
{
    try {
        auto clearing = worker::run([] {
            const QString dir = speechCacheDir();
            return QDir(dir).exists() ? MediaCacheFolder::clearAll(dir) : 0;
        });
        co_return co_await std::move(clearing);
    } catch (const std::exception &e) {
        qCInfo(lcVoice).noquote() << "Clearing the speech cache failed:" << describeError(e);
    }
    co_return 0;
}

double SpeechService::getCacheClearProbability()
{
    return PreferenceStore::instance().number(kProbabilityKey, kDefaultProbability);
}

int SpeechService::getCacheClearDays()
{
    return int(PreferenceStore::instance().integer(kDaysKey, kDefaultDays));
}

QCoro::Task<bool> SpeechService::setCacheClearProbability(double probability)
{
    QFuture<bool> writing = PreferenceStore::instance().setDoubleLater(kProbabilityKey, probability);
    // Yields the outcome of the write, so the caller learns whether the setting was stored.
    co_return co_await writing;
}

QCoro::Task<bool> SpeechService::setCacheClearDays(int days)
{
    QFuture<bool> writing = PreferenceStore::instance().setIntLater(kDaysKey, days);
    co_return co_await writing;
}

// Lists what decides the audio: a change of address, model, parameters or text gives another key,
// while the API key plays no part. The text is the filtered one, so two filter modes that leave
// the same words share a file.
QByteArray SpeechService::cacheKeyText(const Record &apiConfig, const Record &roleConfig,
                                       const QString &filteredText)
{
    Record key = Record::object();
    key["apiUrl"] = toStd(SpeechRequest::baseUrl(apiConfig));
    // Parsed but not typed, so "1" and "1.0" give different keys.
    key["languageParams"] = SpeechParams::parse(json::getString(roleConfig, "language_params"));
    key["model"] = json::valueOrNull(apiConfig, "speechModel");
    key["speechModelParams"] = SpeechParams::parse(json::getString(apiConfig, "speechModelParams"));
    key["text"] = toStd(filteredText);
    // Sorting makes the order of parameters irrelevant: "a=1&b=2" and "b=2&a=1" name the same
    // file. Changing this text would orphan the files already cached.
    return SpeechParams::compactJson(key, true);
}

QString SpeechService::cacheFileName(const Record &apiConfig, const Record &roleConfig,
                                     const QString &filteredText)
{
    const QByteArray digest = QCryptographicHash::hash(cacheKeyText(apiConfig, roleConfig, filteredText),
                                                       QCryptographicHash::Sha256);
    // The digest's 32 bytes give 64 hex digits. The ending is fixed and says nothing about the
    // format the endpoint really sent.
    return QString::fromLatin1(digest.toHex()) + QStringLiteral(".mp3");
}

QString SpeechService::statusErrorDetail(int status, const QByteArray &body)
{
    QString detail = QStringLiteral("Status Code: ") + QString::number(status);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    // Meaningful only after the decoding above has run. Bytes that are not UTF-8 are left out of
    // the message.
    if (decoder.hasError()) {
        detail += QStringLiteral("\nParse Error: ") + T::pick("回复不是有效的 UTF-8 文本", "The reply is not valid UTF-8 text");
        return detail;
    }
    const std::optional<Record> parsed = json::tryParse(text);
    // Replies that are not a JSON object, such as an HTML page or a bare list, are quoted as they
    // came.
    if (!parsed || !parsed->is_object()) {
        detail += QStringLiteral("\nResponse: ") + text;
        return detail;
    }
    // The first key present wins, in this order. A 401 with {"error": {"message": "bad key"}}
    // gives "Status Code: 401" and, on the next line, "Error: {message: bad key}".
    for (const char *key : {"error", "message", "detail", "description"}) {
        if (parsed->contains(key)) {
            detail += QStringLiteral("\nError: ") + describeValue((*parsed)[key]);
            return detail;
        }
    }
    detail += QStringLiteral("\nResponse: ") + json::dumpQ(*parsed);
    return detail;
}

} // namespace vanti
