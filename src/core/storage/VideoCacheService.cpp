/*
 * Downloads videos by address into a cache folder and answers whether one is already there. The
 * file name is derived from the address alone, so lookup and download meet at the same path
 * without an index. A download trims the folder, streams into a partial file under a size cap, and
 * moves it to its final name after it has been synced to disk. Callers asking for an address
 * already being fetched share that transfer through inFlight(). Folder scans and the final sync
 * run on workers, the network handling does not.
 */
#include "core/storage/VideoCacheService.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/storage/MediaCacheFolder.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <unistd.h>

namespace vanti {

namespace {
// Empty means that defaultMaxCacheSize applies; only setMaxCacheSizeForTests() sets it.
std::optional<qint64> g_capOverride;

// Limits the time until the request has been sent. The receive limit below is a transfer timeout,
// which counts time without progress, so a long download that keeps moving is not cut off.
constexpr int kConnectTimeoutMs = 30 * 1000;
constexpr int kReceiveTimeoutMs = 300 * 1000;

using Result = std::optional<QString>;

// Downloads in progress by address; touched on the UI thread only.
QHash<QString, QFuture<Result>> &inFlight()
{
    static QHash<QString, QFuture<Result>> downloads;
    return downloads;
}

// Takes what follows the last dot of the last path segment, in lower case: "v/clip.MOV" gives
// ".mov" and "v/clip.mov?t=1" gives ".mov?t=1". Without a dot, or with the dot as first character
// (index 0), there is no usable extension and ".mp4" is taken.
QString extensionOfUrl(const QString &url)
{
    const QString last = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QStringLiteral(".mp4");
    const QString ext = last.mid(dot).toLower();
    // A query kept behind the extension is part of the name; one too long for a file name or
    // holding control characters could never be stored, so such an address gets the default.
    constexpr int kMaxExtension = 64;
    if (ext.size() > kMaxExtension)
        return QStringLiteral(".mp4");
    for (const QChar c : ext) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral(".mp4");
    }
    return ext;
}
} // namespace

QString VideoCacheService::cacheDir()
{
    return AppPaths::documentsSubdir(QStringLiteral("video_cache"));
}

QString VideoCacheService::cachedFileName(const QString &url)
{
    // The digest covers the full address and gives 32 hex characters, whatever the address
    // contains. With at most 64 for the extension, a name stays within 96 characters. Changing
    // this rule orphans files already cached.
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex()) + extensionOfUrl(url);
}

QString VideoCacheService::cachedPath(const QString &url)
{
    return cacheDir() + QLatin1Char('/') + cachedFileName(url);
}

qint64 VideoCacheService::maxCacheSize()
{
    return g_capOverride.value_or(defaultMaxCacheSize);
}

void VideoCacheService::setMaxCacheSizeForTests(std::optional<qint64> bytes)
{
    g_capOverride = bytes;
}

int VideoCacheService::downloadsInProgress()
{
    return static_cast<int>(inFlight().size());
}

QNetworkAccessManager &VideoCacheService::network()
{
    // The application object owns the manager and destroys it. QPointer turns null at that moment,
    // so a later call under a new application creates a fresh one instead of using a dangling
    // pointer.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// Not a pure test: an empty file or one older than maxAgeDays is deleted on the way, and the
// answer is then false. A file exactly at maxAgeDays is still kept.
bool VideoCacheService::checkCached(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    if (info.size() == 0) {
        QFile::remove(path);
        return false;
    }
    if (MediaCacheFolder::ageDays(info.lastModified().toMSecsSinceEpoch(), Clock::nowMs()) >
        maxAgeDays) {
        qCDebug(lcStorage) << "removing stale cached video" << path;
        QFile::remove(path);
        return false;
    }
    return true;
}

QCoro::Task<bool> VideoCacheService::isCached(QString url)
{
    co_return checkCached(cachedPath(url));
}

QCoro::Task<std::optional<QString>> VideoCacheService::getCachedVideoPath(QString url)
{
    const QString path = cachedPath(url);
    if (checkCached(path))
        co_return path;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> VideoCacheService::downloadAndCacheVideo(QString url)
{
    // Joins a running download and returns its result, also when that is a failure. There is no
    // co_await between this lookup and the insert below, so on the one thread a second caller
    // cannot start the same transfer in between. The cache itself is not consulted here; that is
    // what getCachedVideoPath() is for.
    if (const auto it = inFlight().constFind(url); it != inFlight().constEnd()) {
        // The future is copied out because the hash may change during the wait and invalidate the
        // iterator.
        QFuture<Result> running = *it;
        co_return co_await running;
    }
    QPromise<Result> promise;
    promise.start();
    inFlight().insert(url, promise.future());
    Result result;
    try {
        result = co_await fetch(url);
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "video download failed:" << e.what();
        result.reset();
    }
    // Removed before the promise finishes, so a waiter that wakes up and asks again starts a new
    // download instead of joining a finished one. Exceptions were turned into an empty result
    // above, so this point is also reached after those and no waiter is left hanging.
    inFlight().remove(url);
    promise.addResult(result);
    promise.finish();
    co_return result;
}

namespace {
// Shared with the handlers below, which live as long as the reply.
struct DownloadProgress
{
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    bool connectTimedOut = false;
};
} // namespace

QCoro::Task<std::optional<QString>> VideoCacheService::fetch(QString url)
{
    const QString dir = cacheDir();
    const qint64 cap = maxCacheSize();
    // Trimming comes before the new file is created, so it works on what earlier downloads left
    // behind.
    QFuture<void> trimmed =
        QtConcurrent::run([dir, cap] { MediaCacheFolder::trimToSize(dir, cap); });
    co_await trimmed;

    const QUrl address(url);
    if (!address.isValid() ||
        (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https"))) {
        qCWarning(lcStorage) << "not a web address for the video cache:" << url;
        co_return std::nullopt;
    }
    const QString target = dir + QLatin1Char('/') + cachedFileName(url);
    // Data goes into a separate partial file, so a lookup of the target never finds a half-written
    // video.
    const QString partial = MediaCacheFolder::partialPathFor(target);
    // Shared ownership, because the readyRead handler and later the commit worker both use the
    // file.
    auto out = std::make_shared<QFile>(partial);
    if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcStorage) << "cannot write into the video cache" << partial
                             << out->errorString();
        co_return std::nullopt;
    }

    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Vanti/1.0"));
    request.setTransferTimeout(kReceiveTimeoutMs);
    // The deleter runs on every way out of the coroutine. It disconnects the handlers first and
    // leaves the deletion to the event loop, as Qt requires for a reply that may still be
    // delivering signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network().get(request),
                                                                    [](QNetworkReply *r) {
                                                                        r->disconnect();
                                                                        r->deleteLater();
                                                                    });

    auto progress = std::make_shared<DownloadProgress>();
    QNetworkReply *r = reply.get();

    // A child of the reply, so it goes when the reply does and cannot fire for a deleted one.
    auto *connectTimer = new QTimer(r);
    connectTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, r, [r, progress] {
        progress->connectTimedOut = true;
        r->abort();
    });
    QObject::connect(r, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
    connectTimer->start(kConnectTimeoutMs);

    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, progress, cap] {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        // Refuses an oversized video before its body is received. A server may leave the length
        // out, so the running count below has to enforce the cap as well.
        if (length.isValid() && length.toLongLong() > cap) {
            progress->tooLarge = true;
            r->abort();
        }
    });
    QObject::connect(r, &QIODevice::readyRead, r, [r, progress, out, cap] {
        if (progress->tooLarge || progress->writeFailed)
            return;
        const QByteArray piece = r->readAll();
        progress->received += piece.size();
        // Checked before writing, so the partial file never exceeds the cap: with a cap of 100,
        // pieces of 60 and 50 make 110, and the second is dropped.
        if (progress->received > cap) {
            progress->tooLarge = true;
            r->abort();
            return;
        }
        if (out->write(piece) != piece.size()) {
            progress->writeFailed = true;
            r->abort();
        }
    });

    // The two timers above end a stalled transfer, so this wait always ends.
    co_await qCoro(r).waitForFinished();

    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only a complete, non-empty answer with status 200 is stored. The flags are tested too, since
    // an abort raised by a handler has to count as a failure however the reply describes it.
    const bool ok = r->isFinished() && r->error() == QNetworkReply::NoError && status == 200 &&
                    !progress->tooLarge && !progress->writeFailed && progress->received > 0;
    bool committed = false;
    if (ok) {
        // Syncing hundreds of megabytes can take a while: on a worker. The handlers above no
        // longer touch the file once the reply has finished.
        QFuture<bool> committing = QtConcurrent::run([out, partial, target] {
            // A failed write may not show before the buffers reach the disk.
            bool done = out->flush() && ::fsync(out->handle()) == 0;
            // Closed on the worker before the rename, and also when the sync failed, so the
            // partial file can be removed afterwards.
            out->close();
            QString error;
            if (done && !MediaCacheFolder::replaceFile(partial, target, &error)) {
                qCWarning(lcStorage) << "cannot store downloaded video" << target << error;
                done = false;
            }
            return done;
        });
        committed = co_await committing;
    } else {
        out->close();
        // The specific causes come first: both also abort the reply, whose own error text would
        // only speak of a cancelled operation.
        if (progress->tooLarge)
            qCWarning(lcStorage) << "video download refused: larger than" << cap << "bytes";
        else if (progress->connectTimedOut)
            qCWarning(lcStorage) << "video download: no connection within 30 s";
        else
            qCWarning(lcStorage) << "video download failed, status" << status << r->errorString();
    }
    // Covers a failed transfer as well as a failed commit, so neither leaves a partial file
    // behind.
    if (!committed) {
        QFile::remove(partial);
        co_return std::nullopt;
    }
    co_return target;
}

QCoro::Task<Record> VideoCacheService::getCacheStats()
{
    const QString dir = cacheDir();
    // Read once before the worker starts, so all files are measured against the same moment.
    const qint64 now = Clock::nowMs();
    // The figure shown is the fixed cap, whatever a test set.
    QFuture future = QtConcurrent::run(
        [=] { return MediaCacheFolder::stats(dir, defaultMaxCacheSize, maxAgeDays, now); });
    co_return co_await future;
}

QCoro::Task<int> VideoCacheService::clearAllCache()
{
    const QString dir = cacheDir();
    QFuture future = QtConcurrent::run([dir] { return MediaCacheFolder::clearAll(dir); });
    co_return co_await future;
}

QCoro::Task<int> VideoCacheService::clearExpiredCache()
{
    const QString dir = cacheDir();
    const qint64 now = Clock::nowMs();
    // Uses the same age limit as checkCached(), but for the whole folder and without waiting for a
    // video to be asked for.
    QFuture future =
        QtConcurrent::run([=] { return MediaCacheFolder::clearOlderThan(dir, maxAgeDays, now); });
    co_return co_await future;
}

} // namespace vanti
