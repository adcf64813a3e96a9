#include "core/platform/AtomicFileBatch.h"

#include "core/platform/AppPaths.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// Waits until everything written to the file systems of these files (or folders) is on the
// disk: one flush per file system (syncfs) rather than one per file; where that fails, each
// file (or folder) is synced on its own, which also reports which one failed. The staged files
// are new files this batch made, never mount points, so each is on its folder's file system:
// one look per folder finds the file systems, not one per file.
bool syncAll(const QStringList &paths, bool folders, QString *why)
{
    QSet<dev_t> devices;
    QSet<QString> synced; // folders whose file system was flushed
    QSet<QString> unsyncedFolders;
    QStringList unsynced;
    for (const QString &path : paths) {
        const QString folder = folders ? path : QFileInfo(path).absolutePath();
        if (synced.contains(folder))
            continue;
        if (unsyncedFolders.contains(folder)) {
            unsynced.append(path);
            continue;
        }
        struct stat info{};
        const QByteArray name = QFile::encodeName(folder);
        if (::stat(name.constData(), &info) != 0) {
            *why = folder + QStringLiteral(": ") + systemError(errno);
            return false;
        }
        bool done = devices.contains(info.st_dev);
        if (!done) {
            const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                done = ::syncfs(fd) == 0;
                ::close(fd);
            }
        }
        if (done) {
            devices.insert(info.st_dev);
            synced.insert(folder);
        } else {
            unsyncedFolders.insert(folder);
            unsynced.append(path);
        }
    }
    for (const QString &path : unsynced) {
        if (!fsyncPath(path, folders ? O_RDONLY | O_DIRECTORY : O_RDONLY, why))
            return false;
    }
    return true;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// A file descriptor closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    // Closes now, answering whether the close reported no error (a late write error shows
    // here).
    bool close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// A new hidden name beside the target. Hidden, and not ending as the target does, so that no
// listing of the folder takes it for a file of its own.
QString hiddenName(const QFileInfo &target)
{
    return target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') +
           QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part");
}

// Makes a new hidden file beside the target through `make`, which is given a free-looking name
// and answers 0 or the errno of its failure: a name that is taken meanwhile is tried again with
// another, and a missing folder is made (owner-only) once. The folder is looked at only when
// making fails: a restore writes thousands of files into a few folders. Answers the name, or
// an empty one with *why set.
template <typename Make> QString makeHidden(const QFileInfo &target, Make make, QString *why)
{
    const QString folder = target.absolutePath();
    bool folderMade = false;
    QString hidden;
    int code = EEXIST;
    for (int attempt = 0; attempt <= 16; ++attempt) {
        hidden = hiddenName(target);
        code = make(hidden);
        if (code == 0)
            return hidden;
        if (code == EEXIST)
            continue;
        if (code != ENOENT || folderMade || QFileInfo(folder).isDir())
            break;
        if (!AppPaths::makeOwnerOnlyFolder(folder)) {
            *why = QStringLiteral("cannot create folder ") + folder;
            return {};
        }
        folderMade = true;
    }
    *why = hidden + QStringLiteral(": ") + systemError(code);
    return {};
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
    // Created owner-only.
    int fd = -1;
    QString why;
    const QString hidden = makeHidden(
        QFileInfo(path),
        [&fd](const QString &name) {
            fd = ::open(QFile::encodeName(name).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
            return fd >= 0 ? 0 : errno;
        },
        &why);
    if (hidden.isEmpty())
        return fail(why);
    Descriptor file(fd);
    const bool filled = fill(file.get(), why);
    if (!file.close() || !filled) {
        if (why.isEmpty())
            why = hidden + QStringLiteral(": ") + systemError(errno);
        QFile::remove(hidden);
        return fail(why);
    }
    staged(path, hidden);
    return true;
}

void AtomicFileBatch::staged(const QString &path, const QString &hidden)
{
    const QString previous = m_staged.value(path);
    if (previous.isEmpty())
        m_order.append(path);
    else
        QFile::remove(previous);
    m_staged.insert(path, hidden);
}

bool AtomicFileBatch::write(const QString &path, const QByteArray &data, QString *error)
{
    return stage(
        path, [&](int out, QString &) { return writeAll(out, data.constData(), data.size()); },
        error);
}

bool AtomicFileBatch::copy(const QString &source, const QString &path, QString *error)
{
    // The source is opened first: a source that cannot be read stages nothing.
    Descriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info = {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
        const QString why = source + QStringLiteral(": ") + systemError(errno);
        qCWarning(lcPlatform) << "staged copy failed:" << path << why;
        if (error)
            *error = why;
        return false;
    }
    // One buffer for every copy of the batch, as large as the largest file so far up to 1 MiB:
    // a restore copies thousands of small files, and a fresh megabyte for each of them cost
    // far more than the copying.
    const auto wanted = qsizetype(std::clamp<qint64>(info.st_size, 1, 1 << 20));
    if (m_buffer.size() < wanted)
        m_buffer = QByteArray(wanted, Qt::Uninitialized);
    return stage(
        path,
        [&](int out, QString &why) {
            for (;;) {
                const ssize_t read = ::read(in.get(), m_buffer.data(), size_t(m_buffer.size()));
                if (read < 0 && errno == EINTR)
                    continue;
                if (read < 0) {
                    why = source + QStringLiteral(": ") + systemError(errno);
                    return false;
                }
                if (read == 0)
                    return true;
                if (!writeAll(out, m_buffer.constData(), read))
                    return false;
            }
        },
        error);
}

bool AtomicFileBatch::move(const QString &source, const QString &path, QString *error)
{
    const QByteArray from = QFile::encodeName(source);
    QString why;
    // Never over a file of the same name, as the staged writes are never made over one.
    const QString hidden = makeHidden(
        QFileInfo(path),
        [&from](const QString &name) {
            return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD,
                               QFile::encodeName(name).constData(), RENAME_NOREPLACE) == 0
                       ? 0
                       : errno;
        },
        &why);
    // Another file system, a file system without this kind of rename, or a source that cannot
    // be moved: copying says what is wrong, if anything.
    if (hidden.isEmpty())
        return copy(source, path, error);
    if (::chmod(QFile::encodeName(hidden).constData(), S_IRUSR | S_IWUSR) != 0) {
        // Staged as it is rather than lost: it is the restore's only copy.
        qCWarning(lcPlatform) << "staged move kept its permissions:" << path << systemError(errno);
    }
    staged(path, hidden);
    return true;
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
