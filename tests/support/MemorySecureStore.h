#pragma once

#include "core/backup/SecureStore.h"

#include <QCoroFuture>
#include <QFuture>
#include <QMap>
#include <QPromise>
#include <QSet>
#include <QStringList>
#include <memory>

namespace vanti::test {

// A secure store that keeps its entries in memory, for tests of what reads the store (the
// store itself is tested against a real keyring). `failing` makes every call throw, `refused`
// every write and removal of the entries it names. `calls` lists the calls in order
// ("read <key>", "write <key>", "remove <key>"), refused ones too. A call on an entry named in
// `held` waits, as the desktop's store does behind its unlock prompt, until release().
class MemorySecureStore : public SecureStore
{
public:
    QMap<QString, QString> entries;
    bool failing = false;
    QSet<QString> refused;
    QSet<QString> held;
    QStringList calls;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        calls << QStringLiteral("read ") + key;
        co_await hold(key);
        check();
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        calls << QStringLiteral("write ") + key;
        co_await hold(key);
        check(key);
        entries.insert(key, value);
    }
    QCoro::Task<void> remove(QString key) override
    {
        calls << QStringLiteral("remove ") + key;
        co_await hold(key);
        check(key);
        entries.remove(key);
    }

    // How many calls wait in the hold.
    int waiting() const { return m_waiting; }
    // Lets the waiting calls go on; `held` is emptied so that later calls pass.
    void release();

private:
    void check(const QString &changed = {}) const;
    QCoro::Task<void> hold(QString key);

    std::shared_ptr<QPromise<void>> m_gate;
    int m_waiting = 0;
};

} // namespace vanti::test
