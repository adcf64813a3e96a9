/*
 * Keeps one slot per chat and writes the sets placed in it one after another. submit fills the
 * slot and starts run if the slot is new; run moves the set from next to writing, reads the record
 * afresh, merges and stores it, and loops until next stays empty. A slot's presence in m_slots is
 * what marks a chat as busy, so run removes it last and then wakes the whenIdle waiters. The map
 * has no lock, so calls must come from one thread.
 */
#include "core/prompts/EnabledPromptIdsStore.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/prompts/ManualPromptGroups.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <chrono>

namespace vanti {

namespace {

void logMissingChat(const QString &chatId)
{
    qCWarning(lcStorage) << "Enabled prompts not stored: no chat record" << chatId;
}

void reportStoreFailure(const QString &chatId, const std::exception &e)
{
    qCWarning(lcStorage) << "Enabled prompts of chat" << chatId
                         << "could not be stored:" << describeError(e);
    ToastUtils::showError(T::pick("保存提示词注入设置失败: ",
                                  "Failed to save prompt injection settings: ") +
                          describeError(e));
}

} // namespace

EnabledPromptIdsStore &EnabledPromptIdsStore::instance()
{
    static EnabledPromptIdsStore store;
    return store;
}

void EnabledPromptIdsStore::submit(const QString &chatId, const QStringList &enabledIds,
                                   Stored onStored)
{
    // Asked before operator[] below creates the slot; after it the answer would always be yes and
    // no run would ever start.
    const bool start = !m_slots.contains(chatId);
    Slot &slot = m_slots[chatId];
    slot.next = enabledIds;
    slot.nextCallback = std::move(onStored);
    if (start) {
        // Runs on by itself; the slot keeps it from being started twice.
        auto writing = run(chatId);
        Q_UNUSED(writing);
    }
}

std::optional<QStringList> EnabledPromptIdsStore::pendingIds(const QString &chatId) const
{
    const auto it = m_slots.constFind(chatId);
    if (it == m_slots.constEnd())
        return std::nullopt;
    // The waiting set is newer than the one in flight: with A being written and B waiting, this
    // gives B.
    return it->next ? it->next : it->writing;
}

QCoro::Task<void> EnabledPromptIdsStore::whenIdle(QString chatId)
{
    if (!isBusy(chatId))
        co_return;
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    // The busy check above ensures that the slot exists. A slot created here would have no run to
    // remove it and its waiter would never finish.
    m_slots[chatId].idleWaiters.append(waiter);
    QFuture<void> idle = waiter->future();
    co_await idle;
}

QCoro::Task<QStringList> EnabledPromptIdsStore::currentIds(QString chatId)
{
    if (const auto pending = pendingIds(chatId))
        co_return *pending;
    const std::optional<Record> record = co_await readRecord(chatId);
    // A set handed in while the record was read is newer than the record.
    if (const auto pending = pendingIds(chatId))
        co_return *pending;
    co_return record ? ManualPromptGroups::enabledIdsOf(*record) : QStringList();
}

QCoro::Task<std::optional<Record>> EnabledPromptIdsStore::readRecord(const QString &chatId)
{
    // A read error ends here and looks like a missing record, so currentIds falls back to an empty
    // list and run skips the write.
    try {
        // The record without its messages: only "config" changes, and a long chat's messages
        // are no part of the write.
        StorageService storage;
        co_await storage.ensureDatabaseInitialized();
        std::optional<Record> record = co_await storage.dbService().getChatRecordData(chatId);
        if (record && !record->is_object())
            record.reset();
        co_return record;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "Chat record" << chatId << "could not be read:" << describeError(e);
        co_return std::nullopt;
    }
}

QCoro::Task<void> EnabledPromptIdsStore::run(QString chatId)
{
    // Switches flipped in one go (a whole group, a quick series) arrive before the first write.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (m_slots.contains(chatId) && m_slots[chatId].next) {
        // This reference is used only up to the next co_await. A submit for another chat may grow
        // the hash meanwhile and move the slots, hence the new lookup after the write.
        Slot &slot = m_slots[chatId];
        const QStringList ids = *slot.next;
        Stored callback = std::move(slot.nextCallback);
        // Emptied before the write begins, so that a submit during the write fills next again and
        // causes another round.
        slot.next.reset();
        slot.nextCallback = {};
        slot.writing = ids;
        try {
            const std::optional<Record> stored = co_await readRecord(chatId);
            if (!stored) {
                logMissingChat(chatId);
            } else {
                Record record = ManualPromptGroups::withEnabledIds(*stored, ids);
                record["id"] = toStd(chatId);
                auto writing = ChatMetaManager::instance().updateChatRecord(record);
                co_await writing;
                if (callback)
                    callback(record);
            }
        } catch (const std::exception &e) {
            reportStoreFailure(chatId, e);
        }
        m_slots[chatId].writing.reset();
    }
    // Nothing suspends between the loop's last check and take, so no set can slip in and be lost.
    // The slot is gone before the waiters finish, so they find the chat idle.
    const QList<std::shared_ptr<QPromise<void>>> waiters = m_slots.take(chatId).idleWaiters;
    for (const auto &waiter : waiters)
        waiter->finish();
}

} // namespace vanti
