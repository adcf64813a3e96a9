/*
 * Builds the shared button row: it wires Cancel itself and returns Save unconnected, so that the
 * calling dialog can run its own checks before it accepts.
 */
#include "ui/groupchat/RoomDialogs.h"

#include "core/platform/Bilingual.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace vanti::ui {

QPushButton *addCancelSaveRow(QDialog *dialog, QBoxLayout *layout)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(T::pick("取消", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *save = new QPushButton(T::pick("保存", "Save"), dialog);
    save->setObjectName(QStringLiteral("saveButton"));
    // As the default button, Save is what Enter presses in the dialog.
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return save;
}

} // namespace vanti::ui
