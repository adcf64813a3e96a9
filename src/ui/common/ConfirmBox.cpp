#include "ui/common/ConfirmBox.h"

#include "core/platform/Bilingual.h"
#include "ui/common/DialogAwait.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <memory>

namespace vanti::ui {

namespace {

QMessageBox *makeBox(QWidget *parent, const QString &objectName, const QString &title,
                     const QString &text, QMessageBox::Icon icon)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(text);
    return box;
}

QPushButton *addConfirmButtons(QMessageBox *box, const QString &confirmLabel)
{
    box->addButton(T::pick("取消", "Cancel"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *confirm = box->addButton(
        confirmLabel.isEmpty() ? T::pick("确定", "Confirm") : confirmLabel, QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    return confirm;
}

} // namespace

QMessageBox *openConfirmBox(QWidget *parent, const QString &objectName, const QString &title,
                            const QString &text, std::function<void()> onConfirm,
                            const QString &confirmLabel)
{
    QMessageBox *box = makeBox(parent, objectName, title, text, QMessageBox::Question);
    QPushButton *confirm = addConfirmButtons(box, confirmLabel);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [confirm, onConfirm = std::move(onConfirm)](QAbstractButton *button) {
                         if (button == confirm && onConfirm)
                             onConfirm();
                     });
    box->open();
    return box;
}

QCoro::Task<bool> askConfirm(QWidget *parent, QString objectName, QString title, QString text,
                             QString confirmLabel)
{
    QMessageBox *box = makeBox(parent, objectName, title, text, QMessageBox::Question);
    QPushButton *confirm = addConfirmButtons(box, confirmLabel);
    auto confirmed = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [confirm, confirmed](QAbstractButton *button) { *confirmed = button == confirm; });
    QCoro::Task<int> waiting = openAndWait(box);
    co_await waiting;
    co_return *confirmed;
}

QCoro::Task<void> showNotice(QWidget *parent, QString objectName, QString title, QString text)
{
    QMessageBox *box = makeBox(parent, objectName, title, text, QMessageBox::Information);
    box->addButton(T::pick("确定", "Confirm"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("confirmButton"));
    QCoro::Task<int> waiting = openAndWait(box);
    co_await waiting;
}

} // namespace vanti::ui
