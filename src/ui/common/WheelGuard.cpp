#include "ui/common/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace vanti::ui {

bool WheelGuard::guards(const QWidget *widget)
{
    // A scroll bar is a slider too, but turning the wheel over it is how a page is scrolled.
    return qobject_cast<const QComboBox *>(widget) ||
           qobject_cast<const QAbstractSpinBox *>(widget) ||
           (qobject_cast<const QAbstractSlider *>(widget) &&
            !qobject_cast<const QScrollBar *>(widget));
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    // The event type first: the application's filters see every object's events, among them
    // objects of libraries whose types the sanitizer build cannot check.
    const QEvent::Type type = event->type();
    if ((type != QEvent::Polish && type != QEvent::Wheel) || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    switch (type) {
    case QEvent::Polish:
        // Their default focus policy takes the focus on a wheel turn, which would defeat the
        // rule below; a click or Tab still focuses them.
        if (guards(widget) && widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        break;
    case QEvent::Wheel:
        if (guards(widget) && !widget->hasFocus()) {
            // Ignored and not delivered: the application hands the wheel on to the parents,
            // up to the scroll area of the page.
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace vanti::ui
