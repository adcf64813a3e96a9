/*
 * Parks a call in hold() while its key is held, then lets check() decide whether it throws, so a
 * refusal shows only after release().
 */
#include "tests/support/MemorySecureStore.h"

#include "core/platform/VantiError.h"

namespace vanti::test {

void MemorySecureStore::check(const QString &changed) const
{
    if (failing || (!changed.isNull() && refused.contains(changed)))
        throw VantiError(QStringLiteral("The secure credential store is unavailable"));
}

QCoro::Task<void> MemorySecureStore::hold(QString key)
{
    if (!held.contains(key))
        co_return;
    if (!m_gate) {
        m_gate = std::make_shared<QPromise<void>>();
        m_gate->start();
    }
    QFuture<void> opened = m_gate->future();
    ++m_waiting;
    co_await opened;
    --m_waiting;
}

void MemorySecureStore::release()
{
    held.clear();
    if (!m_gate)
        return;
    m_gate->finish();
    // A finished gate would let later held calls straight through, so the next one makes its own.
    m_gate.reset();
}

} // namespace vanti::test
