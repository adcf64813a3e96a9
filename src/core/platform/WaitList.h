#pragma once

#include <QtGlobal>
#include <coroutine>
#include <map>
#include <memory>
#include <utility>

namespace vanti {

// Coroutines of one thread waiting until something they watch may have changed (a queue's
// turn, a write that ended); each looks at its condition again when resumed.
//
// wakeAll() resumes every coroutine waiting at that moment, each once, on a later turn of the
// thread's event loop (never inside the caller). A waiter already resumed, or whose wait has
// ended otherwise, is skipped, so two wakes before the loop turns resume it once.
// (Awaiting a queued signal instead is unsafe here: a second emission before the first is
// delivered calls the awaiter's slot again after its coroutine has moved on.)
//
// The list may go before its waiters: they are then never resumed.
class WaitList
{
    struct State
    {
        quint64 lastId = 0;
        std::map<quint64, std::coroutine_handle<>> waiting; // in the order they began to wait
    };

public:
    class Awaiter
    {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Awaiter(Awaiter &&other) noexcept
            : m_state(other.m_state), m_id(std::exchange(other.m_id, 0))
        {
        }
        Awaiter &operator=(Awaiter &&) = delete;
        ~Awaiter();

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<State> m_state;
        quint64 m_id = 0;
    };

    WaitList() = default;
    WaitList(const WaitList &) = delete;
    WaitList &operator=(const WaitList &) = delete;

    // co_await list.wait(): suspends until the next wakeAll().
    [[nodiscard]] Awaiter wait() { return Awaiter(m_state); }
    void wakeAll();
    bool empty() const { return m_state->waiting.empty(); }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace vanti
