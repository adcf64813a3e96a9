/*
 * Shows a frameless 96 by 96 panel that blocks input until finish() is called. Both reject() and
 * closeEvent() check m_finishing, so finish() has to set it before it calls close().
 */
#include "ui/common/BusyDialog.h"

#include "ui/common/BusySpinner.h"
#include "ui/common/ShellTheme.h"

#include <QCloseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vanti::ui {

BusyDialog::BusyDialog(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("busyDialog"));
    setModal(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(96, 96);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new BusySpinner(this), 0, Qt::AlignCenter);
}

BusyDialog *BusyDialog::open(QWidget *parent)
{
    auto *dialog = new BusyDialog(parent);
    // Narrows the application-wide modality set in the constructor to the parent's window. It has
    // to come before show(), as a change on a visible window has no effect until it is shown
    // again.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (parent) {
        const QWidget *window = parent->window();
        // Puts centre over centre: with the window's centre at (500, 400) and the dialog's own at
        // (47, 47), the corner goes to (453, 353).
        dialog->move(window->mapToGlobal(window->rect().center()) - dialog->rect().center());
    }
    dialog->show();
    return dialog;
}

void BusyDialog::finish()
{
    m_finishing = true;
    close();
    deleteLater();
}

void BusyDialog::reject()
{
    // QDialog::closeEvent() calls this as well, so the flag must let finish() through here too.
    if (m_finishing)
        QDialog::reject();
}

void BusyDialog::closeEvent(QCloseEvent *event)
{
    if (m_finishing)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void BusyDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ShellTheme::scheme().surfaceContainerHigh);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

} // namespace vanti::ui
