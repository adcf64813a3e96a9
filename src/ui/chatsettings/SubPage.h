#pragma once

class QWidget;

namespace vanti::ui {

// Pages that the chat management page opens above itself (topic history, topic viewer, sync
// log): on the navigator that holds the opener, or, where there is none, in a window over it.
// Either way the page's back button leaves it.
void showSubPage(QWidget *page, QWidget *from);
// Takes a page shown so away again (the page closing itself with a result).
void closeSubPage(QWidget *page);

} // namespace vanti::ui
