#include "ui/shell/VantiApplication.h"

#include "core/shell/ErrorHooks.h"
#include "ui/common/DialogKeys.h"
#include "ui/common/DialogLook.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WheelGuard.h"

namespace vanti::ui {

VantiApplication::VantiApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    installWindowRules();
}

void VantiApplication::installWindowRules()
{
    if (!qApp || qApp->property("vantiWindowRules").toBool())
        return;
    qApp->setProperty("vantiWindowRules", true);
    const QList<QObject *> rules{new ScreenFit(qApp), new WheelGuard(qApp), new DialogLook(qApp),
                                 new DialogKeys(qApp)};
    for (QObject *rule : rules)
        qApp->installEventFilter(rule);
}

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
