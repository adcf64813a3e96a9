/*
 * Keeps notebook entries as rows of the kvdata table, keyed by chat, category and key. Each
 * operation first lets maybeFail() throw if a failure was requested, then awaits the database and
 * runs one statement with bound values. Reads that return whole entries share one column list and
 * one row converter.
 */
#include "SqlNotebookStore.h"

#include "platform/Clock.h"
#include "storage/Database.h"

namespace vanti::test {

namespace {
// The indexes 0 to 6 follow the order of the SELECT list in columns below, so the two must change
// together.
Record row(const Statement &st)
{
    return Record{{"id", st.int64(0)},          {"chat_id", st.textUtf8(1)},
                  {"category", st.textUtf8(2)}, {"key", st.textUtf8(3)},
                  {"value", st.textUtf8(4)},    {"created_at", st.textUtf8(5)},
                  {"updated_at", st.textUtf8(6)}};
}
constexpr const char *columns = "SELECT id, chat_id, category, key, value, created_at, updated_at FROM kvdata ";
} // namespace

// The flag is cleared before the throw, so one request fails exactly one operation and the next
// works again. Code 11 with this text is SQLite's report of a corrupt database.
void SqlNotebookStore::maybeFail()
{
    if (failNext) {
        failNext = false;
        throw DbError(11, "database disk image is malformed");
    }
}

QCoro::Task<QStringList> SqlNotebookStore::categories(QString chatId)
{
    maybeFail();
    auto db = co_await m_db.database();
    Statement st(*db, "SELECT DISTINCT category FROM kvdata WHERE chat_id = ? ORDER BY category ASC");
    st.bind(1, chatId);
    QStringList out;
    while (st.step())
        out << st.text(0);
    co_return out;
}

QCoro::Task<QList<Record>> SqlNotebookStore::entries(QString chatId, QString category)
{
    maybeFail();
    auto db = co_await m_db.database();
    Statement st(*db, std::string(columns) + "WHERE chat_id = ? AND category = ? ORDER BY key ASC");
    st.bind(1, chatId).bind(2, category);
    QList<Record> out;
    while (st.step())
        out << row(st);
    co_return out;
}

QCoro::Task<std::optional<Record>> SqlNotebookStore::entry(QString chatId, QString category, QString key)
{
    maybeFail();
    auto db = co_await m_db.database();
    Statement st(*db, std::string(columns) + "WHERE chat_id = ? AND category = ? AND key = ?");
    st.bind(1, chatId).bind(2, category).bind(3, key);
    if (!st.step())
        co_return std::nullopt;
    co_return row(st);
}

QCoro::Task<void> SqlNotebookStore::set(QString chatId, QString category, QString key, QString value)
{
    maybeFail();
    auto db = co_await m_db.database();
    const QString now = Clock::nowIso();
    // REPLACE deletes the row it conflicts with and inserts a new one, so created_at is renewed
    // along with updated_at.
    Statement st(*db, "INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, created_at, "
                      "updated_at) VALUES (?, ?, ?, ?, ?, ?)");
    st.bind(1, chatId).bind(2, category).bind(3, key).bind(4, value).bind(5, now).bind(6, now);
    st.exec();
}

QCoro::Task<bool> SqlNotebookStore::remove(QString chatId, QString category, QString key)
{
    maybeFail();
    auto db = co_await m_db.database();
    Statement st(*db, "DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?");
    st.bind(1, chatId).bind(2, category).bind(3, key);
    st.exec();
    // The count belongs to the latest change on this connection, so it is read directly after
    // exec(). False means that there was no such entry.
    co_return db->changes() > 0;
}

QCoro::Task<int> SqlNotebookStore::removeCategory(QString chatId, QString category)
{
    maybeFail();
    auto db = co_await m_db.database();
    Statement st(*db, "DELETE FROM kvdata WHERE chat_id = ? AND category = ?");
    st.bind(1, chatId).bind(2, category);
    st.exec();
    co_return db->changes();
}

} // namespace vanti::test
