#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace vanti {

// The per-chat notebook (kv data) as the notebook tools use it. An entry is the whole kvdata
// row: id, chat_id, category, key, value, created_at, updated_at. Failures are thrown.
class NotebookStore
{
public:
    virtual ~NotebookStore() = default;

    // The chat's distinct categories, ascending.
    virtual QCoro::Task<QStringList> categories(QString chatId) = 0;
    // Every entry of the chat, by category, then key ascending.
    virtual QCoro::Task<QList<Record>> allEntries(QString chatId) = 0;
    // The entries of one category, by key ascending.
    virtual QCoro::Task<QList<Record>> entries(QString chatId, QString category) = 0;
    virtual QCoro::Task<std::optional<Record>> entry(QString chatId, QString category, QString key) = 0;
    // Inserts the entry or replaces the one with the same chat, category and key; created_at
    // and updated_at both take the time of the write.
    virtual QCoro::Task<void> set(QString chatId, QString category, QString key, QString value) = 0;
    // True when an entry was deleted.
    virtual QCoro::Task<bool> remove(QString chatId, QString category, QString key) = 0;
    // How many entries were deleted.
    virtual QCoro::Task<int> removeCategory(QString chatId, QString category) = 0;
    // Deletes the entries given as (category, key) as one change: all of them, or none when
    // it fails. How many were deleted.
    virtual QCoro::Task<int> removeEntries(QString chatId,
                                           QList<std::pair<QString, QString>> keys) = 0;
    // Files an entry under a new category or key, with its new value: writes the new entry
    // (replacing one already filed there) and deletes the old one as one change, so that a
    // failure leaves both as they were. The same category and key is a plain set().
    virtual QCoro::Task<void> rename(QString chatId, QString oldCategory, QString oldKey,
                                     QString category, QString key, QString value) = 0;
};

} // namespace vanti
