#pragma once

#include "core/platform/Json.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

template <typename T>
class QPromise;

namespace vanti {

// The key-value preference store: typed values (text, bool, integer, double, list of texts)
// kept in memory and persisted as one JSON object file, always replaced atomically and with
// owner-only permissions. Getters answer nullopt for an absent key or a value of another kind;
// callers apply their own defaults.
//
// Two ways to write:
// - setX() and remove()/clear() write the file before they return and answer whether it
//   reached the disk. Pages that must tell the user about a failed save (and put the old value
//   back) use these.
// - setXLater() and removeLater() change the value in memory at once and leave the file to the
//   next batch: one write per batching interval, on a worker thread, however many values
//   changed. Frequent writers (drafts as the user types, window bounds as it moves, saves of
//   several keys) use these. The returned future completes with the outcome of the write that
//   carried the change, so a caller that asked still hears about a refused write.
// flushAsync() starts the write of what is pending at once, on the worker (a draft cleared by
// a send must not wait for the batch); flush() writes it on the calling thread; start-up wires
// flush() to the application's quit.
//
// Beside the file lies its last good copy (<file>.last-good), refreshed when the file was read
// whole at start and after each successful write. A file that cannot be read is moved aside
// (<file>.corrupt-<time>) and the last good copy is taken instead; only when that cannot be
// read either do the defaults apply. recovery() tells start-up what happened, so that the user
// is told.
class PreferenceStore : public QObject
{
    Q_OBJECT
public:
    explicit PreferenceStore(const QString &filePath, QObject *parent = nullptr);
    // Writes what is still pending.
    ~PreferenceStore() override;

    // The process-wide store at <config folder>/preferences.json, opened on first use.
    static PreferenceStore &instance();
    // Replaces the process-wide store (tests, or start-up with another file). Not owned.
    static void setInstance(PreferenceStore *store);
    // Flushes the process-wide store when the application quits.
    static void flushOnQuit();

    QString filePath() const { return m_path; }
    QString lastGoodPath() const { return m_path + QStringLiteral(".last-good"); }

    // What the last load found.
    struct Recovery
    {
        enum Kind {
            None,         // the file was read (or there was none yet)
            FromLastGood, // the file was damaged; the last good copy is in use
            Defaults,     // the file and its last good copy were damaged; defaults are in use
        };
        Kind kind = None;
        // Where the damaged file is kept (its own path when it could not be moved aside).
        QString damagedFile;
    };
    Recovery recovery() const { return m_recovery; }
    bool recoveredFromCorruptFile() const { return m_recovery.kind != Recovery::None; }

    bool contains(const QString &key) const;
    QStringList keys() const;

    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    // Integers are read as doubles too.
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    QString string(const QString &key, const QString &fallback = {}) const
    {
        return getString(key).value_or(fallback);
    }
    bool boolean(const QString &key, bool fallback = false) const
    {
        return getBool(key).value_or(fallback);
    }
    qint64 integer(const QString &key, qint64 fallback = 0) const
    {
        return getInt(key).value_or(fallback);
    }
    double number(const QString &key, double fallback = 0.0) const
    {
        return getDouble(key).value_or(fallback);
    }

    // Each setter changes the value in memory, writes the file (with everything pending) and
    // answers whether the write reached the disk. A failed write is logged; the value stays in
    // memory and the next successful write persists it.
    // They wait for the disk: the UI thread uses the batched writes below (DiskGuard reports
    // it).
    using Site = std::source_location;
    bool setString(const QString &key, const QString &value, Site site = Site::current());
    bool setBool(const QString &key, bool value, Site site = Site::current());
    bool setInt(const QString &key, qint64 value, Site site = Site::current());
    bool setDouble(const QString &key, double value, Site site = Site::current());
    bool setStringList(const QString &key, const QStringList &value, Site site = Site::current());
    bool remove(const QString &key, Site site = Site::current());
    bool clear(Site site = Site::current());

    // Batched writes: see the class comment. The future completes (on this object's thread)
    // with whether the file write that carried the change succeeded.
    QFuture<bool> setStringLater(const QString &key, const QString &value);
    QFuture<bool> setBoolLater(const QString &key, bool value);
    QFuture<bool> setIntLater(const QString &key, qint64 value);
    QFuture<bool> setDoubleLater(const QString &key, double value);
    QFuture<bool> setStringListLater(const QString &key, const QStringList &value);
    QFuture<bool> removeLater(const QString &key);

    // A value with its line of the file, made on any thread: a long text is converted and
    // escaped on a worker, and storing it costs this store's thread only a move.
    struct Prepared
    {
        QString key;
        Record value;
        std::shared_ptr<const std::string> line;
    };
    static Prepared prepareString(const QString &key, std::string utf8);
    // The value under the key as it stands, with its line (nothing: no such key).
    std::optional<Prepared> prepared(const QString &key) const;
    // Batched, as setStringLater.
    QFuture<bool> setPreparedLater(Prepared value);
    // A number that changes with every change of the key and is never given twice in this
    // process (0: no such key): the cheap way to tell whether a value is still the one seen.
    quint64 revision(const QString &key) const;

    // Writes everything pending now, on the calling thread, and answers whether the file holds
    // every value. Nothing pending answers true without writing.
    bool flush(Site site = Site::current());
    // Starts the write of everything pending now, on the worker, without waiting for the batch
    // interval; completes with whether the file holds every value.
    QFuture<bool> flushAsync();
    // A copy of a value about to be replaced, written (as <path>, or <path>-<n> when taken) by
    // the next file write before the file itself: a write whose copy fails leaves the file
    // as it was and is retried with it.
    void keepAsideBeforeNextWrite(const QString &path, const QByteArray &bytes);
    bool hasPendingWrites() const;
    // The batching interval of this store; without one it follows Intervals.
    void setBatchInterval(int ms);
    // How many times the file was written by this object (diagnostics and tests).
    qint64 fileWrites() const { return m_fileWrites; }

    // Re-reads the file (after a restore replaced it). Pending batched changes are dropped.
    void reload();

Q_SIGNALS:
    void changed(const QString &key);

private:
    struct WriterState;
    using Fragments = std::vector<std::shared_ptr<const std::string>>;
    struct AsideCopy
    {
        QString path;
        QByteArray bytes;
    };
    using AsideCopies = std::vector<AsideCopy>;
    struct Waiter
    {
        quint64 generation = 0;
        std::shared_ptr<QPromise<bool>> promise;
    };

    bool store(const QString &key, Record value, const Site &site);
    QFuture<bool> storeLater(const QString &key, std::optional<Record> value,
                             std::shared_ptr<const std::string> line = {});
    // Changes the value in memory (nullopt removes it); false when nothing changed.
    bool apply(const std::string &key, std::optional<Record> value,
               std::shared_ptr<const std::string> line = {});
    QFuture<bool> pendingFuture();
    Fragments snapshot() const;
    void startBatchWrite();
    int batchIntervalMs() const;
    void finishWrite(quint64 generation, int outcome, size_t asidesWritten);
    void load();
    // The values of a file's bytes; nullopt when they are no JSON object.
    static std::optional<Record> parseFile(const QByteArray &bytes);
    void takeValues(Record values);
    const Record *find(const QString &key) const;

    QString m_path;
    Record m_values = Record::object();
    // Each key's line of the file, serialised when the value changes, so that a batch costs
    // the UI thread nothing but copying pointers; and the key's revision.
    struct Line
    {
        std::shared_ptr<const std::string> text;
        quint64 revision = 0;
    };
    QHash<QString, Line> m_lines;
    Recovery m_recovery;
    // Copies for the next write.
    AsideCopies m_asides;

    quint64 m_changeGeneration = 0;   // bumped by every change
    quint64 m_snapshotGeneration = 0; // the newest change handed to a write
    quint64 m_writtenGeneration = 0;  // the newest change known to be on disk
    std::vector<Waiter> m_waiters;
    std::shared_ptr<WriterState> m_writer;
    QThreadPool m_pool;
    QTimer m_batchTimer;
    std::optional<int> m_batchIntervalMs;
    bool m_batchInFlight = false;
    bool m_batchAgain = false;
    bool m_againAtOnce = false;
    qint64 m_fileWrites = 0;
};

// Runs `onDone(written)` once the write behind a future of the store has ended, unless
// `receiver` is gone by then. The store's futures end on its own thread, where `onDone` runs.
// (A continuation with a context object would stop the process when the object went first.)
template <typename OnDone>
QFuture<bool> afterWrite(QFuture<bool> written, const QObject *receiver, OnDone onDone)
{
    return written.then([guard = QPointer<const QObject>(receiver),
                         onDone = std::move(onDone)](bool ok) mutable {
        if (guard)
            onDone(ok);
        return ok;
    });
}

} // namespace vanti
