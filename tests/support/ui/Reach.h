#pragma once

#include <QApplication>
#include <QScrollArea>
#include <QWidget>

namespace vanti::test {

// Scrolls the scroll areas around `widget` until it is on screen, as a user does before
// clicking a field further down a form taller than its window (a click goes to what is under
// the pointer, not to a field scrolled out of sight).
inline QWidget *reach(QWidget *widget)
{
    // Places what a change just showed first.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w))
            area->ensureWidgetVisible(widget, 0, 0);
    return widget;
}

} // namespace vanti::test
