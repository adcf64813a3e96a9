#include "core/memory/PersistentMemoryService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/storage/DbSchema.h"

#include <QRegularExpression>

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
        if (!db->tableExists(QStringLiteral("fts_messages")))
            DbSchema::createFtsTable(*db);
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
        auto db = co_await m_db.database();
        db->prepare("INSERT INTO fts_messages (chat_id, message_id, role, content, "
                    "processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, chatId)
            .bind(2, messageId)
            .bind(3, role)
            .bind(4, content)
            .bind(5, processContent(content))
            .bind(6, timestamp)
            .exec();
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
        auto db = co_await m_db.database();
        if (updateFts)
            db->prepare("UPDATE fts_messages SET content = ?, processed_content = ? "
                        "WHERE chat_id = ? AND message_id = ?")
                .bind(1, content)
                .bind(2, processContent(content))
                .bind(3, chatId)
                .bind(4, messageId)
                .exec();
        else
            db->prepare("UPDATE fts_messages SET content = ? WHERE chat_id = ? AND message_id = ?")
                .bind(1, content)
                .bind(2, chatId)
                .bind(3, messageId)
                .exec();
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
        auto db = co_await m_db.database();
        db->prepare("DELETE FROM fts_messages WHERE chat_id = ? AND message_id = ?")
            .bind(1, chatId)
            .bind(2, messageId)
            .exec();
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
        auto db = co_await m_db.database();
        db->prepare("DELETE FROM fts_messages WHERE chat_id = ? AND CAST(message_id AS INTEGER) > ?")
            .bind(1, chatId)
            .bind(2, std::int64_t(id))
            .exec();
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.deleteChatIndexSince -" << e.what();
        throw;
    }
}

QCoro::Task<void> PersistentMemoryService::clearChatIndex(const QString &chatId)
{
    co_await initialize();
    try {
        auto db = co_await m_db.database();
        db->prepare("DELETE FROM fts_messages WHERE chat_id = ?").bind(1, chatId).exec();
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
        auto db = co_await m_db.database();
        Transaction tx(*db);
        Statement st(*db, "DELETE FROM fts_messages WHERE chat_id = ? AND message_id = ?");
        for (const QString &id : messageIds) {
            st.bind(1, chatId);
            st.bind(2, id);
            st.exec();
            st.reset();
        }
        tx.commit();
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.deleteMessagesFromIndex -" << e.what();
        throw;
    }
}

QCoro::Task<void> PersistentMemoryService::keepOnlyVisibleInIndex(const QString &chatId)
{
    co_await initialize();
    try {
        auto db = co_await m_db.database();
        db->prepare("DELETE FROM fts_messages WHERE chat_id = ? AND message_id NOT IN "
                    "(SELECT CAST(id AS TEXT) FROM messages WHERE chat_id = ? AND is_deleted = 0)")
            .bind(1, chatId)
            .bind(2, chatId)
            .exec();
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.keepOnlyVisibleInIndex -" << e.what();
        throw;
    }
}

QCoro::Task<int> PersistentMemoryService::getChatIndexCount(const QString &chatId)
{
    co_await initialize();
    try {
        auto db = co_await m_db.database();
        Statement st(*db, "SELECT COUNT(*) FROM fts_messages WHERE chat_id = ?");
        st.bind(1, chatId);
        co_return st.step() ? int(st.int64(0)) : 0;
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

QCoro::Task<void> PersistentMemoryService::rebuildChatIndexWithProgress(
    const QString &chatId, const QList<Record> &messages, Progress progress)
{
    const int total = int(messages.size());
    constexpr int kChunk = 500;
    try {
        co_await initialize();
        if (progress)
            progress(0, total, QString());
        co_await clearChatIndex(chatId);
        const QString now = Clock::nowIso();
        // The words of every message are found and stored on a worker, a chunk per
        // transaction; the progress is reported here, between chunks.
        for (int start = 0; start < total; start += kChunk) {
            const int end = std::min(total, start + kChunk);
            auto work = [chatId, now, chunk = messages.mid(start, end - start)](Database &db) {
                Transaction tx(db);
                Statement insert(db, "INSERT INTO fts_messages (chat_id, message_id, role, content, "
                                     "processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)");
                for (const Record &m : chunk) {
                    const QString given = json::getString(m, "timestamp");
                    const QString content = json::getString(m, "content");
                    insert.bind(1, chatId)
                        .bind(2, json::getString(m, "id"))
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
            if (progress)
                progress(end, total, QString());
        }
        if (progress)
            progress(total, total,
                     T::pick("永久记忆索引重建完成", "Rebuild persistent memory index success"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.rebuildChatIndexWithProgress -"
                             << e.what();
        if (progress)
            progress(0, total,
                     T::pick("重建索引失败", "Rebuild persistent memory index failed"));
    }
}

} // namespace vanti
