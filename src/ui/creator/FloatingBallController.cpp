/*
 * One heap object holds two flags and the panel pointer; install() connects outside callbacks to
 * it, and each setter compares, stores, then emits.
 */
#include "ui/creator/FloatingBallController.h"

#include "core/shell/FloatingLayerObserver.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/settings/SettingsStore.h"

namespace vanti::ui {

FloatingBallController &FloatingBallController::instance()
{
    // Created once and never deleted, so the reference stays valid even while other static objects
    // are being destroyed.
    static FloatingBallController *controller = new FloatingBallController;
    return *controller;
}

void FloatingBallController::install()
{
    FloatingBallController &controller = instance();
    FloatingPanelControl::setInstance(&controller);
    FloatingLayerObserver::setPanelControl(
        {[] { return instance().panelOpen(); }, [](bool open) { instance().setPanelOpen(open); }});
    SettingsHooks::setFloatingBallSink([](bool enabled) { instance().setEnabled(enabled); });
    controller.setEnabled(SettingsStore().isFloatingBallEnabled());
}

void FloatingBallController::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    // Stored before the signal goes out, because listeners such as FloatingBallWidget::follow()
    // read the flag back from the controller.
    m_enabled = enabled;
    Q_EMIT enabledChanged(enabled);
}

void FloatingBallController::setPanelOpen(bool open)
{
    if (m_panelOpen == open)
        return;
    m_panelOpen = open;
    Q_EMIT panelOpenChanged(open);
}

void FloatingBallController::resetForTests()
{
    m_enabled = false;
    m_panelOpen = false;
    m_panel = nullptr;
}

} // namespace vanti::ui
