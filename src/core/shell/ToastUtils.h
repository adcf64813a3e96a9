#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

// One floating message at the bottom of the window.
struct Toast
{
    enum Kind { Info, Warning, Error, Persistent };
    Kind kind = Info;
    QString text;
    int durationMs = 2000;
    // Persistent toasts only: the action button and the colours (drawn at 90 % opacity).
    QString actionLabel;
    std::function<void()> action;
    QColor background = Qt::black;
    QColor foreground = Qt::white;
};

// Where toasts are shown: the frame's toast layer registers itself while it is mounted.
class ToastMessenger
{
public:
    virtual ~ToastMessenger() = default;
    // Shows a toast; the one shown before has already been hidden.
    virtual void showToast(const Toast &toast) = 0;
    virtual void hideCurrentToast() = 0;
    virtual void clearToasts() = 0;
};

// Shows one toast at a time for every page and service: a new toast replaces the visible one.
// Without a mounted messenger (before the frame is up) nothing is shown.
class ToastUtils
{
public:
    // Without a duration, the toast stays as long as Intervals gives for its kind.
    static void showInfo(const QString &text, std::optional<int> durationMs = std::nullopt);
    static void showWarning(const QString &text, std::optional<int> durationMs = std::nullopt);
    // Errors about a not yet initialised MCP server object are only logged.
    static void showError(const QString &text);
    // Stays until its action is pressed, it is dismissed, or another toast replaces it. The
    // action hides the toast first, then runs the callback.
    static void showPersistent(const QString &text, const QString &actionLabel,
                               std::function<void()> onAction, const QColor &background = Qt::black,
                               const QColor &foreground = Qt::white);
    static void hideCurrentSnackBar();
    static void clearSnackBars();

    // Shows the toasts that services ask for through the Notifier, from now on (once, however
    // often it is called). The frame's toast layer calls it when it is built.
    static void showNotifierRequests();

    static void setMessenger(ToastMessenger *messenger);
    static ToastMessenger *messenger();
    static bool hasMessenger() { return messenger() != nullptr; }
    // The last toast shown and not yet hidden (tests, and the layer's own bookkeeping).
    static std::optional<Toast> currentToast();

private:
    static void showSnackBar(Toast toast);
};

} // namespace vanti
