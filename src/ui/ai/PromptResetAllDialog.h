#pragma once

#include <QDialog>

class QLineEdit;

namespace vanti::ui {

// Asks for the typed word "reset" before every custom prompt is cleared. Confirm closes the
// dialog as accepted only when the field holds exactly that word; any other input closes it
// as rejected, without a message.
class PromptResetAllDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PromptResetAllDialog(QWidget *parent = nullptr);

private:
    QLineEdit *m_input = nullptr;
};

} // namespace vanti::ui
