#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QFuture>
#include <exception>
#include <optional>
#include <utility>

namespace vanti::test {

namespace detail {
template <typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> capture(QCoro::Task<T> task)
{
    try {
        co_return std::pair<std::optional<T>, std::exception_ptr>(co_await std::move(task),
                                                                  nullptr);
    } catch (...) {
        co_return std::pair<std::optional<T>, std::exception_ptr>(std::nullopt,
                                                                  std::current_exception());
    }
}

// (A task cannot carry a bare exception_ptr: QCoro keeps its own one beside the result.)
struct Outcome
{
    std::exception_ptr error;
};

inline QCoro::Task<Outcome> captureVoid(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
        co_return Outcome{};
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
}
} // namespace detail

// Runs a coroutine to its end in a nested event loop and answers its result; an exception
// of the coroutine is rethrown here (QCoro::waitFor alone would never return).
template <typename T>
T wait(QCoro::Task<T> task)
{
    auto [value, error] = QCoro::waitFor(detail::capture(std::move(task)));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void wait(QCoro::Task<void> task)
{
    if (auto outcome = QCoro::waitFor(detail::captureVoid(std::move(task))); outcome.error)
        std::rethrow_exception(outcome.error);
}

// Runs the event loop until the write behind a preference store's future has ended, and
// answers whether it reached the disk.
inline bool written(QFuture<bool> future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return !future.isCanceled() && future.resultCount() > 0 && future.result();
}

} // namespace vanti::test
