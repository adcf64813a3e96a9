/*
 * Keeps, per chat, the list of notebook categories to load automatically, as a JSON array of
 * strings in the preference store. Reading and saving build the same key through autoLoadKey() and
 * both drop duplicates. Reading answers any unusable value with an empty list, while saving forces
 * the write and throws when it fails.
 */
#include "core/storage/StorageService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <QCoroFuture>

namespace vanti {

namespace {

QString autoLoadKey(const QString &chatId)
{
    return QStringLiteral("notebook_auto_load_categories_") + chatId;
}

} // namespace

QStringList StorageService::getNotebookAutoLoadCategories(const QString &chatId) const
{
    const auto stored = prefs().getString(autoLoadKey(chatId));
    if (!stored)
        return {};
    const auto parsed = json::tryParse(*stored);
    if (!parsed || !parsed->is_array())
        return {};
    QStringList out;
    for (const Record &name : *parsed) {
        // One entry that is not a string rejects the whole list, including the names already
        // collected.
        if (!name.is_string())
            return {};
        const QString text = toQ(name.get<std::string>());
        if (!out.contains(text))
            out.append(text);
    }
    return out;
}

QCoro::Task<void> StorageService::saveNotebookAutoLoadCategories(const QString &chatId,
                                                                 const QStringList &categories)
{
    Record list = Record::array();
    QStringList seen;
    for (const QString &name : categories) {
        // The first occurrence wins and the order stays: "a", "b", "a" is stored as "a", "b".
        if (seen.contains(name))
            continue;
        seen.append(name);
        list.push_back(toStd(name));
    }
    // Queued before the flush below, so that the flush covers it. Neither parameter is used after
    // the co_await, where the caller's objects could be gone.
    prefs().setStringLater(autoLoadKey(chatId), json::dumpQ(list));
    // Written at once, on the store's worker.
    auto writing = prefs().flushAsync();
    if (!co_await writing) {
        qCWarning(lcStorage) << "StorageService.saveNotebookAutoLoadCategories - write failed";
        throw VantiError(T::pick("保存自动加载分类失败", "Save auto-load categories failed"));
    }
}

} // namespace vanti
