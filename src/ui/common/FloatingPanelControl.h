#pragma once

namespace vanti::ui {

// The creator tools' floating panel floats above every page; full-window editors hide it while
// they are open. The creator tools install their controller here; without one, nothing is
// hidden.
class FloatingPanelControl
{
public:
    virtual ~FloatingPanelControl() = default;
    virtual bool isPanelOpen() const = 0;
    virtual void setPanelOpen(bool open) = 0;

    static FloatingPanelControl *instance() { return s_instance; }
    static void setInstance(FloatingPanelControl *control) { s_instance = control; }

private:
    static inline FloatingPanelControl *s_instance = nullptr;
};

} // namespace vanti::ui
