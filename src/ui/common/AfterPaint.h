#pragma once

#include <functional>

class QWidget;

namespace vanti::ui {

// Runs `work` from the event loop once `widget` has next been painted, so that what a frame
// does not need (other pages, a first fetch) waits until that frame is on the screen. Nothing
// runs when the widget is deleted first; a widget that is never painted never runs it.
void runAfterNextPaint(QWidget *widget, std::function<void()> work);

} // namespace vanti::ui
