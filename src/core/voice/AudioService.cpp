/*
 * Drives one MpvPlayer and turns its reports about entries, playing and idling into Qt signals. A
 * call loads a file or the ringtone into the player, and the id that load() returns is the key
 * under which later reports find the file's path again. m_playlist is the queue's own record: its
 * length decides whether enqueue() replaces what the player holds or appends to it, so it has to
 * be emptied whenever the queue is over.
 */
#include "core/voice/AudioService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/voice/ByteStreamAudioSource.h"
#include "core/voice/MpvPlayer.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function itself and cannot be
// expanded inside one.
static void initVoiceResources()
{
    Q_INIT_RESOURCE(voice);
}

namespace vanti {

namespace {

// How long after a play() the player's "not playing" reports are held back at most.
constexpr int kStartingHoldMs = 300;

QString firstBytesHex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable: %1>").arg(file.errorString());
    QStringList bytes;
    // The step through uchar keeps bytes from 0x80 up from being sign-extended: 0xFF prints as
    // 0xff, not 0xffffffff.
    for (const char b : file.read(16))
        bytes << QStringLiteral("0x%1").arg(uint(uchar(b)), 2, 16, QLatin1Char('0'));
    return bytes.join(QStringLiteral(", "));
}

} // namespace

AudioService &AudioService::instance()
{
    // Held by a pointer that nothing deletes, so the service is not torn down among the other
    // statics at exit.
    static AudioService *service = new AudioService;
    return *service;
}

AudioService::AudioService(QObject *parent) : QObject(parent), m_player(std::make_unique<MpvPlayer>())
{
    initVoiceResources();
    connect(m_player.get(), &MpvPlayer::playingChanged, this, &AudioService::onPlayingChanged);
    connect(m_player.get(), &MpvPlayer::entryStarted, this, &AudioService::onEntryStarted);
    connect(m_player.get(), &MpvPlayer::entryEnded, this,
            [this](qint64 id, MpvPlayer::EndReason reason, const QString &error) {
                m_entryPaths.remove(id);
                // remove() tells whether the id was present, that is, whether onEntryStarted() had
                // seen this entry. A failure before the start therefore emits no playbackFailed.
                const bool hadStarted = m_startedEntries.remove(id);
                if (MpvPlayer::isFailure(reason)) {
                    // The player goes on with the next item by itself.
                    qCWarning(lcVoice).noquote() << "播放错误: " << error;
                    // A failure ends the hold at once, so the "false" below and later ones get
                    // through.
                    _isStartingPlayback = false;
                    Q_EMIT playingStateChanged(false);
                    if (hadStarted)
                        Q_EMIT playbackFailed(error);
                }
            });
    connect(m_player.get(), &MpvPlayer::idleChanged, this, [this](bool idle) {
        // A report that an enqueue has already overtaken is stale.
        if (idle && m_player->isIdle())
            _handlePlaybackCompletion();
    });
}

// A suspended play() or enqueue() holds its own reference to this flag, so it can still read it
// after the members are gone.
AudioService::~AudioService()
{
    *m_alive = false;
}

void AudioService::onPlayingChanged(bool playing)
{
    qCDebug(lcVoice) << "audio playing:" << playing;
    if (playing) {
        // The first real "playing" report ends the hold early; from then on "not playing" reports
        // pass again.
        _isStartingPlayback = false;
        Q_EMIT playingStateChanged(true);
    } else if (!_isStartingPlayback) {
        Q_EMIT playingStateChanged(false);
    }
}

void AudioService::onEntryStarted(qint64 entryId)
{
    m_startedEntries.insert(entryId);
    const auto path = m_entryPaths.constFind(entryId);
    // The ringtone's id is never put into m_entryPaths, so its start is recorded above but
    // announces no item.
    if (path != m_entryPaths.constEnd())
        Q_EMIT itemStarted(*path);
}

void AudioService::_handlePlaybackCompletion()
{
    // The last item has ended (or failed): the queue is over.
    qCDebug(lcVoice) << "queue finished with" << m_playlist.size() << "items";
    Q_EMIT playingStateChanged(false);
    // With the list empty, the next enqueue() counts as a first file and loads with Replace.
    m_playlist.clear();
    m_entryPaths.clear();
}

QCoro::Task<void> AudioService::play(QString path)
{
    const auto alive = m_alive;
    const QFileInfo info(path);
    if (!info.exists()) {
        Q_EMIT playingStateChanged(false);
        throw VantiError(T::pick("音频文件不存在", "Audio file not found"));
    }
    if (info.size() < 1) {
        Q_EMIT playingStateChanged(false);
        throw VantiError(T::pick("音频文件大小为0", "Audio file size zero"));
    }
    qCDebug(lcVoice).noquote() << "audio file starts with" << firstBytesHex(path);

    m_playlist = QStringList{path};
    // Set before load(), so that a "not playing" report caused by replacing the current entry is
    // swallowed and listeners see one unbroken "true".
    _isStartingPlayback = true;
    Q_EMIT playingStateChanged(true);
    bool started = false;
    try {
        // Undoes the looping and the lower volume that playAsset() leaves on the player.
        m_player->setLoop(false);
        m_player->setVolume(100.0);
        const qint64 id = m_player->load(info.absoluteFilePath(), MpvPlayer::LoadMode::Replace);
        m_entryPaths.insert(id, path);
        auto starting = m_player->waitStarted(id);
        started = co_await std::move(starting);
    } catch (const std::exception &e) {
        // When the service was destroyed during the wait, no member may be touched and no signal
        // emitted; the exception just passes on.
        if (!*alive)
            throw;
        qCWarning(lcVoice).noquote() << "播放失败: " << describeError(e);
        _isStartingPlayback = false;
        Q_EMIT playingStateChanged(false);
        throw VantiError(T::pick("无法播放音频文件，所有方法都失败",
                                 "Cannot play the audio file: every method failed"));
    }
    Q_UNUSED(started);
    // The hold runs on for 300 ms after the wait has ended, unless a "playing" report or a failure
    // ends it first. With this as the context object, the timer does not fire once the service is
    // gone.
    QTimer::singleShot(kStartingHoldMs, this, [this] {
        _isStartingPlayback = false;
        if (m_player->isPlaying())
            Q_EMIT playingStateChanged(true);
    });
}

QCoro::Task<void> AudioService::enqueue(QString path)
{
    const auto alive = m_alive;
    m_playlist.append(path);
    try {
        // The path is already appended, so a size of 1 means the queue was empty: that file
        // replaces whatever the player holds, such as the looping ringtone, and is waited for. A
        // second file makes the size 2, is appended behind it and returns without waiting.
        if (m_playlist.size() == 1) {
            m_player->setLoop(false);
            const qint64 id = m_player->load(path, MpvPlayer::LoadMode::Replace);
            m_entryPaths.insert(id, path);
            auto starting = m_player->waitStarted(id);
            co_await std::move(starting);
        } else {
            const qint64 id = m_player->load(path, MpvPlayer::LoadMode::AppendPlay);
            m_entryPaths.insert(id, path);
        }
    } catch (const std::exception &e) {
        if (*alive)
            qCWarning(lcVoice).noquote() << "添加到队列失败: " << describeError(e);
        throw;
    }
}

QCoro::Task<void> AudioService::playAsset()
{
    qCDebug(lcVoice) << "playing the ringtone" << ringtoneResource();
    try {
        // Read once and kept for later calls; the player can open the url only while this source
        // lives. If the resource cannot be opened, the pointer stays null and the next call tries
        // again.
        if (!m_ringtone) {
            QFile file(ringtoneResource());
            if (!file.open(QIODevice::ReadOnly))
                throw VantiError(T::pick("铃声资源缺失", "The ringtone is missing"));
            m_ringtone = std::make_unique<ByteStreamAudioSource>(file.readAll());
        }
        // The ringtone is not counted as an item, so the next enqueue() takes its Replace branch,
        // which also switches the looping off.
        m_playlist.clear();
        m_player->setVolume(70.0);
        m_player->setLoop(true);
        const qint64 id = m_player->load(m_ringtone->url(), MpvPlayer::LoadMode::Replace);
        auto starting = m_player->waitStarted(id);
        co_await std::move(starting);
    } catch (const std::exception &e) {
        qCWarning(lcVoice).noquote() << "播放资源文件出错: " << describeError(e);
        throw;
    }
}

void AudioService::stop()
{
    m_player->stop();
    m_playlist.clear();
    m_entryPaths.clear();
    // With both id tables empty, a late report about a stopped entry finds neither a path nor a
    // recorded start, so it emits neither itemStarted nor playbackFailed.
    m_startedEntries.clear();
}

bool AudioService::isPlaying() const
{
    return m_player->isPlaying();
}

// The player counts in percent: the ringtone's 70 reads as 0.7 here.
double AudioService::volume() const
{
    return m_player->volume() / 100.0;
}

} // namespace vanti
