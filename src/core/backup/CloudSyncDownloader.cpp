/*
 * Adapts the cloud sync client to the chat page's download interface and turns a failed set-up
 * into a "not ready" state instead of an error. init() has to succeed with all settings present
 * before anything is fetched; until then isReady() is false and a download answers an empty list
 * without sending a request.
 */
#include "core/backup/CloudSyncDownloader.h"

#include "core/backup/CloudSyncService.h"
#include "core/backup/SecureStore.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

namespace vanti {

CloudSyncDownloader::CloudSyncDownloader(SecureStore &store)
    : m_cloud(std::make_unique<CloudSyncService>(store))
{
}

CloudSyncDownloader::~CloudSyncDownloader() = default;

QCoro::Task<void> CloudSyncDownloader::init()
{
    try {
        co_await m_cloud->init();
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "CloudSyncDownloader - cloud sync unavailable:"
                                   << describeError(e);
        // isReady() tests the pointer before using it, so a dropped client reads as not ready.
        m_cloud.reset();
    }
}

bool CloudSyncDownloader::isReady() const
{
    return m_cloud && m_cloud->isConfigured();
}

QCoro::Task<QList<Record>> CloudSyncDownloader::downloadUpdatedMessages(QString chatId, QString since)
{
    if (!isReady())
        co_return QList<Record>();
    co_return co_await m_cloud->downloadUpdatedMessages(chatId, since);
}

void CloudSyncDownloader::install(SecureStore &store)
{
    SecureStore *shared = &store;
    CloudMessageDownloader::setFactory(
        [shared] { return std::make_unique<CloudSyncDownloader>(*shared); });
}

} // namespace vanti
