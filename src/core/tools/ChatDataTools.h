#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <functional>

namespace vanti {

class DbService;
class PersistentMemoryService;

// The handlers of the tools over one chat's data and of the image search:
// `query_chat_messages`, `search_chat_history` and `search_unsplash_images`.
class ChatDataTools
{
public:
    // Bounds of the schemas; arguments outside are clamped into them.
    static constexpr int queryLimitMax = 100;
    static constexpr int queryLimitDefault = 20;
    static constexpr int historyLimitMax = 50;
    static constexpr int historyLimitDefault = 10;
    static constexpr int imageCountMax = 10;
    static constexpr int imageCountDefault = 3;

    static QCoro::Task<Record> queryChatMessages(QString chatId, Record arguments);
    // `memory` completes with the ready index service (made on first use by the caller).
    static QCoro::Task<Record> searchChatHistory(
        std::function<QCoro::Task<PersistentMemoryService *>()> memory, QString chatId,
        Record arguments);
    // `apiBase` is the image search service's root, e.g. "https://api.unsplash.com".
    static QCoro::Task<Record> searchUnsplashImages(QString apiBase, QString accessKey,
                                                    Record arguments);
};

} // namespace vanti
