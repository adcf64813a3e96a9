/*
 * Keeps at most one toast current and passes it to the registered messenger. The info, warning,
 * error and persistent calls fill a Toast and end in showSnackBar, unless an error is filtered
 * out; showSnackBar hides the old toast first. Notifier requests join the same path once
 * showNotifierRequests has run. The current toast and the messenger pointer are process-wide
 * state.
 */
#include "core/shell/ToastUtils.h"

#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/Notifier.h"
#include "core/shell/ErrorHooks.h"

namespace vanti {

namespace {
// Not owned: whoever registers a messenger must set null before destroying it, as the calls below
// use any non-null pointer.
ToastMessenger *g_messenger = nullptr;
std::optional<Toast> g_current;
} // namespace

void ToastUtils::showNotifierRequests()
{
    // A static local is initialised once, so repeated calls add no second connection, which would
    // show each request twice.
    static const QMetaObject::Connection connection = QObject::connect(
        &Notifier::instance(), &Notifier::toastRequested, [](int kind, const QString &text) {
            switch (kind) {
            case Notifier::Warning:
                showWarning(text);
                break;
            case Notifier::Error:
                showError(text);
                break;
            default:
                showInfo(text);
                break;
            }
        });
    Q_UNUSED(connection);
}

void ToastUtils::setMessenger(ToastMessenger *messenger)
{
    g_messenger = messenger;
}

ToastMessenger *ToastUtils::messenger()
{
    return g_messenger;
}

std::optional<Toast> ToastUtils::currentToast()
{
    return g_current;
}

void ToastUtils::showSnackBar(Toast toast)
{
    // Hiding comes before the assignment because it resets g_current, and would otherwise erase
    // the new toast.
    if (g_current)
        hideCurrentSnackBar();
    g_current = toast;
    if (g_messenger)
        g_messenger->showToast(toast);
}

void ToastUtils::showInfo(const QString &text, std::optional<int> durationMs)
{
    Toast t;
    t.kind = Toast::Info;
    t.text = text;
    t.durationMs = durationMs.value_or(Intervals::current().infoToastMs);
    showSnackBar(std::move(t));
}

void ToastUtils::showWarning(const QString &text, std::optional<int> durationMs)
{
    Toast t;
    t.kind = Toast::Warning;
    t.text = text;
    t.durationMs = durationMs.value_or(Intervals::current().warningToastMs);
    showSnackBar(std::move(t));
}

void ToastUtils::showError(const QString &text)
{
    // A filtered message returns before showSnackBar, so the toast on screen stays.
    if (ErrorHooks::isFilteredInitError(text)) {
        qCDebug(lcShell).noquote() << QStringLiteral("已过滤 Toast 错误 (MCP _server): ") + text;
        return;
    }
    Toast t;
    t.kind = Toast::Error;
    t.text = text;
    t.durationMs = Intervals::current().errorToastMs;
    showSnackBar(std::move(t));
}

void ToastUtils::showPersistent(const QString &text, const QString &actionLabel,
                                std::function<void()> onAction, const QColor &background,
                                const QColor &foreground)
{
    Toast t;
    t.kind = Toast::Persistent;
    t.text = text;
    t.durationMs = -1; // until acted upon, dismissed or replaced
    t.actionLabel = actionLabel;
    t.background = background;
    t.foreground = foreground;
    t.action = [onAction = std::move(onAction)] {
        // Hiding may destroy the toast that holds this closure: keep the callback first.
        const std::function<void()> callback = onAction;
        // Hiding before the callback lets the callback show a toast of its own without it being
        // hidden here.
        hideCurrentSnackBar();
        if (callback)
            callback();
    };
    showSnackBar(std::move(t));
}

void ToastUtils::hideCurrentSnackBar()
{
    if (g_messenger)
        g_messenger->hideCurrentToast();
    g_current.reset();
}

void ToastUtils::clearSnackBars()
{
    if (g_messenger)
        g_messenger->clearToasts();
    g_current.reset();
}

} // namespace vanti
