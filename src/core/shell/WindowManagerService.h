#pragma once

#include <QFuture>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <functional>

namespace vanti {

class DesktopWindow;

// Restores the main window's size, position and always-on-top state at start-up, stores size
// and position while the user resizes and moves it, and offers the always-on-top switch. All
// state lives in the preference store ("window_width", "window_height", "window_x",
// "window_y", "window_always_on_top").
class WindowManagerService
{
public:
    static constexpr double kDefaultWidth = 400;
    static constexpr double kDefaultHeight = 800;

    // The window the service works on (the main window); null detaches it.
    static void setWindow(DesktopWindow *window);
    static DesktopWindow *window();

    // Applies the stored size and always-on-top state now; positioning, showing and focusing
    // run as `continuation`, which the caller schedules after the frame is in place (start-up
    // posts it to the event loop). Never throws.
    static void initialize(std::function<void(std::function<void()>)> schedule = {});
    static void saveWindowBounds();
    // Flips the stored state and applies it at once; the state is written with the preference
    // store's next batch, and the future completes with false, the window and the stored value
    // back as they were, when it could not be written.
    static QFuture<bool> toggleAlwaysOnTop();
    static bool isAlwaysOnTop();
    static bool isPositionOnScreen(double x, double y, double width, double height);
};

// Saves the bounds on resize and move, and once more when the window closes.
class AppWindowListener : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public Q_SLOTS:
    void onWindowResized();
    void onWindowMoved();
    void onWindowClose();
};

} // namespace vanti
