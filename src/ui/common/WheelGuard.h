#pragma once

#include <QObject>

class QWidget;

namespace vanti::ui {

// Combo and spin boxes take the mouse wheel only while they have the focus: over an unfocused
// one the wheel scrolls the page around it, so that scrolling a long form never changes a value
// by accident. One filter on the application covers every such field; the wheel does not give
// them the focus either.
class WheelGuard : public QObject
{
    Q_OBJECT
public:
    // Installs the guard on the running application (once).
    static void install();
    // Whether `widget` is a field the guard keeps from an unfocused wheel.
    static bool guards(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace vanti::ui
