#include "core/platform/AtomicFile.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <atomic>
#include <cstdio>

namespace vanti {

namespace {
std::atomic<bool> g_failNext = false;
}

void AtomicFile::failNextWriteBeforeCommitForTests()
{
    g_failNext = true;
}

bool AtomicFile::write(const QString &path, const QByteArray &data,
                       std::optional<QFileDevice::Permissions> permissions, QString *error,
                       std::source_location site)
{
    DiskGuard::check(DiskGuard::Work::FileWrite, path, site);
    auto fail = [&](const QString &why) {
        qCWarning(lcPlatform) << "atomic write failed:" << path << why;
        if (error)
            *error = why;
        return false;
    };

    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create folder ") + info.absolutePath());

    QSaveFile file(path);
    // QSaveFile writes next to the target, fsyncs on commit and renames over the target.
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (permissions && !file.setPermissions(*permissions))
        return fail(QStringLiteral("cannot set permissions: ") + file.errorString());
    if (file.write(data) != data.size())
        return fail(file.errorString());
    if (g_failNext.exchange(false)) {
        file.cancelWriting();
        return fail(QStringLiteral("interrupted for a test"));
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QString AtomicFile::copyInto(const QString &source, const QString &folder, const QString &prefix,
                             const QString &suffix, qint64 ms, QString *error)
{
    auto fail = [&](const QString &why) {
        qCWarning(lcPlatform) << "copy failed:" << source << "into" << folder << why;
        if (error)
            *error = why;
        return QString();
    };
    if (!QFileInfo(source).isFile())
        return fail(T::pick("文件不存在", "File not found"));
    QString name;
    for (;; ++ms) {
        name = prefix + QString::number(ms) + suffix;
        if (!QFileInfo::exists(folder + QLatin1Char('/') + name))
            break;
    }
    const QString target = folder + QLatin1Char('/') + name;
    const QString partial = folder + QStringLiteral("/.") + name + QStringLiteral(".part");
    QFile::remove(partial);
    QFile in(source);
    if (!in.copy(partial)) {
        QFile::remove(partial);
        return fail(in.errorString().isEmpty() ? T::pick("复制失败", "Copy failed")
                                               : in.errorString());
    }
    if (std::rename(QFile::encodeName(partial).constData(),
                    QFile::encodeName(target).constData()) != 0) {
        QFile::remove(partial);
        return fail(T::pick("复制失败", "Copy failed"));
    }
    return name;
}

} // namespace vanti
