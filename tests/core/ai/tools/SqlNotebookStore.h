#pragma once

#include "ai/tools/NotebookStore.h"
#include "storage/DbService.h"

namespace vanti::test {

// The notebook over the kvdata table of the test's own temporary database, written the way
// the data store writes it (replace on the same chat, category and key; both times renewed).
class SqlNotebookStore : public NotebookStore
{
public:
    QCoro::Task<QStringList> categories(QString chatId) override;
    QCoro::Task<QList<Record>> entries(QString chatId, QString category) override;
    QCoro::Task<std::optional<Record>> entry(QString chatId, QString category, QString key) override;
    QCoro::Task<void> set(QString chatId, QString category, QString key, QString value) override;
    QCoro::Task<bool> remove(QString chatId, QString category, QString key) override;
    QCoro::Task<int> removeCategory(QString chatId, QString category) override;

    bool failNext = false; // the next operation throws, as a broken database would

private:
    void maybeFail();
    DbService m_db;
};

} // namespace vanti::test
