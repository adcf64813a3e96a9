#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <functional>
#include <memory>

namespace vanti {

// What the chat list's cloud import needs of the cloud chat sync: setting itself up, whether
// it is configured (server address, key and encryption), and the chats stored in the cloud.
// The cloud sync feature installs the factory; without one the source is never configured.
class CloudChatSource
{
public:
    virtual ~CloudChatSource() = default;

    // Reads the stored connection settings; throws what reading them throws.
    virtual QCoro::Task<void> init() = 0;
    virtual bool isConfigured() const = 0;
    // {"id", "title", "record"} per chat, "record" being the decrypted chat record when the
    // entry carries one; empty on any failure.
    virtual QCoro::Task<QList<Record>> listChats() = 0;

    using Factory = std::function<std::unique_ptr<CloudChatSource>()>;
    static void setFactory(Factory factory);
    static bool hasFactory();
    // A source, or nullptr while none is installed.
    static std::unique_ptr<CloudChatSource> create();
};

} // namespace vanti
