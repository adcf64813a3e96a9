#pragma once

#include <QObject>

class QDialogButtonBox;
class QMessageBox;

namespace vanti::ui {

// Message boxes (questions, notices, warnings) in the app's look rather than the platform's:
// no platform question or information icon, the app's own warning sign for warnings and
// errors, and the button that goes ahead drawn as the app's primary button (or in the error
// colour when it destroys something). Dialogs with a standard button box get the same way-on
// button. One filter on the application covers every message box and dialog, however a page
// builds it.
class DialogLook : public QObject
{
    Q_OBJECT
public:
    // An event filter for the application object (start-up installs it).
    using QObject::QObject;

    // Gives a message box the app's look now (the filter does it as the box shows).
    static void apply(QMessageBox *box);
    // Draws a button box's way on as the app's primary (or destroying) button, now.
    static void apply(QDialogButtonBox *buttons);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace vanti::ui
