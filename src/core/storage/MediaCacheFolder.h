#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

// One file of a media cache folder.
struct MediaCacheEntry
{
    QString path;
    qint64 size = 0;
    qint64 modifiedMs = 0; // last-modified time, milliseconds since the epoch
};

// The folder work the image and the video cache share: listing, trimming by size (oldest
// last-modified first), statistics and clearing. Only plain, visible files directly in the
// folder count: sub-folders are left alone, and the caches' own unfinished writes (hidden
// files) are never counted or evicted. Everything here is synchronous and touches no global
// state, so the caches run it on a worker thread.
class MediaCacheFolder
{
public:
    // The entries, or nullopt when the folder cannot be read.
    static std::optional<QList<MediaCacheEntry>> list(const QString &dir);

    // Age in whole days, any part of a day dropped.
    static qint64 ageDays(qint64 modifiedMs, qint64 nowMs);

    // The file names still in use, asked for only when a trim has to delete something;
    // nullopt when they cannot be told (then nothing is deleted).
    using InUse = std::function<std::optional<QSet<QString>>()>;

    // Deletes the oldest files until the total is at most maxBytes. A file that cannot be
    // deleted, or that `inUse` names, is skipped and stays counted. Never fails; answers how
    // many were deleted. Also sweeps unfinished writes left behind by a crash (see
    // removeStalePartials).
    static int trimToSize(const QString &dir, qint64 maxBytes, const InUse &inUse = {});

    // {"fileCount", "totalSize", "totalSizeMB", "expiredCount", "maxCacheSizeMB"}. Without
    // expiryDays no file counts as expired. An unreadable folder gives zeros.
    static Record stats(const QString &dir, qint64 maxBytes, std::optional<int> expiryDays,
                        qint64 nowMs);
    static Record emptyStats(qint64 maxBytes);

    // Delete every file / every file older than `days` whole days; answer how many went.
    static int clearAll(const QString &dir);
    static int clearOlderThan(const QString &dir, int days, qint64 nowMs);
    // Delete every file last modified before cutoffMs; answer how many went.
    static int clearModifiedBefore(const QString &dir, qint64 cutoffMs);

    // Size in MiB as text with the given number of decimals ("0.00", "200").
    static QString megabytes(qint64 bytes, int decimals);

    // A hidden file name in the folder for a write in progress; it becomes the entry by a
    // rename once complete, so readers never see half a file.
    static QString partialPathFor(const QString &finalPath);
    // Deletes hidden partial files untouched for an hour: a write in progress keeps touching
    // its file, so only leftovers of an interrupted run are that old.
    static int removeStalePartials(const QString &dir, qint64 nowMs);
    // Replaces `target` by `source` in one step (the old target stays until then).
    static bool replaceFile(const QString &source, const QString &target, QString *error = nullptr);
};

} // namespace vanti
