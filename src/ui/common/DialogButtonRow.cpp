/*
 * Builds the button row, adds it to the dialog's layout and registers the primary button with
 * DialogKeys. The registration is needed because neither button is an auto-default one, so Qt
 * alone would not lead a key to the primary action.
 */
#include "ui/common/DialogButtonRow.h"

#include "core/platform/Bilingual.h"
#include "ui/common/DialogKeys.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

namespace vanti::ui {

DialogButtonRow addDialogButtonRow(QDialog *dialog, QBoxLayout *layout,
                                   const QString &primaryLabel, const QString &primaryName)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    DialogButtonRow row;
    row.cancel = new QPushButton(T::pick("取消", "Cancel"), dialog);
    row.cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and would then answer an
    // Enter typed in a field.
    row.cancel->setAutoDefault(false);
    QObject::connect(row.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(row.cancel);
    row.primary = new QPushButton(primaryLabel, dialog);
    row.primary->setObjectName(primaryName);
    row.primary->setProperty("primary", true);
    row.primary->setAutoDefault(false);
    buttons->addWidget(row.primary);
    // Ctrl+Enter in a multi-line field presses it.
    DialogKeys::setGoAheadButton(dialog, row.primary);
    layout->addLayout(buttons);
    return row;
}

} // namespace vanti::ui
