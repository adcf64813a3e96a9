#pragma once

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace vanti {

class NotebookStore;
class StorageService;

// One notebook entry as the notebook page shows and edits it.
struct NotebookEntry
{
    QString category;
    QString key;
    QString value;

    bool operator==(const NotebookEntry &) const = default;
};

// The state and operations of the notebook page of one chat: every entry in the store's order
// (category, then key), the category set headed by the All Categories label, the category and
// search filter, the expanded keys, add, edit, delete, clear, and the chat's auto-load set.
// Every change is written first, then the entries are read again; the page draws from here
// and shows the outcome's toast.
//
// Made as a shared object: an operation keeps it alive until it ends, so a page closed while
// one runs leaves nothing behind that would be touched later.
class NotebookState : public std::enable_shared_from_this<NotebookState>
{
public:
    // What an operation came to: the toast's text, an info when ok, else an error.
    struct Outcome
    {
        bool ok = true;
        QString message;
    };

    NotebookState(QString chatId, std::shared_ptr<NotebookStore> store,
                  std::shared_ptr<StorageService> storage);
    ~NotebookState();

    // "All Categories" / "全部分类": the first category, meaning no category filter. It is not
    // the group bar's own "All" label, so the bar sorts it among the categories.
    static QString allCategoriesLabel();

    const QString &chatId() const { return m_chatId; }
    const std::shared_ptr<NotebookStore> &store() const { return m_store; }

    // ---- Entries ----

    // Reads every entry, rebuilds the category set, falls back to the label when the selected
    // category has gone and filters again. A failure keeps what was shown and answers the
    // error toast's text. A load overtaken by a later one drops its result.
    QCoro::Task<std::optional<QString>> load();
    bool isLoading() const { return m_loading > 0; }
    bool hasLoaded() const { return m_loaded; }
    const QList<NotebookEntry> &entries() const { return m_entries; }

    // The entries that pass the filters, in store order.
    qsizetype listedCount() const { return m_listed.size(); }
    const NotebookEntry &listedEntry(qsizetype row) const { return m_entries[m_listed[row]]; }
    QList<NotebookEntry> listedEntries() const;

    // ---- Filter ----

    // The label, then every non-empty category of the entries in store order, once each.
    const QStringList &categories() const { return m_categories; }
    const QString &selectedCategory() const { return m_selectedCategory; }
    bool isAllSelected() const { return m_selectedCategory == m_allLabel; }
    void selectCategory(const QString &category);
    const QString &searchText() const { return m_searchText; }
    // Not trimmed: a leading blank is part of what is looked for.
    void setSearchText(const QString &text);
    // The selected category (none under the label), then the lower-cased search text found in
    // the lower-cased key or value.
    void applyFilters();

    // The expanded flag belongs to the key alone: entries of different categories with one key
    // unfold together.
    bool isExpanded(const QString &key) const { return m_expanded.contains(key); }
    void toggleExpand(const QString &key);

    // ---- Auto-load ----

    // The chat's auto-load categories as stored, in the order they were switched on.
    void loadAutoLoadCategories();
    const QStringList &autoLoadCategories() const { return m_autoLoad; }
    bool isAutoLoaded(const QString &category) const { return m_autoLoad.contains(category); }
    // Switches the selected category in or out of the set and stores it; nothing (no outcome)
    // under the label. The set outlives clearing a category: one that gets entries again is
    // loaded again.
    QCoro::Task<std::optional<Outcome>> toggleAutoLoad();

    // ---- Changes ----

    // Replaces an entry of the same category and key.
    QCoro::Task<Outcome> addEntry(NotebookEntry entry);
    // A new category or key moves the entry in one step (replacing an entry already there);
    // a failure keeps the old one.
    QCoro::Task<Outcome> editEntry(NotebookEntry old, NotebookEntry updated);
    QCoro::Task<Outcome> deleteEntry(NotebookEntry entry);
    // Under the label: the listed entries (an active search deletes only what it found);
    // under a category: every entry of it, the ones the search hides too. Either is one
    // change, so a failure deletes nothing; the entries are read again either way.
    QCoro::Task<Outcome> clearCategoryData();
    // The question of the clear dialog for the selected category.
    QString clearConfirmText() const;

    // ---- The entry form ----

    // "character", "scene" and "item": the categories of the fixed notebook tools.
    static const QStringList &standardCategories();
    // The standard categories and the chat's own, once each, by UTF-16 code units.
    static QStringList categoryChoices(const QStringList &chatCategories);
    // The choices for a chat from its store; the standard three alone when the read fails.
    static QCoro::Task<QStringList> loadCategoryChoices(std::shared_ptr<NotebookStore> store,
                                                        QString chatId);
    // The entry the form gives back (key, category and value trimmed), or the error toast's
    // text when the key or the value is blank.
    static std::variant<NotebookEntry, QString> checkForm(const QString &key,
                                                          const QString &category,
                                                          const QString &value);

private:
    struct SearchKey
    {
        QString key;
        QString value;
    };
    void setEntries(QList<NotebookEntry> entries);
    Outcome failure(const std::exception &e, const char *what) const;
    // Runs a write of the store; a failure is the outcome, else the entries are read again.
    QCoro::Task<Outcome> writeThenReload(std::function<QCoro::Task<void>()> write,
                                         const char *what, QString done);
    // Reads the entries again after a change; a failed read replaces a good outcome.
    QCoro::Task<Outcome> reloadAfter(Outcome outcome);

    QString m_chatId;
    std::shared_ptr<NotebookStore> m_store;
    std::shared_ptr<StorageService> m_storage;

    QString m_allLabel;
    QList<NotebookEntry> m_entries;
    QList<SearchKey> m_searchKeys; // one per entry, lower-cased
    QList<qsizetype> m_listed;     // places in m_entries
    QStringList m_categories;
    QString m_selectedCategory;
    QString m_searchText;
    QSet<QString> m_expanded;
    QStringList m_autoLoad;
    int m_loading = 0;
    bool m_loaded = false;
    quint64 m_loadGeneration = 0;
};

} // namespace vanti
