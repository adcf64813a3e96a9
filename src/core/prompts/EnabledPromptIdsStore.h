#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

// Writes a chat's set of enabled manual prompts ("config" -> "enabledPromptIds") into its
// stored record, for the per-chat picker's owners.
//
// Each write starts from the record as stored at that moment, so what another screen stored
// meanwhile stays, and goes through ChatMetaManager::updateChatRecord. One write per chat is in
// flight at a time: sets handed in meanwhile wait, and only the latest of them is written next
// (a burst of switches costs one or two writes, and an older set never lands after a newer one).
// A write that fails is logged and shown as an error toast; the next set is still written.
class EnabledPromptIdsStore
{
public:
    // Called with the record as written (the owner may adopt it).
    using Stored = std::function<void(const Record &record)>;

    static EnabledPromptIdsStore &instance();

    // Queues the set for the chat. `onStored` runs when the write of this set has completed;
    // a set replaced by a newer one before its write began is never written, and its callback
    // is dropped.
    void submit(const QString &chatId, const QStringList &enabledIds, Stored onStored = {});

    // The set handed in last for the chat while it is not written yet.
    std::optional<QStringList> pendingIds(const QString &chatId) const;
    bool isBusy(const QString &chatId) const { return m_slots.contains(chatId); }
    // Completes once nothing is waiting or being written for the chat.
    QCoro::Task<void> whenIdle(QString chatId);

    // The chat's current set: the one still waiting to be written, else the stored record's
    // (empty when the chat has none or cannot be read).
    QCoro::Task<QStringList> currentIds(QString chatId);

private:
    EnabledPromptIdsStore() = default;

    struct Slot
    {
        std::optional<QStringList> next;
        Stored nextCallback;
        std::optional<QStringList> writing; // the set of the write in flight
        QList<std::shared_ptr<QPromise<void>>> idleWaiters;
    };

    QCoro::Task<void> run(QString chatId);
    static QCoro::Task<std::optional<Record>> readRecord(const QString &chatId);

    QHash<QString, Slot> m_slots;
};

} // namespace vanti
