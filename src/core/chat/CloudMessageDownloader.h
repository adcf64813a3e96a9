#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace vanti {

// The download half of the cloud chat sync client, as a chat page uses it when it opens: the
// messages of a chat changed remotely since a time. The cloud sync feature installs the
// factory; without one there is no client, which counts as not ready, and no request is made.
class CloudMessageDownloader
{
public:
    virtual ~CloudMessageDownloader() = default;

    // Loads the base address, the cloud key and the encryption parameters and key.
    virtual QCoro::Task<void> init() = 0;
    // A web client, the encryption parameters and the cipher exist.
    virtual bool isReady() const = 0;
    // The messages of the chat updated since `since`, decrypted, each {"id", "role",
    // "content", "timestamp", "is_deleted", "updated_at"}; empty when not ready or on failure.
    virtual QCoro::Task<QList<Record>> downloadUpdatedMessages(QString chatId, QString since) = 0;

    using Factory = std::function<std::unique_ptr<CloudMessageDownloader>()>;
    static void setFactory(Factory factory);
    // A new client, or nullptr when none is installed.
    static std::unique_ptr<CloudMessageDownloader> create();
};

} // namespace vanti
