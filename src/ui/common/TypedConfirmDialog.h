#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace vanti::ui {

// An action that the user confirms by typing a word ("delete", "reset", "clear", "clean").
// The confirm button accepts only when the field holds the word exactly (case-sensitive, not
// trimmed unless the caller asks); otherwise it shows the caller's warning and stays open.
class TypedConfirmDialog : public QDialog
{
    Q_OBJECT
public:
    struct Texts
    {
        QString title;
        QString message;     // optional line above the instruction (shown as plain text)
        QString instruction; // optional: the hint alone may say what to type
        QString hint;
        QString mismatchWarning;
        // The word to type, and the label of the button that checks it; an empty label gives
        // "删除" / "Delete".
        QString word = QStringLiteral("delete");
        QString confirmLabel;
        bool trimInput = false;
    };
    explicit TypedConfirmDialog(const Texts &texts, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QPushButton *confirmButton() const { return m_confirm; }
    // The action of the confirm button (and of Enter in the field).
    void tryConfirm();

private:
    Texts m_texts;
    QLineEdit *m_field = nullptr;
    QPushButton *m_confirm = nullptr;
};

} // namespace vanti::ui
