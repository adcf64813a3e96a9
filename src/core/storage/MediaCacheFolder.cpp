/*
 * Lists, measures and deletes the plain files of a cache folder. Listing, trimming, statistics and
 * clearing work from the snapshot of one scan, which separates visible regular files from hidden
 * ones. Visible files make up the size and the counts; hidden ones matter only to the two sweeps
 * for stale partial files. A new file is meant to be written under the name partialPathFor gives
 * and then moved into place by replaceFile, which is the moment it starts to count.
 */
#include "core/storage/MediaCacheFolder.h"

#include "core/platform/Ids.h"
#include "core/platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace vanti {

namespace {
constexpr qint64 msPerDay = 24LL * 60 * 60 * 1000;
constexpr qint64 kStalePartialMs = 60LL * 60 * 1000;
} // namespace

namespace {
// One pass over the folder with readdir and fstatat: a few microseconds per file, where
// QDir::entryInfoList costs several times that on a folder of thousands of files.
// Visible regular files go to `entries`, hidden ones to `hidden` (when asked for).
bool scan(const QString &dir, QList<MediaCacheEntry> *entries, QList<MediaCacheEntry> *hidden)
{
    const QByteArray encoded = QFile::encodeName(dir);
    DIR *handle = ::opendir(encoded.constData());
    if (!handle)
        return false;
    // This descriptor belongs to `handle` and is closed by closedir, so it must not be closed
    // separately. It lets fstatat look names up relative to the open folder, without building a
    // full path for each.
    const int fd = ::dirfd(handle);
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    while (const dirent *item = ::readdir(handle)) {
        const char *name = item->d_name;
        const bool isHidden = name[0] == '.';
        // With `hidden` null every dot name is skipped here, so the append at the end of the loop
        // never reaches a null list.
        if (isHidden && (!hidden || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0))
            continue;
        struct stat st
        {
        };
        // No symlinks followed: only the folder's own plain files are entries.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Seconds and nanoseconds are joined into milliseconds: 12 s and 345678901 ns give 12345.
        MediaCacheEntry e{prefix + QFile::decodeName(name), static_cast<qint64>(st.st_size),
                          static_cast<qint64>(st.st_mtim.tv_sec) * 1000 +
                              st.st_mtim.tv_nsec / 1000000};
        (isHidden ? hidden : entries)->append(std::move(e));
    }
    ::closedir(handle);
    return true;
}
} // namespace

std::optional<QList<MediaCacheEntry>> MediaCacheFolder::list(const QString &dir)
{
    // Hidden files are left out: files being written are hidden until their rename.
    QList<MediaCacheEntry> entries;
    if (!scan(dir, &entries, nullptr))
        return std::nullopt;
    return entries;
}

// Example: a file 47 hours old has age 1, and it reaches 2 only at 48 hours. Callers compare with
// ">", so a limit of 7 days keeps a file until it is 8 full days old.
qint64 MediaCacheFolder::ageDays(qint64 modifiedMs, qint64 nowMs)
{
    const qint64 ageMs = nowMs - modifiedMs;
    // A file stamped in the future has age 0, not a negative one.
    return ageMs <= 0 ? 0 : ageMs / msPerDay;
}

int MediaCacheFolder::trimToSize(const QString &dir, qint64 maxBytes, const InUse &inUse)
{
    auto entries = std::make_optional<QList<MediaCacheEntry>>();
    QList<MediaCacheEntry> hidden;
    if (!scan(dir, &*entries, &hidden))
        return 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The sweep comes before the size check, so leftovers go even when the folder is within its
    // limit. Their sizes are not part of `total`.
    for (const auto &e : hidden) {
        if (e.path.endsWith(QLatin1String(".part")) && now - e.modifiedMs > kStalePartialMs)
            QFile::remove(e.path);
    }
    qint64 total = 0;
    for (const auto &e : *entries)
        total += e.size;
    if (total <= maxBytes)
        return 0;
    std::optional<QSet<QString>> keep;
    // An empty set and nullopt differ: with an empty set any file may go, while nullopt ends the
    // trim. Without a callback `keep` stays unset and no file is protected.
    if (inUse) {
        keep = inUse();
        if (!keep) {
            qCWarning(lcStorage) << "cache trim skipped: the files in use cannot be told" << dir;
            return 0;
        }
    }
    // Oldest first. With a limit of 100 and sizes 60, 50 and 40 in that order, the total of 150
    // drops to 90 after the first delete and the loop stops, answering 1.
    std::sort(entries->begin(), entries->end(),
              [](const MediaCacheEntry &a, const MediaCacheEntry &b) {
                  return a.modifiedMs < b.modifiedMs;
              });
    int deleted = 0;
    for (const auto &e : *entries) {
        if (total <= maxBytes)
            break;
        // The comparison uses the bare file name, so the callback's set must hold names without a
        // folder.
        if (keep && keep->contains(QFileInfo(e.path).fileName()))
            continue;
        if (QFile::remove(e.path)) {
            // The total falls only after a successful delete. A kept or undeletable file therefore
            // makes the loop go on to newer files, and the folder may still be over the limit at
            // the end.
            total -= e.size;
            ++deleted;
        } else {
            qCWarning(lcStorage) << "cache trim cannot delete" << e.path;
        }
    }
    return deleted;
}

// Divides by 1024 twice: 1572864 bytes with two decimals give "1.50".
QString MediaCacheFolder::megabytes(qint64 bytes, int decimals)
{
    return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', decimals);
}

// Must carry the same keys as stats, which returns this record when the folder cannot be listed.
Record MediaCacheFolder::emptyStats(qint64 maxBytes)
{
    Record r = Record::object();
    r["fileCount"] = 0;
    r["totalSize"] = 0;
    r["totalSizeMB"] = "0.00";
    r["expiredCount"] = 0;
    r["maxCacheSizeMB"] = megabytes(maxBytes, 0).toStdString();
    return r;
}

Record MediaCacheFolder::stats(const QString &dir, qint64 maxBytes, std::optional<int> expiryDays,
                               qint64 nowMs)
{
    const auto entries = list(dir);
    if (!entries)
        return emptyStats(maxBytes);
    qint64 total = 0;
    int expired = 0;
    for (const auto &e : *entries) {
        total += e.size;
        // The same test as in clearOlderThan, so for equal days and time this counts the files
        // that call would pick.
        if (expiryDays && ageDays(e.modifiedMs, nowMs) > *expiryDays)
            ++expired;
    }
    Record r = Record::object();
    r["fileCount"] = entries->size();
    r["totalSize"] = total;
    r["totalSizeMB"] = megabytes(total, 2).toStdString();
    r["expiredCount"] = expired;
    r["maxCacheSizeMB"] = megabytes(maxBytes, 0).toStdString();
    return r;
}

namespace {

// Deletes the folder's files that `expired` picks; answers how many went.
int removeEntries(const QString &dir, const std::function<bool(const MediaCacheEntry &)> &expired)
{
    const auto entries = MediaCacheFolder::list(dir);
    if (!entries)
        return 0;
    int deleted = 0;
    for (const auto &e : *entries) {
        // Only files that were picked and really removed are counted; a failed delete is logged
        // and the loop goes on.
        if (!expired(e))
            continue;
        if (QFile::remove(e.path))
            ++deleted;
        else
            qCWarning(lcStorage) << "cannot delete cached file" << e.path;
    }
    return deleted;
}

} // namespace

int MediaCacheFolder::clearAll(const QString &dir)
{
    return removeEntries(dir, [](const MediaCacheEntry &) { return true; });
}

int MediaCacheFolder::clearOlderThan(const QString &dir, int days, qint64 nowMs)
{
    return removeEntries(dir, [days, nowMs](const MediaCacheEntry &e) {
        return ageDays(e.modifiedMs, nowMs) > days;
    });
}

int MediaCacheFolder::clearModifiedBefore(const QString &dir, qint64 cutoffMs)
{
    return removeEntries(dir, [cutoffMs](const MediaCacheEntry &e) { return e.modifiedMs < cutoffMs; });
}

// For "/c/a.jpg" the result looks like "/c/.a.jpg.1b9d6bcd.part". The leading dot keeps it out of
// list, the ".part" ending lets the sweeps find it, and the random piece keeps two writes of the
// same file apart.
QString MediaCacheFolder::partialPathFor(const QString &finalPath)
{
    const QFileInfo info(finalPath);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
           newUuid().left(8) + QStringLiteral(".part");
}

int MediaCacheFolder::removeStalePartials(const QString &dir, qint64 nowMs)
{
    QList<MediaCacheEntry> visible;
    QList<MediaCacheEntry> hidden;
    if (!scan(dir, &visible, &hidden))
        return 0;
    int removed = 0;
    for (const auto &e : hidden) {
        // The delete is the last condition, so it runs only for a partial file that is old enough,
        // and only a successful one is counted.
        if (e.path.endsWith(QLatin1String(".part")) && nowMs - e.modifiedMs > kStalePartialMs &&
            QFile::remove(e.path))
            ++removed;
    }
    return removed;
}

// Both paths must be on the same file system, since rename(2) does not move data between them. On
// failure the source stays where it was, for the caller to deal with.
bool MediaCacheFolder::replaceFile(const QString &source, const QString &target, QString *error)
{
    // rename(2) replaces the target atomically; QFile::rename refuses an existing target.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) ==
        0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace vanti
