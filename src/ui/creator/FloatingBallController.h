#pragma once

#include "ui/common/FloatingPanelControl.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vanti::ui {

// What the floating ball, the floating panel and every place that hides the panel for a while
// share: whether the ball is shown, whether the panel is open, and the panel itself once the
// ball has built it. Both flags notify only when they change, synchronously and in the order
// the listeners connected. The ball decides what a click does, the panel what minimizing does.
class FloatingBallController : public QObject, public FloatingPanelControl
{
    Q_OBJECT
public:
    // The process-wide controller, created on first use.
    static FloatingBallController &instance();

    // At start-up: becomes the panel control of the full-screen editors and of the popup
    // observer, the sink of the Creator Mode switch, and reads whether the ball is enabled.
    static void install();

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    bool panelOpen() const { return m_panelOpen; }
    void setPanelOpen(bool open) override;
    bool isPanelOpen() const override { return m_panelOpen; }

    // The panel, once built (held for the rest of the run, so it keeps its pages while hidden).
    QWidget *panel() const { return m_panel; }
    void setPanel(QWidget *panel) { m_panel = panel; }

    // Back to both flags off and no panel (tests).
    void resetForTests();

Q_SIGNALS:
    void enabledChanged(bool enabled);
    void panelOpenChanged(bool open);

private:
    FloatingBallController() = default;

    bool m_enabled = false;
    bool m_panelOpen = false;
    QPointer<QWidget> m_panel;
};

} // namespace vanti::ui
