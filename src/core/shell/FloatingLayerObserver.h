#pragma once

#include <functional>

namespace vanti {

// Hides the floating panel while dialogs, menus and other popups are open, and shows it again
// when the last of them closes, but only when a popup closed it. The frame feeds it the popups
// it sees open and close; the floating ball controller plugs in through `PanelControl`.
class FloatingLayerObserver
{
public:
    struct PanelControl
    {
        std::function<bool()> isPanelOpen;
        std::function<void(bool)> setPanelOpen;
    };

    // The floating ball's controller registers here when it exists; without one the observer
    // only counts.
    static void setPanelControl(PanelControl control);

    void didPush(bool isPopup);
    void didPop(bool isPopup);

    int popupCount() const { return m_count; }
    bool closedByPopup() const { return m_closedByPopup; }

private:
    int m_count = 0;
    bool m_closedByPopup = false;
};

} // namespace vanti
