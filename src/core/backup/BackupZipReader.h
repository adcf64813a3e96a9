#pragma once

#include "core/platform/VantiError.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

// A file that cannot be read as a ZIP archive at all (damaged, cut short, empty, or something
// else): no password can help, unlike a failure inside a readable archive.
class BackupUnreadableError : public VantiError
{
public:
    using VantiError::VantiError;
};

// Reads a backup archive (a ZIP file, plain or with WinZip AES entries of either version)
// through libzip, entry by entry in chunks. Every failure is a VantiError in the user's
// language: not a ZIP archive, an encrypted entry without a password or with a wrong one, or
// data whose CRC or authentication code does not match. A file that cannot be opened as a ZIP
// archive at all throws BackupUnreadableError. Not for the UI thread.
class BackupZipReader
{
public:
    struct Entry
    {
        QString name;
        quint64 size = 0;  // as declared by the archive
        bool folder = false;
        // A symbolic link, a device or anything else that is neither file nor folder.
        bool special = false;
    };

    // An absent or empty password reads plain entries only.
    BackupZipReader(const QString &archivePath, const std::optional<QString> &password);
    ~BackupZipReader();
    BackupZipReader(const BackupZipReader &) = delete;
    BackupZipReader &operator=(const BackupZipReader &) = delete;

    qint64 count() const;
    Entry entry(qint64 index) const;
    // The index of the entry with exactly this name, or -1.
    qint64 find(const QString &name) const;

    // Delivers the entry's bytes chunk by chunk; more bytes than the entry declares are an
    // error, so a forged size cannot make a reader write without end.
    void read(qint64 index, const std::function<void(const char *data, qint64 size)> &sink) const;
    // The whole entry, for small ones (the index); at most maxBytes, else an error.
    QByteArray readAll(qint64 index, qint64 maxBytes) const;
    // Writes the entry to a new owner-only file at path (folders must exist).
    void extractTo(qint64 index, const QString &path) const;

    // Where an entry lands below folder: empty for a name that is empty or absolute, or that
    // leads outside the folder once its "." and ".." components are resolved.
    static QString targetPath(const QString &folder, const QString &entryName);

    // The entries an extraction left out, by reason.
    struct Skipped
    {
        int outside = 0; // names that targetPath refuses
        int special = 0; // links and other entries that are no regular files or folders
        int total() const { return outside + special; }
        // How many were left out and why, in the user's language; empty when none were.
        QString text() const;
    };

    // Writes every file entry under folder (created owner-only when missing). Skipped, with a
    // log line each and counted in the answer: names that targetPath refuses and entries that
    // are no regular files (links). The declared sizes of the files are checked against the
    // free space first.
    static Skipped extractToDirectory(const QString &archivePath, const QString &folder,
                                      const std::optional<QString> &password);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vanti
