#include "core/backup/CloudSyncChatSource.h"

#include "core/backup/CloudSyncService.h"
#include "core/backup/SecureStore.h"

namespace vanti {

CloudSyncChatSource::CloudSyncChatSource(SecureStore &store)
    : m_cloud(std::make_unique<CloudSyncService>(store))
{
}

CloudSyncChatSource::~CloudSyncChatSource() = default;

QCoro::Task<void> CloudSyncChatSource::init()
{
    // The import shows why the settings could not be read, so failures are passed on.
    co_await m_cloud->init();
}

bool CloudSyncChatSource::isConfigured() const
{
    return m_cloud->isConfigured();
}

QCoro::Task<QList<Record>> CloudSyncChatSource::listChats()
{
    co_return co_await m_cloud->listChats();
}

void CloudSyncChatSource::install(SecureStore &store)
{
    SecureStore *shared = &store;
    CloudChatSource::setFactory([shared] { return std::make_unique<CloudSyncChatSource>(*shared); });
}

} // namespace vanti
