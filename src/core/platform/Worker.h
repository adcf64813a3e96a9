#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace vanti::worker {

namespace detail {

template <typename Result>
struct Outcome
{
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
    std::exception_ptr error;
};

// The coroutine takes a std::function, never a closure type: GCC 12 destroys closure objects
// passed by value to coroutines twice.
template <typename Result>
QCoro::Task<Result> runFunction(std::function<Result()> work, QThreadPool *pool)
{
    auto job = [work = std::move(work)]() {
        auto outcome = std::make_shared<Outcome<Result>>();
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        return outcome;
    };
    QFuture<std::shared_ptr<Outcome<Result>>> future =
        pool ? QtConcurrent::run(pool, std::move(job)) : QtConcurrent::run(std::move(job));
    const std::shared_ptr<Outcome<Result>> outcome = co_await future;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome->value);
}

} // namespace detail

// Runs `work` on a worker thread (of `pool`, else the shared pool) and completes on the
// awaiting thread with what it answers. An exception of `work` is rethrown there as it was
// thrown. For file and CPU work that can take longer than a frame; `work` must own everything
// it touches (capture by value). Name the task before awaiting it (`auto task = run(...);
// co_await task;`): GCC 12 destroys the arguments of a call inside a co_await expression twice.
template <typename Work>
auto run(Work work, QThreadPool *pool = nullptr) -> QCoro::Task<std::invoke_result_t<Work &>>
{
    using Result = std::invoke_result_t<Work &>;
    std::function<Result()> function(std::move(work));
    return detail::runFunction<Result>(std::move(function), pool);
}

} // namespace vanti::worker
