#include "core/memory/PersistentMemoryService.h"

#include "core/ai/filters/ContentFilter.h"
#include "core/ai/filters/CotFilter.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/Worker.h"
#include "core/storage/DbSchema.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QPromise>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <unordered_map>

namespace vanti {

namespace {

QString whatText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A text as one FTS5 string: the user's words are never query syntax.
QString ftsString(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The FTS5 filter on a chat's rows: its id as a phrase of the chat_id column, which lets FTS5
// skip the other chats' rows. It is only coarse (case and punctuation fold away, "k-1" also
// matches "K 1"), so every query using it also tests chat_id = ? exactly. An id without a
// token character would make an empty phrase that matches nothing: no filter then (empty).
QString chatFilter(const QString &chatId)
{
    const bool hasToken = std::any_of(chatId.cbegin(), chatId.cend(), [](QChar c) {
        return c.unicode() < 128 && c.isLetterOrNumber();
    });
    return hasToken ? QStringLiteral("chat_id : ") + ftsString(chatId) : QString();
}

bool isAsciiWordChar(QChar c)
{
    return c.unicode() < 128 && c.isLetterOrNumber();
}

// The longest word of a chat id that the index holds as one token for certain: a run of ASCII
// letters and digits between ASCII characters of no word (or the ends of the id). Every row of
// the chat has it in its chat_id column, and matching one token reads one list of rows, where
// the id as a phrase reads a list per word and compares positions. Empty when there is none.
QString chatToken(const QString &chatId)
{
    qsizetype bestStart = 0;
    qsizetype bestLength = 0;
    for (qsizetype i = 0; i < chatId.size();) {
        if (!isAsciiWordChar(chatId[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < chatId.size() && isAsciiWordChar(chatId[i]))
            ++i;
        const bool whole = (start == 0 || chatId[start - 1].unicode() < 128) &&
                           (i == chatId.size() || chatId[i].unicode() < 128);
        if (whole && i - start > bestLength) {
            bestStart = start;
            bestLength = i - start;
        }
    }
    return chatId.mid(bestStart, bestLength);
}

// The rebuild's pause after each batch, so that other database work gets its turn.
constexpr std::chrono::milliseconds kRebuildBatchPause{10};

constexpr const char *kInsertRow = "INSERT INTO fts_messages (chat_id, message_id, role, content, "
                                   "processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)";

} // namespace

bool PersistentMemoryService::_shouldIncludeWord(const QString &word)
{
    const QString trimmed = word.trimmed();
    const bool ideographic = std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) {
        return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
    });
    return ideographic || trimmed.size() >= 3;
}

QString PersistentMemoryService::_preprocessContent(const ChineseSegmenter *segmenter,
                                                    const QString &content)
{
    if (!segmenter)
        return content.trimmed();
    try {
        const QString cleaned =
            filterCotDetails(ContentFilter::filterForIndexing(content)).trimmed();
        if (cleaned.isEmpty())
            return {};
        return segmenter->cut(cleaned, ChineseSegmenter::Mode::Index).join(QLatin1Char(' '));
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService._preprocessContent -" << e.what();
        return content.trimmed();
    }
}

QStringList PersistentMemoryService::_preprocessQuery(const ChineseSegmenter *segmenter,
                                                      const QString &query)
{
    // Nothing kept means no search at all: the raw query never reaches MATCH.
    if (!segmenter)
        return {};
    const QString cleaned = filterCotDetails(ContentFilter::filterForIndexing(query)).trimmed();
    if (cleaned.isEmpty())
        return {};
    QStringList kept;
    for (const QString &word : segmenter->cut(cleaned, ChineseSegmenter::Mode::Search))
        if (!word.trimmed().isEmpty() && _shouldIncludeWord(word))
            kept << word;
    return kept;
}

QString PersistentMemoryService::indexedText(const QString &content)
{
    std::shared_ptr<const ChineseSegmenter> segmenter;
    try {
        segmenter = ChineseSegmenter::instance();
    } catch (const std::exception &) {
    }
    return _preprocessContent(segmenter.get(), content);
}

bool PersistentMemoryService::paused() const
{
    return !m_segmenter || !segmenterAvailable();
}

void PersistentMemoryService::logPaused()
{
    ThinkingLog::log(T::pick("永久记忆功能已暂停：分词器不可用",
                             "Persistent memory is paused: the word segmenter is unavailable"));
}

void PersistentMemoryService::_createFTSTables(Database &db)
{
    Statement exists(db, "SELECT name FROM sqlite_master WHERE type='table' AND "
                         "name='fts_messages'");
    if (!exists.step())
        DbSchema::createFtsTable(db);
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
    if (m_initializing) {
        QFuture<void> running = *m_initializing;
        co_await running;
        co_return;
    }
    QPromise<void> done;
    done.start();
    m_initializing = done.future();
    co_await _initializeOnce();
    m_initialized = true;
    m_initializing.reset();
    done.finish();
}

QCoro::Task<void> PersistentMemoryService::_ensureInitialized()
{
    if (!m_initialized)
        co_await initialize();
}

QCoro::Task<void> PersistentMemoryService::_initializeOnce()
{
    // Loading the dictionary reads ICU's data: on a worker.
    try {
        auto making = worker::run([] { return ChineseSegmenter::instance(); });
        m_segmenter = co_await making;
    } catch (const std::exception &e) {
        m_segmenter.reset();
        setSegmenterAvailable(false);
        ThinkingLog::log(T::pick("永久记忆功能已暂停：分词器初始化失败: ",
                                 "Persistent memory is paused: the word segmenter failed to "
                                 "initialize: ") +
                         whatText(e));
    }
    try {
        auto creating = m_db.onWriter([](Database &writer) { _createFTSTables(writer); });
        co_await creating;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.initialize -" << e.what();
        ThinkingLog::log(
            T::pick("永久记忆服务初始化失败: ", "Persistent memory service initialize failed: ") +
            whatText(e));
    }
}

QCoro::Task<void> PersistentMemoryService::addMessageToIndex(const QString &chatId,
                                                             const QString &messageId,
                                                             const QString &role,
                                                             const QString &content,
                                                             const QString &timestamp)
{
    co_await _ensureInitialized();
    if (paused()) {
        logPaused();
        co_return;
    }
    try {
        // Segmented on the writer itself: an update that follows the add is written after it.
        auto task = m_db.onWriter([segmenter = m_segmenter, chatId, messageId, role, content,
                                   timestamp](Database &db) {
            db.prepare(kInsertRow)
                .bind(1, chatId)
                .bind(2, messageId)
                .bind(3, role)
                .bind(4, filterCotDetails(content))
                .bind(5, _preprocessContent(segmenter.get(), content))
                .bind(6, timestamp.isEmpty() ? Clock::nowIso() : timestamp)
                .exec();
        });
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.addMessageToIndex -" << e.what();
        ThinkingLog::log(T::pick("永久记忆添加失败: ", "Persistent memory add failed: ") +
                         whatText(e));
    }
}

QCoro::Task<void> PersistentMemoryService::updateMessageInIndex(const QString &chatId,
                                                                const QString &messageId,
                                                                const QString &content,
                                                                bool updateFts)
{
    co_await _ensureInitialized();
    if (updateFts && paused()) {
        logPaused();
        co_return;
    }
    try {
        std::shared_ptr<const ChineseSegmenter> segmenter;
        if (updateFts)
            segmenter = m_segmenter;
        auto task = m_db.onWriter([segmenter, chatId, messageId, content](Database &db) {
            if (segmenter)
                db.prepare("UPDATE fts_messages SET content = ?, processed_content = ? "
                           "WHERE chat_id = ? AND message_id = ?")
                    .bind(1, filterCotDetails(content))
                    .bind(2, _preprocessContent(segmenter.get(), content))
                    .bind(3, chatId)
                    .bind(4, messageId)
                    .exec();
            else
                db.prepare("UPDATE fts_messages SET content = ? WHERE chat_id = ? AND "
                           "message_id = ?")
                    .bind(1, filterCotDetails(content))
                    .bind(2, chatId)
                    .bind(3, messageId)
                    .exec();
        });
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.updateMessageInIndex -" << e.what();
        ThinkingLog::log(T::pick("永久记忆更新失败: ", "Persistent memory update failed: ") +
                         whatText(e));
    }
}

QCoro::Task<void> PersistentMemoryService::deleteMessageFromIndex(const QString &chatId,
                                                                  const QString &messageId)
{
    co_await _ensureInitialized();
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
    co_await _ensureInitialized();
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
    co_await _ensureInitialized();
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
    co_await _ensureInitialized();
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
    co_await _ensureInitialized();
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
    co_await _ensureInitialized();
    try {
        // On a worker: without the chat filter counting scans the whole table.
        auto work = [chatId](Database &db) {
            // The rows holding one of the id's words, each compared by the chat column of its
            // stored row alone (FTS5 itself would read every stored row whole to compare it).
            if (const QString token = chatToken(chatId); !token.isEmpty()) {
                try {
                    Statement st(db, "SELECT COUNT(*) FROM fts_messages CROSS JOIN "
                                     "fts_messages_content AS stored ON stored.id = "
                                     "fts_messages.rowid WHERE fts_messages MATCH ? AND "
                                     "stored.c0 = ?");
                    st.bind(1, QString(QStringLiteral("chat_id : ") + ftsString(token)));
                    st.bind(2, chatId);
                    return st.step() ? int(st.int64(0)) : 0;
                } catch (const std::exception &e) {
                    // A table of another layout (a newer file's): the general count serves.
                    qCWarning(lcStorage)
                        << "PersistentMemoryService.getChatIndexCount -" << e.what();
                }
            }
            const QString chat = chatFilter(chatId);
            Statement st(db, chat.isEmpty()
                                 ? "SELECT COUNT(*) FROM fts_messages WHERE chat_id = ?"
                                 : "SELECT COUNT(*) FROM fts_messages WHERE chat_id = ? AND "
                                   "fts_messages MATCH ?");
            st.bind(1, chatId);
            if (!chat.isEmpty())
                st.bind(2, chat);
            return st.step() ? int(st.int64(0)) : 0;
        };
        auto task = m_db.onWorker(std::move(work));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.getChatIndexCount -" << e.what();
        co_return 0;
    }
}

namespace {

struct Ranked
{
    std::int64_t rowid;
    double score;
    int matchCount;
    int totalMatches;
    std::string timestamp;
};

// Ranks the chat's rows that FTS5 matched by exact token counts of the query words (a word
// given twice counts twice) and answers the best `limit` of them.
QList<Record> searchChat(Database &db, const QString &chatId, const QStringList &words, int limit)
{
    // Each distinct word is matched once and counted once per row; a word the query repeats
    // adds its count again when scored.
    QStringList distinct;
    std::vector<std::size_t> querySlots;
    for (const QString &word : words) {
        qsizetype at = distinct.indexOf(word);
        if (at < 0) {
            at = distinct.size();
            distinct << word;
        }
        querySlots.push_back(std::size_t(at));
    }
    QStringList terms;
    std::vector<std::string> utf8;
    for (const QString &word : std::as_const(distinct)) {
        terms << ftsString(word);
        utf8.push_back(word.toStdString());
    }
    // A word is counted where it stands as a whole token: between blanks or the text's ends.
    // Each word is looked for by itself (a plain substring search), so a row costs a few scans
    // of its text instead of a hash lookup for each of its tokens. A word that is empty or holds
    // a blank is never a whole token of its own.
    const auto countToken = [](std::string_view text, std::string_view word) {
        if (word.empty() || word.find(' ') != std::string_view::npos)
            return 0;
        int n = 0;
        for (std::size_t at = text.find(word); at != std::string_view::npos;
             at = text.find(word, at + 1)) {
            const std::size_t end = at + word.size();
            if ((at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' ')) {
                ++n;
                at = end - 1; // tokens do not overlap
            }
        }
        return n;
    };
    // An empty word matches the empty tokens between two blanks: counted the long way.
    const bool anyEmpty = std::any_of(utf8.cbegin(), utf8.cend(),
                                      [](const std::string &w) { return w.empty(); });
    std::unordered_map<std::string_view, std::size_t> slot;
    for (std::size_t i = 0; i < utf8.size(); ++i)
        slot.emplace(utf8[i], i);

    QString expression = QStringLiteral("processed_content : (") +
                         terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    if (const QString chat = chatFilter(chatId); !chat.isEmpty())
        expression = chat + QStringLiteral(" AND ") + expression;

    Statement st(db, "SELECT rowid, processed_content, timestamp FROM fts_messages "
                     "WHERE fts_messages MATCH ? AND chat_id = ?");
    st.bind(1, expression);
    st.bind(2, chatId);
    std::vector<Ranked> ranked;
    std::vector<int> counts(distinct.size());
    while (st.step()) {
        std::fill(counts.begin(), counts.end(), 0);
        const std::string text = st.textUtf8(1);
        if (anyEmpty) {
            std::string_view rest(text);
            while (true) {
                const std::size_t blank = rest.find(' ');
                const std::string_view token = rest.substr(0, blank);
                if (const auto hit = slot.find(token); hit != slot.end())
                    ++counts[hit->second];
                if (blank == std::string_view::npos)
                    break;
                rest.remove_prefix(blank + 1);
            }
        } else {
            for (std::size_t i = 0; i < utf8.size(); ++i)
                counts[i] = countToken(text, utf8[i]);
        }
        int matchCount = 0;
        int totalMatches = 0;
        for (std::size_t s : querySlots) {
            matchCount += counts[s] > 0 ? 1 : 0;
            totalMatches += counts[s];
        }
        ranked.push_back({st.int64(0), matchCount * 10.0 + totalMatches, matchCount,
                          totalMatches, st.textUtf8(2)});
    }
    const auto better = [](const Ranked &a, const Ranked &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.timestamp > b.timestamp;
    };
    const std::size_t kept = std::min(ranked.size(), std::size_t(std::max(0, limit)));
    std::partial_sort(ranked.begin(), ranked.begin() + std::ptrdiff_t(kept), ranked.end(), better);

    QList<Record> hits;
    Statement row(db, "SELECT chat_id, message_id, role, content, processed_content, timestamp "
                      "FROM fts_messages WHERE rowid = ?");
    for (std::size_t i = 0; i < kept; ++i) {
        row.bind(1, ranked[i].rowid);
        if (row.step()) {
            Record hit = Record::object();
            for (int c = 0; c < 6; ++c)
                hit[toStd(row.columnName(c))] = row.json(c);
            hit["relevance_score"] = ranked[i].score;
            hit["match_count"] = ranked[i].matchCount;
            hit["total_matches"] = ranked[i].totalMatches;
            hits.append(std::move(hit));
        }
        row.reset();
    }
    return hits;
}

} // namespace

QCoro::Task<QList<Record>> PersistentMemoryService::searchMessages(const QString &chatId,
                                                                   const QString &query, int limit)
{
    co_await _ensureInitialized();
    if (paused()) {
        logPaused();
        co_return QList<Record>{};
    }
    try {
        // Segmenting, matching and ranking a large chat take long: on a database worker.
        auto work = [segmenter = m_segmenter, chatId, query, limit](Database &db) {
            const QStringList words = _preprocessQuery(segmenter.get(), query);
            if (words.isEmpty() || limit <= 0)
                return QList<Record>{};
            return searchChat(db, chatId, words, limit);
        };
        auto task = m_db.onWorker(std::move(work));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.searchMessages -" << e.what();
        ThinkingLog::log(T::pick("永久记忆搜索失败: ", "Persistent memory search failed: ") +
                         whatText(e));
        co_return QList<Record>{};
    }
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
        co_await _ensureInitialized();
        if (paused()) {
            logPaused();
            report(0, total, QStringLiteral("分词器不可用，索引重建已暂停"));
            co_return IndexRebuildOutcome{IndexRebuildOutcome::Kind::SegmenterUnavailable, {}};
        }
        report(0, total,
               T::pick("正在清空现有索引... ", "Preparing to clean existing index... ") +
                   QString::number(total) + T::pick(" 条消息", " messages"));
        co_await clearChatIndex(chatId);
        // The words of each batch are found and stored on a worker in one transaction; the
        // UI thread only reports between batches, and other database work gets its turn in
        // the pause after each batch.
        for (int start = 0, batch = 1; start < total; start += kBatch, ++batch) {
            const int end = std::min(total, start + kBatch);
            report(start, total,
                   T::pick("正在准备重建索引... ", "Preparing to rebuild index... ") +
                       QString::number(batch) + QLatin1Char('/') + QString::number(batches) +
                       T::pick(" 条消息", " messages"));
            auto work = [segmenter = m_segmenter, chatId,
                         chunk = messages.mid(start, end - start)](Database &db) {
                const QString now = Clock::nowIso();
                Transaction tx(db);
                Statement insert(db, kInsertRow);
                for (const Record &m : chunk) {
                    const QString given = json::getString(m, "timestamp");
                    const QString content = json::getString(m, "content");
                    insert.bind(1, chatId)
                        .bind(2, json::toText(json::valueOrNull(m, "id")))
                        .bind(3, json::getString(m, "role"))
                        .bind(4, filterCotDetails(content))
                        .bind(5, _preprocessContent(segmenter.get(), content))
                        .bind(6, given.isEmpty() ? now : given);
                    insert.exec();
                    insert.reset();
                }
                tx.commit();
            };
            auto task = m_db.onWorker(std::move(work));
            co_await task;
            co_await QCoro::sleepFor(kRebuildBatchPause);
        }
        report(total, total,
               T::pick("永久记忆索引重建完成", "Rebuild persistent memory index success"));
        co_return IndexRebuildOutcome{};
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "PersistentMemoryService.rebuildChatIndexWithProgress -"
                             << e.what();
        ThinkingLog::log(QStringLiteral("永久记忆索引重建失败: ") + whatText(e));
        report(0, total, T::pick("重建索引失败", "Rebuild persistent memory index failed"));
        co_return IndexRebuildOutcome{IndexRebuildOutcome::Kind::Failed, whatText(e)};
    }
}

} // namespace vanti
