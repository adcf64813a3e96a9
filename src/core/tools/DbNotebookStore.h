/*
 * Puts the notebook's storage interface on top of the database, with each entry addressed by chat,
 * category and key. It has no fields, so an instance keeps nothing between calls.
 */
#pragma once

#include "core/tools/NotebookStore.h"

namespace vanti {

// The notebook over the database's key-value rows: what the notebook tools use in the app.
class DbNotebookStore : public NotebookStore
{
public:
    QCoro::Task<QStringList> categories(QString chatId) override;
    QCoro::Task<QList<Record>> allEntries(QString chatId) override;
    QCoro::Task<QList<Record>> entries(QString chatId, QString category) override;
    QCoro::Task<std::optional<Record>> entry(QString chatId, QString category, QString key) override;
    QCoro::Task<void> set(QString chatId, QString category, QString key, QString value) override;
    QCoro::Task<bool> remove(QString chatId, QString category, QString key) override;
    QCoro::Task<int> removeCategory(QString chatId, QString category) override;
    QCoro::Task<int> removeEntries(QString chatId,
                                   QList<std::pair<QString, QString>> keys) override;
    // Moves an entry to another category or key and gives it a new value in the same step,
    // replacing what the target held.
    QCoro::Task<void> rename(QString chatId, QString oldCategory, QString oldKey, QString category,
                             QString key, QString value) override;
};

} // namespace vanti
