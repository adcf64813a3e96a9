#pragma once

#include "core/platform/Json.h"
#include "core/prompts/InjectedPromptTransfer.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/prompts/PromptRowPainter.h"

#include <QCoroTask>
#include <QPair>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace vanti {
class InjectedPromptLibrary;
class StorageService;
} // namespace vanti

namespace vanti::ui {

class GroupSelector;
class InjectedPromptDelegate;
class InjectedPromptListModel;
class PageTitleBar;
class PromptEditScreen;
class PromptListView;
class SlidingSearchBar;

// The library of injected prompts: the whole list in stored order, narrowed by group and by a
// search text; one-click status and role changes, folding, edit and delete from a row's menu
// (right-click or its "…" button), reordering by the drag handle or Alt+Up / Alt+Down, clearing,
// import and export, and the multi-select mode with its bottom bar. The state and every change
// belong to InjectedPromptLibrary; the page draws it and asks before destructive steps.
class InjectedPromptsPage : public QWidget
{
    Q_OBJECT
public:
    explicit InjectedPromptsPage(std::shared_ptr<StorageService> storage = {},
                                 QWidget *parent = nullptr);
    ~InjectedPromptsPage() override;

    InjectedPromptLibrary &library() { return *m_library; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    PromptListView *listView() const { return m_list; }
    InjectedPromptListModel *model() const { return m_model; }
    GroupSelector *groupSelector() const { return m_groups; }
    QLineEdit *searchField() const;
    SlidingSearchBar *searchBar() const { return m_searchBar; }
    QLabel *emptyLabel() const { return m_empty; }
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *searchButton() const { return m_searchButton; }
    QToolButton *menuButton() const { return m_menuButton; }
    QWidget *bottomBar() const { return m_bottomBar; }
    QLabel *selectionLabel() const { return m_countLabel; }
    QToolButton *selectAllButton() const { return m_selectAll; }
    QToolButton *deselectAllButton() const { return m_deselectAll; }
    QToolButton *bulkMenuButton() const { return m_bulkMenu; }
    QPushButton *deleteSelectedButton() const { return m_deleteSelected; }

    // The entries of the app bar's menu and of the bottom bar's menu as they open: (value,
    // label) pairs, an empty value for a divider. pick… runs an entry as choosing it does.
    QList<QPair<QString, QString>> menuEntries() const;
    void pickMenuEntry(const QString &value);
    QList<QPair<QString, QString>> bulkMenuEntries() const;
    void pickBulkMenuEntry(const QString &value);
    // The entries of a row's menu ("edit", "delete").
    QList<QPair<QString, QString>> rowMenuEntries() const;
    void pickRowMenuEntry(const QString &id, const QString &value);

    // ---- What the controls do ----

    void showSearch();
    void hideSearch();
    void selectGroup(const QString &group);
    void toggleExpand(const QString &id);
    // A change of one prompt's status or role under the progress panel; an error toast when
    // the prompt is gone.
    QCoro::Task<void> toggleEnableStatus(QString id);
    QCoro::Task<void> toggleRoleType(QString id);
    // Moves shown[from] to the place `to` of the shown list (counted before it is taken out).
    void reorder(int from, int to);
    QCoro::Task<void> addPrompt();
    QCoro::Task<void> editPrompt(QString id);
    // The typed confirmations; the action runs when the dialog accepts.
    TypedConfirmDialog *confirmDelete(const QString &id);
    TypedConfirmDialog *confirmClear();

    // Multi-select mode.
    void toggleMultiSelectMode();
    void togglePromptSelection(const QString &id);
    void selectAll();
    void deselectAll();
    QCoro::Task<void> bulkChangeEnableStatus(QString status);
    // Warns and answers null when nothing is ticked.
    TypedConfirmDialog *confirmDeleteSelected();

    // Import and export.
    QCoro::Task<void> exportPrompts();
    QCoro::Task<void> exportSelectedPrompts();
    QCoro::Task<void> importPrompts();

Q_SIGNALS:
    // The list on screen was rebuilt from the library.
    void refreshed();

protected:
    void changeEvent(QEvent *event) override;

private:
    static QString searchTip();
    void buildTitleBar();
    void buildSearchBar(QWidget *host);
    void buildBottomBar();
    // Draws the library's state: list, groups, empty text, bars. After a change of the prompts
    // the rows are measured anew; a new filter or mode reuses what was measured.
    enum class Redraw { Prompts, Filter };
    void refresh(Redraw redraw = Redraw::Prompts);
    void updateModeControls();
    void updateSelectionCount();
    void rowClicked(int row, PromptRowPart part, const QPoint &globalPos);
    void showRowMenu(int row, const QPoint &globalPos);
    void fillMenu(QMenu *menu, const QList<QPair<QString, QString>> &entries,
                  const std::function<void(const QString &)> &pick) const;
    // A typed confirmation whose acceptance runs the change, then redraws.
    TypedConfirmDialog *openConfirm(const TypedConfirmDialog::Texts &texts, const char *name,
                                    std::function<void()> change);
    QCoro::Task<void> runChange(std::function<std::optional<QString>()> change,
                                QString failurePrefix);
    QCoro::Task<std::optional<Record>> runEditScreen(PromptEditScreen *screen);
    QCoro::Task<void> exportList(QList<Record> prompts);
    QCoro::Task<bool> askPresetExtraction();
    static void showTransferMessage(InjectedPromptTransfer::MessageKind kind,
                                    const QString &message);

    std::shared_ptr<StorageService> m_storage;
    std::unique_ptr<InjectedPromptLibrary> m_library;

    PageTitleBar *m_titleBar = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMetaObject::Connection m_closeMode;
    SlidingSearchBar *m_searchBar = nullptr;
    GroupSelector *m_groups = nullptr;
    QStringList m_shownGroups;
    QString m_shownSelectedGroup;
    PromptListView *m_list = nullptr;
    InjectedPromptListModel *m_model = nullptr;
    InjectedPromptDelegate *m_delegate = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_bottomBar = nullptr;
    QLabel *m_countLabel = nullptr;
    QToolButton *m_selectAll = nullptr;
    QToolButton *m_deselectAll = nullptr;
    QToolButton *m_bulkMenu = nullptr;
    QPushButton *m_deleteSelected = nullptr;
};

} // namespace vanti::ui
