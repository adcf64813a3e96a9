#pragma once

class QBoxLayout;
class QDialog;
class QPushButton;

namespace vanti::ui {

// The "Cancel" and "Save" row at the foot of the room's small dialogs ("cancelButton",
// "saveButton"); Cancel rejects the dialog, and the caller connects Save.
QPushButton *addCancelSaveRow(QDialog *dialog, QBoxLayout *layout);

} // namespace vanti::ui
