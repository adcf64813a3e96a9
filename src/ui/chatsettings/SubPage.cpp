/*
 * Opens a page above another and takes it away again, choosing between a navigator and a dialog
 * window. closeSubPage finds out from the page's surroundings which way it was shown, so nothing
 * has to be remembered in between.
 */
#include "ui/chatsettings/SubPage.h"

#include "ui/common/AppNavigator.h"
#include "ui/common/ConfirmBox.h"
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
    // The dialog copies the opener's window size, or takes 480 by 720 without an opener.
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
        // Pops only when this page is on top; otherwise the pop would remove a different page.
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
    return openConfirmBox(parent, objectName, title, text, T::pick("取消", "Cancel"), confirmLabel,
                          std::move(onConfirm), destructive);
}

} // namespace vanti::ui
