#pragma once

#include <QStringList>
#include <memory>
#include <mutex>

struct sqlite3;

namespace vanti {
class Database;
}

namespace vanti::test {

// Records the statements that connections run, with their bound values written in, for as
// long as it lives: to show what a read did, or that it did not read at all. Either one open
// connection, or every connection opened while it lives (on any thread). One log of the
// second kind at a time.
class StatementLog
{
public:
    explicit StatementLog(std::shared_ptr<Database> db);
    // Every connection opened from now on.
    StatementLog();
    ~StatementLog();
    StatementLog(const StatementLog &) = delete;
    StatementLog &operator=(const StatementLog &) = delete;

    QStringList statements() const;
    // How many of them contain `fragment`.
    int count(const QString &fragment) const;
    // How many of them contain `fragment` and ran on the UI thread.
    int countOnUiThread(const QString &fragment) const;
    void clear();

private:
    static int onTrace(unsigned type, void *self, void *statement, void *sql);
    static int onOpen(sqlite3 *db, const char **error, const void *api);

    std::shared_ptr<Database> m_db;
    mutable std::mutex m_lock;
    QStringList m_statements;
    QList<bool> m_onUiThread; // per statement
};

} // namespace vanti::test
