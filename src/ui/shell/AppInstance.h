#pragma once

#include <memory>
#include <optional>

namespace vanti {
class SingleInstance;
}

namespace vanti::ui {

class MainWindow;

// The one copy of the app that runs on the user's data (the documents and the config folder),
// and its end: a later start on the same data brings this copy's window forward instead of
// running beside it (or, when this copy does not answer, says that the app is already running);
// closing the main window ends the app, whatever dialog is open over it.
class AppInstance
{
public:
    AppInstance();
    // Gives the data folders back.
    ~AppInstance();
    AppInstance(const AppInstance &) = delete;
    AppInstance &operator=(const AppInstance &) = delete;

    // Claims the data folders. Answers the exit code this start ends with when another copy
    // runs on them (asked to bring its window forward, or the user told); nothing when this
    // start is the one that runs.
    std::optional<int> claim();
    // The window of the copy that runs: it comes forward when a later start asks, and closing
    // it ends the app.
    void attach(MainWindow *window);

    // Closing `window` ends the app's event loop, whatever dialog is open over it (on X11 the
    // window manager's close button included).
    static void endWithWindow(MainWindow *window);

private:
    std::unique_ptr<SingleInstance> m_instance;
};

} // namespace vanti::ui
