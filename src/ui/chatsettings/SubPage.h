#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace vanti::ui {

// Pages that the chat management page opens above itself (topic history, topic viewer, sync
// log): on the navigator that holds the opener, or, where there is none, in a window over it.
// Either way the page's back button leaves it.
void showSubPage(QWidget *page, QWidget *from);
// Takes a page shown so away again (the page closing itself with a result).
void closeSubPage(QWidget *page);

// A plain confirmation over `parent`: "Cancel" / "取消" and the confirm button, in that order
// (see openConfirmBox); `onConfirm` runs only when the confirm button closed it. Opened at
// once; it deletes itself.
QMessageBox *askConfirmation(QWidget *parent, const QString &objectName, const QString &title,
                             const QString &text, const QString &confirmLabel,
                             std::function<void()> onConfirm, bool destructive = false);

} // namespace vanti::ui
