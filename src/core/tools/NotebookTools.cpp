/*
 * Carries out notebook actions on a NotebookStore and answers with reply records. runFixed() and
 * runCustom() read the arguments, choose a handler by the action's name and await it; the handler
 * checks its input, calls the store and builds the reply. Exceptions from arguments, store or
 * handler are caught in these two and turned into failure replies. Handlers take references to
 * locals of the calling coroutine, so they must be awaited there and not kept for later. The two
 * entry points take their strings and arguments by value because they may outlive the caller's
 * own.
 */
#include "core/tools/NotebookTools.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/tools/NotebookStore.h"
#include "core/tools/ToolReply.h"

namespace vanti {

namespace {

Record keyError()
{
    return toolreply::failure(T::pick("key参数不能为空", "Key parameter cannot be empty"));
}

Record valueError()
{
    return toolreply::failure(T::pick("value参数不能为空", "Value parameter cannot be empty"));
}

// Only the text, since the callers wrap it differently: get and delete put it as "message" into an
// unsuccessful() reply, update passes it to failure().
QString notFoundText()
{
    return T::pick("未找到指定的数据", "Specified data not found");
}

// Ends with its separator, so callers append the action's name or the exception's text directly.
QString operationFailed()
{
    return T::pick("操作失败：", "Operation failed: ");
}

// Its text reaches the reply through what(), after the "operation failed" prefix.
class StoreMissing : public std::runtime_error
{
public:
    StoreMissing() : std::runtime_error("the notebook is not available") {}
};

// Turns a null store into an exception, so that it must be called inside the try block of
// runFixed() or runCustom() to become a reply.
NotebookStore &require(NotebookStore *store)
{
    if (!store)
        throw StoreMissing();
    return *store;
}

} // namespace

// Key and value are stored and echoed trimmed: " hp " is filed as "hp", and a value of blanks
// alone is refused as empty. The key is checked first, so when both are empty the reply names the
// key. The category is passed on untouched.
QCoro::Task<Record> NotebookTools::handleSet(NotebookStore &store, const QString &chatId,
                                             const QString &category, const QString &key,
                                             const QString &value)
{
    const QString k = key.trimmed();
    const QString v = value.trimmed();
    if (k.isEmpty())
        co_return keyError();
    if (v.isEmpty())
        co_return valueError();
    co_await store.set(chatId, category, k, v);
    Record reply = Record::object();
    reply["message"] = toStd(T::pick("数据设置成功", "Data set successfully"));
    reply["category"] = toStd(category);
    reply["key"] = toStd(k);
    reply["value"] = toStd(v);
    co_return toolreply::success(std::move(reply));
}

QCoro::Task<Record> NotebookTools::handleGet(NotebookStore &store, const QString &chatId,
                                             const QString &category, const QString &key,
                                             const QString &queryType)
{
    Record reply = Record::object();
    // Only the exact "by_key" reads one entry; with other text the key is ignored and the whole
    // category is listed. "data" is thus a single entry here and an array below.
    if (queryType == QLatin1String("by_key")) {
        const QString k = key.trimmed();
        if (k.isEmpty())
            co_return keyError();
        const std::optional<Record> found = co_await store.entry(chatId, category, k);
        // A missing entry is an expected answer rather than an exception, so it gets its own
        // message and carries no "data".
        if (!found) {
            reply["message"] = toStd(notFoundText());
            co_return toolreply::unsuccessful(std::move(reply));
        }
        reply["data"] = *found;
        reply["category"] = toStd(category);
        reply["key"] = toStd(k);
        co_return toolreply::success(std::move(reply));
    }
    const QList<Record> all = co_await store.entries(chatId, category);
    Record data = Record::array();
    for (const Record &entry : all)
        data.push_back(entry);
    // An empty category still succeeds, with an empty array and a count of 0.
    reply["data"] = std::move(data);
    reply["category"] = toStd(category);
    reply["count"] = all.size();
    co_return toolreply::success(std::move(reply));
}

QCoro::Task<Record> NotebookTools::handleUpdate(NotebookStore &store, const QString &chatId,
                                                const QString &category, const QString &key,
                                                const QString &value)
{
    const QString k = key.trimmed();
    const QString v = value.trimmed();
    if (k.isEmpty())
        co_return keyError();
    if (v.isEmpty())
        co_return valueError();
    // Read before the write for two reasons: set() would insert a missing entry, while an update
    // must refuse it, and the previous value is needed for the reply.
    const std::optional<Record> old = co_await store.entry(chatId, category, k);
    if (!old)
        co_return toolreply::failure(notFoundText());
    co_await store.set(chatId, category, k, v);
    Record reply = Record::object();
    reply["message"] = toStd(T::pick("数据更新成功", "Data updated successfully"));
    reply["category"] = toStd(category);
    reply["key"] = toStd(k);
    // Taken from the record read before set(), so it still shows the value that was replaced.
    // Should the row lack the field, a default Record stands in for it.
    reply["old_value"] = old->value("value", Record());
    reply["new_value"] = toStd(v);
    co_return toolreply::success(std::move(reply));
}

QCoro::Task<Record> NotebookTools::handleDelete(NotebookStore &store, const QString &chatId,
                                                const QString &category, const QString &key,
                                                const QString &deleteType)
{
    Record reply = Record::object();
    if (deleteType == QLatin1String("by_key")) {
        const QString k = key.trimmed();
        if (k.isEmpty())
            co_return keyError();
        // remove() returning false means that nothing matched the trimmed key, and the caller is
        // told so instead of getting a success.
        if (!co_await store.remove(chatId, category, k)) {
            reply["message"] = toStd(notFoundText());
            co_return toolreply::unsuccessful(std::move(reply));
        }
        reply["message"] = toStd(T::pick("数据删除成功", "Data deleted successfully"));
        reply["category"] = toStd(category);
        reply["key"] = toStd(k);
        co_return toolreply::success(std::move(reply));
    }
    // Removing a whole category is destructive: only the exact request does it.
    if (deleteType != QLatin1String("by_category"))
        throw ToolArgumentError(QStringLiteral("unknown delete_type \"%1\"").arg(deleteType));
    // Removing from a category without entries is a success with a deleted_count of 0, unlike the
    // by_key case, where a missing entry is unsuccessful.
    const int removed = co_await store.removeCategory(chatId, category);
    reply["message"] = toStd(T::pick("数据删除成功", "Data deleted successfully"));
    reply["category"] = toStd(category);
    reply["deleted_count"] = removed;
    co_return toolreply::success(std::move(reply));
}

// Reads the full entries and keeps just their keys, in the order the store gave them, which is by
// key ascending.
QCoro::Task<Record> NotebookTools::handleGetKeys(NotebookStore &store, const QString &chatId,
                                                 const QString &category)
{
    const QList<Record> all = co_await store.entries(chatId, category);
    Record keys = Record::array();
    // An entry without a "key" field adds a default Record instead of being skipped, so the length
    // of "keys" matches "count".
    for (const Record &entry : all)
        keys.push_back(entry.value("key", Record()));
    Record reply = Record::object();
    reply["keys"] = std::move(keys);
    reply["category"] = toStd(category);
    reply["count"] = all.size();
    co_return toolreply::success(std::move(reply));
}

QCoro::Task<Record> NotebookTools::handleListCategories(NotebookStore &store, const QString &chatId)
{
    // Store failures are caught here already, and worded as the handler in runCustom() would word
    // them.
    try {
        const QStringList categories = co_await store.categories(chatId);
        Record list = Record::array();
        for (const QString &c : categories)
            list.push_back(toStd(c));
        Record reply = Record::object();
        reply["categories"] = std::move(list);
        reply["count"] = categories.size();
        co_return toolreply::success(std::move(reply));
    } catch (const std::exception &e) {
        co_return toolreply::failure(operationFailed() + QString::fromUtf8(e.what()));
    }
}

// The category comes from the caller, and a "category" among the arguments is not read, so a call
// cannot reach outside it. There is no way to list categories or to delete a whole one from here:
// delete is fixed to by_key.
QCoro::Task<Record> NotebookTools::runFixed(NotebookStore *storePtr, QString chatId,
                                            QString category, Record arguments)
{
    try {
        const QString action = toolargs::requireString(arguments, "action");
        const QString key = toolargs::optionalString(arguments, "key");
        const QString value = toolargs::optionalString(arguments, "value");
        // Comes after the arguments are read, so a missing action is reported ahead of a missing
        // store.
        NotebookStore &store = require(storePtr);
        // Named, not temporaries of the co_await expressions below (GCC 12 mishandles those).
        const QString byKey = QStringLiteral("by_key");
        const QString byCategory = QStringLiteral("by_category");
        if (action == QLatin1String("set"))
            co_return co_await handleSet(store, chatId, category, key, value);
        if (action == QLatin1String("get")) {
            // A blank key is refused before the handler runs; to read the whole category the
            // action is list_with_value.
            if (key.trimmed().isEmpty())
                co_return keyError();
            co_return co_await handleGet(store, chatId, category, key, byKey);
        }
        if (action == QLatin1String("update"))
            co_return co_await handleUpdate(store, chatId, category, key, value);
        if (action == QLatin1String("delete")) {
            if (key.trimmed().isEmpty())
                co_return keyError();
            co_return co_await handleDelete(store, chatId, category, key, byKey);
        }
        if (action == QLatin1String("list"))
            co_return co_await handleGetKeys(store, chatId, category);
        if (action == QLatin1String("list_with_value"))
            co_return co_await handleGet(store, chatId, category, key, byCategory);
        // An unknown action is an ordinary failure reply that names it: "foo" gives the prefix
        // followed by "foo".
        co_return toolreply::failure(operationFailed() + action);
    } catch (const std::exception &e) {
        // This tool family words its failures in Chinese in every display language.
        co_return toolreply::failure(QStringLiteral("操作失败: ") + QString::fromUtf8(e.what()));
    }
}

// Like runFixed(), but the category is an argument, and query_type and delete_type let the caller
// choose between one entry and a whole category.
QCoro::Task<Record> NotebookTools::runCustom(NotebookStore *storePtr, QString chatId, Record arguments)
{
    try {
        const QString action = toolargs::requireString(arguments, "action");
        const QString category = toolargs::optionalString(arguments, "category");
        const QString key = toolargs::optionalString(arguments, "key");
        const QString value = toolargs::optionalString(arguments, "value");
        const QString queryType = toolargs::optionalString(arguments, "query_type", QStringLiteral("by_key"));
        // The by_key default keeps an omitted delete_type from emptying a category: with no key
        // either, handleDelete() answers with the key error.
        const QString deleteType = toolargs::optionalString(arguments, "delete_type", QStringLiteral("by_key"));

        // Only list_categories can do without a category. Trimming serves this test alone; the
        // handlers get the category as it was given. The check precedes require(), so a blank
        // category is reported even when there is no store.
        if (action != QLatin1String("list_categories") && category.trimmed().isEmpty())
            co_return toolreply::failure(T::pick("分类不能为空", "Category is required"));
        NotebookStore &store = require(storePtr);
        // Named, not temporaries of the co_await expressions below (GCC 12 mishandles those).
        const QString byCategory = QStringLiteral("by_category");

        if (action == QLatin1String("set"))
            co_return co_await handleSet(store, chatId, category, key, value);
        // No key check here, unlike runFixed(): a query by category needs no key, and handleGet()
        // checks it for by_key.
        if (action == QLatin1String("get"))
            co_return co_await handleGet(store, chatId, category, key, queryType);
        if (action == QLatin1String("update"))
            co_return co_await handleUpdate(store, chatId, category, key, value);
        if (action == QLatin1String("delete"))
            co_return co_await handleDelete(store, chatId, category, key, deleteType);
        if (action == QLatin1String("list"))
            co_return co_await handleGetKeys(store, chatId, category);
        // Shares handleGet() with get, but with by_category fixed, so query_type and key have no
        // effect on it.
        if (action == QLatin1String("list_with_value"))
            co_return co_await handleGet(store, chatId, category, key, byCategory);
        if (action == QLatin1String("list_categories"))
            co_return co_await handleListCategories(store, chatId);
        co_return toolreply::failure(operationFailed() + action);
    } catch (const std::exception &e) {
        // Also receives the ToolArgumentError that handleDelete() throws for an unknown
        // delete_type, so its text ends up in the reply.
        co_return toolreply::failure(operationFailed() + QString::fromUtf8(e.what()));
    }
}

} // namespace vanti
