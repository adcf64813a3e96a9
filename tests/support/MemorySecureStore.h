#pragma once

#include "core/backup/SecureStore.h"

#include <QMap>
#include <QSet>
#include <QStringList>

namespace vanti::test {

// A secure store that keeps its entries in memory, for tests of what reads the store (the
// store itself is tested against a real keyring). `failing` makes every call throw, `refused`
// every write and removal of the entries it names. `calls` lists the calls in order
// ("read <key>", "write <key>", "remove <key>"), refused ones too.
class MemorySecureStore : public SecureStore
{
public:
    QMap<QString, QString> entries;
    bool failing = false;
    QSet<QString> refused;
    QStringList calls;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        calls << QStringLiteral("read ") + key;
        check();
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        calls << QStringLiteral("write ") + key;
        check(key);
        entries.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        calls << QStringLiteral("remove ") + key;
        check(key);
        entries.remove(key);
        co_return;
    }

private:
    void check(const QString &changed = {}) const;
};

} // namespace vanti::test
