#pragma once

#include "core/chat/CloudMessageDownloader.h"

#include <memory>

namespace vanti {

class CloudSyncService;
class SecureStore;

// The chat page's download of remotely changed messages through the cloud chat-sync client.
// A secure store that cannot be read leaves it not ready (logged), never thrown.
class CloudSyncDownloader : public CloudMessageDownloader
{
public:
    explicit CloudSyncDownloader(SecureStore &store);
    ~CloudSyncDownloader() override;

    QCoro::Task<void> init() override;
    bool isReady() const override;
    QCoro::Task<QList<Record>> downloadUpdatedMessages(QString chatId, QString since) override;

    // Makes this the download client of every chat page (start-up). The store outlives the app.
    static void install(SecureStore &store);

private:
    std::unique_ptr<CloudSyncService> m_cloud;
};

} // namespace vanti
