/*
 * Provides the common frame of a list page: a search bar, a stack with loading, empty and card
 * views, and a bar for deleting ticked entries. buildList has to run before the methods that show
 * something, because they use its widgets without a check. A changed search text is stored as the
 * query and followed by a refresh, and showCards turns the resulting records into cards or shows
 * the empty view. The free functions at the end supply the cards' menus and a sequence of asking,
 * writing and following up.
 */
#include "ui/events/EventListPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/events/EventPageParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

// Creates the three views inside one stack, so exactly one is visible at a time. The setup
// supplies texts, object names and the room below the cards.
void EventListPage::buildList(PageTitleBar *titleBar, QWidget *column, QVBoxLayout *columnLayout,
                              const Setup &setup)
{
    m_listTitleBar = titleBar;
    const ColorScheme &s = ShellTheme::scheme();
    m_searchBar = new SlidingSearchBar(column);
    if (!setup.searchHint.isEmpty())
        m_searchBar->field()->setPlaceholderText(setup.searchHint);
    connect(m_searchBar, &SlidingSearchBar::closeRequested, this, &EventListPage::hideSearch);
    connect(m_searchBar->field(), &QLineEdit::textChanged, this, [this](const QString &text) {
        // Text equal to the current query is ignored, so bringing the field in line with the query
        // causes no further refresh.
        if (text == listQuery())
            return;
        setListQuery(text);
        refresh();
    });
    columnLayout->addWidget(m_searchBar);

    m_body = new QStackedWidget(column);
    m_body->setObjectName(QStringLiteral("eventListBody"));
    m_loading = BusySpinner::loadingPage(m_body);
    m_loading->setObjectName(QStringLiteral("loadingView"));
    m_body->addWidget(m_loading);

    m_empty = new QWidget(m_body);
    m_empty->setObjectName(QStringLiteral("emptyView"));
    m_emptyLayout = new QVBoxLayout(m_empty);
    m_emptyLayout->addStretch(1);
    auto *emptyText = new QLabel(setup.emptyText, m_empty);
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(s.outline.name()));
    m_emptyLayout->addWidget(emptyText);
    m_emptyLayout->addStretch(1);
    m_body->addWidget(m_empty);

    auto *scroll = new QScrollArea(m_body);
    scroll->setObjectName(setup.listName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_cards = new QWidget(scroll);
    m_cards->setObjectName(setup.cardsName);
    auto *cardsLayout = new QVBoxLayout(m_cards);
    cardsLayout->setContentsMargins(12, 8, 12, setup.roomBelowCards);
    cardsLayout->setSpacing(8);
    scroll->setWidget(m_cards);
    m_listView = scroll;
    m_body->addWidget(scroll);
    columnLayout->addWidget(m_body, 1);

    m_bottomBar = new QWidget(column);
    m_bottomBar->setObjectName(QStringLiteral("selectionBar"));
    auto *row = new QHBoxLayout(m_bottomBar);
    m_selectedLabel = new QLabel(m_bottomBar);
    m_selectedLabel->setObjectName(QStringLiteral("selectedLabel"));
    row->addWidget(m_selectedLabel, 1);
    m_deleteSelected = new QPushButton(T::pick("删除", "Delete"), m_bottomBar);
    m_deleteSelected->setObjectName(QStringLiteral("deleteSelectedButton"));
    m_deleteSelected->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                                        .arg(s.error.name(), s.onError.name()));
    connect(m_deleteSelected, &QPushButton::clicked, this, [this] { deleteSelected(); });
    row->addWidget(m_deleteSelected);
    columnLayout->addWidget(m_bottomBar);
    // Stays hidden until showSelection reports at least one ticked entry.
    m_bottomBar->hide();

    auto *find = new QShortcut(QKeySequence::Find, this);
    // Limits the shortcut to when the focus is in this page or one of its children, so other pages
    // in the same window can have their own.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &EventListPage::showSearch);
}

// With stretch, text and stretch the count is 3, so the first widget goes in at index 2. The next
// one goes in at index 3, below the first.
void EventListPage::addToEmptyView(QWidget *widget)
{
    // Between the text and the closing stretch.
    m_emptyLayout->insertWidget(m_emptyLayout->count() - 1, widget, 0, Qt::AlignCenter);
}

void EventListPage::start(QCoro::Task<void> task)
{
    startPageStep(this, std::move(task), [this] { Q_EMIT operationFinished(); });
}

void EventListPage::showSearch()
{
    m_searchBar->slideOpen();
    refreshBars();
}

// The query is emptied before the refresh, so the list is drawn without the old filter.
void EventListPage::hideSearch()
{
    m_searchBar->slideShut();
    setListQuery(QString());
    refresh();
}

void EventListPage::showLoading()
{
    m_body->setCurrentWidget(m_loading);
}

// Clears the old cards before deciding on a view, so none remain behind the empty one. The
// refreshed signal is sent in both cases, after the view has been switched.
void EventListPage::showCards(const QList<Record> &shown,
                              const std::function<QWidget *(const Record &)> &makeCard)
{
    auto *layout = static_cast<QVBoxLayout *>(m_cards->layout());
    clearLayout(layout);
    if (shown.isEmpty()) {
        m_body->setCurrentWidget(m_empty);
    } else {
        for (const Record &entry : shown)
            layout->addWidget(makeCard(entry));
        // Takes up the spare height, so a few cards stay at the top and are not spread out.
        // Clearing the layout removes it as well, so it is added each time.
        layout->addStretch(1);
        m_body->setCurrentWidget(m_listView);
    }
    Q_EMIT refreshed();
}

void EventListPage::refreshLater()
{
    // After the click's own handling, as the card that got it is drawn anew.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

// Can be called repeatedly with the same mode: the stored connection ensures that leaveSelectMode
// is connected once and not once per call.
void EventListPage::showSelection(bool selecting, const QString &countText, qsizetype ticked)
{
    m_listTitleBar->setLeading(selecting ? PageTitleBar::Leading::Close
                                         : PageTitleBar::Leading::Back);
    // In multi-select mode the leading cross leaves the mode; otherwise the usual back step.
    if (!selecting && m_closeModeConnection) {
        disconnect(m_closeModeConnection);
        // The empty handle lets the next switch to select mode connect again.
        m_closeModeConnection = {};
    } else if (selecting && !m_closeModeConnection) {
        m_closeModeConnection = connect(m_listTitleBar, &PageTitleBar::backRequested, this,
                                        [this] { leaveSelectMode(); });
    }
    // Select mode with nothing ticked shows the cross but no bar; with two ticked entries the bar
    // appears too.
    m_bottomBar->setVisible(selecting && ticked > 0);
    m_selectedLabel->setText(countText);
}

// The menu is made anew at each click, so it can reflect the state at that moment, and cards whose
// button is not used create none.
QToolButton *cardMenuButton(QWidget *card, std::function<QMenu *()> makeMenu)
{
    auto *more = new QToolButton(card);
    more->setObjectName(QStringLiteral("cardMenuButton"));
    more->setIcon(ShellTheme::icon(QStringLiteral("more")));
    more->setAutoRaise(true);
    more->setToolTip(T::pick("更多", "More"));
    QObject::connect(more, &QToolButton::clicked, more, [more, makeMenu = std::move(makeMenu)] {
        // The point (0, height) is the button's lower left corner, turned into screen coordinates.
        cardlist::popUp(makeMenu(), more->mapToGlobal(QPoint(0, more->height())));
    });
    return more;
}

// The page is the parent of the menu and the context of both handlers, so they do not depend on a
// card that a refresh may replace. The data strings identify the actions whatever language the
// labels are in.
QMenu *editDeleteMenu(QWidget *page, const QString &name, std::function<void()> edit,
                      std::function<void()> remove)
{
    auto *menu = new QMenu(page);
    menu->setObjectName(name);
    QAction *editAction =
        menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"));
    editAction->setData(QStringLiteral("edit"));
    QObject::connect(editAction, &QAction::triggered, page, std::move(edit));
    QAction *removeAction =
        menu->addAction(ShellTheme::icon(QStringLiteral("delete")), T::pick("删除", "Delete"));
    removeAction->setData(QStringLiteral("delete"));
    QObject::connect(removeAction, &QAction::triggered, page, std::move(remove));
    return menu;
}

// Takes its arguments by value, since the coroutine outlives the call. The write comes as a
// function and not as a task, so it cannot begin before the question has been answered with yes.
QCoro::Task<void> writeIfConfirmed(QPointer<QWidget> page, QCoro::Task<bool> asking,
                                   std::function<QCoro::Task<EventBookStoreResult>()> write,
                                   QString failurePrefix, std::function<QCoro::Task<void>()> then)
{
    // The page is tested after the answer has arrived, so a page closed during the question stops
    // the write.
    if (!co_await std::move(asking) || !page)
        co_return;
    auto writing = write();
    const EventBookStoreResult written = co_await std::move(writing);
    // A failed write is told even when the page has closed meanwhile.
    if (!written.done)
        ToastUtils::showError(failurePrefix + written.error);
    // The follow-up step needs the page, so it is skipped if the page closed during the write. It
    // runs after a failed write as well as after a successful one.
    if (!page)
        co_return;
    auto following = then();
    co_await std::move(following);
}

} // namespace vanti::ui
