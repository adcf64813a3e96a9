#pragma once

#include <QApplication>

namespace vanti::ui {

// The application object: an exception that escapes an event handler is handed to the error
// hooks (logged, shown as a toast where that applies) instead of ending the process.
class VantiApplication : public QApplication
{
    Q_OBJECT
public:
    VantiApplication(int &argc, char **argv);

    // The rules every window of the running application follows: windows fit the screen,
    // combo boxes, spin boxes and sliders take the wheel only when focused, and message boxes
    // take the app's look. The constructor installs them; widget tests install them on their
    // own application object.
    static void installWindowRules();

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace vanti::ui
