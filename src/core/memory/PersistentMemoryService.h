#pragma once

#include "core/platform/Json.h"
#include "core/storage/DbService.h"

#include <QCoroTask>
#include <functional>

namespace vanti {

// The per-chat full-text mirror of messages in the fts_messages table. This is the part the
// message store needs (add, update, remove, count, search, rebuild); the word segmentation of
// the memory features refines processed_content later. Failures of writes that the message
// store makes are logged and never raised, except where noted.
class PersistentMemoryService
{
public:
    using Progress = std::function<void(int done, int total, const QString &text)>;

    PersistentMemoryService() = default;

    // The start-up check: opens the database (so that an older file is upgraded at start, not
    // when the first page stores something) and, when any chat keeps persistent memory,
    // prepares the full-text index. Never throws: a failure is logged and changes nothing.
    static QCoro::Task<void> preInitialize();

    QCoro::Task<void> initialize();
    QCoro::Task<void> addMessageToIndex(const QString &chatId, const QString &messageId,
                                        const QString &role, const QString &content,
                                        const QString &timestamp);
    QCoro::Task<void> updateMessageInIndex(const QString &chatId, const QString &messageId,
                                           const QString &content, bool updateFts = true);
    // These three log and rethrow.
    QCoro::Task<void> deleteMessageFromIndex(const QString &chatId, const QString &messageId);
    QCoro::Task<void> deleteChatIndexSince(const QString &chatId, const QString &messageId);
    QCoro::Task<void> clearChatIndex(const QString &chatId);
    // These two as well: the entries of the given messages, and the entries of every message
    // of the chat that is no longer visible (deleted or gone).
    QCoro::Task<void> deleteMessagesFromIndex(const QString &chatId, const QStringList &messageIds);
    QCoro::Task<void> keepOnlyVisibleInIndex(const QString &chatId);
    QCoro::Task<int> getChatIndexCount(const QString &chatId);
    QCoro::Task<QList<Record>> searchMessages(const QString &chatId, const QString &query,
                                              int limit);
    QCoro::Task<void> rebuildChatIndexWithProgress(const QString &chatId,
                                                   const QList<Record> &messages,
                                                   Progress progress);

    // The text indexed for a message: words of the content separated by blanks.
    static QString processContent(const QString &content);

private:
    DbService m_db;
    bool m_initialized = false;
};

} // namespace vanti
