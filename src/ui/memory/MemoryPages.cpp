/*
 * Registers a callback with ChatPages that builds a new MemoryManagementPage on each call and
 * hands it to AppNavigator with a size of 720 by 900.
 */
#include "ui/memory/MemoryPages.h"

#include "ui/common/AppNavigator.h"
#include "ui/common/ChatPages.h"
#include "ui/memory/MemoryManagementPage.h"

namespace vanti::ui {

void installMemoryPages()
{
    ChatPages::setMemoryManagementOpener(
        [](const QString &chatId, std::shared_ptr<MemoryService> memoryService) {
            AppNavigator::pushOrShow(new MemoryManagementPage(chatId, std::move(memoryService)),
                                     QSize(720, 900));
        });
}

} // namespace vanti::ui
