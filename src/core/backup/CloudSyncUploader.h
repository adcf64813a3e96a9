#pragma once

#include "core/chat/CloudMessageUploader.h"

#include <memory>

namespace vanti {

class CloudSyncService;
class SecureStore;

// The automatic upload of new messages through the cloud chat-sync client: a fresh client per
// upload, set up on its first call; without a base URL, CloudKey or E2EE key it answers
// "no chat" and nothing is sent.
class CloudSyncUploader : public CloudMessageUploader
{
public:
    explicit CloudSyncUploader(SecureStore &store);
    ~CloudSyncUploader() override;

    QCoro::Task<bool> checkChatExists(QString chatId) override;
    QCoro::Task<int> syncMessages(QString chatId, QList<Record> messages) override;

    // Makes this the uploader of every chat with automatic sync (start-up). The store
    // outlives the app.
    static void install(SecureStore &store);

private:
    // The client, set up once; nullptr when the secure store failed.
    QCoro::Task<CloudSyncService *> ready();

    SecureStore &m_store;
    std::unique_ptr<CloudSyncService> m_cloud;
    bool m_initialized = false;
};

} // namespace vanti
