#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>

namespace vanti {

class NotebookStore;

// The handlers of the notebook tools: `character_notebook`, `scene_notebook` and
// `item_notebook` in their fixed categories, and `custom_notebook` in any category.
class NotebookTools
{
public:
    // `store` may be null: every call then fails with an "Operation failed" reply.
    static QCoro::Task<Record> runFixed(NotebookStore *store, QString chatId, QString category,
                                        Record arguments);
    static QCoro::Task<Record> runCustom(NotebookStore *store, QString chatId, Record arguments);

private:
    static QCoro::Task<Record> handleSet(NotebookStore &store, const QString &chatId,
                                         const QString &category, const QString &key,
                                         const QString &value);
    static QCoro::Task<Record> handleGet(NotebookStore &store, const QString &chatId,
                                         const QString &category, const QString &key,
                                         const QString &queryType);
    static QCoro::Task<Record> handleUpdate(NotebookStore &store, const QString &chatId,
                                            const QString &category, const QString &key,
                                            const QString &value);
    static QCoro::Task<Record> handleDelete(NotebookStore &store, const QString &chatId,
                                            const QString &category, const QString &key,
                                            const QString &deleteType);
    static QCoro::Task<Record> handleGetKeys(NotebookStore &store, const QString &chatId,
                                             const QString &category);
    static QCoro::Task<Record> handleListCategories(NotebookStore &store, const QString &chatId);
};

} // namespace vanti
