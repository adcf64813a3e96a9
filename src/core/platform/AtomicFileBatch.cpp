#include "core/platform/AtomicFileBatch.h"

#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vanti {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool fsyncPath(const QString &path, int flags, QString *why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) {
        *why = path + QStringLiteral(": ") + systemError(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        *why = path + QStringLiteral(": ") + systemError(errno);
    ::close(fd);
    return ok;
}

// Waits until everything written to the file systems of these files is on the disk: one
// flush per file system (syncfs) rather than one per file; where that fails, each file (or, with
// folders, each folder) is synced on its own, which also reports which one failed.
bool syncAll(const QStringList &paths, bool folders, QString *why)
{
    QSet<dev_t> devices;
    QStringList unsynced;
    for (const QString &path : paths) {
        struct stat info{};
        const QByteArray name = QFile::encodeName(path);
        if (::stat(name.constData(), &info) != 0) {
            *why = path + QStringLiteral(": ") + systemError(errno);
            return false;
        }
        if (devices.contains(info.st_dev))
            continue;
        bool done = false;
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            done = ::syncfs(fd) == 0;
            ::close(fd);
        }
        if (done)
            devices.insert(info.st_dev);
        else
            unsynced.append(path);
    }
    for (const QString &path : unsynced) {
        if (!fsyncPath(path, folders ? O_RDONLY | O_DIRECTORY : O_RDONLY, why))
            return false;
    }
    return true;
}

} // namespace

AtomicFileBatch::~AtomicFileBatch()
{
    discard();
}

void AtomicFileBatch::discard()
{
    for (const QString &target : std::as_const(m_order))
        QFile::remove(m_staged.value(target));
    m_staged.clear();
    m_order.clear();
}

template <typename Fill>
bool AtomicFileBatch::stage(const QString &path, Fill fill, QString *error)
{
    auto fail = [&](const QString &why) {
        qCWarning(lcPlatform) << "staged write failed:" << path << why;
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create folder ") + info.absolutePath());
    // Hidden, and not ending as the target does, so that no listing of the folder takes it for
    // a file of its own; created owner-only.
    QTemporaryFile file(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                        QStringLiteral(".XXXXXX.part"));
    file.setAutoRemove(false);
    if (!file.open())
        return fail(file.errorString());
    QString why;
    if (!fill(file, why) || !file.flush()) {
        if (why.isEmpty())
            why = file.errorString();
        file.remove();
        return fail(why);
    }
    file.close();
    const QString previous = m_staged.value(path);
    if (previous.isEmpty())
        m_order.append(path);
    else
        QFile::remove(previous);
    m_staged.insert(path, file.fileName());
    return true;
}

bool AtomicFileBatch::write(const QString &path, const QByteArray &data, QString *error)
{
    return stage(
        path,
        [&](QFile &out, QString &) { return out.write(data) == data.size(); },
        error);
}

bool AtomicFileBatch::copy(const QString &source, const QString &path, QString *error)
{
    return stage(
        path,
        [&](QFile &out, QString &why) {
            QFile in(source);
            if (!in.open(QIODevice::ReadOnly)) {
                why = source + QStringLiteral(": ") + in.errorString();
                return false;
            }
            // One buffer, as large as the file up to 1 MiB: a restore copies thousands of small
            // files, and a fresh megabyte for each of them cost far more than the copying.
            QByteArray buffer(qsizetype(std::clamp<qint64>(in.size(), 1, 1 << 20)),
                              Qt::Uninitialized);
            for (;;) {
                const qint64 read = in.read(buffer.data(), buffer.size());
                if (read < 0) {
                    why = source + QStringLiteral(": ") + in.errorString();
                    return false;
                }
                if (read == 0)
                    return true;
                if (out.write(buffer.constData(), read) != read)
                    return false;
            }
        },
        error);
}

QString AtomicFileBatch::current(const QString &path) const
{
    return m_staged.value(path, path);
}

bool AtomicFileBatch::commit(QString *error)
{
    if (m_order.isEmpty())
        return true;
    DiskGuard::check(DiskGuard::Work::FileWrite, m_order.first());
    auto fail = [&](const QString &why) {
        qCWarning(lcPlatform) << "batch commit failed:" << why;
        if (error)
            *error = why;
        return false;
    };
    QStringList staged;
    for (const QString &target : std::as_const(m_order))
        staged.append(m_staged.value(target));
    QString why;
    if (!syncAll(staged, false, &why)) {
        discard();
        return fail(why);
    }
    QStringList folders;
    QString renameError;
    for (const QString &target : std::as_const(m_order)) {
        const QString from = m_staged.value(target);
        if (std::rename(QFile::encodeName(from).constData(),
                        QFile::encodeName(target).constData()) != 0) {
            renameError = target + QStringLiteral(": ") + systemError(errno);
            QFile::remove(from);
            continue;
        }
        const QString folder = QFileInfo(target).absolutePath();
        if (folders.isEmpty() || folders.last() != folder)
            folders.append(folder);
    }
    m_staged.clear();
    m_order.clear();
    if (!folders.isEmpty() && !syncAll(folders, true, &why))
        return fail(why);
    if (!renameError.isEmpty())
        return fail(renameError);
    return true;
}

} // namespace vanti
