#include "ui/memory/MemoryPages.h"

#include "ui/common/ChatPages.h"
#include "ui/memory/MemoryManagementPage.h"
#include "ui/shell/AppNavigator.h"

namespace vanti::ui {

void installMemoryPages()
{
    ChatPages::setMemoryManagementOpener(
        [](const QString &chatId, std::shared_ptr<MemoryService> memoryService) {
            auto *page = new MemoryManagementPage(chatId, std::move(memoryService));
            if (AppNavigator *navigator = AppNavigator::instance()) {
                navigator->push(page);
                return;
            }
            page->setAttribute(Qt::WA_DeleteOnClose);
            page->resize(720, 900);
            page->show();
        });
}

} // namespace vanti::ui
