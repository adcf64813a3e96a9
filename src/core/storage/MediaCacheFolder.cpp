#include "storage/MediaCacheFolder.h"

#include "platform/Ids.h"
#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vanti {

namespace {
constexpr qint64 msPerDay = 24LL * 60 * 60 * 1000;
}

std::optional<QList<MediaCacheEntry>> MediaCacheFolder::list(const QString &dir)
{
    QDir folder(dir);
    if (!folder.exists() || !QFileInfo(dir).isReadable())
        return std::nullopt;
    // No QDir::Hidden: files being written are hidden until their rename.
    const QFileInfoList infos = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                     QDir::NoSort);
    QList<MediaCacheEntry> entries;
    entries.reserve(infos.size());
    for (const QFileInfo &info : infos)
        entries.append({info.absoluteFilePath(), info.size(),
                        info.lastModified().toMSecsSinceEpoch()});
    return entries;
}

qint64 MediaCacheFolder::ageDays(qint64 modifiedMs, qint64 nowMs)
{
    const qint64 ageMs = nowMs - modifiedMs;
    // A file stamped in the future has age 0, not a negative one.
    return ageMs <= 0 ? 0 : ageMs / msPerDay;
}

int MediaCacheFolder::trimToSize(const QString &dir, qint64 maxBytes)
{
    removeStalePartials(dir, QDateTime::currentMSecsSinceEpoch());
    auto entries = list(dir);
    if (!entries)
        return 0;
    qint64 total = 0;
    for (const auto &e : *entries)
        total += e.size;
    if (total <= maxBytes)
        return 0;
    std::sort(entries->begin(), entries->end(), [](const MediaCacheEntry &a, const MediaCacheEntry &b) {
        return a.modifiedMs < b.modifiedMs;
    });
    int deleted = 0;
    for (const auto &e : *entries) {
        if (total <= maxBytes)
            break;
        if (QFile::remove(e.path)) {
            total -= e.size;
            ++deleted;
        } else {
            qCWarning(lcStorage) << "cache trim cannot delete" << e.path;
        }
    }
    return deleted;
}

QString MediaCacheFolder::megabytes(qint64 bytes, int decimals)
{
    return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', decimals);
}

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

int MediaCacheFolder::clearAll(const QString &dir)
{
    const auto entries = list(dir);
    if (!entries)
        return 0;
    int deleted = 0;
    for (const auto &e : *entries) {
        if (QFile::remove(e.path))
            ++deleted;
        else
            qCWarning(lcStorage) << "cannot delete cached file" << e.path;
    }
    return deleted;
}

int MediaCacheFolder::clearOlderThan(const QString &dir, int days, qint64 nowMs)
{
    const auto entries = list(dir);
    if (!entries)
        return 0;
    int deleted = 0;
    for (const auto &e : *entries) {
        if (ageDays(e.modifiedMs, nowMs) <= days)
            continue;
        if (QFile::remove(e.path))
            ++deleted;
        else
            qCWarning(lcStorage) << "cannot delete expired cached file" << e.path;
    }
    return deleted;
}

QString MediaCacheFolder::partialPathFor(const QString &finalPath)
{
    const QFileInfo info(finalPath);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
           + newUuid().left(8) + QStringLiteral(".part");
}

int MediaCacheFolder::removeStalePartials(const QString &dir, qint64 nowMs)
{
    constexpr qint64 staleAfterMs = 60LL * 60 * 1000;
    const QFileInfoList infos = QDir(dir).entryInfoList({QStringLiteral(".*.part")},
                                                        QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    int removed = 0;
    for (const QFileInfo &info : infos) {
        if (nowMs - info.lastModified().toMSecsSinceEpoch() > staleAfterMs && QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

bool MediaCacheFolder::replaceFile(const QString &source, const QString &target, QString *error)
{
    // rename(2) replaces the target atomically; QFile::rename refuses an existing target.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace vanti
