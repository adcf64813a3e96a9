#pragma once

#include "core/platform/VantiError.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <utility>

namespace vanti {

// A logging category as Q_DECLARE_LOGGING_CATEGORY declares it (lcStorage, lcAi, ...).
using LogCategory = const QLoggingCategory &(*)();

namespace detail {
template <typename T>
QCoro::Task<void> awaitLogged(QCoro::Task<T> task, LogCategory category, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(category).noquote() << what << describeError(e);
    }
}
} // namespace detail

// Lets a task run on by itself, nobody waiting for it: a failure is logged as `what` followed
// by the error's text, never passed on. The task must keep alive what it uses (the caller may
// be gone when it ends).
template <typename T>
void runDetached(QCoro::Task<T> task, LogCategory category, QString what)
{
    auto running = detail::awaitLogged(std::move(task), category, std::move(what));
    Q_UNUSED(running);
}

} // namespace vanti
