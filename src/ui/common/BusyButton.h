#pragma once

#include <QString>

class QPushButton;

namespace vanti::ui {

// A push button that shows that the long action it started runs: disabled, with a turning
// spinner and `busyText` in place of its icon and text, until the action ends and the button
// gets its icon and text back.
class BusyButton
{
public:
    static void setBusy(QPushButton *button, bool busy, const QString &busyText = {});
    static bool isBusy(const QPushButton *button);
};

} // namespace vanti::ui
