/*
 * Serves byte arrays to mpv through a custom stream protocol. A source enters its bytes in a
 * registry under its id; when mpv opens the matching url, openStream() looks the id up and hands
 * mpv a cookie with its own reference and read position, which the other callbacks work on until
 * closeStream() frees it. registerProtocol() must have run on a player handle before that player
 * can open such a url.
 */
#include "core/voice/ByteStreamAudioSource.h"

#include "core/platform/Ids.h"
#include "core/voice/MpvLibrary.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

namespace vanti {

namespace {

// The sources by id. The player opens streams on its own threads, hence the lock.
struct Registry
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<const QByteArray>> sources;
};

Registry &registry()
{
    static Registry r;
    return r;
}

struct OpenStream
{
    std::shared_ptr<const QByteArray> bytes;
    qint64 position = 0;
};

int64_t readStream(void *cookie, char *buffer, uint64_t wanted)
{
    auto *stream = static_cast<OpenStream *>(cookie);
    const qint64 left = stream->bytes->size() - stream->position;
    // The request is capped before the cast, since a larger unsigned value would turn negative.
    // With 10 bytes, position 8 and 4 wanted, 2 are copied; the next call returns 0, which mpv
    // takes as the end.
    const qint64 n = std::min<qint64>(left, qint64(std::min<uint64_t>(wanted, uint64_t(INT64_MAX))));
    if (n <= 0)
        return 0;
    std::memcpy(buffer, stream->bytes->constData() + stream->position, size_t(n));
    stream->position += n;
    return n;
}

int64_t seekStream(void *cookie, int64_t offset)
{
    auto *stream = static_cast<OpenStream *>(cookie);
    // An offset equal to the size is allowed: it stands at the end, and the next read returns 0.
    if (offset < 0 || offset > stream->bytes->size())
        return MPV_ERROR_GENERIC;
    stream->position = offset;
    return offset;
}

int64_t streamSize(void *cookie)
{
    return static_cast<OpenStream *>(cookie)->bytes->size();
}

void closeStream(void *cookie)
{
    delete static_cast<OpenStream *>(cookie);
}

int openStream(void *, char *uri, mpv_stream_cb_info *info)
{
    const QString text = QString::fromUtf8(uri);
    const QString prefix = QLatin1String(ByteStreamAudioSource::protocol()) + QStringLiteral("://");
    if (!text.startsWith(prefix))
        return MPV_ERROR_LOADING_FAILED;
    std::shared_ptr<const QByteArray> bytes;
    {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        // The shared pointer is copied under the lock, so a source destroyed right afterwards
        // cannot take the bytes away. An unknown id gives a null pointer.
        bytes = r.sources.value(text.mid(prefix.size()));
    }
    if (!bytes)
        return MPV_ERROR_LOADING_FAILED;
    // From here mpv holds the cookie, and closeStream() deletes it.
    info->cookie = new OpenStream{std::move(bytes), 0};
    info->read_fn = readStream;
    info->seek_fn = seekStream;
    info->size_fn = streamSize;
    info->close_fn = closeStream;
    return 0;
}

} // namespace

ByteStreamAudioSource::ByteStreamAudioSource(QByteArray bytes)
    : m_id(newUuid()), m_bytes(std::make_shared<const QByteArray>(std::move(bytes)))
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.sources.insert(m_id, m_bytes);
}

// Drops only the registry's and this object's references; new opens fail, while open streams keep
// theirs.
ByteStreamAudioSource::~ByteStreamAudioSource()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.sources.remove(m_id);
}

QString ByteStreamAudioSource::url() const
{
    return QLatin1String(protocol()) + QStringLiteral("://") + m_id;
}

bool ByteStreamAudioSource::registerProtocol(mpv_handle *handle)
{
    // No user data is passed, because openStream() finds everything in the registry. mpv reports
    // errors as negative codes.
    return MpvLibrary::api().streamCbAddRo(handle, protocol(), nullptr, openStream) >= 0;
}

// Counts registered sources, not streams still reading after their source has gone.
int ByteStreamAudioSource::liveSources()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return int(r.sources.size());
}

} // namespace vanti
