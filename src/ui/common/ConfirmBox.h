#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace vanti::ui {

// A question with "Cancel" / "Confirm" over `parent` (window-modal, deletes itself on closing):
// `onConfirm` runs on Confirm only; Cancel, Escape and closing do nothing. The buttons are
// named "cancelButton" and "confirmButton" and shown in that order on every desktop (the app's
// style orders every dialog's buttons so); Enter presses Confirm.
QMessageBox *openConfirmBox(QWidget *parent, const QString &objectName, const QString &title,
                            const QString &text, std::function<void()> onConfirm);
// The same with the two buttons' own labels (the dismissing one first); a `destructive`
// confirm button is drawn in the error colour.
QMessageBox *openConfirmBox(QWidget *parent, const QString &objectName, const QString &title,
                            const QString &text, const QString &cancelLabel,
                            const QString &confirmLabel, std::function<void()> onConfirm,
                            bool destructive = false);

// The question awaited, "Cancel" and `confirmLabel` ("Confirm" when empty), in that order on
// every desktop: true when the confirm button was pressed. A `destructive` confirm button is
// drawn in the error colour.
QCoro::Task<bool> askConfirm(QWidget *parent, QString objectName, QString title, QString text,
                             QString confirmLabel = {}, bool destructive = false);
// A choice between two ways on, with both buttons' labels, shown in that order on every
// desktop ("cancelButton", then "confirmButton", the primary): true for `secondLabel`; the
// first button, Escape and closing the question answer false.
QCoro::Task<bool> askChoice(QWidget *parent, QString objectName, QString title, QString text,
                            QString firstLabel, QString secondLabel);

// A message with one "Confirm" button ("confirmButton"), awaited until it is closed.
QCoro::Task<void> showNotice(QWidget *parent, QString objectName, QString title, QString text);

} // namespace vanti::ui
