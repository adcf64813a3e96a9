/*
 * Reads a whole file under a byte cap, on a worker through read() or in place through readNow(),
 * and turns each failure into a fresh Reading without bytes.
 */
#include "core/platform/UserFile.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/NumberText.h"
#include "core/platform/Worker.h"

#include <QFile>

namespace vanti {

namespace {

UserFile::Reading failed(UserFile::Reading::Failure failure, const QString &error)
{
    UserFile::Reading reading;
    reading.failure = failure;
    reading.error = error;
    return reading;
}

UserFile::Reading unreadable(const QFile &file)
{
    UserFile::Reading reading = failed(UserFile::Reading::Failure::Unreadable,
                                       T::pick("无法读取文件: ", "Cannot read the file: ") +
                                           file.errorString());
    reading.reason = file.errorString();
    return reading;
}

UserFile::Reading tooLarge(qint64 maxBytes)
{
    return failed(UserFile::Reading::Failure::TooLarge,
                  T::pick("文件过大（最多 %1 MB）", "The file is too large (at most %1 MB)")
                      .arg(megabytesText(maxBytes)));
}

} // namespace

UserFile::Reading UserFile::readNow(const QString &path, qint64 maxBytes,
                                    std::source_location site)
{
    DiskGuard::check(DiskGuard::Work::WholeFileRead, path, site);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file);
    if (file.size() > maxBytes)
        return tooLarge(maxBytes);
    Reading reading;
    // Asking for one byte past the cap tells a file that just fits from one that has grown: with a
    // cap of 10, getting 11 bytes means too large.
    reading.bytes = file.read(maxBytes + 1);
    if (reading.bytes.size() > maxBytes)
        return tooLarge(maxBytes);
    // An empty array from QFile::read() can mean an empty file or a failed read; error() tells
    // them apart.
    if (file.error() != QFileDevice::NoError)
        return unreadable(file);
    return reading;
}

QCoro::Task<UserFile::Reading> UserFile::read(QString path, qint64 maxBytes)
{
    // Held in a variable before the co_await, as worker::run requires; the lambda owns its copy of
    // path.
    auto reading = worker::run([path, maxBytes] { return readNow(path, maxBytes); });
    co_return co_await reading;
}

} // namespace vanti
