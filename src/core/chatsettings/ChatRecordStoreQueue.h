#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPromise>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

// Stores the whole chat records that the per-chat settings page hands back, through
// ChatMetaManager::updateChatRecord. One store per chat is in flight at a time; records handed
// in meanwhile wait, and only the latest of them is stored next, so an older record never
// lands after a newer one. A failed store is logged and shown as an error toast; the next
// record is still stored.
class ChatRecordStoreQueue
{
public:
    static ChatRecordStoreQueue &instance();

    // Queues the record under its "id" (a record without one is refused with a log line).
    // Completes when that record, or a newer one that replaced it, has been stored or failed.
    QCoro::Task<void> submit(Record record);

    bool isBusy(const QString &chatId) const { return m_slots.contains(chatId); }
    // Completes once nothing is waiting or being stored for the chat.
    QCoro::Task<void> whenIdle(QString chatId);

private:
    ChatRecordStoreQueue() = default;

    struct Slot
    {
        std::optional<Record> next;
        // Submitters of the record in `next` (and of those it replaced).
        QList<std::shared_ptr<QPromise<void>>> waiters;
        QList<std::shared_ptr<QPromise<void>>> idleWaiters;
    };

    QCoro::Task<void> run(QString chatId);
    static std::shared_ptr<QPromise<void>> waiter(QList<std::shared_ptr<QPromise<void>>> &list);

    QHash<QString, Slot> m_slots;
};

} // namespace vanti
