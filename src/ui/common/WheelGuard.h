#pragma once

#include <QObject>

class QWidget;

namespace vanti::ui {

// Combo boxes, spin boxes and sliders (the one inside EnhancedSlider too) take the mouse wheel
// only while they have the focus: over an unfocused one the wheel scrolls the page around it,
// so that scrolling a long form never changes a value by accident. Scroll bars keep the wheel.
// One filter on the application covers every such field; the wheel does not give them the
// focus either.
class WheelGuard : public QObject
{
    Q_OBJECT
public:
    // An event filter for the application object (start-up installs it).
    using QObject::QObject;

    // Whether `widget` is a field the guard keeps from an unfocused wheel.
    static bool guards(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace vanti::ui
