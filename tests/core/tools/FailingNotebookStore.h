/*
 * Lets a test make a single notebook operation fail: each override calls maybeFail() and then
 * hands its arguments unchanged to DbNotebookStore. Once failNext is set, the next operation of
 * whatever kind throws before the base is reached, so it leaves no partial change behind.
 * Otherwise the store behaves like its base.
 */
#pragma once

#include "core/storage/Database.h"
#include "core/tools/DbNotebookStore.h"

namespace vanti::test {

// The app's notebook over the test's own database, whose next operation can be made to fail
// as a broken database would.
class FailingNotebookStore : public DbNotebookStore
{
public:
    // Works for one call: the failing operation clears it, and the one after goes through unless
    // the test sets it again.
    bool failNext = false;

    // Like the other overrides this is a plain function that returns the base's Task, not a
    // coroutine. The error is therefore thrown by the call itself, before there is a Task to
    // await.
    QCoro::Task<QStringList> categories(QString chatId) override
    {
        maybeFail();
        return DbNotebookStore::categories(chatId);
    }
    QCoro::Task<QList<Record>> allEntries(QString chatId) override
    {
        maybeFail();
        return DbNotebookStore::allEntries(chatId);
    }
    QCoro::Task<QList<Record>> entries(QString chatId, QString category) override
    {
        maybeFail();
        return DbNotebookStore::entries(chatId, category);
    }
    QCoro::Task<std::optional<Record>> entry(QString chatId, QString category, QString key) override
    {
        maybeFail();
        return DbNotebookStore::entry(chatId, category, key);
    }
    QCoro::Task<void> set(QString chatId, QString category, QString key, QString value) override
    {
        maybeFail();
        return DbNotebookStore::set(chatId, category, key, value);
    }
    QCoro::Task<bool> remove(QString chatId, QString category, QString key) override
    {
        maybeFail();
        return DbNotebookStore::remove(chatId, category, key);
    }
    QCoro::Task<int> removeCategory(QString chatId, QString category) override
    {
        maybeFail();
        return DbNotebookStore::removeCategory(chatId, category);
    }
    QCoro::Task<int> removeEntries(QString chatId,
                                   QList<std::pair<QString, QString>> keys) override
    {
        maybeFail();
        return DbNotebookStore::removeEntries(chatId, keys);
    }
    QCoro::Task<void> rename(QString chatId, QString oldCategory, QString oldKey, QString category,
                             QString key, QString value) override
    {
        maybeFail();
        return DbNotebookStore::rename(chatId, oldCategory, oldKey, category, key, value);
    }

private:
    void maybeFail()
    {
        if (failNext) {
            // Must come before the throw, since nothing after it runs; otherwise all later
            // operations would fail too.
            failNext = false;
            throw DbError(11, "database disk image is malformed");
        }
    }
};

} // namespace vanti::test
