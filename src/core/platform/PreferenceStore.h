#pragma once

#include "core/platform/Json.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <optional>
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
// flush() writes what is pending at once; start-up wires it to the application's quit.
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
    // Whether the last load found a damaged file (it was copied aside and defaults used).
    bool recoveredFromCorruptFile() const { return m_recovered; }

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
    bool setString(const QString &key, const QString &value);
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setDouble(const QString &key, double value);
    bool setStringList(const QString &key, const QStringList &value);
    bool remove(const QString &key);
    bool clear();

    // Batched writes: see the class comment. The future completes (on this object's thread)
    // with whether the file write that carried the change succeeded.
    QFuture<bool> setStringLater(const QString &key, const QString &value);
    QFuture<bool> setBoolLater(const QString &key, bool value);
    QFuture<bool> setIntLater(const QString &key, qint64 value);
    QFuture<bool> setDoubleLater(const QString &key, double value);
    QFuture<bool> setStringListLater(const QString &key, const QStringList &value);
    QFuture<bool> removeLater(const QString &key);

    // Writes everything pending now, on the calling thread, and answers whether the file holds
    // every value. Nothing pending answers true without writing.
    bool flush();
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
    struct Waiter
    {
        quint64 generation = 0;
        std::shared_ptr<QPromise<bool>> promise;
    };

    bool store(const QString &key, Record value);
    QFuture<bool> storeLater(const QString &key, std::optional<Record> value);
    // Changes the value in memory (nullopt removes it); false when nothing changed.
    bool apply(const std::string &key, std::optional<Record> value);
    QFuture<bool> pendingFuture();
    Fragments snapshot() const;
    void startBatchWrite();
    int batchIntervalMs() const;
    void finishWrite(quint64 generation, int outcome);
    void load();
    const Record *find(const QString &key) const;

    QString m_path;
    Record m_values = Record::object();
    // Each key's line of the file, serialised when the value changes, so that a batch costs
    // the UI thread nothing but copying pointers.
    QHash<QString, std::shared_ptr<const std::string>> m_lines;
    bool m_recovered = false;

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
    qint64 m_fileWrites = 0;
};

} // namespace vanti
