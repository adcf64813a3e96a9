/*
 * Counts open popups and drives the panel through callbacks that all observers share. The first
 * popup to find the panel open closes it, and the pop that brings the count to zero reopens it.
 */
#include "core/shell/FloatingLayerObserver.h"

namespace vanti {

namespace {
FloatingLayerObserver::PanelControl &panel()
{
    static FloatingLayerObserver::PanelControl control;
    return control;
}
} // namespace

void FloatingLayerObserver::setPanelControl(PanelControl control)
{
    panel() = std::move(control);
}

void FloatingLayerObserver::didPush(bool isPopup)
{
    if (!isPopup)
        return;
    const PanelControl &p = panel();
    if (p.isPanelOpen && p.isPanelOpen()) {
        m_closedByPopup = true;
        if (p.setPanelOpen)
            p.setPanelOpen(false);
    }
    ++m_count;
}

void FloatingLayerObserver::didPop(bool isPopup)
{
    if (!isPopup)
        return;
    // Stops at zero, so a pop without a matching push cannot make the count negative.
    m_count = m_count > 0 ? m_count - 1 : 0;
    if (m_count == 0 && m_closedByPopup) {
        m_closedByPopup = false;
        const PanelControl &p = panel();
        if (p.setPanelOpen)
            p.setPanelOpen(true);
    }
}

} // namespace vanti
