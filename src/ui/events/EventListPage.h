#pragma once

#include "core/storage/StorageService.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

class PageTitleBar;
class SlidingSearchBar;

// What the event book library and a book's event list share around their cards: the sliding
// search bar (also Ctrl+F), a body that shows a spinner while loading, the empty view or the
// cards, the bar of the multi-select mode with its count and its "Delete" button, and the steps
// the page starts from its controls. The page keeps its state and makes its cards; this part
// lays them out and keeps the bars in step.
class EventListPage : public QWidget
{
    Q_OBJECT
public:
    SlidingSearchBar *searchBar() const { return m_searchBar; }
    QWidget *listHost() const { return m_cards; }
    QWidget *emptyView() const { return m_empty; }
    QWidget *bottomBar() const { return m_bottomBar; }
    QLabel *selectedLabel() const { return m_selectedLabel; }
    QPushButton *deleteSelectedButton() const { return m_deleteSelected; }

    void showSearch();

Q_SIGNALS:
    // The page was drawn anew from the state.
    void refreshed();
    // An operation the page started has ended (done, declined or failed).
    void operationFinished();

protected:
    struct Setup
    {
        QString listName;  // the scroll area's object name
        QString cardsName; // the card host's object name
        QString emptyText;
        QString searchHint; // empty: the search bar's own
        int roomBelowCards = 8;
    };

    using QWidget::QWidget;

    // Builds the parts into `columnLayout` (the layout of `column`); `titleBar` is the page's.
    void buildList(PageTitleBar *titleBar, QWidget *column, QVBoxLayout *columnLayout,
                   const Setup &setup);
    // Adds a widget under the empty view's text, centred.
    void addToEmptyView(QWidget *widget);

    // ---- What the page answers ----
    virtual QString listQuery() const = 0;
    virtual void setListQuery(const QString &query) = 0;
    // Draws the page anew from its state.
    virtual void refresh() = 0;
    // Brings the title bar and the selection bar up to date.
    virtual void refreshBars() = 0;
    // The leading cross of the multi-select mode.
    virtual void leaveSelectMode() = 0;
    // The selection bar's "Delete".
    virtual void deleteSelected() = 0;

    // Starts a step from a control; operationFinished follows when it ends.
    void start(QCoro::Task<void> task);
    // Shuts the search, forgets its query and draws the page anew.
    void hideSearch();
    // The body: the spinner, or `shown` as cards made by `makeCard` (the empty view when there
    // are none), then refreshed(). The cards of the last call are gone at once.
    void showLoading();
    void showCards(const QList<Record> &shown,
                   const std::function<QWidget *(const Record &)> &makeCard);
    // Draws the page anew once the event at hand is over (a card redrawn from its own click).
    void refreshLater();
    // The title bar's leading button (a cross that leaves the multi-select mode, else the
    // back step) and the selection bar, shown while something is ticked.
    void showSelection(bool selecting, const QString &countText, qsizetype ticked);

private:
    PageTitleBar *m_listTitleBar = nullptr;
    QMetaObject::Connection m_closeModeConnection;
    SlidingSearchBar *m_searchBar = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_empty = nullptr;
    QVBoxLayout *m_emptyLayout = nullptr;
    QWidget *m_listView = nullptr;
    QWidget *m_cards = nullptr;
    QWidget *m_bottomBar = nullptr;
    QLabel *m_selectedLabel = nullptr;
    QPushButton *m_deleteSelected = nullptr;
};

// The "…" button of a card: opens `makeMenu()` under itself.
QToolButton *cardMenuButton(QWidget *card, std::function<QMenu *()> makeMenu);

// A card's menu with the entries "edit" and "delete" (their values in the actions' data).
QMenu *editDeleteMenu(QWidget *page, const QString &name, std::function<void()> edit,
                      std::function<void()> remove);

// The tail of a delete or a clear: when `asking` is confirmed while the page lives, `write`
// runs; a failed write is told after `failurePrefix`, and `then` runs while the page lives.
QCoro::Task<void> writeIfConfirmed(QPointer<QWidget> page, QCoro::Task<bool> asking,
                                   std::function<QCoro::Task<EventBookStoreResult>()> write,
                                   QString failurePrefix, std::function<QCoro::Task<void>()> then);

} // namespace vanti::ui
