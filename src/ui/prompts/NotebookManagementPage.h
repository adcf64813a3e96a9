#pragma once

#include "core/prompts/NotebookState.h"

#include <QCoroTask>
#include <QPair>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace vanti {
class NotebookStore;
class StorageService;
} // namespace vanti

namespace vanti::ui {

class GroupSelector;
class NotebookDataEditScreen;
class NotebookEntryDelegate;
class NotebookEntryModel;
class NotebookListView;
class PageTitleBar;
class SlidingSearchBar;

// The notebook of one chat: its entries narrowed by category chips and a search, each a card
// that unfolds its value; add, edit and delete (from a row's menu: right click or its "…"
// button), clearing the listed entries or a category, and the chat's auto-load categories
// from the menu at the end of the chips. The state and every change belong to NotebookState;
// the page draws it, asks before deleting and shows the outcome.
class NotebookManagementPage : public QWidget
{
    Q_OBJECT
public:
    explicit NotebookManagementPage(QString chatId, std::shared_ptr<NotebookStore> store = {},
                                    std::shared_ptr<StorageService> storage = {},
                                    QWidget *parent = nullptr);
    ~NotebookManagementPage() override;

    // The route "/creator/notebook": the chat of the argument "chatId", else the chat "0".
    static QWidget *fromRoute(const QVariantMap &arguments);

    NotebookState &state() { return *m_state; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    QToolButton *searchButton() const { return m_searchButton; }
    QToolButton *clearButton() const { return m_clearButton; }
    QToolButton *addButton() const { return m_addButton; }
    SlidingSearchBar *searchBar() const { return m_searchBar; }
    QLineEdit *searchField() const;
    GroupSelector *groupSelector() const { return m_groups; }
    QToolButton *autoLoadButton() const { return m_autoLoadButton; }
    QAction *autoLoadAction() const { return m_autoLoadAction; }
    NotebookListView *listView() const { return m_list; }
    NotebookEntryModel *model() const { return m_model; }
    QWidget *emptyView() const { return m_empty; }
    QWidget *loadingView() const { return m_loading; }
    // The body shown now: the loading view, the empty view or the list.
    QWidget *currentBody() const;

    // The entries of a row's menu as (value, label) pairs, and what picking one does.
    QList<QPair<QString, QString>> rowMenuEntries() const;
    void pickRowMenuEntry(int row, const QString &value);

    // ---- What the controls do ----

    void showSearch();
    void hideSearch();
    void selectCategory(const QString &category);
    void toggleExpand(const QString &key);
    // Reads the entries again (a failure is shown as a toast).
    QCoro::Task<void> reload();
    QCoro::Task<void> toggleAutoLoad();
    QCoro::Task<void> addData();
    QCoro::Task<void> editData(NotebookEntry entry);
    // The plain confirmations; the change runs when the user confirms.
    QMessageBox *confirmDelete(const NotebookEntry &entry);
    QMessageBox *confirmClear();

Q_SIGNALS:
    // The page was drawn anew from the state.
    void refreshed();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildTitleBar();
    void buildSearchBar(QWidget *host);
    void buildBody(QWidget *host);
    void retranslate();
    // Draws the state: list, chips, auto-load button, bars, body. After new entries the rows
    // are measured anew and the list keeps its place; a new filter shows the first rows.
    enum class Redraw { Entries, Filter };
    void refresh(Redraw redraw = Redraw::Entries);
    void updateAutoLoadButton();
    void showRowMenu(int row, const QPoint &globalPos);
    QCoro::Task<std::optional<NotebookEntry>> runEditScreen(NotebookDataEditScreen *screen);
    // Shows an operation's outcome while the page is open, then draws the state.
    void finish(const NotebookState::Outcome &outcome);
    using Change = std::function<QCoro::Task<NotebookState::Outcome>()>;
    // A plain question whose confirm button (in red) runs the change.
    QMessageBox *openConfirm(const QString &title, const QString &text, const QString &confirm,
                             const char *name, Change change);
    static QCoro::Task<void> runConfirmed(QPointer<NotebookManagementPage> page, Change change);

    std::shared_ptr<NotebookState> m_state;

    PageTitleBar *m_titleBar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_clearButton = nullptr;
    QToolButton *m_addButton = nullptr;
    SlidingSearchBar *m_searchBar = nullptr;
    GroupSelector *m_groups = nullptr;
    QStringList m_shownCategories;
    QString m_shownSelected;
    QToolButton *m_autoLoadButton = nullptr;
    QAction *m_autoLoadAction = nullptr;
    std::optional<bool> m_autoLoadMarked; // the marks drawn now
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyText = nullptr;
    NotebookListView *m_list = nullptr;
    NotebookEntryModel *m_model = nullptr;
    NotebookEntryDelegate *m_delegate = nullptr;
};

} // namespace vanti::ui
