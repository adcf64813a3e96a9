#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QPushButton;

namespace vanti::ui {

// The foot of a dialog: "Cancel" (named "cancelButton", it rejects) and the dialog's primary
// action (named `primaryName`, drawn as primary), packed right and added to `layout`. Neither
// takes Enter, which belongs to the dialog's fields; the caller connects the primary button.
// Ctrl+Enter in a multi-line field of the dialog presses the primary button (DialogKeys).
struct DialogButtonRow
{
    QPushButton *cancel = nullptr;
    QPushButton *primary = nullptr;
};
DialogButtonRow addDialogButtonRow(QDialog *dialog, QBoxLayout *layout,
                                   const QString &primaryLabel, const QString &primaryName);

} // namespace vanti::ui
