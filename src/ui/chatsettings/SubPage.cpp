#include "ui/chatsettings/SubPage.h"

#include "ui/common/PageDialog.h"
#include "ui/shell/AppNavigator.h"

#include <QPointer>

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

} // namespace vanti::ui
