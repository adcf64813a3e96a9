#pragma once

#include "ui/shell/ToastOverlay.h"

#include <QWidget>

namespace vanti::test {

// The main window with the frame's toast layer, as the app has them: a window opened over it
// (give it window() as parent) shows whether a toast lands on it or behind it.
class ToastFrame
{
public:
    ToastFrame() : m_layer(&m_main)
    {
        m_main.resize(400, 760);
        m_main.show();
    }

    QWidget *window() { return &m_main; }
    ui::ToastOverlay &layer() { return m_layer; }
    // The layer showing the current toast, in whichever window (nullptr when none shows).
    ui::ToastOverlay *shownLayer() const { return m_layer.shownLayer(); }

private:
    QWidget m_main;
    ui::ToastOverlay m_layer;
};

} // namespace vanti::test
