#include "ui/common/ConfirmBox.h"

#include "core/platform/Bilingual.h"

#include <QMessageBox>
#include <QPushButton>

namespace vanti::ui {

QMessageBox *openConfirmBox(QWidget *parent, const QString &objectName, const QString &title,
                            const QString &text, std::function<void()> onConfirm)
{
    return openConfirmBox(parent, objectName, title, text, T::pick("取消", "Cancel"),
                          T::pick("确定", "Confirm"), std::move(onConfirm));
}

QMessageBox *openConfirmBox(QWidget *parent, const QString &objectName, const QString &title,
                            const QString &text, const QString &cancelLabel,
                            const QString &confirmLabel, std::function<void()> onConfirm)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(title);
    box->setText(text);
    box->addButton(cancelLabel, QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *confirm = box->addButton(confirmLabel, QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [confirm, onConfirm = std::move(onConfirm)](QAbstractButton *button) {
                         if (button == confirm && onConfirm)
                             onConfirm();
                     });
    box->open();
    return box;
}

} // namespace vanti::ui
