#pragma once

#include "core/memory/ChineseSegmenter.h"
#include "core/platform/Json.h"
#include "core/storage/DbService.h"

#include <QCoroTask>
#include <QFuture>
#include <optional>
#include <functional>

namespace vanti {

// How a rebuild of a chat's index ended. The progress texts say it too, but callers must not
// read a failure as success.
struct IndexRebuildOutcome
{
    enum class Kind { Done, SegmenterUnavailable, Failed };
    Kind kind = Kind::Done;
    QString error; // why it failed (Failed only)

    bool ok() const { return kind == Kind::Done; }
    // The reason in the interface language: the error, or that the segmenter is missing.
    QString reason() const;
};

// The per-chat full-text mirror of messages in the fts_messages table: the message store adds,
// updates and removes rows, the chat engine and the search tool look up old messages that
// share words with a new one. Indexed text and queries are cut into words by the Chinese word
// segmenter; without one the instance is paused (adds, full updates, searches and rebuilds only
// log that). Segmenting, the search and its ranking, and every write run on database threads;
// the calling thread only awaits them.
class PersistentMemoryService
{
public:
    using Progress = std::function<void(int done, int total, const QString &text)>;

    PersistentMemoryService() = default;

    // The start-up check: opens the database (so that an older file is upgraded at start, not
    // when the first page stores something) and, when any chat keeps persistent memory,
    // prepares the full-text index. Never throws: a failure is logged and changes nothing.
    static QCoro::Task<void> preInitialize();

    // Makes the segmenter and the table, once per instance: calls that overlap the first run
    // wait for it. Never throws.
    QCoro::Task<void> initialize();
    // These two log a failure to the reasoning log and never throw.
    QCoro::Task<void> addMessageToIndex(const QString &chatId, const QString &messageId,
                                        const QString &role, const QString &content,
                                        const QString &timestamp);
    // updateFts false only replaces the shown content (while a reply streams in): no
    // segmenting, and it works while paused.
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
    // The chat's rows sharing words with the query: chat_id, message_id, role, content,
    // processed_content, timestamp, "relevance_score" (real: 10 per query word found plus one per
    // occurrence), "match_count" and "total_matches"; best score first, then the later timestamp;
    // at most `limit`. Empty on any failure and when no word of the query is kept.
    QCoro::Task<QList<Record>> searchMessages(const QString &chatId, const QString &query,
                                              int limit);
    // Empties the chat's rows and indexes the messages again in batches of 100, reporting
    // (0, total) first, (done so far, total) before each batch and (total, total) at the end.
    // Never throws: a failure is logged, reported as (0, total) and answered; without a word
    // segmenter the index is left untouched.
    QCoro::Task<IndexRebuildOutcome> rebuildChatIndexWithProgress(const QString &chatId,
                                                                  const QList<Record> &messages,
                                                                  Progress progress);

    // Whether the word segmenter of the index could be made. Cleared for good when making it
    // failed; an instance without a segmenter pauses.
    static bool segmenterAvailable();
    static void setSegmenterAvailable(bool available);

    // The text indexed for a message with the process's segmenter (for tools that fill the
    // table directly); the trimmed content when there is none. Any thread.
    static QString indexedText(const QString &content);

private:
    QCoro::Task<void> _ensureInitialized();
    QCoro::Task<void> _initializeOnce();
    static void _createFTSTables(Database &db);
    bool paused() const;
    // The index text: the cleaned content cut in index mode, words joined by single blanks.
    static QString _preprocessContent(const ChineseSegmenter *segmenter, const QString &content);
    // The kept words of the query in search mode (duplicates stay); none when nothing is kept.
    static QStringList _preprocessQuery(const ChineseSegmenter *segmenter, const QString &query);
    static bool _shouldIncludeWord(const QString &word);
    static void logPaused();

    DbService m_db;
    bool m_initialized = false;
    // The first run of initialize while it is under way; later callers wait for it.
    std::optional<QFuture<void>> m_initializing;
    std::shared_ptr<const ChineseSegmenter> m_segmenter;
};

} // namespace vanti
