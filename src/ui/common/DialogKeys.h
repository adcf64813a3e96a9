#pragma once

#include <QObject>

class QDialog;
class QPushButton;

namespace vanti::ui {

// The keys every dialog answers alike. Escape goes back (the dialog rejects) and Enter goes
// ahead from a one-line field or a button (it presses the default button): Qt's dialogs do that
// already. In a multi-line field Enter is a new line, so Ctrl+Enter goes ahead there, as it
// sends in the chat input: it presses the dialog's default button, or the primary button of a
// dialog whose button row leaves Enter to its fields. In such a dialog, Enter from a tick box or
// a choice presses that primary button too (a one-line field's Enter stays with the field's own
// handler), and Enter on a focused button presses that button, also one that leaves Enter to
// the fields otherwise. One filter on the application covers every dialog.
class DialogKeys : public QObject
{
    Q_OBJECT
public:
    // An event filter for the application object (start-up installs it).
    using QObject::QObject;

    // Marks `button` as what Ctrl+Enter presses in `dialog` when no button is its default.
    static void setGoAheadButton(QDialog *dialog, QPushButton *button);
    // What Ctrl+Enter presses in `dialog` now; none when nothing goes ahead.
    static QPushButton *goAheadButton(QDialog *dialog);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace vanti::ui
