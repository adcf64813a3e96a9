/*
 * Keeps pictures under a name made from the hash of their content, so the same bytes with the same
 * extension share one file. The paths and limits are read on the caller's thread, copied into a
 * lambda, and the folder work then runs on a worker that the coroutine awaits. Adding a picture
 * trims the folder first, sparing files that stored data refers to, and then hashes and copies the
 * source. If the trim removes an older copy of the same picture, the copy step makes it again.
 */
#include "core/storage/ImageCacheService.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/DbService.h"
#include "core/storage/ImageCacheReferences.h"
#include "core/storage/MediaCacheFolder.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace vanti {

namespace {
const QString kMaxSizeKey = QStringLiteral("image_cache_max_size");
const QString kExpiryKey = QStringLiteral("image_cache_expiry_days");

// Hashes the source to find its name and copies only when no file has that name yet. An existing
// target needs no comparison, since its name already stands for its content.
std::optional<QString> copyIntoCache(const QString &dir, const QString &sourcePath)
{
    // False for a folder as well as for a missing path, so neither reaches the hashing.
    if (!QFileInfo(sourcePath).isFile())
        return std::nullopt;
    const auto name = ImageCacheService::cachedFileName(sourcePath);
    if (!name)
        return std::nullopt;
    const QString target = dir + QLatin1Char('/') + *name;
    if (QFileInfo::exists(target))
        return target;
    // Copy beside the target under a hidden name and rename: a crash or a full disk never
    // leaves a half picture under the content name.
    const QString partial = MediaCacheFolder::partialPathFor(target);
    if (!QFile::copy(sourcePath, partial)) {
        qCWarning(lcStorage) << "cannot copy picture into the image cache" << sourcePath;
        QFile::remove(partial);
        return std::nullopt;
    }
    QString error;
    if (!MediaCacheFolder::replaceFile(partial, target, &error)) {
        qCWarning(lcStorage) << "cannot store cached picture" << target << error;
        QFile::remove(partial);
        return std::nullopt;
    }
    return target;
}
// The cached files whose digest stored data refers to.
std::optional<QSet<QString>> picturesInUse(const QString &dir,
                                           const ImageCacheReferences::Sources &sources)
{
    // An unreadable source must stay nullopt here: an empty set would tell the trim that no
    // picture is in use.
    const auto digests = ImageCacheReferences::collect(sources);
    if (!digests)
        return std::nullopt;
    QSet<QString> names;
    const auto entries = MediaCacheFolder::list(dir);
    for (const MediaCacheEntry &e : entries.value_or(QList<MediaCacheEntry>())) {
        const QString name = QFileInfo(e.path).fileName();
        // A cached name starts with 64 hex digits, so one digest protects both its ".png" and its
        // ".jpg" copy. A shorter name matches no digest.
        if (digests->contains(name.left(64).toLower()))
            names.insert(name);
    }
    return names;
}

} // namespace

QString ImageCacheService::cacheDir()
{
    return AppPaths::documentsSubdir(QStringLiteral("image_cache"));
}

QString ImageCacheService::extensionOf(const QString &sourcePath)
{
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path. Cutting
    // the folders off first keeps the dot of "a.b/photo" from passing as an extension.
    const QString name = sourcePath.mid(sourcePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    if (dot <= 0)
        return QStringLiteral(".jpg");
    // "Photo.PNG" has its last dot at 5 and gives ".png"; "a.tar.GZ" gives ".gz".
    return name.mid(dot).toLower();
}

std::optional<QString> ImageCacheService::cachedFileName(const QString &sourcePath)
{
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read that breaks off gives no name, as the hash would then stand for only part of the
    // content.
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex()) + extensionOf(sourcePath);
}

QCoro::Task<std::optional<QString>> ImageCacheService::cacheImage(QString sourcePath)
{
    const QString dir = cacheDir();
    const qint64 maxSize = getMaxCacheSize();
    const ImageCacheReferences::Sources sources{DbService::getDatabasePath(),
                                                PreferenceStore::instance().filePath(),
                                                AppPaths::documentsDir()};
    QFuture future = QtConcurrent::run([dir, maxSize, sourcePath, sources]() -> std::optional<QString> {
        // The trim comes first, so the new picture may push the folder over the cap until the
        // next call. A picture that a message or record still shows is never evicted.
        MediaCacheFolder::trimToSize(dir, maxSize, [&] { return picturesInUse(dir, sources); });
        return copyIntoCache(dir, sourcePath);
    });
    co_return co_await future;
}

qint64 ImageCacheService::getMaxCacheSize()
{
    return PreferenceStore::instance().integer(kMaxSizeKey, defaultMaxCacheSize);
}

QFuture<bool> ImageCacheService::setMaxCacheSize(qint64 bytes)
{
    return PreferenceStore::instance().setIntLater(kMaxSizeKey, bytes);
}

int ImageCacheService::getCacheExpiryDays()
{
    return static_cast<int>(PreferenceStore::instance().integer(kExpiryKey, defaultExpiryDays));
}

QFuture<bool> ImageCacheService::setCacheExpiryDays(int days)
{
    return PreferenceStore::instance().setIntLater(kExpiryKey, days);
}

QCoro::Task<bool> ImageCacheService::storeLimits(qint64 maxBytes, int expiryDays)
{
    PreferenceStore &prefs = PreferenceStore::instance();
    // Both writes are asked for before the first await, so they can share one batch. Both results
    // are awaited too, so a failed size does not hide how the expiry went.
    QFuture<bool> size = prefs.setIntLater(kMaxSizeKey, maxBytes);
    QFuture<bool> expiry = prefs.setIntLater(kExpiryKey, expiryDays);
    const bool sizeStored = co_await size;
    const bool expiryStored = co_await expiry;
    co_return sizeStored && expiryStored;
}

QCoro::Task<Record> ImageCacheService::getCacheStats()
{
    const QString dir = cacheDir();
    const qint64 maxSize = getMaxCacheSize();
    const int days = getCacheExpiryDays();
    // The "never" value travels as nullopt, so the statistics do not take 3650 for a real age
    // limit; 30 is passed on as 30.
    const std::optional<int> expiry =
        days == neverExpires ? std::nullopt : std::optional<int>(days);
    const qint64 now = Clock::nowMs();
    QFuture future =
        QtConcurrent::run([=] { return MediaCacheFolder::stats(dir, maxSize, expiry, now); });
    co_return co_await future;
}

// Pictures in use are not looked up here: that protection belongs to the trim in cacheImage.
QCoro::Task<int> ImageCacheService::clearAllCache()
{
    const QString dir = cacheDir();
    QFuture future = QtConcurrent::run([dir] { return MediaCacheFolder::clearAll(dir); });
    co_return co_await future;
}

QCoro::Task<int> ImageCacheService::clearExpiredCache()
{
    const int days = getCacheExpiryDays();
    // Passed on as an age, 3650 would still clear files older than that many days, so it ends here
    // with 0 removed and no worker started.
    if (days == neverExpires)
        co_return 0;
    const QString dir = cacheDir();
    const qint64 now = Clock::nowMs();
    QFuture future =
        QtConcurrent::run([=] { return MediaCacheFolder::clearOlderThan(dir, days, now); });
    co_return co_await future;
}

} // namespace vanti
