#include "ui/chatsettings/ChatManagementPages.h"

#include "core/chatsettings/ChatRecordStoreQueue.h"
#include "core/platform/Log.h"
#include "core/storage/ChatMetaManager.h"
#include "ui/chatsettings/ChatManagementPage.h"
#include "ui/shell/AppNavigator.h"

#include <stdexcept>

namespace vanti::ui {

namespace {

QCoro::Task<void> storeRecord(Record record)
{
    auto storing = ChatRecordStoreQueue::instance().submit(std::move(record));
    co_await std::move(storing);
}

void reloadChatList()
{
    // The chat list listens to the manager and shows the reloaded list.
    [[maybe_unused]] auto reloading = []() -> QCoro::Task<void> {
        try {
            auto refreshing = ChatMetaManager::instance().refreshChatRecords();
            co_await std::move(refreshing);
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "The chat list could not be reloaded:" << e.what();
        }
    }();
}

} // namespace

QWidget *chatManagementRoute(const QVariantMap &arguments)
{
    const QString chatId = arguments.value(QStringLiteral("chatId")).toString();
    if (chatId.isEmpty())
        throw std::invalid_argument("the route /chat/manage needs a chatId");
    return new ChatManagementPage(chatId, &reloadChatList, &storeRecord);
}

void installChatManagementPage()
{
    AppNavigator::registerRoute(QStringLiteral("/chat/manage"), &chatManagementRoute);
}

} // namespace vanti::ui
