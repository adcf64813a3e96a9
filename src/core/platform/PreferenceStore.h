#pragma once

#include "core/platform/Json.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The key-value preference store: typed values (text, bool, integer, double, list of texts)
// kept in memory and persisted as one JSON object file, rewritten atomically with owner-only
// permissions after every change. Getters answer nullopt for an absent key or a value of
// another kind; callers apply their own defaults.
class PreferenceStore : public QObject
{
    Q_OBJECT
public:
    explicit PreferenceStore(const QString &filePath, QObject *parent = nullptr);

    // The process-wide store at <config folder>/preferences.json, opened on first use.
    static PreferenceStore &instance();
    // Replaces the process-wide store (tests, or start-up with another file). Not owned.
    static void setInstance(PreferenceStore *store);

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

    // Each setter changes the value in memory, writes the file and answers whether the write
    // reached the disk. A failed write is logged; the value stays in memory and the next
    // successful write persists it.
    bool setString(const QString &key, const QString &value);
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setDouble(const QString &key, double value);
    bool setStringList(const QString &key, const QStringList &value);
    bool remove(const QString &key);
    bool clear();

    // Re-reads the file (after a restore replaced it).
    void reload();

Q_SIGNALS:
    void changed(const QString &key);

private:
    bool store(const QString &key, Record value);
    bool persist();
    void load();
    const Record *find(const QString &key) const;

    QString m_path;
    Record m_values = Record::object();
    bool m_recovered = false;
};

} // namespace vanti
