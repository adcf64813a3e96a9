#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <optional>

namespace vanti {

// Copies of the pictures the user attaches to messages, in the documents folder's
// "image_cache": named by the SHA-256 of their content, kept under a size cap (oldest first out,
// except pictures that stored messages and records still show) and cleared by age on request. Stateless; the two limits are read from the preferences by
// every operation. Reading, hashing and copying run on a worker thread.
class ImageCacheService
{
public:
    static constexpr qint64 defaultMaxCacheSize = 209715200; // 200 MiB
    static constexpr int defaultExpiryDays = 30;
    // Expiry days that mean "never".
    static constexpr int neverExpires = 3650;

    static QString cacheDir();

    // The absolute path of the cached copy of a local picture, or nullopt (missing source,
    // unreadable source, full disk). Trims the cache to its cap first.
    static QCoro::Task<std::optional<QString>> cacheImage(QString sourcePath);

    static qint64 getMaxCacheSize();
    static QFuture<bool> setMaxCacheSize(qint64 bytes);
    static int getCacheExpiryDays();
    static QFuture<bool> setCacheExpiryDays(int days);
    // Both limits with the next batched write of the preferences, so the caller's thread never
    // waits for the disk; completes with whether the write succeeded.
    static QCoro::Task<bool> storeLimits(qint64 maxBytes, int expiryDays);

    static QCoro::Task<Record> getCacheStats();
    static QCoro::Task<int> clearAllCache();
    static QCoro::Task<int> clearExpiredCache();

    // The source path's extension in lower case with its dot (".png"); ".jpg" without one.
    static QString extensionOf(const QString &sourcePath);
    // The cached name of a file: SHA-256 of its bytes in hex, then extensionOf(path). Reads the
    // whole file (call it off the UI thread); nullopt when it cannot be read.
    static std::optional<QString> cachedFileName(const QString &sourcePath);
};

} // namespace vanti
