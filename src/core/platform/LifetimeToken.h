#pragma once

#include <memory>

namespace vanti {

// Tells work that outlives a wait whether its owner is still there. The owner holds the token
// and ends it when it is disposed (or destroyed); a coroutine takes a guard before it waits and
// checks it after every wait, before it touches the owner again. This replaces every "is the
// page still shown" test: a guard that reads dead means the owner's fields must not be read or
// written any more (the owner may already be gone).
//
//     const auto alive = m_lifetime.guard();
//     co_await something;
//     if (!alive)
//         co_return;
class LifetimeToken
{
public:
    class Guard
    {
    public:
        Guard() = default;
        bool alive() const { return m_flag && *m_flag; }
        explicit operator bool() const { return alive(); }

    private:
        friend class LifetimeToken;
        explicit Guard(std::shared_ptr<const bool> flag) : m_flag(std::move(flag)) {}
        std::shared_ptr<const bool> m_flag;
    };

    LifetimeToken() : m_flag(std::make_shared<bool>(true)) {}
    ~LifetimeToken() { end(); }
    LifetimeToken(const LifetimeToken &) = delete;
    LifetimeToken &operator=(const LifetimeToken &) = delete;

    Guard guard() const { return Guard(m_flag); }
    bool alive() const { return *m_flag; }
    // Every guard taken before or after reads dead from now on.
    void end() { *m_flag = false; }

private:
    std::shared_ptr<bool> m_flag;
};

} // namespace vanti
