/*
 * Keeps the notebook entries of one chat in memory and derives from them what a page lists. load()
 * reads the rows, setEntries() rebuilds the search keys and the categories, and applyFilters()
 * stores the places of the passing entries in m_listed. Those places index both m_entries and
 * m_searchKeys, so the three have to change together. Adding, editing, deleting and clearing go to
 * the store and then through load() again, so the entry list is not patched in place. The
 * operations take shared_from_this(), so the object must already be owned by a shared_ptr when one
 * is called.
 */
#include "core/prompts/NotebookState.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Json.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"
#include "core/tools/NotebookStore.h"

#include <algorithm>

namespace vanti {

namespace {

NotebookEntry entryOfRow(const Record &row)
{
    return {json::getString(row, "category"), json::getString(row, "key"),
            json::getString(row, "value")};
}

// A store call awaited for its completion only.
QCoro::Task<void> withoutResult(QCoro::Task<bool> task)
{
    // The bool is dropped on purpose: for writeThenReload() only an exception is a failure, so a
    // false answer still leads to the reload and the success text.
    co_await task;
}

QString operationFailedPrefix()
{
    return T::pick("操作失败：", "Operation failed: ");
}

} // namespace

// Members are initialised in the order the class declares them. m_allLabel has to stay declared
// before m_categories and m_selectedCategory, which copy it here.
NotebookState::NotebookState(QString chatId, std::shared_ptr<NotebookStore> store,
                             std::shared_ptr<StorageService> storage)
    : m_chatId(std::move(chatId)), m_store(std::move(store)), m_storage(std::move(storage)),
      m_allLabel(allCategoriesLabel()), m_categories{m_allLabel}, m_selectedCategory(m_allLabel)
{
}

NotebookState::~NotebookState() = default;

QString NotebookState::allCategoriesLabel()
{
    return T::pick("全部分类", "All Categories");
}

// Turns a caught exception into a log line and an error Outcome. `what` reaches the log alone, so
// it is plain English; the user sees the prefix and the described error.
NotebookState::Outcome NotebookState::failure(const std::exception &e, const char *what) const
{
    qCWarning(lcStorage) << "Notebook:" << what << "failed for chat" << m_chatId << describeError(e);
    return {false, operationFailedPrefix() + describeError(e)};
}

// ---- Entries ----

QCoro::Task<std::optional<QString>> NotebookState::load()
{
    const auto self = shared_from_this();
    // Each load takes the next number and compares it after the await. If load 1 is still reading
    // when load 2 starts, load 1 resumes, finds 1 against 2 and drops its rows, whichever read
    // ends first.
    const quint64 generation = ++m_loadGeneration;
    // A counter, not a flag, as loads can overlap: when the first of two ends, the count goes from
    // 2 to 1 and isLoading() stays true.
    ++m_loading;
    std::optional<QString> error;
    try {
        auto reading = m_store->allEntries(m_chatId);
        const QList<Record> rows = co_await reading;
        if (generation == m_loadGeneration) {
            QList<NotebookEntry> entries;
            entries.reserve(rows.size());
            for (const Record &row : rows)
                entries.append(entryOfRow(row));
            setEntries(std::move(entries));
            m_loaded = true;
        }
    } catch (const std::exception &e) {
        error = failure(e, "reading the entries").message;
    }
    // The catch above does not return, so a failed read comes through here as well and the count
    // goes back down.
    --m_loading;
    co_return error;
}

// Replaces the entries and everything derived from them. The search keys must be complete before
// applyFilters() runs, as it reads m_searchKeys at the index of each entry.
void NotebookState::setEntries(QList<NotebookEntry> entries)
{
    m_entries = std::move(entries);
    m_searchKeys.clear();
    m_searchKeys.reserve(m_entries.size());
    // The label follows the language the entries are read in.
    m_allLabel = allCategoriesLabel();
    m_categories = QStringList{m_allLabel};
    // Starting with the label keeps an entry whose category has the same text from listing it
    // twice. It also makes the label count as a valid selection in the check below.
    QSet<QString> seen{m_allLabel};
    for (const NotebookEntry &entry : std::as_const(m_entries)) {
        m_searchKeys.append({entry.key.toLower(), entry.value.toLower()});
        if (!entry.category.isEmpty() && !seen.contains(entry.category)) {
            seen.insert(entry.category);
            m_categories.append(entry.category);
        }
    }
    // This also covers a change of language: a selection still holding the old label is normally
    // no category of any entry, so it moves to the new label.
    if (!seen.contains(m_selectedCategory))
        m_selectedCategory = m_allLabel;
    applyFilters();
}

QList<NotebookEntry> NotebookState::listedEntries() const
{
    // Copies the entries, so the result outlives a reload; the reference from listedEntry() does
    // not.
    QList<NotebookEntry> out;
    out.reserve(m_listed.size());
    for (const qsizetype index : m_listed)
        out.append(m_entries[index]);
    return out;
}

// ---- Filter ----

void NotebookState::selectCategory(const QString &category)
{
    // The category is not checked against m_categories: one that no entry has lists nothing, until
    // the next load falls back to the label.
    m_selectedCategory = category;
    applyFilters();
}

void NotebookState::setSearchText(const QString &text)
{
    m_searchText = text;
    applyFilters();
}

void NotebookState::applyFilters()
{
    m_listed.clear();
    const bool byCategory = !isAllSelected();
    // Lower-cased once here and compared with the keys setEntries() prepared, so typing does not
    // convert every entry again. A search for "SW" becomes "sw" and finds the key "Sword".
    const QString needle = m_searchText.toLower();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (byCategory && m_entries[i].category != m_selectedCategory)
            continue;
        if (!needle.isEmpty() && !m_searchKeys[i].key.contains(needle) &&
            !m_searchKeys[i].value.contains(needle))
            continue;
        m_listed.append(i);
    }
}

void NotebookState::toggleExpand(const QString &key)
{
    // remove() tells whether the key was there, so a failed removal means it was folded. Reloads
    // leave this set alone, and a key stays unfolded across them.
    if (!m_expanded.remove(key))
        m_expanded.insert(key);
}

// ---- Auto-load ----

void NotebookState::loadAutoLoadCategories()
{
    // toggleAutoLoad() edits and saves the whole list held here, so this has to run before the
    // first toggle; otherwise the saved list would hold just the toggled category.
    m_autoLoad = m_storage->getNotebookAutoLoadCategories(m_chatId);
}

QCoro::Task<std::optional<NotebookState::Outcome>> NotebookState::toggleAutoLoad()
{
    const auto self = shared_from_this();
    if (isAllSelected())
        co_return std::nullopt;
    const QString category = m_selectedCategory;
    // The edit is made on a copy, and m_autoLoad takes it over only after the save has succeeded.
    // A failed save leaves the old set in use.
    QStringList changed = m_autoLoad;
    // The number removed decides the direction. With "scene" selected, a list of "scene" and
    // "item" becomes "item"; a list of "item" alone has nothing to remove, so "scene" is appended.
    const bool removed = changed.removeAll(category) > 0;
    if (!removed)
        changed.append(category);
    try {
        auto saving = m_storage->saveNotebookAutoLoadCategories(m_chatId, changed);
        co_await saving;
    } catch (const std::exception &e) {
        co_return failure(e, "storing the auto-load categories");
    }
    m_autoLoad = changed;
    co_return Outcome{true, removed ? T::pick("已关闭自动加载", "Auto-load disabled")
                                    : T::pick("已开启自动加载", "Auto-load enabled")};
}

// ---- Changes ----

QCoro::Task<NotebookState::Outcome> NotebookState::reloadAfter(Outcome outcome)
{
    // No hold on the object is taken here: load() keeps its own while it runs, and after the await
    // only locals are used.
    auto reloading = load();
    const std::optional<QString> error = co_await reloading;
    // The list could not be read again: that is the news now (as its toast would replace the
    // change's one).
    if (error && outcome.ok)
        outcome = {false, *error};
    co_return outcome;
}

// `write` is taken by value so that the lambda and the entries it captured live in the coroutine
// until the store call ends. Its plain `this` is covered by `self`.
QCoro::Task<NotebookState::Outcome> NotebookState::writeThenReload(
    std::function<QCoro::Task<void>()> write, const char *what, QString done)
{
    const auto self = shared_from_this();
    try {
        auto writing = write();
        co_await writing;
    } catch (const std::exception &e) {
        // A failed write returns without a reload, so the page keeps the list it had.
        co_return failure(e, what);
    }
    auto reloading = reloadAfter({true, done});
    const Outcome result = co_await reloading;
    co_return result;
}

QCoro::Task<NotebookState::Outcome> NotebookState::addEntry(NotebookEntry entry)
{
    // Not a coroutine itself: it hands on the task of writeThenReload(). The entry is stored as
    // given, so trimming and the check for blanks belong to checkForm() beforehand.
    return writeThenReload(
        [this, entry] { return m_store->set(m_chatId, entry.category, entry.key, entry.value); },
        "adding an entry", T::pick("数据保存成功", "Data saved successfully"));
}

QCoro::Task<NotebookState::Outcome> NotebookState::editEntry(NotebookEntry old,
                                                             NotebookEntry updated)
{
    return writeThenReload(
        [this, old, updated] {
            return m_store->rename(m_chatId, old.category, old.key, updated.category,
                                   updated.key, updated.value);
        },
        "storing an edited entry", T::pick("数据保存成功", "Data saved successfully"));
}

QCoro::Task<NotebookState::Outcome> NotebookState::deleteEntry(NotebookEntry entry)
{
    // The category and the key alone pick the entry to delete; its value plays no part.
    return writeThenReload(
        [this, entry] { return withoutResult(m_store->remove(m_chatId, entry.category, entry.key)); },
        "deleting an entry", T::pick("数据删除成功", "Data deleted successfully"));
}

QCoro::Task<NotebookState::Outcome> NotebookState::clearCategoryData()
{
    const auto self = shared_from_this();
    Outcome outcome;
    try {
        if (isAllSelected()) {
            // The keys are copied out before the await: a load finishing meanwhile rebuilds
            // m_listed and m_entries, and the old places would point at other entries.
            QList<std::pair<QString, QString>> keys;
            keys.reserve(m_listed.size());
            for (const qsizetype index : std::as_const(m_listed))
                keys.append({m_entries[index].category, m_entries[index].key});
            auto removing = m_store->removeEntries(m_chatId, std::move(keys));
            co_await removing;
            outcome.message = T::pick("已清除所有数据", "All data cleared");
        } else {
            // A copy, because the selection can change while the removal runs and the message must
            // name the category that was cleared.
            const QString category = m_selectedCategory;
            auto removing = m_store->removeCategory(m_chatId, category);
            co_await removing;
            outcome.message = T::pick("已清除分类 \"", "Category \"") + category +
                              T::pick("\" 中的所有数据", "\" data cleared");
        }
    } catch (const std::exception &e) {
        // Now ok is false, and reloadAfter() keeps this message even if the reload fails too.
        outcome = failure(e, "clearing entries");
    }
    // After a failure too: the list shows what the database holds.
    auto reloading = reloadAfter(outcome);
    const Outcome result = co_await reloading;
    co_return result;
}

QString NotebookState::clearConfirmText() const
{
    if (isAllSelected())
        return T::pick("确定要清除所有分类中的数据吗？此操作不可恢复。",
                       "Clear the data of all categories? This cannot be undone.");
    return T::pick("确定要清除分类 \"", "Clear the data of category \"") + m_selectedCategory +
           T::pick("\" 中的数据吗？此操作不可恢复。", "\"? This cannot be undone.");
}

// ---- The entry form ----

const QStringList &NotebookState::standardCategories()
{
    static const QStringList categories{QStringLiteral("character"), QStringLiteral("scene"),
                                        QStringLiteral("item")};
    return categories;
}

QStringList NotebookState::categoryChoices(const QStringList &chatCategories)
{
    QStringList choices = standardCategories() + chatCategories;
    // QString's own order compares UTF-16 code units, without any locale collation.
    std::sort(choices.begin(), choices.end());
    // std::unique drops only neighbours that are equal, which is why the sort comes first. Chat
    // categories "scene" and "Armor" give "Armor", "character", "item", "scene", capitals before
    // small letters.
    choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
    return choices;
}

// Static and with its own share of the store, so the read does not depend on a NotebookState
// staying alive.
QCoro::Task<QStringList> NotebookState::loadCategoryChoices(std::shared_ptr<NotebookStore> store,
                                                            QString chatId)
{
    try {
        auto reading = store->categories(chatId);
        const QStringList categories = co_await reading;
        co_return categoryChoices(categories);
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "Notebook: reading the categories failed for chat" << chatId
                          << describeError(e);
    }
    // The fallback keeps the fixed order character, scene, item, while a successful read gives a
    // sorted list.
    co_return standardCategories();
}

std::variant<NotebookEntry, QString> NotebookState::checkForm(const QString &key,
                                                              const QString &category,
                                                              const QString &value)
{
    // The struct starts with the category, the parameters with the key, so the order here matters.
    // An empty category is accepted; setEntries() then adds no category for that entry.
    NotebookEntry entry{category.trimmed(), key.trimmed(), value.trimmed()};
    if (entry.key.isEmpty())
        return T::pick("数据键不能为空", "Key cannot be empty");
    if (entry.value.isEmpty())
        return T::pick("数据值不能为空", "Value cannot be empty");
    return entry;
}

} // namespace vanti
