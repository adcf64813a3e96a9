#pragma once

#include <QDialog>

class QPushButton;
class QRadioButton;

namespace vanti::ui {

// Asks what a text share takes: the ticked messages of the page shown ("Share selected
// content", chosen when it opens) or the whole conversation ("Share all content"). Confirm
// accepts; Cancel and Escape reject.
class TextShareDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TextShareDialog(QWidget *parent = nullptr);

    // On for the ticked messages, off for the whole conversation.
    bool selectedOnly() const;

    QRadioButton *selectedChoice() const { return m_selected; }
    QRadioButton *allChoice() const { return m_all; }
    QPushButton *confirmButton() const { return m_confirm; }

private:
    QRadioButton *m_selected = nullptr;
    QRadioButton *m_all = nullptr;
    QPushButton *m_confirm = nullptr;
};

} // namespace vanti::ui
