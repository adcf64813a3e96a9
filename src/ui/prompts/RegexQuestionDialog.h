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
        QString confirmLabel;
        QString cancelLabel;      // empty: "取消" / "Cancel"
        bool destructive = false; // the confirm button in the error colour
    };

    explicit RegexQuestionDialog(const Texts &texts, QWidget *parent = nullptr);

    // A question window-modal over its parent, named for tests, deleted when it closes; not
    // yet open.
    static RegexQuestionDialog *create(const Texts &texts, const char *objectName, QWidget *parent);

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }

private:
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
};

} // namespace vanti::ui
