#include "ui/shell/VantiApplication.h"

#include "core/shell/ErrorHooks.h"

namespace vanti::ui {

VantiApplication::VantiApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool VantiApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Every handler runs on work that start-up set going, so the guarded zone receives it:
        // logged, and shown as a toast once the frame is up.
        ErrorHooks::handleUncaught(ErrorHooks::describe(std::current_exception()));
        return false;
    }
}

} // namespace vanti::ui
