/*
 * Serialises saves with one slot and one run() coroutine for each busy chat. submit() puts its
 * record in the slot, replacing one not yet taken, and waits; run() stores until no record is
 * left, then removes the slot. Presence in m_slots is what marks a chat busy, so a slot may exist
 * only while a run() is there to empty it.
 */
#include "core/chatsettings/ChatRecordStoreQueue.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <chrono>

namespace vanti {

ChatRecordStoreQueue &ChatRecordStoreQueue::instance()
{
    static ChatRecordStoreQueue queue;
    return queue;
}

std::shared_ptr<QPromise<void>> ChatRecordStoreQueue::waiter(
    QList<std::shared_ptr<QPromise<void>>> &list)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    list.append(promise);
    return promise;
}

QCoro::Task<void> ChatRecordStoreQueue::submit(Record record)
{
    const QString chatId = json::toText(json::valueOrNull(record, "id"));
    if (!record.is_object() || chatId.isEmpty()) {
        qCWarning(lcStorage) << "A chat record without an id was not stored";
        co_return;
    }
    // Asked before operator[] creates the slot; afterwards it would be false and no run() would
    // start.
    const bool start = !m_slots.contains(chatId);
    Slot &slot = m_slots[chatId];
    slot.next = std::move(record);
    QFuture<void> done = waiter(slot.waiters)->future();
    if (start) {
        // Runs on by itself; the slot keeps it from being started twice.
        auto storing = run(chatId);
        Q_UNUSED(storing);
    }
    co_await done;
}

QCoro::Task<void> ChatRecordStoreQueue::whenIdle(QString chatId)
{
    // Without this test operator[] would create a slot that no run() ever empties, and the wait
    // would not end.
    if (!isBusy(chatId))
        co_return;
    QFuture<void> idle = waiter(m_slots[chatId].idleWaiters)->future();
    co_await idle;
}

QCoro::Task<void> ChatRecordStoreQueue::run(QString chatId)
{
    // Saves handed over in one go arrive before the first store.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (m_slots.contains(chatId) && m_slots[chatId].next) {
        Slot &slot = m_slots[chatId];
        Record record = std::move(*slot.next);
        // A moved-from optional still holds a value, so without the reset the loop would not end.
        slot.next.reset();
        // Everyone waiting so far is served by this store (theirs, or a newer one).
        const QList<std::shared_ptr<QPromise<void>>> served = std::exchange(slot.waiters, {});
        try {
            auto storing = ChatMetaManager::instance().updateChatRecord(std::move(record));
            co_await storing;
        } catch (const std::exception &e) {
            qCWarning(lcStorage) << "Chat record" << chatId
                                 << "could not be stored:" << describeError(e);
            ToastUtils::showError(T::pick("保存对话设置失败: ", "Failed to save chat settings: ") +
                                  describeError(e));
        }
        for (const auto &promise : served)
            promise->finish();
    }
    // Taken out before anyone is woken, so that they find the chat idle and a new submit() starts
    // a new run().
    const Slot done = m_slots.take(chatId);
    for (const auto &promise : done.waiters + done.idleWaiters)
        promise->finish();
}

} // namespace vanti
