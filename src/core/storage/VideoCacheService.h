#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <optional>

class QNetworkAccessManager;

namespace vanti {

// Downloaded copies of background videos, in the documents folder's "video_cache", named by
// the MD5 of their address. A copy older than 7 days or empty is not used; the folder is kept
// under 500 MiB, oldest first out. Stateless apart from the downloads in progress: one
// download per address at a time, later callers share its result.
class VideoCacheService
{
public:
    static constexpr qint64 defaultMaxCacheSize = 524288000; // 500 MiB
    static constexpr int maxAgeDays = 7;

    static QString cacheDir();
    // MD5 of the address's UTF-8 bytes in hex, then the address's extension ("…/a.MP4" gives
    // ".mp4"; none gives ".mp4").
    static QString cachedFileName(const QString &url);
    static QString cachedPath(const QString &url);

    // The path of a valid copy, or nullopt. An empty or stale copy is deleted.
    static QCoro::Task<std::optional<QString>> getCachedVideoPath(QString url);
    static QCoro::Task<bool> isCached(QString url);

    // Downloads the address anew into the cache and answers the copy's path, or nullopt on any
    // failure (non-200 status, network error, time-out, a body over the cap, a write error).
    // The body streams to a hidden file beside the copy and replaces it only once complete, so
    // a failed download keeps the previous copy.
    static QCoro::Task<std::optional<QString>> downloadAndCacheVideo(QString url);

    static QCoro::Task<Record> getCacheStats();
    static QCoro::Task<int> clearAllCache();
    static QCoro::Task<int> clearExpiredCache();

    // Size cap of the folder, which is also the largest download accepted.
    static qint64 maxCacheSize();
    // Tests shrink the cap; nullopt restores the fixed one.
    static void setMaxCacheSizeForTests(std::optional<qint64> bytes);
    // Downloads in progress (for tests and diagnostics).
    static int downloadsInProgress();

private:
    static QNetworkAccessManager &network();
    static bool checkCached(const QString &path);
    static QCoro::Task<std::optional<QString>> fetch(QString url);
};

} // namespace vanti
