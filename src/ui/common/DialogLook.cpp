#include "ui/common/DialogLook.h"

#include "ui/common/ShellTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QStyle>

namespace vanti::ui {

void DialogLook::apply(QMessageBox *box)
{
    switch (box->icon()) {
    case QMessageBox::Warning:
    case QMessageBox::Critical: {
        const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
        box->setIconPixmap(
            ShellTheme::icon(QStringLiteral("error"), ShellTheme::scheme().error, side)
                .pixmap(side, side));
        break;
    }
    case QMessageBox::Question:
    case QMessageBox::Information:
        box->setIcon(QMessageBox::NoIcon);
        break;
    case QMessageBox::NoIcon:
        break;
    }
    for (QAbstractButton *button : box->buttons()) {
        const auto role = box->buttonRole(button);
        const bool goesAhead = role == QMessageBox::AcceptRole || role == QMessageBox::YesRole ||
                               role == QMessageBox::DestructiveRole;
        if (!goesAhead || button->property("primary").isValid())
            continue;
        const bool destructive =
            role == QMessageBox::DestructiveRole || button->property("destructive").toBool();
        button->setProperty(destructive ? "destructive" : "primary", true);
        // The style rules read the properties when the button is polished.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

bool DialogLook::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (auto *box = qobject_cast<QMessageBox *>(watched))
            apply(box);
    }
    return false;
}

} // namespace vanti::ui
