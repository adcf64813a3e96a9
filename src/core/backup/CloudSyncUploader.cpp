/*
 * Connects the automatic message upload to the cloud sync client, which it creates on first use.
 * Both operations go through ready() and answer false or 0 when it yields no client or an
 * unconfigured one. The uploader owns the client, so the pointer from ready() is valid only while
 * the uploader lives.
 */
#include "core/backup/CloudSyncUploader.h"

#include "core/backup/CloudSyncService.h"
#include "core/backup/SecureStore.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

namespace vanti {

CloudSyncUploader::CloudSyncUploader(SecureStore &store) : m_store(store) {}

CloudSyncUploader::~CloudSyncUploader() = default;

QCoro::Task<CloudSyncService *> CloudSyncUploader::ready()
{
    if (!m_initialized) {
        // Set before the attempt so that a failure is remembered too: later calls get nullptr and
        // do not read the secure store again.
        m_initialized = true;
        m_cloud = std::make_unique<CloudSyncService>(m_store);
        try {
            co_await m_cloud->init();
        } catch (const std::exception &e) {
            qCWarning(lcNet).noquote() << "CloudSyncUploader - cloud sync unavailable:"
                                       << describeError(e);
            m_cloud.reset();
        }
    }
    co_return m_cloud.get();
}

QCoro::Task<bool> CloudSyncUploader::checkChatExists(QString chatId)
{
    CloudSyncService *cloud = co_await ready();
    if (!cloud || !cloud->isConfigured())
        co_return false;
    co_return co_await cloud->checkChatExists(chatId);
}

QCoro::Task<int> CloudSyncUploader::syncMessages(QString chatId, QList<Record> messages)
{
    CloudSyncService *cloud = co_await ready();
    if (!cloud || !cloud->isConfigured())
        co_return 0;
    co_return co_await cloud->syncMessages(chatId, messages);
}

void CloudSyncUploader::install(SecureStore &store)
{
    SecureStore *shared = &store;
    CloudMessageUploader::setFactory(
        [shared] { return std::make_unique<CloudSyncUploader>(*shared); });
}

} // namespace vanti
