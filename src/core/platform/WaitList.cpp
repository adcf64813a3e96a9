#include "core/platform/WaitList.h"

#include <QTimer>

namespace vanti {

WaitList::Awaiter::~Awaiter()
{
    // A wait that ends without its wake (the coroutine destroyed) must not be resumed later.
    if (m_id != 0)
        m_state->waiting.erase(m_id);
}

void WaitList::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    m_id = ++m_state->lastId;
    m_state->waiting.emplace(m_id, waiter);
}

void WaitList::wakeAll()
{
    const std::weak_ptr<State> weak = m_state;
    for (const auto &entry : m_state->waiting) {
        const quint64 id = entry.first;
        // A queued call of this thread (a zero time-out posts one): the waiter runs after the
        // caller has finished what it is doing.
        QTimer::singleShot(0, [weak, id] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            const auto it = state->waiting.find(id);
            if (it == state->waiting.end())
                return; // resumed by an earlier wake, or its wait is over
            const std::coroutine_handle<> waiter = it->second;
            state->waiting.erase(it);
            waiter.resume();
        });
    }
}

} // namespace vanti
