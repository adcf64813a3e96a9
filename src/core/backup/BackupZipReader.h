#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

// Reads a backup archive (a ZIP file, plain or with WinZip AES entries of either version)
// through libzip, entry by entry in chunks. Every failure is a VantiError in the user's
// language: not a ZIP archive, an encrypted entry without a password or with a wrong one, or
// data whose CRC or authentication code does not match. Not for the UI thread.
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

    // Writes every file entry under folder (created owner-only when missing). Skipped, with a
    // log line: names that targetPath refuses and entries that are no regular files (links).
    // The declared sizes of the files are checked against the free space first.
    static void extractToDirectory(const QString &archivePath, const QString &folder,
                                   const std::optional<QString> &password);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vanti
