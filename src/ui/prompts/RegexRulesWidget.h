#pragma once

#include "core/prompts/RegexRuleListState.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
#include <QMenu>
class QPushButton;

namespace vanti::ui {

class GroupSelector;
class RegexRuleDialog;
class RegexRuleTileList;
class ToggleSwitch;

// The panel that shows and edits one list of regex rules with the switch of regex processing,
// embedded by the API config editor and the role editor, which own the list and store it.
//
// It never changes the list it was given: every change builds a new list, hands it to the
// change callback, then (for a deletion) shows its toast or (for a saved rule) closes the rule
// dialog, then calls the host's auto-save when there is one. The panel then shows the new list
// (the host may also set it back with setRules).
//
// Top to bottom: the header with the switch, a description, and while the switch is on: the
// group bar (enable all, disable all, export, import of the selected group), the "Add Rule"
// menu (create, import), and the rule tiles or a box saying there are none. A tile is edited
// or deleted from its "…" button or its context menu; deleting asks first.
class RegexRulesWidget : public QWidget
{
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const QList<RegexScript> &rules)>;

    explicit RegexRulesWidget(QWidget *parent = nullptr);
    ~RegexRulesWidget() override;

    // ---- What the host sets ----

    // The rules, in their stored order (the host's list, or the new list it was handed).
    void setRules(const QList<RegexScript> &rules);
    const QList<RegexScript> &rules() const { return m_state.rules(); }
    void setRegexEnabled(bool enabled);
    bool regexEnabled() const { return m_enabled; }
    void setOnChanged(ChangeCallback callback) { m_onChanged = std::move(callback); }
    void setOnEnabledChanged(std::function<void(bool)> callback)
    {
        m_onEnabledChanged = std::move(callback);
    }
    // None for a host that stores on every change itself.
    void setOnAutoSave(std::function<void()> callback) { m_onAutoSave = std::move(callback); }
    // The host could not read its stored rules and keeps their text as it is: the panel says
    // so, and the first change asks once before the host replaces that text.
    void setStoredListUnreadable(bool unreadable);

    // ---- Its parts (tests drive them as a user would) ----

    const RegexRuleListState &state() const { return m_state; }
    ToggleSwitch *enabledSwitch() const { return m_switch; }
    QWidget *body() const { return m_body; }
    QLabel *unreadableWarning() const { return m_warning; }
    GroupSelector *groupSelector() const { return m_groups; }
    QPushButton *addRuleButton() const { return m_addRule; }
    QMenu *addRuleMenu() const { return m_addMenu; }
    QLabel *emptyBox() const { return m_empty; }
    RegexRuleTileList *tileList() const { return m_tiles; }
    // The menu of the tile last opened, while it is open.
    QMenu *tileMenu() const { return m_tileMenu; }

    // ---- Operations behind the controls ----

    void _updateGroups();
    QList<RegexScript> _getFilteredScripts() const { return m_state.shownRules(); }
    void selectGroup(const QString &group);
    static QString _getPlacementDisplayName(RegexPlacement placement)
    {
        return placement.displayName();
    }

    // A tile's actions, by its row among the shown tiles; each acts on the tile's position.
    void setTileEnabled(int row, bool enabled);
    void showTileMenu(int row, const QPoint &globalPos);
    void editTile(int row);
    // Asks "Confirm Delete"; only Delete removes the rule.
    void confirmDeleteTile(int row);

    // Given an index into the full list.
    void _deleteRegexScript(int index);
    void _editRegexScript(int index);
    // The rule dialog for the rule at the index, or for a new rule.
    RegexRuleDialog *_showRegexScriptDialog(std::optional<int> index = std::nullopt);
    // "Enable All" / "Disable All" of the group bar.
    void setGroupEnabled(bool enabled);

    // Import and export; each runs only while the panel is on screen and stops silently (no
    // message, no change, no share) once it has left the screen.
    void _showImportDialog(); // from "Add Rule": "Import Regex Rules", with Cancel
    void _importRegexRules(); // from the group bar: "Import Method"
    QCoro::Task<void> _exportCurrentGroup();
    QCoro::Task<void> _importFromFile();
    QCoro::Task<void> _importFromClipboard();
    QCoro::Task<void> _processImportData(QString text);

private:
    void buildUi();
    void refresh();
    void refreshList();
    // Hands a new list to the host: onChanged, `between`, onAutoSave, `after`. On an unreadable
    // stored list the first change asks before it goes on.
    void commit(QList<RegexScript> next, std::function<void()> between = {},
                std::function<void()> after = {});
    void apply(const QList<RegexScript> &next, const std::function<void()> &between,
               const std::function<void()> &after);
    void adopt(const QList<RegexScript> &rules);
    // Deleting asks first; the rule is looked up again (its first equal) when confirmed.
    void confirmDeleteRule(const RegexScript &rule);
    // The dialog of an import source; opens it and returns at once.
    void openImportSource(const QString &title, bool withCancel, const char *objectName);
    QCoro::Task<void> finishImport(RegexImportReading parsed);
    bool onScreen() const { return isVisible(); }

    RegexRuleListState m_state;
    bool m_enabled = false;
    bool m_unreadable = false;
    bool m_replaceConfirmed = false;
    int m_hostSets = 0;
    ChangeCallback m_onChanged;
    std::function<void(bool)> m_onEnabledChanged;
    std::function<void()> m_onAutoSave;
    // What the group bar shows, so that it is rebuilt only when that changes.
    QStringList m_shownGroups;
    QString m_shownSelection;
    bool m_groupBarBuilt = false;

    ToggleSwitch *m_switch = nullptr;
    QWidget *m_body = nullptr;
    QLabel *m_warning = nullptr;
    GroupSelector *m_groups = nullptr;
    QPushButton *m_addRule = nullptr;
    QMenu *m_addMenu = nullptr;
    QLabel *m_empty = nullptr;
    RegexRuleTileList *m_tiles = nullptr;
    QPointer<QMenu> m_tileMenu;
};

} // namespace vanti::ui
