#include "core/memory/PersistentMemoryService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/storage/DbSchema.h"

#include <QRegularExpression>
#include <atomic>

namespace vanti {

QString PersistentMemoryService::processContent(const QString &content)
{
    // Per thread: the index is rebuilt on a worker while the UI thread indexes new messages.
    static thread_local const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return content.split(separators, Qt::SkipEmptyParts).join(QLatin1Char(' ')).toLower();
}

QCoro::Task<void> PersistentMemoryService::preInitialize()
{
    try {
        DbService db;
        if (!co_await db.hasAnyPersistentMemoryEnabled())
            co_return;
        PersistentMemoryService service;
        co_await service.initialize();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "永久记忆服务预初始化失败: " << e.what();
    }
}

QCoro::Task<void> PersistentMemoryService::initialize()
{
    if (m_initialized)
        co_return;
    try {
        auto db = co_await m_db.database();
        if (!db->tableExists(QStringLiteral("fts_messages"))) {
            auto task = m_db.onWriter([](Database &writer) {
                if (!writer.tableExists(QStringLiteral("fts_messages")))
                    DbSchema::createFtsTable(writer);
            });
            co_await task;
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << T::pick("永久记忆服务初始化失败: ", "Persistent memory service initialize failed: ")
            << e.what();
    }
    m_initialized = true;
}

QCoro::Task<void> PersistentMemoryService::addMessageToIndex(const QString &chatId,
                                                             const QString &messageId,
                                                             const QString &role,
                                                             const QString &content,
                                                             const QString &timestamp)
{
    co_await initialize();
    try {
        auto task = m_db.onWriter([chatId, messageId, role, content, timestamp,
                                   processed = processContent(content)](Database &db) {
            db.prepare("INSERT INTO fts_messages (chat_id, message_id, role, content, "
                       "processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)")
                .bind(1, chatId)
                .bind(2, messageId)
                .bind(3, role)
                .bind(4, content)
                .bind(5, processed)
                .bind(6, timestamp)
                .exec();
        });
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << T::pick("永久记忆添加失败: ", "Persistent memory add failed: ") << e.what();
    }
}

QCoro::Task<void> PersistentMemoryService::updateMessageInIndex(const QString &chatId,
                                                                const QString &messageId,
                                                                const QString &content,
                                                                bool updateFts)
{
    co_await initialize();
    try {
        std::optional<QString> processed;
        if (updateFts)
            processed = processContent(content);
        auto task = m_db.onWriter([chatId, messageId, content, processed](Database &db) {
            if (processed)
                db.prepare("UPDATE fts_messages SET content = ?, processed_content = ? "
                           "WHERE chat_id = ? AND message_id = ?")
                    .bind(1, content)
                    .bind(2, *processed)
                    .bind(3, chatId)
                    .bind(4, messageId)
                    .exec();
            else
                db.prepare("UPDATE fts_messages SET content = ? WHERE chat_id = ? AND "
                           "message_id = ?")
                    .bind(1, content)
                    .bind(2, chatId)
                    .bind(3, messageId)
                    .exec();
        });
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << T::pick("永久记忆更新失败: ", "Persistent memory update failed: ") << e.what();
    }
}

QCoro::Task<void> PersistentMemoryService::deleteMessageFromIndex(const QString &chatId,
                                                                  const QString &messageId)
{
    co_await initialize();
    try {
        auto task = m_db.onWriter([chatId, messageId](Database &db) {
            db.prepare("DELETE FROM fts_messages WHERE chat_id = ? AND message_id = ?")
                .bind(1, chatId)
                .bind(2, messageId)
                .exec();
        });
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.deleteMessageFromIndex -" << e.what();
        throw;
    }
}

QCoro::Task<void> PersistentMemoryService::deleteChatIndexSince(const QString &chatId,
                                                                const QString &messageId)
{
    co_await initialize();
    try {
        bool ok = false;
        const qint64 id = messageId.toLongLong(&ok);
        if (!ok)
            throw std::invalid_argument("message id is not an integer");
        auto task = m_db.onWriter([chatId, id](Database &db) {
            db.prepare("DELETE FROM fts_messages WHERE chat_id = ? AND "
                       "CAST(message_id AS INTEGER) > ?")
                .bind(1, chatId)
                .bind(2, std::int64_t(id))
                .exec();
        });
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.deleteChatIndexSince -" << e.what();
        throw;
    }
}

QCoro::Task<void> PersistentMemoryService::clearChatIndex(const QString &chatId)
{
    co_await initialize();
    try {
        // On a worker: the full-text table has no index on the chat, and deleting thousands of
        // rows would hold the UI thread for a long moment.
        auto work = [chatId](Database &db) {
            db.prepare("DELETE FROM fts_messages WHERE chat_id = ?").bind(1, chatId).exec();
        };
        auto task = m_db.onWorker(std::move(work));
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.clearChatIndex -" << e.what();
        throw;
    }
}

QCoro::Task<void> PersistentMemoryService::deleteMessagesFromIndex(const QString &chatId,
                                                                   const QStringList &messageIds)
{
    co_await initialize();
    try {
        auto task = m_db.onWriter([chatId, messageIds](Database &db) {
            Transaction tx(db);
            Statement st(db, "DELETE FROM fts_messages WHERE chat_id = ? AND message_id = ?");
            for (const QString &id : messageIds) {
                st.bind(1, chatId);
                st.bind(2, id);
                st.exec();
                st.reset();
            }
            tx.commit();
        });
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.deleteMessagesFromIndex -" << e.what();
        throw;
    }
}

QCoro::Task<void> PersistentMemoryService::keepOnlyVisibleInIndex(const QString &chatId)
{
    co_await initialize();
    try {
        auto task = m_db.onWriter([chatId](Database &db) {
            db.prepare("DELETE FROM fts_messages WHERE chat_id = ? AND message_id NOT IN "
                       "(SELECT CAST(id AS TEXT) FROM messages WHERE chat_id = ? AND "
                       "is_deleted = 0)")
                .bind(1, chatId)
                .bind(2, chatId)
                .exec();
        });
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.keepOnlyVisibleInIndex -" << e.what();
        throw;
    }
}

QCoro::Task<int> PersistentMemoryService::getChatIndexCount(const QString &chatId)
{
    co_await initialize();
    try {
        // Counting scans the whole table: on a worker.
        auto work = [chatId](Database &db) {
            Statement st(db, "SELECT COUNT(*) FROM fts_messages WHERE chat_id = ?");
            st.bind(1, chatId);
            return st.step() ? int(st.int64(0)) : 0;
        };
        auto task = m_db.onWorker(std::move(work));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.getChatIndexCount -" << e.what();
        co_return 0;
    }
}

QCoro::Task<QList<Record>> PersistentMemoryService::searchMessages(const QString &chatId,
                                                                   const QString &query, int limit)
{
    co_await initialize();
    QList<Record> hits;
    try {
        const QStringList words = processContent(query).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            co_return hits;
        // Each word is a quoted FTS string: the user's text is never FTS syntax.
        QStringList terms;
        for (QString w : words)
            terms << QLatin1Char('"') + w.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                         QLatin1Char('"');
        auto db = co_await m_db.database();
        Statement st(*db, "SELECT chat_id, message_id, role, content, processed_content, timestamp "
                          "FROM fts_messages WHERE fts_messages MATCH ? AND chat_id = ? "
                          "ORDER BY timestamp DESC");
        st.bind(1, QString(QStringLiteral("processed_content : (") +
                           terms.join(QStringLiteral(" OR ")) + QLatin1Char(')')));
        st.bind(2, chatId);
        struct Hit
        {
            Record row;
            int score;
        };
        std::vector<Hit> found;
        while (st.step()) {
            Record row = Record::object();
            for (int c = 0; c < 6; ++c)
                row[toStd(st.columnName(c))] = st.json(c);
            const QStringList have = st.text(4).split(QLatin1Char(' '));
            int score = 0;
            for (const QString &w : words)
                score += have.contains(w) ? 1 : 0;
            row["score"] = score;
            found.push_back({std::move(row), score});
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Hit &a, const Hit &b) { return a.score > b.score; });
        for (size_t i = 0; i < found.size() && int(i) < limit; ++i)
            hits.append(std::move(found[i].row));
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.searchMessages -" << e.what();
        hits.clear();
    }
    co_return hits;
}

namespace {

std::atomic_bool &segmenterFlag()
{
    static std::atomic_bool available{true};
    return available;
}

} // namespace

bool PersistentMemoryService::segmenterAvailable()
{
    return segmenterFlag().load();
}

void PersistentMemoryService::setSegmenterAvailable(bool available)
{
    segmenterFlag().store(available);
}

QString IndexRebuildOutcome::reason() const
{
    if (kind == Kind::SegmenterUnavailable)
        return T::pick("分词器不可用，索引重建已暂停",
                       "The word segmenter is unavailable, the index rebuild is paused");
    return error;
}

QCoro::Task<IndexRebuildOutcome> PersistentMemoryService::rebuildChatIndexWithProgress(
    const QString &chatId, const QList<Record> &messages, Progress progress)
{
    const int total = int(messages.size());
    constexpr int kBatch = 100;
    const int batches = (total + kBatch - 1) / kBatch;
    auto report = [&progress](int done, int all, const QString &text) {
        if (progress)
            progress(done, all, text);
    };
    try {
        co_await initialize();
        if (!segmenterAvailable()) {
            qCWarning(lcStorage).noquote() << "永久记忆功能暂停：分词器不可用";
            report(0, total, QStringLiteral("分词器不可用，索引重建已暂停"));
            co_return IndexRebuildOutcome{IndexRebuildOutcome::Kind::SegmenterUnavailable, {}};
        }
        report(0, total,
               T::pick("正在清空现有索引... ", "Preparing to clean existing index... ") +
                   QString::number(total) + T::pick(" 条消息", " messages"));
        co_await clearChatIndex(chatId);
        const QString now = Clock::nowIso();
        // The words of each batch are found and stored on a worker in one transaction; the
        // UI thread only reports between batches.
        for (int start = 0, batch = 1; start < total; start += kBatch, ++batch) {
            const int end = std::min(total, start + kBatch);
            report(start, total,
                   T::pick("正在准备重建索引... ", "Preparing to rebuild index... ") +
                       QString::number(batch) + QLatin1Char('/') + QString::number(batches) +
                       T::pick(" 条消息", " messages"));
            auto work = [chatId, now, chunk = messages.mid(start, end - start)](Database &db) {
                Transaction tx(db);
                Statement insert(db, "INSERT INTO fts_messages (chat_id, message_id, role, content, "
                                     "processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)");
                for (const Record &m : chunk) {
                    const QString given = json::getString(m, "timestamp");
                    const QString content = json::getString(m, "content");
                    insert.bind(1, chatId)
                        .bind(2, json::toText(json::valueOrNull(m, "id")))
                        .bind(3, json::getString(m, "role"))
                        .bind(4, content)
                        .bind(5, processContent(content))
                        .bind(6, given.isEmpty() ? now : given);
                    insert.exec();
                    insert.reset();
                }
                tx.commit();
            };
            auto task = m_db.onWorker(std::move(work));
            co_await task;
        }
        report(total, total,
               T::pick("永久记忆索引重建完成", "Rebuild persistent memory index success"));
        co_return IndexRebuildOutcome{};
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.rebuildChatIndexWithProgress -"
                             << e.what();
        report(0, total, T::pick("重建索引失败", "Rebuild persistent memory index failed"));
        co_return IndexRebuildOutcome{IndexRebuildOutcome::Kind::Failed,
                                      QString::fromUtf8(e.what())};
    }
}

} // namespace vanti
