/*
 * Shows the stored conversations as one of four stacked bodies (error, loading, list, empty) and
 * turns clicks, keys and menu requests into calls on ChatListState or into opened pages and
 * dialogs. Data runs one way: the state loads and filters, its recordsChanged signal leads to
 * showRecords, which fills the list's model and then calls showStatus to choose the body.
 * Activating the application, returning through the navigator and entering the tab again all
 * reload through refreshList. Work that has to wait runs in coroutines whose tasks are dropped at
 * the call; openChat and openSettings hold the page through a QPointer, because it may be
 * destroyed while they read.
 */
#include "ui/chatlist/ChatListPage.h"

#include "core/chatlist/ChatListLogic.h"
#include "core/chatlist/ChatListState.h"
#include "core/chatsettings/ChatRecordStoreQueue.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"
#include "ui/chatlist/ChatListView.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ChatPages.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/shell/MyHomePage.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vanti::ui {

namespace {

// Upper limit for both the list and the search field.
constexpr int kChatColumnWidth = 760;
// Where the opening slide ends; setSearchHeight applies each step as the bar's maximum height.
constexpr int kSearchBarHeight = 52;

// The summary of a listed chat, or none.
const Record *listedSummary(const ChatListState &state, const QString &chatId)
{
    // Goes through the state's records rather than the filtered rows. The callers use the returned
    // pointer only before their first co_await, since a reload during the wait may replace the
    // records it points into.
    for (const Record &summary : state.chatRecords())
        if (json::getString(summary, "id") == chatId)
            return &summary;
    return nullptr;
}

// What the chat settings page hands back is stored here; the page waits for the store.
QCoro::Task<void> storeManagedRecord(Record record)
{
    // One store per chat in flight, the latest record winning (a page may hand over several).
    auto storing = ChatRecordStoreQueue::instance().submit(std::move(record));
    co_await std::move(storing);
}

} // namespace

// The order matters. The state and the timer come before buildUi, which connects to the state, and
// before retranslate, which ends in showStatus and uses both. The state's signals are connected
// once the widgets they update exist, and loading starts after that, so its signals find their
// handlers.
ChatListPage::ChatListPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChatListPage"));
    m_state = new ChatListState(this);
    m_spinnerDelay = new QTimer(this);
    m_spinnerDelay->setSingleShot(true);
    m_spinnerDelay->setInterval(Intervals::current().spinnerDelayMs);
    // Setting the flag first makes showStatus skip its early return and bring up the loading page,
    // if the load is still running.
    connect(m_spinnerDelay, &QTimer::timeout, this, [this] {
        m_spinnerDue = true;
        showStatus();
    });
    buildUi();
    retranslate();
    connect(m_state, &ChatListState::recordsChanged, this, &ChatListPage::showRecords);
    connect(m_state, &ChatListState::statusChanged, this, &ChatListPage::showStatus);

    // Coming back to the application reloads (another program may have been used to change
    // the data folder, or a sync may have run).
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                // Other states, such as losing the focus, do nothing. The reload does not depend
                // on whether this page is the one on screen.
                if (state == Qt::ApplicationActive)
                    refreshList();
            });

    auto init = m_state->_initServices();
    Q_UNUSED(init); // runs on; it catches its own failures
    // Replaces the body that retranslate chose before loading had begun.
    showStatus();
}

ChatListPage::~ChatListPage() = default;

// Registers a factory instead of a page, so no page and no ChatListState exist until the home page
// calls it. The page is created without a parent, so whoever calls the factory has to take it
// over.
void ChatListPage::installTab()
{
    MyHomePage::setTabFactory(MyHomePage::Chat, [] { return new ChatListPage; });
}

// Creates the widgets without their texts; retranslate fills those in, so the first display and a
// later language change share one path.
void ChatListPage::buildUi()
{
    QVBoxLayout *content = PageTitleBar::layOutPage(this, QString(), &m_titleBar);
    m_titleBar->setLeading(PageTitleBar::Leading::None);
    m_searchButton = m_titleBar->addAction(QStringLiteral("search"), QString());
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, this, &ChatListPage::openSearch);
    // Without this policy a right-click would not emit customContextMenuRequested.
    m_searchButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_searchButton, &QWidget::customContextMenuRequested, this,
            &ChatListPage::_onSearchLongPress);
    m_cloudButton = m_titleBar->addAction(QStringLiteral("cloud_download"), QString());
    m_cloudButton->setObjectName(QStringLiteral("cloudButton"));
    // Stays hidden until showStatus finds cloud sync enabled.
    m_cloudButton->hide();
    // Dropping a QCoro task does not cancel its coroutine, so the import runs on after this
    // handler returns. The other handlers that discard a task rely on the same rule.
    connect(m_cloudButton, &QToolButton::clicked, this, [this] {
        auto importing = _openCloudImportDialog();
        Q_UNUSED(importing);
    });
    m_addButton = m_titleBar->addAction(QStringLiteral("add"), QString());
    m_addButton->setObjectName(QStringLiteral("addButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { _handleAddChat(); });

    // The search field, under the title bar while open.
    m_searchBar = new QWidget(this);
    m_searchBar->setObjectName(QStringLiteral("searchBar"));
    // Both slides start from the current maximum height, so zero here lets the first opening grow
    // from nothing.
    m_searchBar->setMaximumHeight(0);
    m_searchBar->hide();
    auto *searchRow = new QHBoxLayout(m_searchBar);
    searchRow->setContentsMargins(0, 4, 0, 8);
    m_searchField = new QLineEdit(m_searchBar);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->addAction(ShellTheme::icon(QStringLiteral("search")),
                             QLineEdit::LeadingPosition);
    m_searchField->setMaximumWidth(kChatColumnWidth);
    searchRow->addWidget(m_searchField, 1);
    m_searchClose = new QToolButton(m_searchBar);
    m_searchClose->setObjectName(QStringLiteral("searchClose"));
    m_searchClose->setIcon(ShellTheme::icon(QStringLiteral("close")));
    m_searchClose->setAutoRaise(true);
    m_searchClose->setCursor(Qt::PointingHandCursor);
    connect(m_searchClose, &QToolButton::clicked, this, &ChatListPage::closeSearch);
    searchRow->addWidget(m_searchClose);
    // Filters on every change of the text, including the clear() in closeSearch, which is how
    // closing resets the query.
    connect(m_searchField, &QLineEdit::textChanged, m_state, &ChatListState::setSearchQuery);
    // Escape in the field closes the search.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_searchField);
    // Limits Escape to the moments when the field itself has the focus; elsewhere on the page the
    // key keeps its usual meaning.
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, &ChatListPage::closeSearch);
    content->addWidget(m_searchBar, 0, Qt::AlignHCenter);
    m_searchBar->setMinimumWidth(0);
    m_searchBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("chatListBody"));

    m_errorPage = new QWidget(m_body);
    auto *errorColumn = new QVBoxLayout(m_errorPage);
    errorColumn->addStretch(1);
    auto *errorIcon = new QLabel(m_errorPage);
    errorIcon->setPixmap(
        ShellTheme::icon(QStringLiteral("error"), ShellTheme::scheme().error, 48).pixmap(48, 48));
    errorIcon->setAlignment(Qt::AlignCenter);
    errorColumn->addWidget(errorIcon);
    m_errorText = new QLabel(m_errorPage);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    // Keeps a message that happens to contain angle brackets from being rendered as rich text.
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().error.name()));
    errorColumn->addWidget(m_errorText);
    m_retry = new QPushButton(m_errorPage);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setCursor(Qt::PointingHandCursor);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        auto reload = m_state->_refreshChatList();
        Q_UNUSED(reload);
    });
    errorColumn->addWidget(m_retry, 0, Qt::AlignCenter);
    errorColumn->addStretch(1);
    m_body->addWidget(m_errorPage);

    m_loadingPage = BusySpinner::loadingPage(m_body);
    m_body->addWidget(m_loadingPage);

    // The cards keep a readable width on a wide window.
    m_listPage = new QWidget(m_body);
    auto *listRow = new QHBoxLayout(m_listPage);
    listRow->setContentsMargins(0, 0, 0, 0);
    m_list = new ChatListView(m_listPage);
    m_list->setMaximumWidth(kChatColumnWidth);
    listRow->addWidget(m_list);
    m_body->addWidget(m_listPage);

    // The empty state: its text, and the recovery of old chat files while there are any.
    m_emptyPage = new QWidget(m_body);
    auto *emptyColumn = new QVBoxLayout(m_emptyPage);
    emptyColumn->setContentsMargins(24, 0, 24, 48);
    emptyColumn->addStretch(1);
    m_emptyText = cardlist::emptyText(QString(), m_emptyPage);
    emptyColumn->addWidget(m_emptyText);
    m_recoverButton = new QPushButton(ShellTheme::icon(QStringLiteral("restore")), QString(),
                                      m_emptyPage);
    m_recoverButton->setObjectName(QStringLiteral("recoverButton"));
    m_recoverButton->setCursor(Qt::PointingHandCursor);
    m_recoverButton->hide();
    connect(m_recoverButton, &QPushButton::clicked, this, [this] {
        auto recovering = _recoverOldChats();
        Q_UNUSED(recovering);
    });
    emptyColumn->addSpacing(12);
    emptyColumn->addWidget(m_recoverButton, 0, Qt::AlignCenter);
    emptyColumn->addStretch(1);
    m_body->addWidget(m_emptyPage);
    content->addWidget(m_body, 1);

    // The view reports chat ids, not rows, so a reload that reorders the list cannot redirect an
    // action to another chat. openChat, openSettings and _handleDeleteChat look the id up again
    // and do nothing once it is no longer listed.
    connect(m_list, &ChatListView::openRequested, this, [this](const QString &id) {
        auto opening = openChat(id);
        Q_UNUSED(opening);
    });
    connect(m_list, &ChatListView::settingsRequested, this, [this](const QString &id) {
        auto opening = openSettings(id);
        Q_UNUSED(opening);
    });
    connect(m_list, &ChatListView::pinRequested, this, [this](const QString &id) {
        auto pinning = m_state->_togglePinChat(id);
        Q_UNUSED(pinning);
    });
    connect(m_list, &ChatListView::deleteRequested, this,
            [this](const QString &id) { _handleDeleteChat(id); });
    connect(m_list, &ChatListView::copyLastRequested, this,
            [this](const QString &id, const QString &title) {
                auto copying = _copyLastMessagesToClipboard(id, title);
                Q_UNUSED(copying);
            });

    addSearchAndReloadKeys(this, [this] { openSearch(); }, [this] { refreshList(); });
}

// Runs from the constructor after buildUi and again on each language change. The empty state's
// text also depends on the search query, so it is left to showRecords, called last.
void ChatListPage::retranslate()
{
    m_titleBar->setTitle(T::pick("对话列表", "Chat list"));
    m_searchButton->setToolTip(T::pick("搜索对话", "Search chats") + QStringLiteral(" (Ctrl+F)"));
    m_searchButton->setAccessibleName(T::pick("搜索对话", "Search chats"));
    m_cloudButton->setToolTip(T::pick("从云端导入对话", "Import chats from the cloud"));
    m_cloudButton->setAccessibleName(T::pick("从云端导入对话", "Import chats from the cloud"));
    m_addButton->setToolTip(T::pick("新建对话", "New conversation"));
    m_addButton->setAccessibleName(T::pick("新建对话", "New conversation"));
    m_searchField->setPlaceholderText(T::pick("搜索对话...", "Search chat..."));
    m_searchClose->setToolTip(T::pick("关闭搜索", "Close search"));
    m_retry->setText(T::pick("重试", "Retry"));
    m_recoverButton->setText(T::pick("从旧版存储恢复聊天数据", "Recover old chats"));
    m_list->setAccessibleName(T::pick("对话列表", "Chat list"));
    m_list->chatsModel()->invalidateTexts();
    showRecords();
}

void ChatListPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

// Show events repeat whenever the page is hidden and shown; only the first sets up the navigator
// watch, and later returns are noticed through pageChanged.
void ChatListPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // After the first frame: from now on the navigator tells when the page is shown again.
    QPointer<ChatListPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->watchNavigator();
        // The list is being loaded by the initialisation: this first look only notes that the
        // page is visible.
        self->m_wasVisible = true;
        // As the flag is already true, a visible page starts no second load. A page that is
        // covered by now is recorded as not visible, so it reloads when it comes back.
        self->_checkVisibility();
    });
}

// Can be called repeatedly: the same navigator changes nothing, and a different one replaces the
// old connection, so one page change leads to one check. With no navigator found, _checkVisibility
// counts the page as visible.
void ChatListPage::watchNavigator()
{
    AppNavigator *navigator = AppNavigator::of(this);
    if (navigator == m_navigator)
        return;
    if (m_navigator)
        disconnect(m_navigator, nullptr, this, nullptr);
    m_navigator = navigator;
    if (m_navigator)
        connect(m_navigator, &AppNavigator::pageChanged, this, &ChatListPage::_checkVisibility);
}

void ChatListPage::_checkVisibility()
{
    // Visible: the navigator's current page is the one that holds this page.
    const bool visible = !m_navigator || (m_navigator->currentWidget() &&
                                          m_navigator->currentWidget()->isAncestorOf(this));
    // Reloads only on the step from hidden to visible. Pushing a chat over this page stores false;
    // going back then finds visible true against a stored false and reloads, while a further
    // signal with the page still in front does nothing.
    if (visible && !m_wasVisible)
        refreshList();
    m_wasVisible = visible;
}

void ChatListPage::refreshTab()
{
    refreshList();
}

void ChatListPage::refreshList()
{
    m_state->refreshList();
}

// Tests in the same order as showStatus but reports the state, not the widget on screen: during a
// short reload it returns Loading while the old list is still displayed. Rows are counted after
// filtering, so a search without matches gives Empty.
ChatListPage::Body ChatListPage::body() const
{
    if (m_state->hasError())
        return Body::Error;
    if (m_state->isLoading())
        return Body::Loading;
    return m_list->chatsModel()->rowCount() > 0 ? Body::List : Body::Empty;
}

// An error outranks loading, and loading outranks the rows. The row count comes from the list's
// model, so the model has to be filled before this is called for new records.
void ChatListPage::showStatus()
{
    m_cloudButton->setVisible(m_state->cloudSyncEnabled());
    if (m_state->hasError()) {
        m_spinnerDelay->stop();
        m_spinnerDue = false;
        m_errorText->setText(m_state->errorMessage());
        m_body->setCurrentWidget(m_errorPage);
        return;
    }
    if (m_state->isLoading()) {
        // A list on screen stays while a short reload runs; the spinner follows if it lasts.
        const bool listShown =
            m_body->currentWidget() == m_listPage || m_body->currentWidget() == m_emptyPage;
        // Holds only for a reload over a list or empty page already on screen. The first load, or
        // a retry from the error page, goes straight to the loading page. Once the timer has
        // fired, the loading page is current, so further calls during the same load stay on it.
        if (listShown && m_state->isInitialized() && !m_spinnerDue) {
            // Restarting a running timer on each status change would keep pushing the spinner
            // back.
            if (!m_spinnerDelay->isActive())
                m_spinnerDelay->start();
            return;
        }
        m_body->setCurrentWidget(m_loadingPage);
        return;
    }
    // The load is over: stopping the timer prevents a late spinner, and clearing the flag gives
    // the next reload its full delay.
    m_spinnerDelay->stop();
    m_spinnerDue = false;
    if (m_list->chatsModel()->rowCount() > 0) {
        m_body->setCurrentWidget(m_listPage);
        return;
    }
    // Whether old chat files exist is asked again each time the empty state shows.
    m_recoverButton->setVisible(_checkOldChatFilesExist());
    m_body->setCurrentWidget(m_emptyPage);
}

// Replaces the model's records while keeping the user's place. The place is remembered as chat ids
// before the change, because rows may move or vanish, and is looked up again afterwards.
void ChatListPage::showRecords()
{
    // Where the user was: the chat at the top of the view and the current one.
    ChatListModel *model = m_list->chatsModel();
    // With no card at this point the index is invalid, its data is empty and the offset below
    // stays 0.
    const QModelIndex top = m_list->indexAt(QPoint(4, 4));
    const QString topId = top.data(ChatListModel::ChatIdRole).toString();
    const int topOffset = top.isValid() ? m_list->visualRect(top).top() : 0;
    const QString currentId = m_list->currentIndex().data(ChatListModel::ChatIdRole).toString();

    // Read before setRecords, which may itself move the scroll bar.
    const bool atTop = m_list->verticalScrollBar()->value() == 0;

    model->setRecords(m_state->chatRecords(), m_state->filteredRows());
    // At the top the view stays there (a new or newly pinned chat shows); elsewhere it keeps
    // the same chat at the top.
    const int topRow = model->rowOf(topId);
    // If the chat that was at the top has been deleted or filtered out, neither branch runs and
    // the bar stays where the new records left it.
    if (atTop) {
        m_list->verticalScrollBar()->setValue(0);
    } else if (topRow >= 0) {
        m_list->scrollTo(model->index(topRow), QAbstractItemView::PositionAtTop);
        // Restores a partly scrolled card. If its top was at -30, scrollTo aligns it to 0, and
        // subtracting -30 raises the bar's value by 30, so a bar that counts pixels cuts the card
        // off as before.
        m_list->verticalScrollBar()->setValue(m_list->verticalScrollBar()->value() - topOffset);
    }
    const int currentRow = currentId.isEmpty() ? -1 : model->rowOf(currentId);
    // NoUpdate moves the current index, from which the keys continue, without changing the
    // selection.
    if (currentRow >= 0)
        m_list->selectionModel()->setCurrentIndex(model->index(currentRow),
                                                  QItemSelectionModel::NoUpdate);

    m_emptyText->setText(m_state->searchQuery().isEmpty()
                             ? T::pick("点击右上角 + 号添加对话", "Click add chat")
                             : T::pick("没有找到匹配的对话", "No matching chat"));
    // Comes last, since the new row count decides between the list and the empty page.
    showStatus();
}

// Height 0 also hides the bar, so the closed field cannot take the focus by Tab.
void ChatListPage::setSearchHeight(int height)
{
    m_searchBar->setMaximumHeight(height);
    m_searchBar->setVisible(height > 0);
}

// When the search is already open this only focuses the field and selects its text, so typing
// replaces the old query.
void ChatListPage::openSearch()
{
    if (!m_searching) {
        m_searching = true;
        m_searchButton->hide();
        auto *grow = new QVariantAnimation(this);
        // Starts from the height reached so far: reopening while the bar is closing at 20 grows it
        // from 20 to 52 rather than from 0.
        grow->setStartValue(m_searchBar->maximumHeight());
        grow->setEndValue(kSearchBarHeight);
        grow->setDuration(Intervals::current().searchSlideMs);
        connect(grow, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &h) { setSearchHeight(h.toInt()); });
        grow->start(QAbstractAnimation::DeleteWhenStopped);
        // Shows the bar at once, before the field is given the focus below. From a closed bar the
        // height becomes 1; a height already reached is kept.
        setSearchHeight(std::max(1, m_searchBar->maximumHeight()));
    }
    m_searchField->setFocus(Qt::ShortcutFocusReason);
    m_searchField->selectAll();
}

void ChatListPage::closeSearch()
{
    if (!m_searching)
        return;
    // Has to be cleared before the slide, whose handler acts only while the search is closed.
    m_searching = false;
    m_searchField->clear();
    m_searchButton->show();
    auto *shrink = new QVariantAnimation(this);
    shrink->setStartValue(m_searchBar->maximumHeight());
    shrink->setEndValue(0);
    shrink->setDuration(Intervals::current().searchSlideMs);
    // If the search is reopened during the slide, the remaining steps are ignored; otherwise they
    // would pull the bar shut against the opening animation.
    connect(shrink, &QVariantAnimation::valueChanged, this, [this](const QVariant &h) {
        if (!m_searching)
            setSearchHeight(h.toInt());
    });
    shrink->start(QAbstractAnimation::DeleteWhenStopped);
    // The field is about to be hidden, so the keys go to the list.
    m_list->setFocus();
}

// The id is taken by value because the coroutine still needs its own copy after the signal that
// started it has returned. Whether the chat can be opened is decided from the listed summary,
// before anything is read.
QCoro::Task<void> ChatListPage::openChat(QString chatId)
{
    const Record *summary = listedSummary(*m_state, chatId);
    if (!summary)
        co_return;
    if (!ChatListView::canOpen(*summary)) {
        ToastUtils::showInfo(ChatListView::openUnavailableText(*summary));
        co_return;
    }
    // The page may be destroyed during the read, so after the co_await it is reached only through
    // this pointer.
    QPointer<ChatListPage> self(this);
    auto reading = ChatMetaManager::instance().getLatestChatRecord(chatId);
    const Record record = co_await std::move(reading);
    if (self)
        self->_navigateToChat(record);
}

void ChatListPage::_navigateToChat(const Record &record)
{
    // The group room opens only if a navigator exists and its route is registered; otherwise
    // nothing happens. The false leaves the settings closed, where openSettings passes true.
    if (ChatListLogic::isGroupChat(record)) {
        AppNavigator *navigator = m_navigator ? m_navigator.data() : AppNavigator::instance();
        if (navigator && AppNavigator::hasRoute(ChatPages::kGroupChatRoute))
            navigator->pushNamed(ChatPages::kGroupChatRoute,
                                 ChatPages::groupChatArguments(record, false));
        return;
    }
    ChatPages::openChat(record);
}

QCoro::Task<void> ChatListPage::openSettings(QString chatId)
{
    const Record *summary = listedSummary(*m_state, chatId);
    if (!summary)
        co_return;
    if (!ChatListView::canOpenSettings(*summary)) {
        ToastUtils::showInfo(ChatListView::settingsUnavailableText(*summary));
        co_return;
    }
    QPointer<ChatListPage> self(this);
    auto reading = ChatMetaManager::instance().getLatestChatRecord(chatId);
    const Record record = co_await std::move(reading);
    if (!self)
        co_return;
    // The kind of chat is taken from the record just read, not from the listed summary.
    if (ChatListLogic::isGroupChat(record)) {
        AppNavigator *navigator = m_navigator ? m_navigator.data() : AppNavigator::instance();
        if (navigator)
            navigator->pushNamed(ChatPages::kGroupChatRoute,
                                 ChatPages::groupChatArguments(record, true));
        co_return;
    }
    ChatPages::ManagementCallbacks callbacks;
    // The settings page may call this after the list page is gone, so it captures the guarded
    // pointer instead of `this`.
    callbacks.onReset = [self] {
        if (self)
            self->refreshList();
    };
    // A free function with no tie to this page, so a save can still be stored after the page has
    // been destroyed.
    callbacks.onSave = &storeManagedRecord;
    ChatPages::openManagement(record, std::move(callbacks));
}

// Returns while the question is still open; the deletion happens later, in the handler of the
// dialog's accepted signal. Cancelling leaves the chat alone.
TypedConfirmDialog *ChatListPage::_handleDeleteChat(const QString &chatId)
{
    if (!listedSummary(*m_state, chatId))
        return nullptr;
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm delete");
    texts.hint = T::pick("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion");
    texts.mismatchWarning = T::pick("输入的确认词不正确", "The input confirmation word is incorrect");
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("chatDeleteConfirmDialog"));
    // The dialog deletes itself once closed, so a caller must not keep the returned pointer beyond
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The id is copied into the handler because the caller's reference may be gone by then. With
    // the page as context, the connection ends if the page is destroyed.
    connect(dialog, &QDialog::accepted, this, [this, chatId] {
        auto deleting = m_state->deleteChat(chatId);
        Q_UNUSED(deleting);
    });
    dialog->open();
    return dialog;
}

ChatRecordDialog *ChatListPage::_handleAddChat()
{
    // A click during the first load is ignored without a message, so code that uses the returned
    // dialog has to test for null.
    if (!m_state->isInitialized())
        return nullptr;
    // The dialog stores the chat itself; the list learns of it through the change listener.
    return ChatRecordDialog::open(this, {});
}

} // namespace vanti::ui
