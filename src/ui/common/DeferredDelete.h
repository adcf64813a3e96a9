#pragma once

class QLayout;
class QWidget;

namespace vanti::ui {

// Removes a widget from view at once and deletes it when control returns to the event loop.
// For rebuilds that may run inside a handler of the widget being replaced (a card's click, a
// switch's toggle, a row's delete button): deleting it there would pull the object out from
// under the code still running in it. The widget leaves its parent at once, so that lookups
// among the parent's children find only what replaced it.
void deleteSoon(QWidget *widget);

// Empties a layout, handing every widget in it to deleteSoon.
void clearLayoutSoon(QLayout *layout);

} // namespace vanti::ui
