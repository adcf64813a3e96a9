/*
 * Puts a push button into a disabled waiting look and back, keeping its state on the button
 * itself: the idle text and icon are dynamic properties, and the spinner is a direct child found
 * by name. The saved text doubles as the busy flag, so setBusy() acts only on a change and a
 * repeated call cannot overwrite the saved idle look with the busy one.
 */
#include "ui/common/BusyButton.h"

#include "ui/common/BusySpinner.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>

namespace vanti::ui {

namespace {
const char *const kIdleText = "busyButtonIdleText";
const char *const kIdleIcon = "busyButtonIdleIcon";
const QString kSpinnerName = QStringLiteral("buttonBusySpinner");
} // namespace

bool BusyButton::isBusy(const QPushButton *button)
{
    // An empty saved text is still a valid variant, so a button that shows just an icon counts as
    // busy too.
    return button && button->property(kIdleText).isValid();
}

void BusyButton::setBusy(QPushButton *button, bool busy, const QString &busyText)
{
    if (!button || busy == isBusy(button))
        return;
    auto *spinner = button->findChild<BusySpinner *>(kSpinnerName, Qt::FindDirectChildrenOnly);
    if (busy) {
        button->setProperty(kIdleText, button->text());
        button->setProperty(kIdleIcon, QVariant::fromValue(button->icon()));
        // The spinner is made the first time and only hidden afterwards; later calls reuse it, so
        // the layout gains no second spinner or stretch.
        if (!spinner) {
            // Where the icon was, at the start of the button.
            auto *inside = qobject_cast<QHBoxLayout *>(button->layout());
            if (!inside) {
                inside = new QHBoxLayout(button);
                inside->setContentsMargins(12, 0, 0, 0);
            }
            spinner = new BusySpinner(button, 16);
            spinner->setObjectName(kSpinnerName);
            inside->addWidget(spinner, 0, Qt::AlignVCenter);
            inside->addStretch(1);
        }
        button->setIcon(QIcon());
        if (!busyText.isEmpty())
            button->setText(busyText);
        button->setEnabled(false);
        spinner->show();
        return;
    }
    button->setText(button->property(kIdleText).toString());
    button->setIcon(button->property(kIdleIcon).value<QIcon>());
    // Setting an invalid variant removes a dynamic property, which makes isBusy() answer false
    // again.
    button->setProperty(kIdleText, QVariant());
    button->setProperty(kIdleIcon, QVariant());
    button->setEnabled(true);
    if (spinner)
        spinner->hide();
}

} // namespace vanti::ui
