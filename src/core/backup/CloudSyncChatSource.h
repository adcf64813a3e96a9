#pragma once

#include "core/backup/CloudChatSource.h"

#include <memory>

namespace vanti {

class CloudSyncService;
class SecureStore;

// The chat list's cloud import through the cloud chat-sync client.
class CloudSyncChatSource : public CloudChatSource
{
public:
    explicit CloudSyncChatSource(SecureStore &store);
    ~CloudSyncChatSource() override;

    QCoro::Task<void> init() override;
    bool isConfigured() const override;
    QCoro::Task<QList<Record>> listChats() override;

    // Makes this the chat list's cloud source (start-up). The store outlives the app.
    static void install(SecureStore &store);

private:
    std::unique_ptr<CloudSyncService> m_cloud;
};

} // namespace vanti
