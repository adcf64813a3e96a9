#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <functional>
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

    // What a copy into a folder does where the folder holds a file of its name already.
    enum class SameName {
        Replace,  // the copy takes the old file's place
        KeepBoth, // the copy takes the first free name: "name (1).ext", "name (2).ext", ...
    };
    // Copies a file of any size into a folder under its own name, a piece at a time. The bytes
    // go to a hidden file in that folder, reach the disk, and only then take the final name:
    // a failed copy leaves no half file, and KeepBoth never replaces a file, not even one made
    // while the copy ran. The folder is made when missing; the copy keeps the source's
    // permissions. `progress` hears the bytes copied so far and the total, on this thread,
    // after each piece. Answers the copy's path, or an empty text with *error set (in the
    // user's language). It waits for the disk: call it on a worker.
    static QString
    copyToFolder(const QString &source, const QString &folder, SameName sameName,
                 QString *error = nullptr,
                 const std::function<void(qint64 done, qint64 total)> &progress = {});
    // The name a copy takes at its `attempt`th try (from 0) when the names before it are taken:
    // "Alice.card.png", "Alice.card (1).png", ...; a name without an extension (or with only a
    // leading dot) takes the number at its end.
    static QString numberedName(const QString &name, int attempt);

    // Owner read/write only: for files that may hold secrets.
    static constexpr QFileDevice::Permissions ownerOnly()
    {
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    }

    // For tests: make the next write or copyToFolder fail after the temporary file is written,
    // before the rename, as a crash at that moment would.
    static void failNextWriteBeforeCommitForTests();
};

} // namespace vanti
