#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>

namespace vanti {

// Writes a backup archive (a ZIP file) as a stream: each entry is deflated, and with a
// password encrypted with WinZip AES-256 (version AE-1, the CRC kept), while it is read from
// its source. The deflating is spread over the cores: an entry's input is cut into blocks that
// threads of the writer's own pool deflate (the blocks of several entries at once), and their
// bytes are written in archive order; a bounded number of blocks is under way, so memory use
// does not grow with the backup. Pictures and other compressed formats are deflated at the
// fastest level (a block of them that does not shrink is stored), everything else at zlib's
// default. CRC and sizes go into the local header, patched once the entry's data is written
// (no data descriptor); names are UTF-8 with flag bit 11; every entry carries the permissions
// 0644 and the given time; ZIP64 fields appear only where a size or an offset needs them.
//
// The archive is written under a temporary name beside its path, owner-only, and takes the
// path only in finish(); an archive that fails or is abandoned leaves nothing behind.
// Not for the UI thread: every call reads or writes files.
class BackupZipWriter
{
public:
    struct Options
    {
        // ZIP64 fields on every entry and the ZIP64 end records also for a small archive, so
        // that readers of archives past 4 GiB can be tested without writing one.
        bool forceZip64 = false;
    };

    // An empty password writes plain entries. Throws VantiError when the file cannot be made.
    BackupZipWriter(const QString &path, const QString &password, const QDateTime &time,
                    Options options);
    BackupZipWriter(const QString &path, const QString &password, const QDateTime &time);
    ~BackupZipWriter();
    BackupZipWriter(const BackupZipWriter &) = delete;
    BackupZipWriter &operator=(const BackupZipWriter &) = delete;

    // Adds the regular file at sourcePath, read from start to end. Anything else (a folder, a
    // FIFO, a device) is refused without being read. Throws VantiError; when the source fails,
    // the entry is left out and the archive may go on. An entry's data may still be on its way
    // when the call returns: a failure to write the archive itself can surface in a later call,
    // and from then on every call fails.
    void addFile(const QString &entryName, const QString &sourcePath);
    void addData(const QString &entryName, const QByteArray &data);
    // Writes the central directory and the end records, flushes the file to disk and renames it
    // to the path. Throws VantiError.
    void finish();

    // The bytes a password enters key derivation with: the low eight bits of each UTF-16 unit
    // (an ASCII password gives its ASCII bytes). Backups of earlier versions took letters such
    // as "ä" this way; readers of other tools take the UTF-8 bytes of what is typed, which
    // differ from these for every character past ASCII.
    static QByteArray passwordBytes(const QString &password);
    // Whether a new backup may use the password: printable ASCII only (letters A-Z and a-z,
    // digits, the space and the ASCII symbols), the characters whose bytes every reader derives
    // alike, so that the backup opens with the same password in other ZIP tools too. The empty
    // password (no encryption) is accepted.
    static bool isAcceptedPassword(const QString &password);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vanti
