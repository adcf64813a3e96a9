#pragma once

#include <QDialog>

namespace vanti::ui {

// A small modal panel with a turning spinner, shown while a change is being stored. The user
// cannot close it (Escape and the window's close do nothing): the code that opened it closes it
// with finish() when the work is over.
class BusyDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BusyDialog(QWidget *parent);

    // Opens one above `parent` (modal to its window) and shows it at once.
    static BusyDialog *open(QWidget *parent);
    // Closes the dialog and deletes it.
    void finish();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_finishing = false;
};

} // namespace vanti::ui
