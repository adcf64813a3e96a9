#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QPromise>
#include <functional>
#include <memory>

namespace vanti {

class StorageService;

// The process-wide holder of the chat list's summaries. Every operation that changes the list
// reloads it and tells the one listener; the sorted copy puts pinned chats first, then the
// most recently changed.
class ChatMetaManager
{
public:
    static ChatMetaManager &instance();
    // Whether the instance exists now (instance() would make and start loading one).
    static bool hasInstance();
    // Tests: forget the instance so that the next instance() loads afresh.
    static void resetForTests();

    // The single listener, replaced by whoever sets it last; called with the cached list.
    std::function<void(const QList<Record> &)> onRecordsChanged;

    QCoro::Task<QList<Record>> getSortedChatRecords();
    QCoro::Task<QList<Record>> refreshChatRecords();
    QCoro::Task<void> addChatRecord(Record record);
    QCoro::Task<void> updateChatRecord(Record record);
    // Sets only the keys that `change` answers for the stored record (see
    // StorageService::updateChatKeys), then tells the listener. A change of the pin alone
    // updates the cached summary in place (with many chats a reload would take a while);
    // any other change reloads. False when the chat has no row.
    QCoro::Task<bool> updateChatKeys(QString chatId,
                                     std::function<Record(const Record &stored)> change);
    QCoro::Task<void> deleteChatRecord(const QString &chatId);
    QCoro::Task<Record> getChatRecord(const QString &chatId);
    QCoro::Task<Record> getLatestChatRecord(const QString &chatId);

    const QList<Record> &cachedRecords() const { return m_cached; }

    // Pinned first, then newest updated_at; summaries without a readable time go last.
    static QList<Record> sorted(QList<Record> records);

    ~ChatMetaManager();

private:
    ChatMetaManager();
    QCoro::Task<void> init();
    QCoro::Task<void> ensureInitialized();
    QCoro::Task<void> loadChatRecords();
    // Sets the written keys on the chat's cached summary when they are all ones a summary
    // shows as stored; false (nothing changed) otherwise or when the chat is not cached.
    bool patchCachedSummary(const QString &chatId, const Record &written);

    QList<Record> m_cached;
    std::unique_ptr<StorageService> m_storage;
    bool m_initialized = false;
    // Completes when the first load has ended; operations that come before wait for it instead
    // of loading a second time.
    std::shared_ptr<QPromise<void>> m_firstLoad;
};

} // namespace vanti
