#pragma once

#include <QDialog>

class QLineEdit;

namespace vanti::ui {

// A deletion that the user confirms by typing a word. "Delete" accepts only when the field
// holds the word; otherwise it shows the warning and stays open.
class TypedConfirmDialog : public QDialog
{
    Q_OBJECT
public:
    struct Texts
    {
        QString title;
        QString message;     // optional line above the instruction
        QString instruction;
        QString hint;
        QString mismatchWarning;
        bool trimInput = false;
    };
    explicit TypedConfirmDialog(const Texts &texts, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    // The action of the "Delete" button.
    void tryConfirm();

private:
    Texts m_texts;
    QLineEdit *m_field = nullptr;
};

} // namespace vanti::ui
