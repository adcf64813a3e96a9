/*
 * Carries the main window's bounds and always-on-top flag between the window and the preference
 * store. setWindow has to come first: without a window, initialize and saveWindowBounds just log a
 * warning. initialize applies size and flag at once and leaves a stored position, showing and
 * focus to a continuation; afterwards the listener's slots send the bounds back through
 * saveWindowBounds. toggleAlwaysOnTop works from the stored flag, so it can also run without a
 * window.
 */
#include "core/shell/WindowManagerService.h"

#include "core/platform/Log.h"
#include "core/platform/PreferenceRollback.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/DesktopWindow.h"
#include "core/shell/ErrorHooks.h"

#include <QPointer>
#include <cmath>

namespace vanti {

namespace {
// Not owned. It has to be cleared or replaced before the window is destroyed, since neither the
// null tests nor the comparison in initialize can tell a dangling pointer.
DesktopWindow *g_window = nullptr;

const QString kWidth = QStringLiteral("window_width");
const QString kHeight = QStringLiteral("window_height");
const QString kX = QStringLiteral("window_x");
const QString kY = QStringLiteral("window_y");
const QString kOnTop = QStringLiteral("window_always_on_top");

// Rounds to the nearest pixel, halves away from zero: 399.5 gives 400 and -0.5 gives -1.
int toPixels(double value)
{
    return int(std::lround(value));
}
} // namespace

void WindowManagerService::setWindow(DesktopWindow *window)
{
    g_window = window;
}

DesktopWindow *WindowManagerService::window()
{
    return g_window;
}

void WindowManagerService::initialize(std::function<void(std::function<void()>)> schedule)
{
    try {
        if (!g_window)
            throw std::runtime_error("no window");
        PreferenceStore &prefs = PreferenceStore::instance();
        double width = prefs.number(kWidth, kDefaultWidth);
        double height = prefs.number(kHeight, kDefaultHeight);
        // A damaged value must not make the window vanish: fall back to the default size.
        if (!(width >= 1 && width < 100000))
            width = kDefaultWidth;
        // The negated test also catches NaN, which fails both comparisons. Each side falls back
        // alone: a stored 0 x 900 becomes 400 x 900.
        if (!(height >= 1 && height < 100000))
            height = kDefaultHeight;
        const auto x = prefs.getDouble(kX);
        const auto y = prefs.getDouble(kY);
        const bool onTop = prefs.boolean(kOnTop, false);
        // One coordinate is no use without the other: with either missing, the window is centred
        // now and the continuation leaves its position alone.
        const bool centre = !x || !y;

        g_window->bringToNormalState();
        g_window->setSize(QSize(toPixels(width), toPixels(height)));
        if (centre)
            g_window->centre();
        g_window->setAlwaysOnTop(onTop);

        DesktopWindow *target = g_window;
        // Everything is captured by value, because a scheduled run may come after initialize has
        // returned.
        auto continuation = [target, x, y, width, height] {
            // The window may have been replaced by the time this runs.
            if (WindowManagerService::window() != target)
                return;
            if (x && y) {
                if (isPositionOnScreen(*x, *y, width, height))
                    target->setPosition(QPoint(toPixels(*x), toPixels(*y)));
                else
                    target->centre();
            }
            target->showAndFocus();
        };
        // A run from the event loop is outside this try block by then, so the continuation goes
        // through ErrorHooks::guard on both paths.
        if (schedule)
            schedule([continuation] { ErrorHooks::guard(continuation); });
        else
            ErrorHooks::guard(continuation);
    } catch (const std::exception &e) {
        qCWarning(lcShell).noquote()
            << QStringLiteral("窗口管理器初始化失败: ") + QString::fromUtf8(e.what());
    }
}

bool WindowManagerService::isPositionOnScreen(double x, double y, double width, double height)
{
    // Fixed limits, both ends included: at width 400, x = -400 passes and x = -401 fails, and so
    // does x = 5001.
    return x >= -width && y >= -height && x <= 5000 && y <= 5000;
}

void WindowManagerService::saveWindowBounds()
{
    try {
        if (!g_window)
            throw std::runtime_error("no window");
        // Stored below as doubles, the type in which initialize reads them back.
        const QSize size = g_window->size();
        const QPoint pos = g_window->position();
        PreferenceStore &prefs = PreferenceStore::instance();
        // Called on every move and resize: batched, one file write per interval at most.
        prefs.setDoubleLater(kWidth, size.width());
        prefs.setDoubleLater(kHeight, size.height());
        prefs.setDoubleLater(kX, pos.x());
        prefs.setDoubleLater(kY, pos.y());
        qCDebug(lcShell).noquote() << QStringLiteral("窗口大小和位置已保存: %1x%2 at (%3, %4)")
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(pos.x())
                                          .arg(pos.y());
    } catch (const std::exception &e) {
        qCWarning(lcShell).noquote()
            << QStringLiteral("保存窗口大小和位置失败: ") + QString::fromUtf8(e.what());
    }
}

QFuture<bool> WindowManagerService::toggleAlwaysOnTop()
{
    try {
        PreferenceStore &prefs = PreferenceStore::instance();
        // A missing flag counts as off, so the first switch puts the window on top. The optional
        // itself goes to writeOrRestore as the previous value, which keeps "missing" distinct from
        // false.
        const std::optional<bool> stored = prefs.getBool(kOnTop);
        const bool onTop = !stored.value_or(false);
        if (g_window)
            g_window->setAlwaysOnTop(onTop);
        qCDebug(lcShell).noquote()
            << QStringLiteral("窗口置顶状态已切换: ") +
                   (onTop ? QStringLiteral("true") : QStringLiteral("false"));
        return writeOrRestore(prefs, kOnTop, stored, onTop,
                              [store = &prefs](bool v) { return store->setBoolLater(kOnTop, v); })
            .then([onTop](bool written) {
                // A state that cannot be kept is not shown either: the window goes back to
                // what it was, as the value in memory did.
                if (!written) {
                    // Tested again here, as the window may have been detached while the write was
                    // pending.
                    if (g_window)
                        g_window->setAlwaysOnTop(!onTop);
                    qCWarning(lcShell).noquote()
                        << QStringLiteral("切换窗口置顶状态失败: 无法保存");
                }
                return written;
            });
    } catch (const std::exception &e) {
        qCWarning(lcShell).noquote()
            << QStringLiteral("切换窗口置顶状态失败: ") + QString::fromUtf8(e.what());
        return QtFuture::makeReadyFuture(false);
    }
}

bool WindowManagerService::isAlwaysOnTop()
{
    return PreferenceStore::instance().boolean(kOnTop, false);
}

void AppWindowListener::onWindowResized()
{
    WindowManagerService::saveWindowBounds();
}

void AppWindowListener::onWindowMoved()
{
    WindowManagerService::saveWindowBounds();
}

void AppWindowListener::onWindowClose()
{
    WindowManagerService::saveWindowBounds();
}

} // namespace vanti
