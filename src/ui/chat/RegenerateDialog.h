#pragma once

#include "core/chat/ChatRegenerate.h"

#include <QCoroTask>
#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace vanti::ui {

// The question before a regenerate: an optional rewrite suggestion (at most three visible
// lines), Cancel and Confirm, and, when the last regenerate left text to go back to, an undo
// button under the field.
class RegenerateDialog : public QDialog
{
    Q_OBJECT
public:
    // The dialog's result code of the undo button (Accepted is Confirm, Rejected Cancel).
    static constexpr int kUndo = 2;

    RegenerateDialog(bool offerUndo, QWidget *parent = nullptr);

    QPlainTextEdit *suggestionField() const { return m_field; }
    // None without undo.
    QToolButton *undoButton() const { return m_undo; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    // What the dialog closed with.
    ChatRegenerate::Choice choice() const;

    // Opens the dialog over `parent` and answers the user's choice; closing it any other way,
    // or its parent going away, is Cancel.
    static QCoro::Task<ChatRegenerate::Choice> ask(QWidget *parent, bool offerUndo);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_fieldFitted = false;
    QPlainTextEdit *m_field = nullptr;
    QToolButton *m_undo = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace vanti::ui
