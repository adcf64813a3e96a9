#pragma once

#include "core/platform/PreferenceStore.h"
#include "tests/support/CoroWait.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace vanti::test {

// A fresh, empty preference store per test function, installed as the process-wide one.
class FreshPreferences
{
public:
    FreshPreferences()
    {
        static int n = 0;
        m_store = std::make_unique<PreferenceStore>(m_dir.path() +
                                                    QStringLiteral("/prefs-%1.json").arg(++n));
        PreferenceStore::setInstance(m_store.get());
    }
    ~FreshPreferences() { PreferenceStore::setInstance(nullptr); }
    PreferenceStore &store() { return *m_store; }

    // Files kept aside by JsonPreference for a key, once the store has written what is pending
    // (the copies go to disk with the store's next write).
    QStringList asideFiles(const QString &key)
    {
        written(m_store->flushAsync());
        return QDir(m_dir.path() + QStringLiteral("/unreadable-preferences"))
            .entryList({key + QStringLiteral("-*")}, QDir::Files, QDir::Name);
    }
    QString asideFolder() const { return m_dir.path() + QStringLiteral("/unreadable-preferences"); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PreferenceStore> m_store;
};

} // namespace vanti::test
