#pragma once

#include "core/backup/SecureStore.h"

#include <QMap>

namespace vanti::test {

// A secure store that keeps its entries in memory, for tests of what reads the store (the
// store itself is tested against a real keyring). `failing` makes every call throw.
class MemorySecureStore : public SecureStore
{
public:
    QMap<QString, QString> entries;
    bool failing = false;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        check();
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        check();
        entries.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        check();
        entries.remove(key);
        co_return;
    }

private:
    void check() const;
};

} // namespace vanti::test
