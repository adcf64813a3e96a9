#pragma once

#include "core/platform/GroupChoice.h"
#include "core/platform/Json.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

class StorageService;

// The state and operations of the injected prompt library page and its multi-select mode:
// the whole library (legacy values migrated), the group and search filter, the unfolded rows,
// the one-tap status and role cycles, reordering, add, edit, delete, clear and the selection
// with its bulk actions. The page draws from it and redraws after every call.
//
// Every change reads the stored list afresh and changes entries by id, so a change stored by
// another screen since the last load is kept; every change but a reorder ends with a load.
class InjectedPromptLibrary
{
public:
    explicit InjectedPromptLibrary(StorageService &storage);

    // ---- The library ----

    // Reads and migrates the stored list (writing it back when a legacy value was replaced),
    // rebuilds the group set and falls back to the All label when the selected group is gone.
    void load();
    // The whole library in stored order, as loaded.
    const QList<Record> &prompts() const { return m_prompts; }
    // "Multi Select Mode" and "Clear Prompts" are offered from two prompts on.
    bool offersBulkActions() const { return m_prompts.size() > 1; }

    // ---- Filter ----

    // The All label of the current language, then every non-empty group of the library in
    // order of first occurrence.
    QStringList groups() const { return GroupChoice::withAllLabel(m_groupNames); }
    // The chosen group, or the All label of the current language.
    QString selectedGroup() const { return m_choice.label(); }
    void setSelectedGroup(const QString &group) { m_choice.select(group); }

    bool isSearchVisible() const { return m_searchVisible; }
    // Hiding the search bar empties the query.
    void setSearchVisible(bool visible);
    const QString &searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &query) { m_searchQuery = query; }

    // The prompts to show, in library order: those of the selected group (none for the All
    // label), then those whose name or content holds the trimmed, lower-cased query.
    QList<Record> filteredPrompts() const;
    // The same as places in prompts(), for views that show them without copying each map.
    QList<qsizetype> filteredIndexes() const;

    bool isUnfolded(const QString &id) const { return m_unfolded.value(id, false); }
    void toggleExpand(const QString &id) { m_unfolded.insert(id, !isUnfolded(id)); }

    // ---- Changes ----

    enum class ReorderResult {
        Unchanged, // nothing to move
        Stored,    // moved and stored
        Reloaded   // the stored order changed since the load: nothing stored, the list reloaded
    };
    // Moves shown[oldIndex] to the place newIndex of the shown list (counted before the row is
    // taken out). Under a filter a row dragged down lands right behind the shown row before its
    // new place, a row dragged up right in front of the shown row after it; hidden rows keep
    // their order. Stored only while the stored ids still stand in the page's order.
    ReorderResult reorderPrompts(qsizetype oldIndex, qsizetype newIndex);

    // The next value of a one-tap cycle: global -> manual -> disabled -> global (an unknown
    // status -> global); system -> user -> assistant -> system (an unknown role -> system).
    static QString nextEnableStatus(const QString &status);
    static QString nextRole(const QString &role);

    // Cycles one prompt's status or role, stores and loads. Answers the error toast's text
    // when no stored prompt has the id (the list on screen then stays as it was).
    std::optional<QString> toggleEnableStatus(const QString &id);
    std::optional<QString> toggleRoleType(const QString &id);

    // Through the store's own operations, each followed by a load.
    void addPrompt(const Record &prompt);  // the store gives it a new id
    void editPrompt(const Record &prompt); // replaces the stored prompt of its id
    void deletePrompt(const QString &id);
    void clearPrompts();

    // ---- Multi-select ----

    bool isMultiSelectMode() const { return m_multiSelect; }
    // Entering and leaving both empty the selection.
    void toggleMultiSelectMode();
    // The ticked ids in the order they were ticked, hidden ones included.
    const QStringList &selection() const { return m_selection; }
    bool isSelected(const QString &id) const { return m_selected.contains(id); }
    void togglePromptSelection(const QString &id);
    void selectAll(); // adds every shown prompt; never removes
    void deselectAll();
    // The selected prompts in library order (for the export of the selection).
    QList<Record> selectedPrompts() const;

    // Gives every selected prompt the status, stores and loads; the selection and the mode
    // stay as they are.
    void bulkChangeEnableStatus(const QString &status);
    // Deletes the selected prompts one by one in tick order, empties the selection, loads and
    // leaves multi-select mode. Does nothing and answers false when the selection is empty.
    bool deleteSelectedPrompts();

private:
    // Lower-cased on the first search after a load, not by the load itself.
    struct SearchKey
    {
        QString nameLower;
        QString contentLower;
    };
    void setPrompts(QList<Record> prompts);
    void rebuildGroups();
    // The fresh stored list (migrated), the entry of the id changed by `change`, stored, loaded.
    std::optional<QString> changeOne(const QString &id, const char *key,
                                     QString (*next)(const Record &), const QString &failure);

    StorageService &m_storage;
    QList<Record> m_prompts;
    QStringList m_promptGroups;            // one per prompt
    mutable QList<SearchKey> m_searchKeys; // one per prompt once searched, else empty
    QStringList m_groupNames;              // the All label left out
    GroupChoice m_choice;
    bool m_searchVisible = false;
    QString m_searchQuery;
    QHash<QString, bool> m_unfolded;
    bool m_multiSelect = false;
    QStringList m_selection;
    QSet<QString> m_selected;
};

} // namespace vanti
