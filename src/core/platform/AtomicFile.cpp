/*
 * Puts whole files in place so that a reader of the final name does not meet a half-written one.
 * Each path fills a temporary file in the target's folder and ends in a rename: write() through
 * QSaveFile, copyInto() through QFile::copy and a fixed hidden name, copyToFolder() through its
 * own read loop and a QTemporaryFile. Each has a local fail helper that logs, fills the optional
 * error and gives the failure value to return. The flag g_failNext is shared by write() and
 * copyToFolder(), which test it once their data is written and before the rename.
 */
#include "core/platform/AtomicFile.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vanti {

namespace {

// One-shot: whichever of write() and copyToFolder() tests it first also clears it. Atomic, as
// those calls are meant for worker threads.
std::atomic<bool> g_failNext = false;

QString copyFailure(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Gives the finished hidden file `part` the name `target` unless a file has that name: answers
// 0, or the errno of the failure (EEXIST when the name is taken).
int placeWithoutReplacing(const QByteArray &part, const QByteArray &target)
{
    const char *from = part.constData();
    const char *to = target.constData();
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int renameError = errno;
    // These three codes mean the flag or the call is not supported here; any other, EEXIST
    // included, is the real answer.
    if (renameError != EINVAL && renameError != ENOSYS && renameError != ENOTSUP)
        return renameError;
    // A file system without that kind of rename: a hard link is refused over an existing name
    // just as well.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    // EPERM is how link() reports a file system without hard links. EEXIST goes back to the
    // caller, which may try another name.
    const int linkError = errno;
    if (linkError != EPERM && linkError != ENOTSUP)
        return linkError;
    // Neither (FAT, some network mounts): look first; only a file made in between is at risk.
    if (QFileInfo::exists(QFile::decodeName(target)))
        return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

} // namespace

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

    // Each early return below destroys this object without a commit, which drops the temporary
    // file and leaves the target alone.
    QSaveFile file(path);
    // QSaveFile writes next to the target, fsyncs on commit and renames over the target.
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // Set before the data goes in, so the bytes of an owner-only file never sit under wider
    // permissions.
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
    // With "avatar_", 1700000000000 and ".jpg", an existing avatar_1700000000000.jpg moves the
    // search on to avatar_1700000000001.jpg.
    for (;; ++ms) {
        name = prefix + QString::number(ms) + suffix;
        if (!QFileInfo::exists(folder + QLatin1Char('/') + name))
            break;
    }
    const QString target = folder + QLatin1Char('/') + name;
    const QString partial = folder + QStringLiteral("/.") + name + QStringLiteral(".part");
    // QFile::copy refuses an existing destination, so a leftover from an interrupted copy would
    // block this one.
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
    // Only the name, without the folder, unlike copyToFolder(), which answers a path.
    return name;
}

QString AtomicFile::numberedName(const QString &name, int attempt)
{
    if (attempt == 0)
        return name;
    // The last dot splits the name: "Alice.card.png" at attempt 1 gives "Alice.card" and ".png". A
    // dot at index 0 or no dot (-1) leaves the extension empty, so ".profile" becomes ".profile
    // (1)".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return base + QStringLiteral(" (%1)").arg(attempt) + extension;
}

QString AtomicFile::copyToFolder(const QString &source, const QString &folder, SameName sameName,
                                 QString *error,
                                 const std::function<void(qint64, qint64)> &progress)
{
    DiskGuard::check(DiskGuard::Work::FileWrite, folder);
    auto fail = [&](const QString &why) {
        qCWarning(lcPlatform) << "copy failed:" << source << "into" << folder << why;
        if (error)
            *error = why;
        return QString();
    };
    const QString name = QFileInfo(source).fileName();
    QFile in(source);
    // The name is empty when source ends in a slash, and "." or ".." would name a folder, so none
    // of them can serve as the copy's name.
    if (name.isEmpty() || name == u"." || name == u".." || !in.open(QIODevice::ReadOnly))
        return fail(T::pick("无法读取文件: ", "Cannot read the file: ") + source +
                    QStringLiteral(" (") + in.errorString() + QLatin1Char(')'));
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return fail(T::pick("无法创建文件夹: ", "Cannot create the folder: ") + folder);

    // Hidden beside its final place, so that taking the final name is a rename on one file
    // system; removed again unless it gets that name.
    QTemporaryFile part(folder + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX.part"));
    const auto cannotWrite = [&](const QString &why) {
        return fail(T::pick("无法写入文件夹: ", "Cannot write to the folder: ") + folder +
                    QStringLiteral(" (") + why + QLatin1Char(')'));
    };
    if (!part.open())
        return cannotWrite(part.errorString());
    const qint64 total = in.size();
    qint64 done = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        // A negative count is a read error and zero is the end of the file. An empty source
        // therefore leaves the loop at once, and progress is never called.
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0)
            return fail(T::pick("无法读取文件: ", "Cannot read the file: ") + source +
                        QStringLiteral(" (") + in.errorString() + QLatin1Char(')'));
        if (read == 0)
            break;
        if (part.write(buffer.constData(), read) != read)
            return cannotWrite(part.errorString());
        done += read;
        // The total was taken before the loop, so a source that grows meanwhile could pass it; the
        // larger value keeps done from exceeding the total. A 3,000,000-byte source reports
        // 1,048,576, then 2,097,152, then 3,000,000.
        if (progress)
            progress(done, std::max(total, done));
    }
    // Done after the writing, through a file that is already open, so a read-only source does not
    // hinder its own copy.
    if (!part.setPermissions(in.permissions()))
        return cannotWrite(part.errorString());
    // The order matters: flush() hands Qt's buffered bytes to the system, and fsync() can only
    // bring to the disk what the system already has.
    if (!part.flush())
        return cannotWrite(part.errorString());
    if (::fsync(part.handle()) != 0)
        return cannotWrite(copyFailure(errno));
    if (g_failNext.exchange(false))
        return fail(QStringLiteral("interrupted for a test"));

    const QByteArray hidden = QFile::encodeName(part.fileName());
    // Replace normally ends at attempt 0, under the plain name. KeepBoth goes on to "name (1).ext"
    // and so on, up to 9999, as long as the name is taken.
    for (int attempt = 0; attempt < 10'000; ++attempt) {
        const QString target = folder + QLatin1Char('/') + numberedName(name, attempt);
        const QByteArray encoded = QFile::encodeName(target);
        int placed = 0;
        if (sameName == SameName::Replace)
            placed = ::rename(hidden.constData(), encoded.constData()) == 0 ? 0 : errno;
        else
            placed = placeWithoutReplacing(hidden, encoded);
        if (placed == EEXIST)
            continue;
        if (placed != 0)
            return cannotWrite(copyFailure(placed));
        // The hidden name is gone now, so the destructor has nothing left to remove. On the
        // failure returns auto-removal is still on and clears the hidden file.
        part.setAutoRemove(false);
        return target;
    }
    return fail(T::pick("没有可用的文件名", "No free file name"));
}

} // namespace vanti
