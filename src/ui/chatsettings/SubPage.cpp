#include "ui/chatsettings/SubPage.h"

#include "ui/common/AppNavigator.h"
#include "ui/common/PageDialog.h"
#include "ui/common/PlainText.h"

#include "core/platform/Bilingual.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vanti::ui {

void showSubPage(QWidget *page, QWidget *from)
{
    if (AppNavigator *navigator = from ? AppNavigator::of(from) : nullptr) {
        navigator->push(page);
        return;
    }
    PageDialog *dialog = PageDialog::open(page, from ? from->window() : nullptr);
    dialog->resize(from ? from->window()->size() : QSize(480, 720));
}

void closeSubPage(QWidget *page)
{
    if (auto *dialog = qobject_cast<PageDialog *>(page->parentWidget())) {
        dialog->accept();
        return;
    }
    if (AppNavigator *navigator = AppNavigator::of(page)) {
        if (navigator->top() == page)
            navigator->pop();
        return;
    }
    page->close();
}

QMessageBox *askConfirmation(QWidget *parent, const QString &objectName, const QString &title,
                             const QString &text, const QString &confirmLabel,
                             std::function<void()> onConfirm, bool destructive)
{
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    PlainText::keepPlain(box); // the text may quote a role name or a story line
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(T::pick("取消", "Cancel"), QMessageBox::RejectRole);
    QPushButton *confirm = box->addButton(confirmLabel, QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setProperty("destructive", destructive);
    QObject::connect(box, &QMessageBox::finished, parent,
                     [box, confirm, onConfirm = std::move(onConfirm)] {
                         if (box->clickedButton() == confirm && onConfirm)
                             onConfirm();
                     });
    box->open();
    return box;
}

} // namespace vanti::ui
