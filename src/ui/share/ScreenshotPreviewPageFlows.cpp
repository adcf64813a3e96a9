// The asynchronous work of the share preview: start-up, page loads, the long screenshot and the
// text share. Every step after a wait first checks that the page is still there: a load or a
// capture that ends after the page closed shows nothing and touches nothing.
#include "ui/share/ScreenshotPreviewPage.h"

#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/share/SharedConversation.h"
#include "core/shell/ErrorHooks.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/share/LongScreenshot.h"
#include "ui/share/ScreenshotShareToast.h"
#include "ui/share/SharePreviewRegion.h"
#include "ui/share/TextShareDialog.h"

#include <QCoroTimer>
#include <QPointer>
#include <chrono>

namespace vanti::ui {

namespace {

// Callers end `what` with a colon and a space, because the detail is joined on with no separator;
// noquote keeps the log from wrapping the joined text in quotes.
void logWarning(const char *what, const QString &detail)
{
    qCWarning(lcUi).noquote() << QString::fromUtf8(what) + detail;
}

// A screenshot or text share that failed: logged, and an error toast with its reason.
void reportFailure(const char *what, const QString &prefix, const std::exception_ptr &failure)
{
    const QString why = ErrorHooks::describe(failure);
    logWarning(what, why);
    ToastUtils::showError(prefix + why);
}

// Suspends the calling coroutine while the event loop keeps running, so paint events are handled
// during the wait; a blocking sleep would hold them back.
QCoro::Task<void> pause(int ms)
{
    auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(ms));
    co_await sleeping;
}

// Gives an empty string when the value is not an object, so _loadChatConfig can pass in whatever
// "role" holds and treat it like an empty name.
QString nameIn(const Record &map)
{
    return map.is_object() ? json::getString(map, "name") : QString();
}

void reportTextShare(ShareResultStatus status)
{
    switch (status) {
    case ShareResultStatus::success:
        ToastUtils::showInfo(T::pick("对话内容已分享", "Conversation content shared"));
        break;
    case ShareResultStatus::dismissed:
        ToastUtils::showInfo(T::pick("已取消分享", "Share cancelled"));
        break;
    case ShareResultStatus::unavailable:
        ToastUtils::showInfo(T::pick("无法确认是否已分享", "Could not confirm the share"));
        break;
    }
}

} // namespace

// ---- Start-up ----

QCoro::Task<void> ScreenshotPreviewPage::_initServices()
{
    // The steps build on each other: the chat record may supply the role id, the role id picks the
    // stored role, and the message count gives m_maxPage. _loadPage refuses a page outside
    // m_maxPage, so the count must come before page 0.
    QPointer<ScreenshotPreviewPage> self(this);
    setLoading(true);
    m_storageService = std::make_unique<StorageService>();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> config = _loadChatConfig();
        co_await config;
        if (!self)
            co_return;
        if (m_inputs.roleId)
            _loadRoleConfig();
        QCoro::Task<int> counting = m_messageManager->getMessagesCount();
        const int total = co_await counting;
        if (!self)
            co_return;
        m_totalMessages = total;
        _calculateMaxPage();
        QCoro::Task<void> loading = _loadPage(0);
        co_await loading;
        if (!self)
            co_return;
        // The messages are searched for a name only while none is known, and the search needs
        // m_displayMessages, hence its place after the page load.
        if (m_roleName.isEmpty() || m_roleName == SharedConversation::placeholderRoleName())
            _extractRoleName();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logWarning("share preview start-up failed: ", ErrorHooks::describe(failure));
        ToastUtils::showError(T::pick("加载消息失败", "Load message failed"));
    }
    // Needed although _loadPage clears the flag itself: a start-up that failed earlier, or a page
    // 0 refused because m_maxPage is 0, would otherwise leave the page loading.
    setLoading(false);
    m_started = true;
    Q_EMIT started();
}

// A std::exception ends here with a log line, so a chat record that cannot be read does not stop
// start-up; whatever was set before the error stays and is still handed to the canvas.
QCoro::Task<void> ScreenshotPreviewPage::_loadChatConfig()
{
    QPointer<ScreenshotPreviewPage> self(this);
    try {
        const QString chatId = m_inputs.chatId;
        QCoro::Task<Record> reading = m_storageService->getLatestChatRecordById(chatId);
        const Record record = co_await reading;
        if (!self)
            co_return;
        if (m_inputs.readRecordSettings) {
            // Only the role id and the text style are taken over; chatId, onShared and pageSize
            // keep the values the page was opened with, so an empty callback is enough here.
            const Inputs handed = inputsFromChatRecord(record, {});
            m_inputs.roleId = handed.roleId;
            m_style = handed.style;
        }
        const QString roleName = nameIn(json::valueOrNull(record, "role"));
        m_roleName = roleName.isEmpty() ? T::pick("助手", "Assistant") : roleName;
        const Record mask = json::valueOrNull(record, "mask");
        if (mask.is_object() && mask.contains("name") && mask["name"].is_string())
            m_userName = json::toText(mask["name"]);
        m_style.completeFromRecord(record);
    } catch (const std::exception &e) {
        logWarning("share preview: chat record not read: ", describeError(e));
    }
    if (!self)
        co_return;
    m_canvas.setStyle(m_style);
    m_canvas.setRole(m_roleName, m_roleAvatar);
    m_canvas.setUserName(m_userName);
}

// An unknown role leaves the name from the chat record, which the canvas already has. A known role
// without a name gets the placeholder, which _initServices tests for before it looks for a name in
// the messages.
void ScreenshotPreviewPage::_loadRoleConfig()
{
    try {
        const std::optional<Record> role = m_storageService->getRoleConfig(m_inputs.roleId);
        if (!role)
            return;
        const QString name = json::getString(*role, "name");
        m_roleName = name.isEmpty() ? SharedConversation::placeholderRoleName() : name;
        m_roleAvatar = SharedConversation::avatarReference(json::getString(*role, "avatar"));
    } catch (const std::exception &e) {
        logWarning("share preview: role not read: ", describeError(e));
    }
    m_canvas.setRole(m_roleName, m_roleAvatar);
}

void ScreenshotPreviewPage::_extractRoleName()
{
    m_roleName = SharedConversation::extractRoleName(m_displayMessages, m_roleName);
    m_canvas.setRole(m_roleName, m_roleAvatar);
    m_region->relayout();
}

void ScreenshotPreviewPage::_calculateMaxPage()
{
    m_maxPage = SharedConversation::pageCount(m_totalMessages, m_inputs.pageSize);
}

// Falls back to the unprocessed messages when processing throws, so that the page still has
// something to show. Uses m_roleName as it is at the time of the call.
QList<Record> ScreenshotPreviewPage::_processMessages(const QList<Record> &messages) const
{
    try {
        return SharedConversation::processMessages(messages, m_roleName);
    } catch (const std::exception &e) {
        logWarning("share preview: messages not processed: ", describeError(e));
        return messages;
    }
}

// ---- Pages ----

QCoro::Task<void> ScreenshotPreviewPage::_loadPage(int page)
{
    // Pages count from 0, so with m_maxPage 3 the valid ones are 0 to 2. A refusal returns before
    // any state changes and without pageLoadEnded.
    if (page < 0 || page >= m_maxPage) {
        logWarning("share preview: no such page: ", QString::number(page));
        co_return;
    }
    QPointer<ScreenshotPreviewPage> self(this);
    setLoading(true);
    // Stays unset when the load fails, which tells a failure apart from a page that loaded with no
    // messages: a failure keeps the page, messages and ticks already shown.
    std::optional<QList<Record>> fetched;
    try {
        // The manager holds the newest messages, oldest first; older pages are asked for until
        // it holds this page too (or has nothing older), so that what a page shows never
        // depends on the pages visited before it.
        QCoro::Task<QList<Record>> refreshing = m_messageManager->refreshMessages();
        QList<Record> held = co_await refreshing;
        if (!self)
            co_return;
        // Counted from the newest message: page 2 with 100 per page needs 300 held messages.
        const qint64 needed = qint64(page + 1) * m_inputs.pageSize;
        while (held.size() < needed && m_messageManager->hasMore()) {
            QCoro::Task<QList<Record>> older = m_messageManager->loadMoreMessages();
            const QList<Record> more = co_await older;
            if (!self)
                co_return;
            // An empty answer ends the loop even if hasMore() still says yes; otherwise it could
            // go on asking without end.
            if (more.isEmpty())
                break;
            held = m_messageManager->messages();
        }
        const auto slice = SharedConversation::pageSlice(int(held.size()), page, m_inputs.pageSize);
        fetched = held.mid(slice.first, slice.end - slice.first);
    } catch (const std::exception &e) {
        logWarning("share preview: page not loaded: ", describeError(e));
    }
    if (!self)
        co_return;
    if (fetched) {
        m_currentPage = page;
        m_displayMessages = _processMessages(*fetched);
        const qsizetype n = m_displayMessages.size();
        m_selectedMessages = QList<bool>(n, false);
        // The newest messages are at the end: with 100 messages the indexes 90 to 99 are ticked;
        // with 4 the start is clamped from -6 to 0 and all are ticked.
        for (qsizetype i = std::max<qsizetype>(0, n - kInitiallySelected); i < n; ++i)
            m_selectedMessages[i] = true;
        m_canvas.setMessages(m_displayMessages, m_selectedMessages);
    }
    setLoading(false);
    m_region->relayout();
    if (fetched)
        _scrollToLatestMessage();
    Q_EMIT pageLoadEnded();
}

// Goes to an older page, since page 0 is the newest. The loading test sits here and not in
// _loadPage, because start-up calls _loadPage while loading is already on.
void ScreenshotPreviewPage::_loadNextPage()
{
    if (m_isLoading || m_currentPage >= m_maxPage - 1)
        return;
    // The task is not awaited: a QCoro task runs on by itself after its handle is gone.
    auto loading = _loadPage(m_currentPage + 1);
    Q_UNUSED(loading);
}

void ScreenshotPreviewPage::_loadPreviousPage()
{
    if (m_isLoading || m_currentPage <= 0)
        return;
    auto loading = _loadPage(m_currentPage - 1);
    Q_UNUSED(loading);
}

// ---- The long screenshot ----

QCoro::Task<ShareResult> ScreenshotPreviewPage::shareScreenshot(QString path)
{
    // The function is static and holds its own copy of the path, so it uses no member and can
    // finish even if the page is destroyed during the share.
    const QString text = T::pick("来自 Vanti 的对话截图", "Screenshot from Vanti");
    const QString subject = T::pick("Vanti 对话截图", "Vanti screenshot");
    std::exception_ptr failure;
    try {
        QList<ShareFile> files;
        files.append(ShareFile::fromFile(path));
        ShareOptions options;
        options.subject = subject;
        options.text = text;
        QCoro::Task<ShareResult> sharing = ShareUtils::shareFiles(files, options);
        const ShareResult result = co_await sharing;
        co_return result;
    } catch (...) {
        // The second try has to wait until after the handler, since co_await is not allowed inside
        // one. If it fails too, its exception reaches the caller.
        failure = std::current_exception();
    }
    logWarning("screenshot share failed, sharing its text once more: ", ErrorHooks::describe(failure));
    QCoro::Task<ShareResult> again = ShareUtils::shareText(subject, text);
    const ShareResult result = co_await again;
    co_return result;
}

QCoro::Task<void> ScreenshotPreviewPage::_takeScreenshot()
{
    // m_isProcessing is shared with _shareAsText, so a screenshot and a text share cannot overlap.
    if (m_isProcessing || m_isLoading)
        co_return;
    if (selectedCount() == 0) {
        ToastUtils::showWarning(T::pick("请至少选择一条消息", "Please select at least one message"));
        co_return;
    }
    QPointer<ScreenshotPreviewPage> self(this);
    setProcessing(true);
    setHideControls(true);
    ToastUtils::showInfo(T::pick("正在生成截图，请稍候...", "Generating screenshot, please wait..."));
    // Lets the picture be drawn without its controls and unticked messages first.
    QCoro::Task<void> redrawn = pause(Intervals::current().redrawPauseMs);
    co_await redrawn;
    if (!self)
        co_return;

    bool captured = false;
    QString path;
    std::optional<ShareResult> shared;
    std::exception_ptr failure;
    try {
        path = screenshotPath();
        // The capture gets a way to ask whether the page still exists, because m_canvas is a
        // member and is destroyed with it.
        QCoro::Task<bool> capturing =
            LongScreenshot::capture(m_canvas, path, [self] { return !self.isNull(); });
        captured = co_await capturing;
        if (!self)
            co_return;
        if (captured) {
            QCoro::Task<void> settled = pause(Intervals::current().settlePauseMs);
            co_await settled;
            if (!self)
                co_return;
            QCoro::Task<ShareResult> sharing = shareScreenshot(path);
            shared = co_await sharing;
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        reportFailure("screenshot failed: ", T::pick("截图失败: ", "Screenshot failed: "), failure);
    } else if (!captured) {
        ToastUtils::showError(T::pick("截图失败", "Screenshot failed"));
    } else if (shared) {
        // Counted only when the user completed the share.
        if (shared->status == ShareResultStatus::success)
            runShared();
        reportScreenshotShare(shared->status, path,
                              T::pick("截图已保存并分享", "Screenshot saved and shared"));
    }
    // Success and failure both pass here as long as the page exists, so it does not stay stuck
    // without its controls.
    setHideControls(false);
    setProcessing(false);
    Q_EMIT processingEnded();
}

// ---- Text share ----

void ScreenshotPreviewPage::_showTextShareDialog()
{
    auto *dialog = new TextShareDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The choice is read inside the slot, while the dialog exists, and passed on as a bool, so the
    // share can continue after the dialog has deleted itself on close.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        auto sharing = _shareAsText(dialog->selectedOnly());
        Q_UNUSED(sharing);
    });
    dialog->open();
}

QCoro::Task<void> ScreenshotPreviewPage::_shareAsText(bool selectedOnly)
{
    if (m_isProcessing)
        co_return;
    QPointer<ScreenshotPreviewPage> self(this);
    setProcessing(true);
    std::optional<ShareResult> shared;
    std::exception_ptr failure;
    try {
        QList<Record> messages;
        // Set when there is nothing to share; the code then falls through to the end, so
        // processing is still cleared and processingEnded still emitted.
        bool none = false;
        if (selectedOnly) {
            // These messages went through _processMessages when the page loaded, so only the full
            // list below needs it. value(i) gives false for an index without a tick.
            for (qsizetype i = 0; i < m_displayMessages.size(); ++i)
                if (m_selectedMessages.value(i))
                    messages.append(m_displayMessages[i]);
            if (messages.isEmpty()) {
                ToastUtils::showWarning(
                    T::pick("请至少选择一条消息", "Please select at least one message"));
                none = true;
            }
        } else {
            ToastUtils::showInfo(T::pick("正在获取所有对话内容...", "Getting all messages..."));
            QCoro::Task<QList<Record>> reading = m_messageManager->getAllMessages();
            const QList<Record> all = co_await reading;
            if (!self)
                co_return;
            messages = _processMessages(all);
            if (messages.isEmpty()) {
                ToastUtils::showWarning(T::pick("没有找到可分享的消息", "No shareable messages"));
                none = true;
            }
        }
        if (!none) {
            messages = SharedConversation::filterContinueMessages(messages);
            const QString text = SharedConversation::buildText(m_roleName, m_userName, messages);
            const QString subject = SharedConversation::textSubject();
            QCoro::Task<ShareResult> sharing = ShareUtils::shareText(subject, text);
            shared = co_await sharing;
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        reportFailure("text share failed: ", T::pick("分享失败: ", "Share failed: "), failure);
    } else if (shared) {
        if (shared->status == ShareResultStatus::success)
            runShared();
        reportTextShare(shared->status);
    }
    setProcessing(false);
    Q_EMIT processingEnded();
}

} // namespace vanti::ui
