#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>
#include <source_location>

namespace vanti {

// Whole-file writes that either replace the file completely or leave the old one untouched:
// the data goes to a temporary file in the same folder, is flushed to disk, then renamed over
// the target. The folder is created when missing.
class AtomicFile
{
public:
    // Returns false (and logs why) when anything failed; the old file is then unchanged. It
    // waits for the disk (fsync): call it on a worker (DiskGuard reports the UI thread).
    static bool write(const QString &path, const QByteArray &data,
                      std::optional<QFileDevice::Permissions> permissions = std::nullopt,
                      QString *error = nullptr,
                      std::source_location site = std::source_location::current());

    // Copies a file into a folder as prefix + ms + suffix ("avatar_1700000000000.jpg"), taking
    // the next free millisecond when that name exists, so two copies made within one
    // millisecond never replace each other. The bytes go to a hidden name first, so a failed
    // copy never leaves half a file under the final name. Answers the new file's name, or an
    // empty text with *error set (in the user's language).
    static QString copyInto(const QString &source, const QString &folder, const QString &prefix,
                            const QString &suffix, qint64 ms, QString *error = nullptr);

    // Owner read/write only: for files that may hold secrets.
    static constexpr QFileDevice::Permissions ownerOnly()
    {
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    }

    // For tests: make the next write fail after the temporary file is written, before the rename,
    // as a crash at that moment would.
    static void failNextWriteBeforeCommitForTests();
};

} // namespace vanti
