#pragma once

#include "core/prompts/ManualPromptGroups.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QToolButton;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class GroupSelector;
class InjectedPromptListModel;
class ManualPromptDelegate;
class PromptListView;

// The per-chat picker of manual injected prompts: the prompts whose status is "manual", by
// group (chips in order of first occurrence, with "Enable all" / "Disable all" for the chosen
// group), each with a switch and its content to unfold. Every switch hands the whole working
// set of enabled ids to `onChanged` (ids of prompts it does not list stay in it). The picker
// never writes the chat record; it stores the prompt list only when loading replaced a legacy
// value. The owner puts it into a page of its own.
class InjectedPromptsManager : public QWidget
{
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const QStringList &enabledIds)>;

    InjectedPromptsManager(const QStringList &enabledPromptIds, ChangeCallback onChanged,
                           std::shared_ptr<StorageService> storage = {}, QWidget *parent = nullptr);
    // Shows and switches a state that its owner has loaded and keeps (the chat settings'
    // Prompt tab); nothing is read from storage. Call refresh() after the owner changed it.
    explicit InjectedPromptsManager(ManualPromptGroups &external, QWidget *parent = nullptr);
    ~InjectedPromptsManager() override;

    const ManualPromptGroups &state() const { return *m_state; }
    bool isLoaded() const { return m_loaded; }
    // Completes when the load started on construction is over.
    QCoro::Task<void> waitUntilLoaded();

    QLabel *emptyLabel() const { return m_empty; }
    GroupSelector *groupBar() const { return m_groups; }
    QToolButton *groupMenuButton() const { return m_groupMenu; }
    PromptListView *listView() const { return m_list; }
    InjectedPromptListModel *model() const { return m_model; }

    // Shows the state anew (groups, list).
    void refresh();

    // What the controls do.
    void setPromptEnabled(const QString &id, bool enabled);
    void switchWholeGroup(bool enable);
    void selectGroup(const QString &group);
    void toggleExpanded(const QString &id);
    // The group menu's entries ("enable", "disable") as (value, label) pairs.
    static QList<QPair<QString, QString>> groupMenuEntries();

Q_SIGNALS:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<void> _initData(std::shared_ptr<StorageService> storage);
    void buildUi();

    ManualPromptGroups m_ownState;
    ManualPromptGroups *m_state = &m_ownState;
    bool m_loaded = false;
    QLabel *m_empty = nullptr;
    QWidget *m_content = nullptr;
    GroupSelector *m_groups = nullptr;
    QToolButton *m_groupMenu = nullptr;
    PromptListView *m_list = nullptr;
    InjectedPromptListModel *m_model = nullptr;
    ManualPromptDelegate *m_delegate = nullptr;
};

} // namespace vanti::ui
