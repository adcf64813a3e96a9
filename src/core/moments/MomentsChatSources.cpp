/*
 * Finds the messages for a moment generation by trying chats one at a time and stopping at the
 * first that yields some. The selected chat is tried first, then the refreshed chat list in its
 * order. Both paths go through fromChatOfRole, which checks ownership before it queries messages,
 * so another role's chat gives an empty list.
 */
#include "core/moments/MomentsChatSources.h"

#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

namespace vanti {

bool MomentsChatSources::belongsToRole(const Record &chatRecord, const QString &roleKey,
                                       const QString &roleName)
{
    const auto role = chatRecord.is_object() ? chatRecord.find("role") : chatRecord.end();
    if (role == chatRecord.end() || !role->is_object())
        return false;
    // A different id does not settle it: the chat can still match by name below.
    if (role->contains("id") && json::toText((*role)["id"]) == roleKey)
        return true;
    // A role without a name would otherwise own every chat whose role has none either.
    return !roleName.isEmpty() && json::getString(*role, "name") == roleName;
}

// The arguments are taken by value because the coroutine goes on using them after it suspends,
// when a caller's temporaries may be gone.
QCoro::Task<QList<Record>> MomentsChatSources::fromChatOfRole(std::shared_ptr<StorageService> storage,
                                                             QString chatId, QString roleKey,
                                                             QString roleName,
                                                             std::optional<qint64> cutOffMicros,
                                                             int limit)
{
    co_await storage->ensureDatabaseInitialized();
    auto reading = storage->dbService().getChatRecordData(chatId);
    const std::optional<Record> chat = co_await std::move(reading);
    if (!chat || !belongsToRole(*chat, roleKey, roleName))
        co_return QList<Record>();
    auto messages = storage->dbService().getChatMessagesNewerThan(chatId, limit, cutOffMicros);
    co_return co_await std::move(messages);
}

QCoro::Task<QList<Record>> MomentsChatSources::forGeneration(
    std::shared_ptr<StorageService> storage, QString roleKey, QString roleName,
    std::optional<QString> selectedChatId, std::optional<qint64> cutOffMicros, int limit)
{
    if (selectedChatId && !selectedChatId->isEmpty()) {
        // The try covers the selected chat alone, so an error there leads on to the list, while
        // one in the walk below reaches the caller.
        try {
            auto reading =
                fromChatOfRole(storage, *selectedChatId, roleKey, roleName, cutOffMicros, limit);
            QList<Record> selected = co_await std::move(reading);
            if (!selected.isEmpty())
                co_return selected;
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote()
                << "MomentsChatSources - selected chat unreadable:" << describeError(e);
        }
    }
    auto listing = ChatMetaManager::instance().refreshChatRecords();
    const QList<Record> summaries = co_await std::move(listing);
    // Messages of several chats are not mixed: a chat with one message ends the walk even when
    // limit is 50.
    for (const Record &summary : summaries) {
        auto reading = fromChatOfRole(storage, json::getString(summary, "id"), roleKey, roleName,
                                      cutOffMicros, limit);
        QList<Record> messages = co_await std::move(reading);
        if (!messages.isEmpty())
            co_return messages;
    }
    co_return QList<Record>();
}

} // namespace vanti
