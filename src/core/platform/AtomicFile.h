#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QHash>
#include <QString>
#include <QStringList>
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

// Many whole-file writes made durable together, for bulk work (a restore writes thousands of
// files, and a wait for the disk per file would take most of its time). Each file is written
// under a hidden name beside its target without waiting for the disk; commit() waits once for
// everything written, only then renames each file over its target, and waits once more for the
// renames. Until commit() no target changes, and a crash at any moment leaves each target old
// or new and whole, never half-written. Files not committed are removed by the destructor. It
// waits for the disk: for workers only. Not thread-safe.
class AtomicFileBatch
{
public:
    AtomicFileBatch() = default;
    ~AtomicFileBatch();
    AtomicFileBatch(const AtomicFileBatch &) = delete;
    AtomicFileBatch &operator=(const AtomicFileBatch &) = delete;

    // Stages data (or a copy of source) as the next content of path, replacing what an earlier
    // call staged for it; the folder is created when missing. The file is owner-only. False
    // with *error set when it failed; path's staged content is then as it was.
    bool write(const QString &path, const QByteArray &data, QString *error = nullptr);
    bool copy(const QString &source, const QString &path, QString *error = nullptr);

    // Where the current content of path is read: its staged file when one is staged, else path.
    QString current(const QString &path) const;
    bool isEmpty() const { return m_order.isEmpty(); }

    // Makes every staged file durable, renames each over its target and makes the renames
    // durable. When the first wait fails nothing is renamed and the staged files are removed;
    // a rename that fails leaves its target as it was. False with *error set on any failure.
    // The batch is empty afterwards and may be used again.
    bool commit(QString *error = nullptr);

private:
    // Writes a new hidden file beside path through fill; answers its name.
    template <typename Fill>
    bool stage(const QString &path, Fill fill, QString *error);
    void discard();

    QHash<QString, QString> m_staged; // target -> hidden file
    QStringList m_order;              // targets in the order first staged
};

} // namespace vanti
