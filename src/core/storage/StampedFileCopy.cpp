/*
 * Copies a file into a folder under a name made of prefix, milliseconds and suffix, without
 * overwriting an existing file. The data goes to a hidden partial file first and gets its visible
 * name by a rename, and failures remove the partial file.
 */
#include "core/storage/StampedFileCopy.h"

#include "core/platform/Bilingual.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vanti {

namespace {
QString copyFailed(const QFileDevice &file)
{
    return file.errorString().isEmpty() ? T::pick("复制失败", "Copy failed") : file.errorString();
}
} // namespace

StampedFileCopy::Result StampedFileCopy::copy(const QString &source, const QString &folder,
                                              const QString &prefix, qint64 ms,
                                              const QString &suffix)
{
    if (!QFileInfo(source).isFile())
        return {{}, T::pick("文件不存在", "File not found")};
    if (!QDir().mkpath(folder))
        return {{}, T::pick("无法创建文件夹: ", "Cannot create the folder: ") + folder};

    const QString partial = folder + QStringLiteral("/.") + prefix + QString::number(ms) + suffix +
                            QStringLiteral(".part");
    // QFile::copy refuses an existing target, so a leftover of the same name would block the copy.
    QFile::remove(partial);
    QFile in(source);
    if (!in.copy(partial)) {
        QFile::remove(partial);
        return {{}, copyFailed(in)};
    }
    // QFile::rename refuses an existing target, also one that appeared after the check.
    for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
        // If "p1000.png" is taken, "p1001.png" is tried next, so callers must use the returned
        // name.
        const QString name = prefix + QString::number(ms) + suffix;
        const QString target = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(target))
            continue;
        QFile copied(partial);
        if (copied.rename(target))
            return {name, {}};
        // If the target exists now, another writer took the name and the next number is tried;
        // otherwise the rename itself failed and retrying is pointless.
        if (!QFileInfo::exists(target)) {
            QFile::remove(partial);
            return {{}, copyFailed(copied)};
        }
    }
    QFile::remove(partial);
    return {{}, T::pick("复制失败", "Copy failed")};
}

} // namespace vanti
