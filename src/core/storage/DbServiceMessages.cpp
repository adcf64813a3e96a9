/*
 * Keeps the chats' messages: adds, merges, edits, pages and searches them, and tracks which rows
 * still have to be uploaded. Deleting here sets is_deleted = 1 and is_synced = 0 instead of
 * removing the row, so reads for display leave it out while the reads for upload still see it.
 * Incoming lists go through one of two merges: mergeMessagesIn matches by uuid and then by
 * timestamp, mergeDownloaded by uuid alone. The paging reads share the order (timestamp, id).
 * Longer work goes to onWorker, short writes go to onWriter, and several short reads run on the
 * connection from database().
 */
#include "core/storage/DbService.h"

#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/storage/DbRows.h"

#include <algorithm>

namespace vanti {

namespace {

// An explicit JSON null counts as absent here and gives the fallback. The fallback is built by the
// caller in any case, so a default such as newUuid() is made even when it isn't used.
Record valueOr(const Record &m, const char *key, Record fallback)
{
    const auto it = m.find(key);
    return it == m.end() || it->is_null() ? std::move(fallback) : *it;
}

// An absent key becomes JSON null, so a missing field is bound as a value like any other instead
// of leaving a parameter unset.
Record valueOrNull(const Record &m, const char *key)
{
    const auto it = m.find(key);
    return it == m.end() ? Record() : *it;
}

using dbrows::parseMessageId;
using dbrows::readAll;
using dbrows::visible;
using dbrows::visibleForm;
using dbrows::cloudForm;

std::string select(const char *rest)
{
    return dbrows::selectMessages(rest);
}

// The keyword as a LIKE pattern that matches it literally ('\' escapes).
QString likePattern(const QString &keyword)
{
    QString escaped;
    escaped.reserve(keyword.size() + 8);
    for (const QChar c : keyword) {
        // Escapes the two LIKE wildcards and the escape sign itself. The keyword 50%_a becomes
        // %50\%\_a%, which finds that exact text anywhere in the content. The query must name '\'
        // in its ESCAPE clause, as searchChatMessages does.
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped += u'\\';
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}


// The merge itself, inside the caller's transaction.
void mergeMessagesIn(Database &db, const QString &chatId, const QList<Record> &messages)
{
    // The four statements are prepared once and reused for each message, which is why each one is
    // reset after use.
    Statement byUuid(db, "SELECT id, uuid FROM messages WHERE chat_id = ? AND uuid = ? LIMIT 1");
    Statement byTime(db,
                     "SELECT id, uuid FROM messages WHERE chat_id = ? AND timestamp = ? LIMIT 1");
    Statement insert(db, "INSERT INTO messages (chat_id, role, content, timestamp, sender, "
                          "sender_avatar, uuid, is_deleted, is_synced) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Statement update(db, "UPDATE messages SET chat_id = ?, role = ?, content = ?, timestamp = ?, "
                          "sender = ?, sender_avatar = ?, uuid = ?, is_deleted = ?, is_synced = ? "
                          "WHERE id = ?");
    int inserted = 0;
    int updated = 0;
    for (const Record &m : messages) {
        const Record timestamp = valueOr(m, "timestamp", toStd(Clock::nowIso()));
        // Provisional: if a stored row matches below, its own uuid takes the place of this one, so
        // a known message keeps its identity.
        Record uuid = valueOr(m, "uuid", toStd(newUuid()));
        std::optional<std::int64_t> found;
        const auto given = m.find("uuid");
        // Only a non-empty text uuid is looked up; a generated one can't match a stored row.
        if (given != m.end() && given->is_string() && !given->get<std::string>().empty()) {
            byUuid.bind(1, chatId).bindJson(2, *given);
            if (byUuid.step()) {
                found = byUuid.int64(0);
                if (!byUuid.isNull(1))
                    uuid = byUuid.json(1);
            }
            byUuid.reset();
        }
        // Falls back to the time when the uuid gave no match. A message with an unknown uuid but
        // the timestamp of a stored row in this chat updates that row. Rows written earlier in
        // this loop are found too.
        if (!found) {
            byTime.bind(1, chatId).bindJson(2, timestamp);
            if (byTime.step()) {
                found = byTime.int64(0);
                if (!byTime.isNull(1))
                    uuid = byTime.json(1);
            }
            byTime.reset();
        }
        // Both statements take the same first nine parameters in the same order, so one run of
        // binds serves both; the update adds the row id as the tenth. Keep the two column lists in
        // step when changing either.
        Statement &write = found ? update : insert;
        write.bind(1, chatId);
        write.bindJson(2, valueOrNull(m, "role"));
        // A field that the message lacks is written as null, also over a stored value: this merge
        // replaces the row's fields and doesn't patch them.
        write.bindJson(3, valueOrNull(m, "content"));
        write.bindJson(4, timestamp);
        write.bindJson(5, valueOrNull(m, "sender"));
        write.bindJson(6, valueOrNull(m, "sender_avatar"));
        write.bindJson(7, uuid);
        // Defaulting to 0 brings back a row that was marked deleted when its message turns up
        // again; replaceChatMessages builds on this.
        write.bindJson(8, valueOr(m, "is_deleted", 0));
        write.bindJson(9, valueOr(m, "is_synced", 0));
        if (found)
            write.bind(10, *found);
        write.exec();
        write.reset();
        ++(found ? updated : inserted);
    }
    qCDebug(lcStorage).noquote().nospace() << "DbService.saveChatMessages - 插入了 " << inserted
                                           << " 条新消息，更新了 " << updated << " 条已有消息";
}

void mergeMessages(Database &db, const QString &chatId, const QList<Record> &messages)
{
    Transaction tx(db);
    mergeMessagesIn(db, chatId, messages);
    tx.commit();
}

// Downloaded cloud messages: a row is the same message only when its uuid is the cloud id.
// Only what the cloud holds is written; the sender columns stay as they are.
void mergeDownloaded(Database &db, const QString &chatId, const QList<Record> &messages)
{
    Transaction tx(db);
    Statement byUuid(db, "SELECT id FROM messages WHERE chat_id = ? AND uuid = ? LIMIT 1");
    // Leaves out uuid and chat_id, which already matched, as well as the sender columns.
    Statement update(db, "UPDATE messages SET role = ?, content = ?, timestamp = ?, "
                          "is_deleted = ?, is_synced = ? WHERE id = ?");
    Statement insert(db, "INSERT INTO messages (role, content, timestamp, is_deleted, is_synced, "
                          "chat_id, uuid) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const Record &m : messages) {
        const Record uuid = valueOrNull(m, "uuid");
        // Without a usable uuid there is nothing to match on, so the message is inserted as a new
        // row, even if another has the same timestamp.
        std::optional<std::int64_t> found;
        if (uuid.is_string() && !uuid.get_ref<const std::string &>().empty()) {
            byUuid.bind(1, chatId).bindJson(2, uuid);
            if (byUuid.step())
                found = byUuid.int64(0);
            byUuid.reset();
        }
        // The insert lists chat_id and uuid last so that its first five parameters line up with
        // those of the update. From the sixth on they differ: the row id for an update, the chat
        // and uuid for an insert.
        Statement &write = found ? update : insert;
        write.bindJson(1, valueOrNull(m, "role"));
        write.bindJson(2, valueOrNull(m, "content"));
        write.bindJson(3, valueOr(m, "timestamp", toStd(Clock::nowIso())));
        write.bindJson(4, valueOr(m, "is_deleted", 0));
        // Defaults to 1, unlike the other merge: what came from the cloud need not be uploaded
        // again.
        write.bindJson(5, valueOr(m, "is_synced", 1));
        if (found) {
            write.bind(6, *found);
        } else {
            write.bind(6, chatId);
            // A new row always gets a uuid, made here when the message brings none that can be
            // used.
            write.bindJson(7, uuid.is_string() && !uuid.get_ref<const std::string &>().empty()
                                  ? uuid
                                  : Record(toStd(newUuid())));
        }
        write.exec();
        write.reset();
    }
    tx.commit();
}
} // namespace

QCoro::Task<qint64> DbService::appendChatMessage(const QString &chatId, const Record &message)
{
    // Completes once the message is on disk: a sent message survives a power cut.
    auto work = [chatId, message, now = toStd(Clock::nowIso()),
                 uuid = toStd(newUuid())](Database &db) -> qint64 {
        // is_deleted is the literal 0, so is_synced is the ninth column but takes parameter 8.
        Statement st(db, "INSERT INTO messages (chat_id, role, content, timestamp, sender, "
                         "sender_avatar, uuid, is_deleted, is_synced) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)");
        st.bind(1, chatId);
        st.bindJson(2, valueOrNull(message, "role"));
        st.bindJson(3, valueOrNull(message, "content"));
        st.bindJson(4, valueOr(message, "timestamp", now));
        st.bindJson(5, valueOrNull(message, "sender"));
        st.bindJson(6, valueOrNull(message, "sender_avatar"));
        st.bindJson(7, valueOr(message, "uuid", uuid));
        st.bindJson(8, valueOr(message, "is_synced", 0));
        st.exec();
        // This row id is what the edit, delete and paging methods take as the message id.
        return db.lastInsertRowId();
    };
    auto task = onWriter(std::move(work));
    co_return co_await task;
}

// Runs at once on the caller's connection, without queueing, and opens a transaction of its own.
// saveChatMessages does the same merge for callers that have no Database at hand.
void DbService::mergeChatMessages(Database &db, const QString &chatId,
                                  const QList<Record> &messages)
{
    mergeMessages(db, chatId, messages);
}

QCoro::Task<void> DbService::saveDownloadedMessages(const QString &chatId,
                                                   const QList<Record> &messages)
{
    auto work = [chatId, messages](Database &db) { mergeDownloaded(db, chatId, messages); };
    auto task = onWorker(std::move(work));
    co_await task;
}

void DbService::replaceChatMessages(Database &db, const QString &chatId,
                                    const QList<Record> &messages)
{
    // One transaction: a failing merge leaves the chat's messages as they were.
    Transaction tx(db);
    // Marks the whole chat deleted first; the merge then clears the mark on the rows it matches.
    // With A, B and C stored and a list of A and C, B stays marked and unsynced, so its deletion
    // is still picked up by the upload.
    db.prepare("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ?")
        .bind(1, chatId)
        .exec();
    // Calls the inner merge because a transaction is already open here; mergeMessages would begin
    // another.
    mergeMessagesIn(db, chatId, messages);
    tx.commit();
}

QCoro::Task<void> DbService::saveChatMessages(const QString &chatId, const QList<Record> &messages)
{
    // One transaction over the whole list (an archive or a download may hold thousands of
    // messages): on a worker.
    auto work = [chatId, messages](Database &db) { mergeMessages(db, chatId, messages); };
    auto task = onWorker(std::move(work));
    co_await task;
}


QCoro::Task<void> DbService::updateChatMessage(const QString &chatId, const QString &messageId,
                                               const Record &changes)
{
    // Only these columns can be written; the SQL is built from this list, never from keys.
    static const char *const kWritable[] = {"content", "role",     "timestamp", "sender",
                                            "sender_avatar", "is_synced", "is_deleted"};
    const std::int64_t id = parseMessageId(messageId);
    std::string sql = "UPDATE messages SET ";
    std::vector<const Record *> values;
    // Follows the order of kWritable, not of the changes: sender and content give "SET content =
    // ?, sender = ?". Other keys are ignored without an error, and a key holding null writes null.
    for (const char *column : kWritable) {
        const auto it = changes.find(column);
        if (it == changes.end())
            continue;
        if (!values.empty())
            sql += ", ";
        sql += column;
        sql += " = ?";
        values.push_back(&*it);
    }
    // Nothing writable was given, and an UPDATE with an empty SET would be invalid SQL.
    if (values.empty())
        co_return;
    sql += " WHERE id = ? AND chat_id = ?";
    // The pointers lead into the caller's changes, so the values are copied before the work is
    // queued and may outlive them. Their order must stay that of the placeholders.
    std::vector<Record> bound;
    bound.reserve(values.size());
    for (const Record *value : values)
        bound.push_back(*value);
    auto work = [sql = std::move(sql), bound = std::move(bound), id, chatId](Database &db) {
        Statement st(db, sql);
        int index = 1;
        for (const Record &value : bound)
            st.bindJson(index++, value);
        // The id and chat follow the last column value, matching the end of the WHERE clause.
        // Asking for the chat too keeps an id from another chat from being changed.
        st.bind(index++, id);
        st.bind(index, chatId);
        st.exec();
    };
    auto task = onWriter(std::move(work));
    co_await task;
}

QCoro::Task<void> DbService::deleteChatMessage(const QString &chatId, const QString &messageId)
{
    const std::int64_t id = parseMessageId(messageId);
    auto task = onWriter([chatId, id](Database &db) {
        // Clearing is_synced is what makes getUnsyncedMessages return the row again, so the
        // deletion can reach the cloud.
        db.prepare("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id = ?")
            .bind(1, chatId)
            .bind(2, id)
            .exec();
    });
    co_await task;
}

QCoro::Task<void> DbService::deleteChatMessagesSince(const QString &chatId,
                                                     const QString &messageId)
{
    // May touch most of a long chat: on a worker.
    const std::int64_t id = parseMessageId(messageId);
    auto work = [chatId, id](Database &db) {
        // The named message itself stays, and the row id decides rather than the timestamp: given
        // 5 in a chat with rows 5, 6 and 7, rows 6 and 7 are marked. A message merged in later
        // with an older time has a higher id and is marked as well.
        db.prepare("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id > ?")
            .bind(1, chatId)
            .bind(2, id)
            .exec();
    };
    auto task = onWorker(std::move(work));
    co_await task;
}

QCoro::Task<void> DbService::deleteAllChatMessages(const QString &chatId)
{
    auto work = [chatId](Database &db) {
        db.prepare("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ?")
            .bind(1, chatId)
            .exec();
    };
    auto task = onWorker(std::move(work));
    co_await task;
}

QCoro::Task<void> DbService::deleteChatMessagesByIds(const QString &chatId,
                                                     const QStringList &messageIds)
{
    // The ids are parsed before anything is queued, so the work holds plain numbers. An empty list
    // leads to an empty transaction.
    std::vector<std::int64_t> ids;
    ids.reserve(size_t(messageIds.size()));
    for (const QString &id : messageIds)
        ids.push_back(parseMessageId(id));
    // A whole topic at once: on a worker.
    auto work = [chatId, ids = std::move(ids)](Database &db) {
        // The rows are marked together in one commit instead of one commit for each id.
        Transaction tx(db);
        Statement st(db, "UPDATE messages SET is_deleted = 1, is_synced = 0 "
                         "WHERE chat_id = ? AND id = ?");
        for (const std::int64_t id : ids) {
            st.bind(1, chatId);
            st.bind(2, id);
            st.exec();
            st.reset();
        }
        tx.commit();
    };
    auto task = onWorker(std::move(work));
    co_await task;
}

QCoro::Task<QList<Record>> DbService::getChatMessages(const QString &chatId)
{
    auto work = [chatId](Database &db) { return dbrows::visibleMessages(db, chatId); };
    auto task = onWorker(std::move(work));
    co_return co_await task;
}

QCoro::Task<QList<Record>> DbService::getChatMessagesPaginated(const QString &chatId, int limit,
                                                               std::optional<qint64> before)
{
    // Read on a worker: a page of a chat's messages can hold megabytes of text, which the UI
    // thread would otherwise read, copy and decode while the chat opens.
    auto work = [chatId, limit, before](Database &db) {
        // Keyset on (timestamp, id), the order of the list, in which a NULL timestamp (files of
        // older versions allow one) comes first, as the oldest: every visible message is on
        // exactly one page, also one merged in later with an older timestamp than its row id
        // suggests.
        QList<Record> page;
        auto take = [&](Statement &st) { page.append(readAll(st, &visible)); };
        if (!before) {
            // SQLite treats NULL as smaller than any value, so in descending order the rows
            // without a time come last and this one query covers the first page.
            Statement st(db, select("WHERE chat_id = ?1 AND is_deleted = 0 "
                                    "ORDER BY timestamp DESC, id DESC LIMIT ?2"));
            st.bind(1, chatId).bind(2, std::int64_t(limit));
            take(st);
        } else {
            // The anchor is looked up without regard to is_deleted, so paging goes on even if that
            // message has been deleted meanwhile. If the row doesn't exist there is no position to
            // read from, and the page is empty.
            Statement anchor(db, "SELECT timestamp FROM messages WHERE id = ?");
            anchor.bind(1, std::int64_t(*before));
            if (!anchor.step())
                return page;
            const std::optional<QString> anchorTime = anchor.optText(0);
            if (anchorTime) {
                // Compares the time first and the id on a tie. From the anchor (10:00, 7), the
                // rows (10:00, 6) and (09:59, 9) qualify, but (10:00, 8) doesn't. A row with a
                // NULL time never passes this comparison, hence the second query below.
                Statement st(db, select("WHERE chat_id = ?1 AND is_deleted = 0 AND "
                                        "(timestamp, id) < (?3, ?4) "
                                        "ORDER BY timestamp DESC, id DESC LIMIT ?2"));
                st.bind(1, chatId).bind(2, std::int64_t(limit)).bind(3, *anchorTime);
                st.bind(4, std::int64_t(*before));
                take(st);
            }
            // Asks only for what the page still lacks: with a limit of 20 and 15 rows found, 5
            // more are read.
            if (page.size() < limit) {
                // Then the rows without a time, below the anchor when it has none itself.
                Statement st(db, select("WHERE chat_id = ?1 AND is_deleted = 0 AND "
                                        "timestamp IS NULL AND (?3 OR id < ?4) "
                                        "ORDER BY id DESC LIMIT ?2"));
                st.bind(1, chatId).bind(2, std::int64_t(limit - page.size()));
                // The 1 or 0 switches the id test off or on. Below an anchor with a time, every
                // row without one is older; below an anchor without a time, only those with a
                // smaller id are.
                st.bind(3, std::int64_t(anchorTime ? 1 : 0)).bind(4, std::int64_t(*before));
                take(st);
            }
        }
        // The queries run from newest to oldest so that LIMIT keeps the rows nearest the anchor;
        // the caller gets them oldest first.
        std::reverse(page.begin(), page.end());
        return page;
    };
    auto task = onWorker(std::move(work));
    co_return co_await task;
}

QCoro::Task<QList<Record>> DbService::getChatMessagesAfter(const QString &chatId, int limit,
                                                           qint64 after)
{
    auto db = co_await database();
    QList<Record> page;
    // SQLite reads a negative LIMIT as no limit at all, so such a value must not get as far as the
    // query.
    if (limit <= 0)
        co_return page;
    // The anchor must belong to this chat, but may be marked deleted; without such a row the page
    // is empty.
    Statement anchor(*db, "SELECT timestamp FROM messages WHERE id = ? AND chat_id = ?");
    anchor.bind(1, std::int64_t(after)).bind(2, chatId);
    if (!anchor.step())
        co_return page;
    const std::optional<QString> anchorTime = anchor.optText(0);
    auto take = [&](Statement &st) {
        QList<Record> rows = readAll(st, &visible);
        page.append(rows);
    };
    if (!anchorTime) {
        // Rows without a time come first in the order: the later ones of them, then the rest.
        Statement st(*db, select("WHERE chat_id = ?1 AND is_deleted = 0 AND "
                                 "timestamp IS NULL AND id > ?3 ORDER BY id ASC LIMIT ?2"));
        st.bind(1, chatId).bind(2, std::int64_t(limit)).bind(3, std::int64_t(after));
        take(st);
        // The rows without a time are used up, so the page goes on with the earliest dated ones.
        // There is no anchor condition, because all of those come later in the order.
        if (page.size() < limit) {
            Statement rest(*db, select("WHERE chat_id = ?1 AND is_deleted = 0 AND "
                                       "timestamp IS NOT NULL "
                                       "ORDER BY timestamp ASC, id ASC LIMIT ?2"));
            rest.bind(1, chatId).bind(2, std::int64_t(limit - page.size()));
            take(rest);
        }
    } else {
        // The mirror image of the older-page query: from (10:00, 7) it takes (10:00, 8) but not
        // (10:00, 6). Rows without a time come before the anchor, so they need no second query,
        // and the ascending order needs no reversal.
        Statement st(*db, select("WHERE chat_id = ?1 AND is_deleted = 0 AND "
                                 "(timestamp, id) > (?3, ?4) "
                                 "ORDER BY timestamp ASC, id ASC LIMIT ?2"));
        st.bind(1, chatId).bind(2, std::int64_t(limit)).bind(3, *anchorTime);
        st.bind(4, std::int64_t(after));
        take(st);
    }
    co_return page;
}

QCoro::Task<QList<Record>> DbService::getChatMessagesNewerThan(const QString &chatId, int limit,
                                                               std::optional<qint64> afterMicros)
{
    auto db = co_await database();
    QList<Record> newest;
    if (limit <= 0)
        co_return newest;
    // Every stored form of a time starts with its date ("yyyy-MM-dd"), so a text bound a day
    // before the cut-off lets the index skip the older rows whatever follows the date (a blank
    // or a "T", an offset); the parsed time decides.
    QString lowest;
    // Turns microseconds into milliseconds and steps back a day: a cut-off on 2024-03-10 gives the
    // bound "2024-03-09". The spare day covers times stored with another offset, whose written
    // date can differ from the local one.
    if (afterMicros)
        lowest = QDateTime::fromMSecsSinceEpoch(*afterMicros / 1000)
                     .addDays(-1)
                     .toString(QString::fromLatin1("yyyy-MM-dd"));
    // Has no LIMIT, since rows may still be rejected after parsing; a limit in the SQL could
    // return too few. The loop stops stepping once it has enough.
    Statement st(*db, select("WHERE chat_id = ?1 AND is_deleted = 0 AND timestamp >= ?2 "
                             "ORDER BY timestamp DESC, id DESC"));
    st.bind(1, chatId).bind(2, lowest);
    while (newest.size() < limit && st.step()) {
        const std::optional<QString> text = st.optText(3);
        const auto time = text ? isotime::parse(*text) : std::nullopt;
        // A time that can't be parsed is skipped, and so is a message exactly at the cut-off: only
        // strictly newer ones count. Skipped rows don't use up the limit.
        if (!time || (afterMicros && time->microsSinceEpoch() <= *afterMicros))
            continue;
        newest.append(visible(st));
    }
    // Collected from newest to oldest, returned oldest first.
    std::reverse(newest.begin(), newest.end());
    co_return newest;
}

QCoro::Task<int> DbService::getChatMessagesCount(const QString &chatId)
{
    auto db = co_await database();
    Statement st(*db, "SELECT COUNT(*) as count FROM messages WHERE chat_id = ? AND is_deleted = 0");
    st.bind(1, chatId);
    co_return st.step() ? int(st.int64(0)) : 0;
}

QCoro::Task<int> DbService::getUserMessagesCount(const QString &chatId)
{
    auto db = co_await database();
    Statement st(*db, "SELECT COUNT(*) FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                      "AND role = 'user'");
    st.bind(1, chatId);
    co_return st.step() ? int(st.int64(0)) : 0;
}

QCoro::Task<std::optional<Record>> DbService::getLastChatMessage(const QString &chatId)
{
    auto db = co_await database();
    // A message without a time is returned only if no visible message has one, because NULL sorts
    // last in descending order.
    Statement st(*db, select("WHERE chat_id = ? AND is_deleted = 0 "
                             "ORDER BY timestamp DESC, id DESC LIMIT 1"));
    st.bind(1, chatId);
    if (!st.step())
        co_return std::nullopt;
    co_return std::optional<Record>(visibleForm(st));
}

QCoro::Task<std::optional<Record>> DbService::getVisibleMessage(const QString &chatId,
                                                               qint64 messageId)
{
    auto db = co_await database();
    // An id that belongs to another chat or to a deleted message gives nullopt, just like one that
    // doesn't exist.
    Statement st(*db, select("WHERE id = ? AND chat_id = ? AND is_deleted = 0"));
    st.bind(1, std::int64_t(messageId)).bind(2, chatId);
    if (!st.step())
        co_return std::nullopt;
    co_return std::optional<Record>(visibleForm(st));
}

QCoro::Task<QList<Record>> DbService::searchChatMessages(const QString &chatId,
                                                         const QString &keyword)
{
    // Awaited outside the try: an exception from here reaches the caller, while one from the
    // search itself is logged and becomes an empty list. An empty result therefore doesn't prove
    // that nothing matches.
    co_await database();
    try {
        // Reads every message of the chat: on a worker.
        auto work = [chatId, keyword](Database &db) {
            Statement st(db, select("WHERE chat_id = ? AND content LIKE ? ESCAPE '\\' AND "
                                 "is_deleted = 0 ORDER BY timestamp DESC, id DESC"));
            // An empty keyword gives the pattern %%, which matches every message whose content
            // isn't null.
            st.bind(1, chatId).bind(2, likePattern(keyword));
            return readAll(st, [](const Statement &s) { return visibleForm(s, false); });
        };
        auto task = onWorker(std::move(work));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "DbService.searchChatMessages - 搜索消息失败: "
                                       << e.what();
        co_return QList<Record>();
    }
}

QCoro::Task<QList<Record>> DbService::getAllChatMessages(const QString &chatId)
{
    co_await database();
    try {
        auto work = [chatId](Database &db) {
            // Has no is_deleted filter, unlike the reads for display: deleted messages are part of
            // the result.
            Statement st(db, select("WHERE chat_id = ? ORDER BY timestamp ASC, id ASC"));
            st.bind(1, chatId);
            return readAll(st, &cloudForm);
        };
        auto task = onWorker(std::move(work));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "DbService.getAllChatMessages - Error:" << e.what();
        co_return QList<Record>();
    }
}

QCoro::Task<QList<Record>> DbService::getUnsyncedMessages(const QString &chatId)
{
    auto db = co_await database();
    try {
        // Returns at most ten rows, oldest first, deleted ones included. The same rows come back
        // on the next call until they are marked as synced, so a caller that loops has to mark
        // each batch before asking for more.
        Statement st(*db, select("WHERE chat_id = ? AND is_synced = 0 "
                                 "ORDER BY timestamp ASC, id ASC LIMIT 10"));
        st.bind(1, chatId);
        co_return readAll(st, &cloudForm);
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "DbService.getUnsyncedMessages - Error:" << e.what();
        co_return QList<Record>();
    }
}

QCoro::Task<void> DbService::markMessagesAsSynced(const QString &chatId,
                                                  const QStringList &messageIds)
{
    try {
        auto task = onWriter([chatId, messageIds](Database &db) {
            Transaction tx(db);
            // Marks the rows whatever they hold now; markUploadedMessagesAsSynced also checks that
            // they haven't changed since they were read.
            Statement st(db, "UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ?");
            for (const QString &messageId : messageIds) {
                st.bind(1, parseMessageId(messageId)).bind(2, chatId);
                st.exec();
                st.reset();
            }
            tx.commit();
        });
        co_await task;
    } catch (const std::exception &e) {
        // Logged and then passed on, unlike in the reads above: the caller must learn that the
        // rows are still unsynced.
        qCWarning(lcStorage).noquote() << "DbService.markMessagesAsSynced - Error: " << e.what();
        throw;
    }
}

QCoro::Task<QStringList> DbService::markUploadedMessagesAsSynced(const QString &chatId,
                                                                 const QList<Record> &uploaded)
{
    auto work = [chatId, uploaded](Database &db) {
        QStringList marked;
        Transaction tx(db);
        // A row that changed after it was read for the upload stays unsynced for the next one.
        Statement st(db, "UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ? AND "
                         "content IS ? AND role IS ? AND timestamp IS ? AND sender IS ? AND "
                         "sender_avatar IS ? AND is_deleted IS ? AND uuid IS ?");
        // The fields are compared with IS because = is never true for NULL: a message without a
        // sender would otherwise never match its own row. If the content was edited from "a" to
        // "b" during the upload, the row no longer matches "a" and keeps is_synced = 0.
        for (const Record &m : uploaded) {
            const QString id = json::toText(valueOrNull(m, "id"));
            st.bind(1, parseMessageId(id)).bind(2, chatId);
            st.bindJson(3, valueOrNull(m, "content"));
            st.bindJson(4, valueOrNull(m, "role"));
            st.bindJson(5, valueOrNull(m, "timestamp"));
            st.bindJson(6, valueOrNull(m, "sender"));
            st.bindJson(7, valueOrNull(m, "sender_avatar"));
            // Comparing the deletion mark as well keeps a message deleted during the upload
            // unsynced, so that its deletion is sent next time.
            st.bindJson(8, valueOrNull(m, "is_deleted"));
            st.bindJson(9, valueOrNull(m, "uuid"));
            st.exec();
            // Only ids whose row still matched are returned; a caller can tell from the missing
            // ones which messages changed or are gone.
            if (db.changes() > 0)
                marked << id;
            st.reset();
        }
        tx.commit();
        return marked;
    };
    auto task = onWriter(std::move(work));
    co_return co_await task;
}

} // namespace vanti
