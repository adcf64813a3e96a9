#include "ui/chatsettings/ChatManagementPages.h"

#include "core/chatsettings/ChatRecordStoreQueue.h"
#include "core/platform/Log.h"
#include "core/storage/ChatMetaManager.h"
#include "ui/chatsettings/ChatManagementPage.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ChatPages.h"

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

// The page pushed on the app's navigator; without one (a test, a tool window) it is a window
// of its own.
void openManagement(const Record &record, ChatPages::ManagementCallbacks callbacks)
{
    auto *page = new ChatManagementPage(record, std::move(callbacks.onReset),
                                        std::move(callbacks.onSave));
    if (callbacks.onTopicLoaded)
        QObject::connect(page, &ChatManagementPage::topicLoaded, page, callbacks.onTopicLoaded);
    AppNavigator::pushOrShow(page, QSize(720, 900));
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
    ChatPages::setManagementOpener(&openManagement);
    AppNavigator::registerRoute(QStringLiteral("/chat/manage"), &chatManagementRoute);
}

} // namespace vanti::ui
