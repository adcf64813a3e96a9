/*
 * Hooks SQLite's statement trace to keep the text of each statement as it starts, and whether it
 * ran on the UI thread. One constructor traces a given connection; the other registers an
 * automatic extension, so that onOpen puts the trace on each new connection. Both ways end in
 * onTrace, which fills two parallel lists under m_lock.
 */
#include "tests/support/StatementLog.h"

#include "core/storage/Database.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <sqlite3.h>

namespace vanti::test {

namespace {
// SQLite passes onOpen no context of ours, so the log is found through this pointer, atomic
// because connections may open on any thread.
std::atomic<StatementLog *> &openingLog()
{
    static std::atomic<StatementLog *> log{nullptr};
    return log;
}
using Entry = void (*)();
} // namespace

StatementLog::StatementLog(std::shared_ptr<Database> db) : m_db(std::move(db))
{
    sqlite3_trace_v2(m_db->handle(), SQLITE_TRACE_STMT, &StatementLog::onTrace, this);
}

StatementLog::StatementLog()
{
    openingLog() = this;
    sqlite3_auto_extension(reinterpret_cast<Entry>(&StatementLog::onOpen));
}

StatementLog::~StatementLog()
{
    if (m_db) {
        if (m_db->isOpen())
            sqlite3_trace_v2(m_db->handle(), 0, nullptr, nullptr);
        return;
    }
    // Connections opened meanwhile may outlive the log: they stop reporting to it.
    sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(&StatementLog::onOpen));
    openingLog() = nullptr;
}

int StatementLog::onOpen(sqlite3 *db, const char **, const void *)
{
    if (StatementLog *log = openingLog())
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned type, void *, void *statement, void *sql) {
                // The context may point to a destroyed log, so the current one is looked up for
                // each statement.
                StatementLog *current = openingLog();
                return current ? onTrace(type, current, statement, sql) : 0;
            },
            log);
    return SQLITE_OK;
}

QStringList StatementLog::statements() const
{
    std::lock_guard guard(m_lock);
    return m_statements;
}

int StatementLog::count(const QString &fragment) const
{
    std::lock_guard guard(m_lock);
    int n = 0;
    for (const QString &statement : m_statements)
        n += statement.contains(fragment) ? 1 : 0;
    return n;
}

int StatementLog::countOnUiThread(const QString &fragment) const
{
    std::lock_guard guard(m_lock);
    int n = 0;
    // Both lists grow and empty together under the lock, so index i is the same statement in each.
    for (qsizetype i = 0; i < m_statements.size(); ++i)
        n += m_onUiThread[i] && m_statements[i].contains(fragment) ? 1 : 0;
    return n;
}

void StatementLog::clear()
{
    std::lock_guard guard(m_lock);
    m_statements.clear();
    m_onUiThread.clear();
}

int StatementLog::onTrace(unsigned type, void *self, void *statement, void *)
{
    if (type != SQLITE_TRACE_STMT)
        return 0;
    // With 'c1' bound, "id = ?" is kept as "id = 'c1'". The string is SQLite's allocation and must
    // go back through sqlite3_free.
    char *expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
    const QString text = QString::fromUtf8(expanded);
    sqlite3_free(expanded);
    auto *log = static_cast<StatementLog *>(self);
    std::lock_guard guard(log->m_lock);
    log->m_statements << text;
    log->m_onUiThread << (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
    return 0;
}

} // namespace vanti::test
