#pragma once

#include <QDialog>
#include <QStringList>

class QPushButton;

namespace vanti::ui {

// A small question of the regex rules editor (delete a rule, overwrite duplicates, import,
// replace an unreadable list): a title, a few lines of plain text and two buttons. Only the
// confirm button accepts; Cancel, Escape and closing the window are a no.
class RegexQuestionDialog : public QDialog
{
    Q_OBJECT
public:
    struct Texts
    {
        QString title;
        QStringList lines;
        QString cancelLabel;
        QString confirmLabel;
        bool destructive = false; // the confirm button in the error colour
    };

    explicit RegexQuestionDialog(const Texts &texts, QWidget *parent = nullptr);

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }

private:
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
};

} // namespace vanti::ui
