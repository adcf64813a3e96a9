/*
 * Sends errors to the log and, for uncaught ones, to a toast as well. guard runs work and passes
 * whatever escapes through describe to handleUncaught. The three handlers share one filter,
 * isFilteredInitError, and test it first, so a filtered error becomes a warning and goes no
 * further.
 */
#include "core/shell/ErrorHooks.h"

#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"

namespace vanti {

namespace {
// Set by install, cleared by resetForTests and read through installed; the handlers do not consult
// it.
bool g_installed = false;
} // namespace

bool ErrorHooks::isFilteredInitError(const QString &text)
{
    return text.contains(QLatin1String("_server")) &&
           text.contains(QLatin1String("LateInitializationError"));
}

void ErrorHooks::handleUncaught(const QString &error, const QString &stack)
{
    if (isFilteredInitError(error)) {
        qCWarning(lcShell).noquote()
            << QStringLiteral("已过滤未捕获的 MCP _server 初始化错误: ") + error;
        return;
    }
    qCCritical(lcShell).noquote() << QStringLiteral("未捕获的异常: ") + error +
                                         QStringLiteral("\n") + stack;
    if (ToastUtils::hasMessenger())
        ToastUtils::showError(QStringLiteral("Application error: ") + error);
}

void ErrorHooks::handleFrameworkError(const QString &exception, const QString &stack)
{
    if (isFilteredInitError(exception)) {
        qCWarning(lcShell).noquote()
            << QStringLiteral("已过滤 MCP _server 初始化错误: ") + exception;
        return;
    }
    qCCritical(lcShell).noquote() << QStringLiteral("Framework error: ") + exception +
                                         QStringLiteral("\n") + stack;
}

bool ErrorHooks::handlePlatformError(const QString &error, const QString &stack)
{
    if (isFilteredInitError(error)) {
        qCWarning(lcShell).noquote()
            << QStringLiteral("已过滤平台 MCP _server 初始化错误: ") + error;
        return true;
    }
    qCCritical(lcShell).noquote() << QStringLiteral("平台错误: ") + error + QStringLiteral("\n") +
                                         stack;
    return true;
}

void ErrorHooks::install()
{
    g_installed = true;
}

bool ErrorHooks::installed()
{
    return g_installed;
}

void ErrorHooks::resetForTests()
{
    g_installed = false;
}

QString ErrorHooks::describe(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const VantiError &e) {
        // Caught ahead of std::exception so that the error's own message() is used and not what().
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void ErrorHooks::guard(const std::function<void()> &work)
{
    try {
        work();
    } catch (...) {
        // current_exception is only set inside the handler, so the text has to be taken here. No
        // stack is passed, and the log entry then ends after the message.
        handleUncaught(describe(std::current_exception()));
    }
}

} // namespace vanti
