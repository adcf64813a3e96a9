#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace vanti {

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
    // call staged for it; the folder is created (owner-only) when missing. The file is
    // owner-only. False with *error set when it failed; path's staged content is then as it was.
    bool write(const QString &path, const QByteArray &data, QString *error = nullptr);
    bool copy(const QString &source, const QString &path, QString *error = nullptr);
    // Stages source itself, moved beside path (and made owner-only), for a source that is not
    // needed afterwards: a restore's unpacked files, which then cost no second write and no
    // removal. Where it cannot be moved (another file system) it is copied and stays. After a
    // move, source is gone even when the batch is dropped.
    bool move(const QString &source, const QString &path, QString *error = nullptr);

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
    void staged(const QString &path, const QString &hidden);
    void discard();

    QHash<QString, QString> m_staged; // target -> hidden file
    QStringList m_order;              // targets in the order first staged
    QByteArray m_buffer;              // the copies' buffer, kept for the next copy
};

} // namespace vanti
