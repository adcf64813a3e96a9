#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <functional>
#include <memory>

namespace vanti {

// What the automatic upload of new messages needs of the cloud chat sync: whether the chat
// exists remotely, and sending a batch of messages (cloud form). The cloud sync feature
// installs the factory; without one (or when it answers nullptr: no account, no key) nothing
// is uploaded.
class CloudMessageUploader
{
public:
    virtual ~CloudMessageUploader() = default;

    // False for any failure.
    virtual QCoro::Task<bool> checkChatExists(QString chatId) = 0;
    // How many messages the service accepted; 0 for any failure.
    virtual QCoro::Task<int> syncMessages(QString chatId, QList<Record> messages) = 0;

    using Factory = std::function<std::unique_ptr<CloudMessageUploader>()>;
    static void setFactory(Factory factory);
    // A ready uploader, or nullptr when the cloud is not set up.
    static std::unique_ptr<CloudMessageUploader> create();
};

} // namespace vanti
