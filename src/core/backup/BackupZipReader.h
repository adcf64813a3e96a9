#pragma once

#include "core/platform/Json.h"
#include "core/platform/VantiError.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vanti {

// A file that cannot be read as a ZIP archive at all (damaged, cut short, empty, or something
// else), or whose damage shows without decrypting anything (entries that declare impossible
// sizes): no password can help, unlike a failure inside a readable archive.
class BackupUnreadableError : public VantiError
{
public:
    using VantiError::VantiError;
};

// The password is missing or wrong: the one failure a password can mend. Every other failure
// once the password was accepted (a damaged entry, a full disk) is told as what it is.
class BackupPasswordError : public VantiError
{
public:
    using VantiError::VantiError;
};

// Reads a backup archive (a ZIP file, plain or with WinZip AES entries of either version)
// through libzip, entry by entry in chunks; AES entries through AesEntryReader, which checks
// each entry's authentication code before any of its data is answered. Every failure is a
// VantiError in the user's language: not a ZIP archive, an encrypted entry without a password
// or with a wrong one (BackupPasswordError: only while no entry of the archive took the
// password; after one did, a refused entry is damage and named), or data whose code, CRC or
// size does not match. A file that cannot be opened as a ZIP archive at all throws
// BackupUnreadableError. Not for the UI thread.
class BackupZipReader
{
public:
    struct Entry
    {
        QString name;
        quint64 size = 0;  // as declared by the archive
        // The most the entry can hold whatever its size says: no more than its stored bytes
        // when stored, than they can inflate to when deflated (see AesEntryReader), and never
        // more than declared. What a free-space check counts.
        quint64 possibleSize = 0;
        bool folder = false;
        // A symbolic link, a device or anything else that is neither file nor folder.
        bool special = false;
    };

    // An absent or empty password reads plain entries only. A password past ASCII opens the
    // archive whether it was made with one byte per character (this app's earlier backups) or
    // with UTF-8 (other ZIP tools): the form the encrypted entries accept is used.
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
    // The entry decoded as JSON while it is read, with at most maxValues values (see
    // json::tryParseBounded): one piece of it is held at a time, and reading stops where the
    // decoding stops, but for a text that is no JSON: it is read to its end, so that a wrong
    // key or damage is told as such. nullopt, with why, when it is no JSON or holds too many
    // values; throws as read does when the data is damaged.
    std::optional<Record> readJson(qint64 index, qint64 maxValues, json::Refusal *why) const;
    // Whether readJson would decode the entry, building nothing (see json::readsBounded);
    // false, with why, where it would answer nullopt, and throws where it would throw.
    bool readsJson(qint64 index, qint64 maxValues, json::Refusal *why) const;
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
        int tooDeep = 0; // names deeper or longer than any the app writes
        int total() const { return outside + special + tooDeep; }
        // How many were left out and why, in the user's language; empty when none were.
        QString text() const;
    };

    // Where the entries land below folder, as an extraction places them, in archive order.
    struct Placed
    {
        qint64 index;
        QString target;
        bool folder;
        quint64 size; // as declared
    };
    struct Layout
    {
        std::vector<Placed> entries;
        Skipped skipped;       // with a log line each
        quint64 fileBytes = 0; // the declared sizes of the files, summed
        // What the files can really hold (Entry::possibleSize), summed: the space they need.
        quint64 neededBytes = 0;
    };
    // Left out, and counted by reason: names that targetPath refuses, entries that are no
    // regular files (links), and names deeper than kMaxNameDepth components, longer than
    // kMaxNameBytes or with a component longer than kMaxComponentBytes: the app writes none
    // such, and each level of a deep name costs a folder to make and to walk. Throws
    // BackupUnreadableError when the declared sizes add up past what can be counted.
    Layout layout(const QString &folder) const;
    static constexpr int kMaxNameDepth = 16;
    static constexpr qsizetype kMaxNameBytes = 1024;     // UTF-8
    static constexpr qsizetype kMaxComponentBytes = 255; // the file system's own bound

    // Writes every file entry under folder (created owner-only when missing), placed and
    // skipped as layout says. The space the files can really take (neededBytes) is checked
    // against the free space first: a size field that lies asks for no space it cannot fill.
    static Skipped extractToDirectory(const QString &archivePath, const QString &folder,
                                      const std::optional<QString> &password);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vanti
