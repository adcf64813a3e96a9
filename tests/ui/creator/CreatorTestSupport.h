#pragma once

// Shared by the creator tools' page tests: a fresh preference store per test and the floating
// ball's controller back to its first state, unhooked from everything start-up connects.

#include "core/shell/FloatingLayerObserver.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "ui/common/FloatingPanelControl.h"
#include "ui/creator/FloatingBallController.h"
#include "ui/settings/SettingsHooks.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <memory>

namespace vanti::test::creator {

class CreatorFixture
{
public:
    CreatorFixture() { ToastUtils::clearSnackBars(); }
    ~CreatorFixture()
    {
        ui::FloatingBallController::instance().resetForTests();
        ui::FloatingPanelControl::setInstance(nullptr);
        FloatingLayerObserver::setPanelControl({});
        ui::SettingsHooks::reset();
        ToastUtils::clearSnackBars();
        // Dialogs and menus the test left open.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) || qobject_cast<QMenu *>(w))
                delete w;
    }
    PreferenceStore &prefs() { return *shell.prefs; }

    ShellFixture shell;
};

// The open dialog of that object name, if any.
template <typename T> T *openDialog(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<T *>(w); d && d->isVisible() && d->objectName() == name)
            return d;
    return nullptr;
}

// The menu shown now, if any.
inline QMenu *visibleMenu()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
            return menu;
    return nullptr;
}

} // namespace vanti::test::creator
