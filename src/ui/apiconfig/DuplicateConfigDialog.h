#pragma once

#include <QDialog>

class QLineEdit;

namespace vanti::ui {

// Asks for the name of a config copy. Confirm with a name of blanks only shows "Please enter
// a valid name" and stays open; otherwise the dialog closes as accepted with the trimmed name.
class DuplicateConfigDialog : public QDialog
{
    Q_OBJECT
public:
    DuplicateConfigDialog(const QString &proposal, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    QLineEdit *field() const { return m_field; }
    void confirm();

private:
    QLineEdit *m_field = nullptr;
    QString m_name;
};

} // namespace vanti::ui
