/*
 * Runs a keyword search over the messages of one chat and switches between history, spinner, empty
 * notice and hit cards. The constructor builds the widgets and then starts _initServices, which
 * reads the chat record, works out the styling and loads the keyword history. _performSearch sets
 * the state flags around the search, and refresh derives the visible page from them, so a change
 * of state is followed by a call to refresh. The record and styling from _initServices are also
 * what _openMessagePreview hands to the result page. Both coroutines can outlive the page, so they
 * test a QPointer after each wait before touching a member.
 */
#include "ui/chatlist/ChatSearchPage.h"

#include "core/chat/ChatMenuTargets.h"
#include "core/chat/MessageManager.h"
#include "core/chatlist/ChatSearch.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/chatlist/ChatSearchHitList.h"
#include "ui/chatlist/ChatSearchResultPage.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

QString nestedName(const Record &record, const char *key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? json::getString(*it, "name") : QString();
}

QScrollArea *scrollFor(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

ChatSearchPage::ChatSearchPage(Inputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("ChatSearchPage"));
    m_roleDisplayName = ChatSearch::roleDisplayName(m_inputs.roleName);
    m_userDisplayName = ChatSearch::userDisplayName(m_inputs.userName);
    buildUi();
    // Started after buildUi because the coroutine calls rebuildHistory and refresh, which use the
    // widgets. If the read does not suspend, servicesReady is emitted before a caller can connect
    // to it; isReady() tells in that case.
    auto init = _initServices();
    Q_UNUSED(init); // runs on; guarded by the page's lifetime
}

ChatSearchPage::~ChatSearchPage() = default;

QWidget *ChatSearchPage::fromRoute(const QVariantMap &arguments)
{
    Inputs inputs;
    inputs.chatId = arguments.value(QStringLiteral("chatId")).toString();
    // A missing argument and an empty one both give an empty string here. The display input stays
    // unset on this path, so _initServices styles the page from the stored record alone.
    if (inputs.chatId.isEmpty())
        throw std::invalid_argument("the route /chat/search needs a chatId");
    inputs.roleName = arguments.value(QStringLiteral("roleName")).toString();
    inputs.userName = arguments.value(QStringLiteral("userName")).toString();
    return new ChatSearchPage(std::move(inputs));
}

void ChatSearchPage::installRoute()
{
    AppNavigator::registerRoute(QString::fromLatin1(kRoute), &ChatSearchPage::fromRoute);
}

QVariantMap ChatSearchPage::routeArguments(const Record &chatRecord)
{
    QString roleName = nestedName(chatRecord, "role");
    if (roleName.isEmpty())
        roleName = T::pick("助手", "Assistant");
    QString userName = nestedName(chatRecord, "mask");
    if (userName.isEmpty())
        userName = T::pick("用户", "User");
    return {{QStringLiteral("chatId"), json::getString(chatRecord, "id")},
            {QStringLiteral("roleName"), roleName},
            {QStringLiteral("userName"), userName}};
}

void ChatSearchPage::buildUi()
{
    QVBoxLayout *column = PageTitleBar::layOutPage(this, QString(), &m_titleBar);
    m_field = new QLineEdit(m_titleBar);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(T::pick("搜索消息...", "Search message..."));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumWidth(200);
    m_titleBar->addWidget(m_field);
    m_searchButton = m_titleBar->addAction(QStringLiteral("search"), T::pick("搜索", "Search"));
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    auto run = [this] {
        auto search = _performSearch(m_field->text());
        Q_UNUSED(search);
    };
    connect(m_field, &QLineEdit::returnPressed, this, run);
    connect(m_searchButton, &QToolButton::clicked, this, run);

    m_body = new QStackedWidget(this);

    // Before the first search: the keyword history.
    auto *history = new QWidget;
    auto *historyLayout = new QVBoxLayout(history);
    historyLayout->setContentsMargins(16, 8, 16, 16);
    m_noHistory = new QLabel(T::pick("尚无搜索历史", "No search history"), history);
    m_noHistory->setObjectName(QStringLiteral("noHistory"));
    m_noHistory->setAlignment(Qt::AlignCenter);
    m_noHistory->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    historyLayout->addWidget(m_noHistory);
    m_historyHead = new QWidget(history);
    auto *head = new QHBoxLayout(m_historyHead);
    head->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(T::pick("搜索历史", "Search history"), m_historyHead);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    head->addWidget(heading, 1);
    m_clearHistory = new QPushButton(T::pick("已清空搜索历史", "Clear search history"), m_historyHead);
    m_clearHistory->setObjectName(QStringLiteral("clearHistoryButton"));
    m_clearHistory->setFlat(true);
    m_clearHistory->setCursor(Qt::PointingHandCursor);
    connect(m_clearHistory, &QPushButton::clicked, this, &ChatSearchPage::_clearSearchHistory);
    head->addWidget(m_clearHistory);
    historyLayout->addWidget(m_historyHead);
    m_historyRowsLayout = new QVBoxLayout;
    m_historyRowsLayout->setSpacing(0);
    historyLayout->addLayout(m_historyRowsLayout);
    historyLayout->addStretch(1);
    m_historyPage = scrollFor(history, m_body);
    m_body->addWidget(m_historyPage);

    m_spinnerPage = new QWidget(m_body);
    auto *spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(new BusySpinner(m_spinnerPage), 0, Qt::AlignCenter);
    m_body->addWidget(m_spinnerPage);

    m_noResults = new QLabel(T::pick("未找到匹配的消息", "No matching messages found"), m_body);
    m_noResults->setObjectName(QStringLiteral("noResults"));
    m_noResults->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_noResults);

    // The hits scroll in a view of their own, which lays out only the cards it shows.
    m_hits = new ChatSearchHitList(m_body);
    connect(m_hits, &ChatSearchHitList::activated, this,
            [this](const Record &message) { _openMessagePreview(message); });
    m_resultsPage = m_hits;
    m_body->addWidget(m_resultsPage);

    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_body, 1);
    // Both calls need the widgets made above: the first fills m_historyRowsLayout, the second
    // picks one of the four stacked pages.
    rebuildHistory();
    refresh();
}

void ChatSearchPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The field is focused on the first show and not when the page is shown again later. The zero
    // timer puts this off until control is back in the event loop, after the show event is done.
    if (!m_focused) {
        m_focused = true;
        QTimer::singleShot(0, m_field, [field = QPointer<QLineEdit>(m_field)] {
            if (field)
                field->setFocus();
        });
    }
}

// A failed read is logged and the rest goes on: the history is loaded, the page becomes ready and
// searching works with the default styling. m_chatRecord stays empty then, and _openMessagePreview
// reports that as an error.
QCoro::Task<void> ChatSearchPage::_initServices()
{
    QPointer<ChatSearchPage> self(this);
    StorageService storage;
    try {
        // A copy in the coroutine's frame, which stays valid if the page is destroyed during the
        // wait; m_inputs would not.
        const QString chatId = m_inputs.chatId;
        auto reading = storage.getChatRecord(chatId);
        Record record = co_await reading;
        if (!self)
            co_return;
        Record shown = record;
        if (m_inputs.display && m_inputs.display->is_object()) {
            // The display keys are erased first because update only overwrites keys that it is
            // given. If the stored record has a font size and the opener's display has none,
            // update alone would bring the stored size back.
            for (const QString &key : ChatMenuTargets::searchDisplayKeys())
                shown.erase(toStd(key));
            shown.update(*m_inputs.display);
        }
        m_display.applyChatRecord(shown);
        // m_chatRecord keeps the record as stored, without the opener's display values, which went
        // into the copy.
        m_chatRecord = std::move(record);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatSearchPage - the chat cannot be read:" << e.what();
        if (!self)
            co_return;
    }
    m_searchHistory = storage.getSearchKeywordHistory();
    rebuildHistory();
    refresh();
    // Set before the signal, so that a slot asking isReady() gets true.
    m_ready = true;
    Q_EMIT servicesReady();
}

void ChatSearchPage::rebuildHistory()
{
    // Later: a row may be rebuilding the list from its own click.
    for (QPushButton *row : std::as_const(m_historyRows)) {
        // deleteLater leaves the old rows in the layout until the event loop runs; hiding them
        // stops them from taking space beside the new ones.
        row->hide();
        row->deleteLater();
    }
    m_historyRows.clear();
    for (const QString &keyword : std::as_const(m_searchHistory)) {
        auto *row = new QPushButton(ShellTheme::icon(QStringLiteral("history")), keyword);
        row->setObjectName(QStringLiteral("historyRow"));
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 4px;"));
        // The keyword is captured by value because the search replaces m_searchHistory and
        // rebuilds these rows while it is still in use.
        connect(row, &QPushButton::clicked, this, [this, keyword] {
            m_field->setText(keyword);
            auto search = _performSearch(keyword);
            Q_UNUSED(search);
        });
        m_historyRowsLayout->addWidget(row);
        m_historyRows.append(row);
    }
    m_noHistory->setVisible(m_searchHistory.isEmpty());
    m_historyHead->setVisible(!m_searchHistory.isEmpty());
}

// A running search comes first, so the spinner also covers the results of an earlier one. After a
// failed search m_searchResults still holds the earlier hits, so those cards come back; if there
// were none, the empty notice is shown.
void ChatSearchPage::refresh()
{
    m_searchButton->setEnabled(!m_isSearching);
    m_searchButton->setIcon(ShellTheme::icon(
        m_isSearching ? QStringLiteral("hourglass") : QStringLiteral("search")));
    if (m_isSearching)
        m_body->setCurrentWidget(m_spinnerPage);
    else if (!m_hasSearched)
        m_body->setCurrentWidget(m_historyPage);
    else if (m_searchResults.isEmpty())
        m_body->setCurrentWidget(m_noResults);
    else
        m_body->setCurrentWidget(m_resultsPage);
}

// The keyword is taken by value so that it lives in the coroutine's frame across the wait; a
// reference to the temporary from m_field->text() would dangle. A blank keyword is refused with a
// warning, while a second search during a running one is dropped silently.
QCoro::Task<void> ChatSearchPage::_performSearch(QString keyword)
{
    if (ChatSearch::isBlankKeyword(keyword)) {
        ToastUtils::showWarning(T::pick("请输入搜索关键词", "Please enter search keyword"));
        co_return;
    }
    if (m_isSearching)
        co_return;
    QPointer<ChatSearchPage> self(this);
    // Set before the first wait, with nothing suspending since the test above, so two quick clicks
    // cannot start two searches.
    m_isSearching = true;
    m_hasSearched = true;
    refresh();
    StorageService storage;
    try {
        const QString chatId = m_inputs.chatId;
        auto searching = ChatSearch::search(storage, chatId, keyword);
        ChatSearch::Hits hits = co_await searching;
        if (!self)
            co_return;
        m_searchHistory = storage.getSearchKeywordHistory();
        rebuildHistory();
        m_searchResults = hits.shown;
        m_hits->setHits(m_searchResults, m_userDisplayName, m_roleDisplayName,
                        m_display.fontSize);
        // The number comes from hits.found and not from the length of the list shown, which is
        // hits.shown.
        ToastUtils::showInfo(ChatSearch::countText(hits.found));
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatSearchPage - search failed:" << e.what();
        if (!self)
            co_return;
        ToastUtils::showError(T::pick("搜索失败: ", "Search failed: ") + QString::fromUtf8(e.what()));
    }
    // Reached after success and failure alike; without it a failed search would leave the button
    // disabled and block later searches. The signal comes last, so its slots see the finished
    // state.
    m_isSearching = false;
    refresh();
    Q_EMIT searchFinished();
}

// Storage is cleared first and the list in memory only if that worked, so the rows on screen stay
// when the stored history does.
void ChatSearchPage::_clearSearchHistory()
{
    try {
        StorageService().clearSearchKeywordHistory();
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatSearchPage - the history cannot be cleared:" << e.what();
        ToastUtils::showError(QString::fromUtf8(e.what()));
        return;
    }
    m_searchHistory.clear();
    rebuildHistory();
    ToastUtils::showInfo(T::pick("已清空搜索历史", "Clear search history"));
}

QWidget *ChatSearchPage::_openMessagePreview(const Record &message)
{
    const QString id = json::getString(message, "id");
    if (id.isEmpty()) {
        ToastUtils::showError(T::pick("无法打开预览，消息ID为空", "Cannot open preview, message ID is empty"));
        return nullptr;
    }
    try {
        // Thrown to reach the catch below, which logs, shows the toast and answers null. It
        // happens when a hit is opened before _initServices has the record, or after its read
        // failed.
        if (!m_chatRecord)
            throw std::runtime_error("the chat record is not loaded");
        ChatSearchResultPage::Inputs inputs;
        inputs.chatId = m_inputs.chatId;
        inputs.targetMessageId = id;
        // The names go on as they were given, not as display names, because ChatSearchResultPage
        // converts them itself in its constructor.
        inputs.roleName = m_inputs.roleName;
        inputs.userName = m_inputs.userName;
        const auto role = m_chatRecord->find("role");
        if (role != m_chatRecord->end() && role->is_object())
            inputs.background = json::getString(*role, "background");
        inputs.display = m_display;
        inputs.pageSize = MessageManager::globalPageSize();
        auto *page = new ChatSearchResultPage(std::move(inputs));
        // Without a navigator around this widget the page has no parent and opens as a window of
        // its own.
        if (AppNavigator *navigator = AppNavigator::of(this))
            navigator->push(page);
        else
            page->show();
        return page;
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatSearchPage - the preview cannot be opened:" << e.what();
        ToastUtils::showError(T::pick("打开预览失败: ", "Open preview failed: ") +
                              QString::fromUtf8(e.what()));
        return nullptr;
    }
}

} // namespace vanti::ui
