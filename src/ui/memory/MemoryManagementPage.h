#pragma once

#include "core/memory/MemoryPageState.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QPair>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vanti {
class MemoryService;
}

namespace vanti::ui {

class MemoryListModel;
class MemoryListView;
class MemoryRowDelegate;
class PageTitleBar;
class SlidingSearchBar;
class TypedConfirmDialog;

// The long-term memories of one chat: each a card with its switch, folded to two lines until
// clicked; a row's menu (right click or its "…" button) edits or deletes it. The title bar's
// menu searches, adds, and from two memories on selects several (to export or delete them),
// reorders (rows dragged by their handle) and clears them all. The state and every change
// belong to MemoryPageState; the page draws it and asks before destructive steps. A memory file
// that cannot be read is named under the title, and the first change asks whether to keep the
// file aside and start a new list.
class MemoryManagementPage : public QWidget
{
    Q_OBJECT
public:
    MemoryManagementPage(QString chatId, std::shared_ptr<MemoryService> service,
                         QWidget *parent = nullptr);
    ~MemoryManagementPage() override;

    MemoryPageState &state() { return *m_state; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    QToolButton *jumpButton() const { return m_jumpButton; }
    QToolButton *menuButton() const { return m_menuButton; }
    QPushButton *doneButton() const { return m_doneButton; }
    SlidingSearchBar *searchBar() const { return m_searchBar; }
    MemoryListView *listView() const { return m_list; }
    MemoryListModel *model() const { return m_model; }
    QLabel *emptyLabel() const { return m_empty; }
    QLabel *warningLabel() const { return m_warning; }
    QWidget *bottomBar() const { return m_bottomBar; }
    QLabel *selectedLabel() const { return m_selectedLabel; }
    QPushButton *selectAllButton() const { return m_selectAll; }
    QPushButton *deselectAllButton() const { return m_deselectAll; }
    QPushButton *exportButton() const { return m_export; }
    QPushButton *deleteButton() const { return m_delete; }

    // The title bar menu's entries now, as (id, label): "search", "add", and from two memories
    // on "batch", "reorder" and "clear".
    QList<QPair<QString, QString>> menuEntries() const;
    void pickMenuEntry(const QString &id);
    // The menu of a row: "edit" and "delete".
    QMenu *rowMenu(int row);

    // ---- What the controls do ----

    QCoro::Task<void> reload();
    void showSearch();
    void hideSearch();
    void toggleMultiSelectMode();
    void toggleReorderMode();
    void closeMode();
    void jumpToBottom();
    QCoro::Task<void> addMemory();
    QCoro::Task<void> editMemory(QString content);
    QCoro::Task<void> setMemoryEnabled(QString content, bool enabled);
    QCoro::Task<void> reorder(int from, int to);
    QMessageBox *confirmDelete(const QString &content);
    QMessageBox *confirmDeleteSelected();
    QCoro::Task<void> exportMemories();
    TypedConfirmDialog *showClearAllDialog();

Q_SIGNALS:
    // The page was drawn anew from the state.
    void refreshed();
    // A change the page started has ended (stored or not) and the page shows the outcome.
    void changeFinished();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildTitleBar();
    void buildBottomBar(QWidget *host);
    void retranslate();
    // Draws the state: rows, then refreshBars.
    void refresh();
    // Draws the mode controls, the selection bar and the warning line.
    void refreshBars();
    // What the add and edit dialog answered on "Save" with a text.
    struct DialogText
    {
        QString text;
        bool addTime = false;
    };
    QCoro::Task<std::optional<DialogText>> askText(QString title, QString text);
    using Change = std::function<QCoro::Task<void>(std::shared_ptr<MemoryPageState> state)>;
    // Runs a change of the stored memories; over an unreadable file it first asks to set the
    // file aside, and does nothing when the user declines.
    QCoro::Task<void> runChange(Change change);

    std::shared_ptr<MemoryPageState> m_state;
    PageTitleBar *m_titleBar = nullptr;
    QMetaObject::Connection m_closeModeConnection;
    QToolButton *m_jumpButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QPushButton *m_doneButton = nullptr;
    SlidingSearchBar *m_searchBar = nullptr;
    QLabel *m_warning = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_empty = nullptr;
    MemoryListView *m_list = nullptr;
    MemoryListModel *m_model = nullptr;
    MemoryRowDelegate *m_delegate = nullptr;
    QWidget *m_bottomBar = nullptr;
    QLabel *m_selectedLabel = nullptr;
    QPushButton *m_selectAll = nullptr;
    QPushButton *m_deselectAll = nullptr;
    QPushButton *m_export = nullptr;
    QPushButton *m_delete = nullptr;
};

} // namespace vanti::ui
