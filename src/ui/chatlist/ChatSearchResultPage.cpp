/*
 * Shows the stretch of a conversation around one message and lets the user extend it towards newer
 * ones. The constructor builds the widgets and starts _loadMessagesFromTarget, which fills
 * m_messages, m_lastId and m_hasMoreNewer from ChatSearchWindow. _loadMoreMessages continues from
 * m_lastId and appends to both m_messages and the column, which keep the same order. refresh turns
 * these fields and the two loading flags into the visible page and the state of the footer. Both
 * coroutines test a QPointer after their wait, since the page may be gone by then.
 */
#include "ui/chatlist/ChatSearchResultPage.h"

#include "core/chatlist/ChatSearch.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/chatlist/ChatSearchBubbleColumn.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

ChatSearchResultPage::ChatSearchResultPage(Inputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("ChatSearchResultPage"));
    m_roleDisplayName = ChatSearch::roleDisplayName(m_inputs.roleName);
    m_userDisplayName = ChatSearch::userDisplayName(m_inputs.userName);
    buildUi();
    // Comes after buildUi because the coroutine runs at once up to its first wait and calls
    // refresh on the widgets.
    auto loading = _loadMessagesFromTarget();
    Q_UNUSED(loading); // runs on; guarded by the page's lifetime
}

ChatSearchResultPage::~ChatSearchResultPage() = default;

void ChatSearchResultPage::buildUi()
{
    QWidget *host = this;
    // With a background the whole page is laid out inside the image widget, so host and not this
    // is the parent of what follows.
    if (!m_inputs.background.isEmpty()) {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto *background = new BackgroundImage(this);
        background->setObjectName(QStringLiteral("resultBackground"));
        background->setImagePath(PathUtils::getAbsolutePath(m_inputs.background));
        outer->addWidget(background);
        host = background;
    }
    QVBoxLayout *column = PageTitleBar::layOutPage(host, T::pick("聊天记录", "Chat Record"),
                                                   &m_titleBar, !m_inputs.background.isEmpty());
    QToolButton *down = m_titleBar->addAction(QStringLiteral("arrow_downward"),
                                              T::pick("滚动到底部", "Scroll to bottom"));
    down->setObjectName(QStringLiteral("scrollToBottomButton"));
    connect(down, &QToolButton::clicked, this, &ChatSearchResultPage::_scrollToBottom);

    m_body = new QStackedWidget(host);
    // Has to be the first page added: refresh selects the spinner by index 0, the other pages by
    // widget.
    auto *spinnerBox = new QWidget(m_body);
    auto *spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->addWidget(new BusySpinner(spinnerBox), 0, Qt::AlignCenter);
    m_body->addWidget(spinnerBox);

    m_notFound = new QLabel(T::pick("无法找到消息", "Message not found"), m_body);
    m_notFound->setObjectName(QStringLiteral("messageNotFound"));
    m_notFound->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_notFound);

    // The messages scroll in one view that lays out only what it shows (a window may hold
    // replies of megabytes); under them, the button for newer messages.
    m_column = new ChatSearchBubbleColumn(m_body);
    m_column->setObjectName(QStringLiteral("resultScroll"));
    m_column->setSpace(32, 16);
    m_footer = new QWidget;
    m_footer->setObjectName(QStringLiteral("resultFooter"));
    auto *footerLayout = new QVBoxLayout(m_footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(8);
    m_loadMore = new QPushButton(T::pick("加载更多后续消息", "Load more messages"), m_footer);
    m_loadMore->setObjectName(QStringLiteral("loadMoreButton"));
    m_loadMore->setCursor(Qt::PointingHandCursor);
    connect(m_loadMore, &QPushButton::clicked, this, [this] {
        auto more = _loadMoreMessages();
        Q_UNUSED(more);
    });
    footerLayout->addWidget(m_loadMore);
    m_moreSpinner = new BusySpinner(m_footer, 28);
    footerLayout->addWidget(m_moreSpinner, 0, Qt::AlignHCenter);
    m_column->setFooter(m_footer, 8);
    m_body->addWidget(m_column);
    column->addWidget(m_body, 1);
    refresh();
}

// The footer has three states. With newer messages left it shows the button, or the spinner while
// they load; with none left it is hidden altogether. updateFooter comes last so that the column
// works from the final visibility.
void ChatSearchResultPage::refresh()
{
    if (m_isLoading)
        m_body->setCurrentIndex(0);
    else if (m_messages.isEmpty())
        m_body->setCurrentWidget(m_notFound);
    else
        m_body->setCurrentWidget(m_column);
    m_loadMore->setVisible(m_hasMoreNewer && !m_isLoadingMore);
    m_moreSpinner->setVisible(m_hasMoreNewer && m_isLoadingMore);
    m_footer->setVisible(m_hasMoreNewer);
    m_column->updateFooter();
}

// Starts from the styling handed in and replaces what belongs to the single message. Only the role
// "user" makes a user bubble; any other role, "system" included, is drawn as the other side. role
// and mask are reduced to a name, so the avatars are switched off while the name stays on.
ChatBubbleInputs ChatSearchResultPage::bubbleInputs(const Record &message) const
{
    ChatBubbleInputs inputs = m_inputs.display;
    inputs.message = message;
    const QString role = json::getString(message, "role");
    inputs.isUser = role == QLatin1String("user");
    inputs.isSystem = false;
    inputs.isLoading = false;
    inputs.role = Record{{"name", m_roleDisplayName.toStdString()}};
    inputs.mask = Record{{"name", m_userDisplayName.toStdString()}};
    inputs.apiConfig.reset();
    inputs.showRoleAvatar = false;
    inputs.showMaskAvatar = false;
    inputs.showRoleName = true;
    inputs.chatId = m_inputs.chatId;
    return inputs;
}

// Adds to the end of the column and leaves m_messages alone, so the caller has to keep that list
// in step.
void ChatSearchResultPage::appendRows(const QList<Record> &messages)
{
    QList<ChatBubbleInputs> rows;
    rows.reserve(messages.size());
    for (const Record &m : messages)
        rows.append(bubbleInputs(m));
    m_column->append(std::move(rows));
}

QCoro::Task<void> ChatSearchResultPage::_loadMessagesFromTarget()
{
    QPointer<ChatSearchResultPage> self(this);
    m_isLoading = true;
    refresh();
    StorageService storage;
    try {
        const QString chatId = m_inputs.chatId;
        const QString target = m_inputs.targetMessageId;
        const int pageSize = m_inputs.pageSize;
        auto opening = ChatSearchWindow::open(storage, chatId, target, pageSize);
        ChatSearchWindow::Opened opened = co_await opening;
        if (!self)
            co_return;
        if (!opened.found) {
            // m_messages stays empty on this path and after an exception, which makes refresh show
            // the "not found" label.
            ToastUtils::showError(T::pick("未找到目标消息", "Target message not found"));
        } else {
            m_messages = opened.messages;
            m_lastId = opened.lastId;
            m_hasMoreNewer = opened.hasMoreNewer;
            m_column->setHighlightedId(m_inputs.targetMessageId);
            appendRows(m_messages);
            // The timer fires from the event loop, after the rest of this coroutine has cleared
            // m_isLoading and refresh has brought the column to the front. Called directly, the
            // scroll request would be made with the spinner still showing.
            QTimer::singleShot(0, this, &ChatSearchResultPage::_scrollToBottom);
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatSearchResultPage - cannot read the messages:" << e.what();
        if (!self)
            co_return;
        ToastUtils::showError(T::pick("加载消息失败", "Load message failed"));
    }
    m_isLoading = false;
    refresh();
    Q_EMIT loaded();
}

// A call while another is running is dropped silently. The flag is set before the wait, so two
// clicks cannot append the same messages twice.
QCoro::Task<void> ChatSearchResultPage::_loadMoreMessages()
{
    if (!m_hasMoreNewer) {
        ToastUtils::showInfo(T::pick("没有更多后续消息了", "No more messages"));
        co_return;
    }
    if (m_isLoadingMore)
        co_return;
    QPointer<ChatSearchResultPage> self(this);
    m_isLoadingMore = true;
    refresh();
    StorageService storage;
    try {
        const QString chatId = m_inputs.chatId;
        const QString last = m_lastId;
        const int pageSize = m_inputs.pageSize;
        auto reading = ChatSearchWindow::newer(storage, chatId, last, pageSize);
        ChatSearchWindow::Newer newer = co_await reading;
        if (!self)
            co_return;
        switch (newer.outcome) {
        // The message m_lastId names could not be located, so there is no place to continue from.
        // Clearing m_hasMoreNewer hides the footer, as in the NoMore case.
        case ChatSearchWindow::Outcome::AnchorLost:
            m_hasMoreNewer = false;
            ToastUtils::showError(
                T::pick("无法找到最新消息位置", "Cannot find the latest message position"));
            break;
        case ChatSearchWindow::Outcome::NoMore:
            m_hasMoreNewer = false;
            ToastUtils::showInfo(T::pick("没有更多后续消息了", "No more messages"));
            break;
        case ChatSearchWindow::Outcome::Appended:
            m_messages.append(newer.messages);
            // Moves on together with m_messages; if it kept the old id, the next click would ask
            // for the same messages again.
            m_lastId = newer.lastId;
            m_hasMoreNewer = newer.hasMoreNewer;
            appendRows(newer.messages);
            break;
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatSearchResultPage - cannot read newer messages:" << e.what();
        if (!self)
            co_return;
        // m_hasMoreNewer and m_lastId are unchanged after a failed read, so the button returns and
        // another click tries again from the same place.
        ToastUtils::showError(T::pick("加载更多消息失败: ", "Load more message failed: ") +
                              QString::fromUtf8(e.what()));
    }
    m_isLoadingMore = false;
    refresh();
    Q_EMIT loadedMore();
}

// Waits settlePauseMs before scrolling. The column is checked when the timer fires, so nothing
// happens if the spinner or the "not found" label is in front by then.
void ChatSearchResultPage::_scrollToBottom()
{
    QPointer<ChatSearchBubbleColumn> column(m_column);
    QTimer::singleShot(Intervals::current().settlePauseMs, this, [column] {
        if (column && column->isVisible())
            column->scrollToEnd();
    });
}

} // namespace vanti::ui
