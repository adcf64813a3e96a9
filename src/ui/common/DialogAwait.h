#pragma once

#include <QCoroTask>

class QDialog;

namespace vanti::ui {

// Opens a dialog (window-modal over its parent, application-modal without one) and completes
// with its result when it closes. A dialog destroyed while open (its parent page closed)
// completes as rejected, so that the awaiting code never hangs.
QCoro::Task<int> openAndWait(QDialog *dialog);

} // namespace vanti::ui
