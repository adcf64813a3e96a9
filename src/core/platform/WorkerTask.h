#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vanti {

// Runs fn on a worker thread of the global pool and completes with its result on the
// caller's thread. An exception of fn is rethrown to the awaiting caller as it was thrown
// (a plain QtConcurrent::run would wrap it into QUnhandledException). fn must not touch
// objects of the UI thread.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> runOnWorker(Fn fn)
{
    using R = std::invoke_result_t<Fn>;
    if constexpr (std::is_void_v<R>) {
        QFuture<std::exception_ptr> future = QtConcurrent::run([fn = std::move(fn)]() {
            try {
                fn();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        });
        if (std::exception_ptr error = co_await future)
            std::rethrow_exception(error);
    } else {
        using Outcome = std::pair<std::optional<R>, std::exception_ptr>;
        QFuture<Outcome> future = QtConcurrent::run([fn = std::move(fn)]() -> Outcome {
            try {
                return Outcome(fn(), nullptr);
            } catch (...) {
                return Outcome(std::nullopt, std::current_exception());
            }
        });
        Outcome outcome = co_await future;
        if (outcome.second)
            std::rethrow_exception(outcome.second);
        co_return std::move(*outcome.first);
    }
}

} // namespace vanti
