// The chat page's menu actions: what each menu item id opens, hands over and stores.
#include "ui/chat/ChatPageMenus.h"

#include "core/ai/ChatContextDebug.h"
#include "core/chat/ChatMenuState.h"
#include "core/chat/ChatMenuTargets.h"
#include "core/chat/ChatSession.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/livepages/LivePageManager.h"
#include "core/livepages/LivePageTempData.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/ai/ContextDebugDialog.h"
#include "ui/chat/ChatAppBarActions.h"
#include "ui/chat/ChatFeedbackDialog.h"
#include "ui/chat/LivePagePickerDialog.h"
#include "ui/chatlist/ChatSearchPage.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/ChatPages.h"
#include "ui/livepages/LivePageOverlayDialog.h"
#include "ui/mcp/ToolTestPage.h"
#include "ui/prompts/InjectedPromptsManagerPage.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/share/ScreenshotPreviewPage.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace vanti::ui {

namespace {

// Returns the record's "api" object, or an empty object when the key is missing or holds another
// type; a record with "api": null gives {}. Callers therefore get an object in either case.
Record apiConfigOf(const Record &record)
{
    const auto it = record.find("api");
    return it != record.end() && it->is_object() ? *it : Record::object();
}

} // namespace

// The page is the QObject parent, so the menus go when the page does. The session is held by
// reference and must stay valid for as long as these actions can run.
ChatPageMenus::ChatPageMenus(QWidget *page, vanti::ChatSession &session)
    : QObject(page), m_page(page), m_session(session),
      m_state(std::make_unique<vanti::ChatMenuState>(session))
{
    m_appBar = new ChatAppBarActions(*m_state);
    ChatAppBarActions::Callbacks callbacks;
    callbacks.run = [this](const QString &id) { run(id); };
    callbacks.isAvailable = [this](const QString &id) { return isAvailable(id); };
    callbacks.togglePin = [this](const QString &id) {
        auto pinning = m_state->_togglePin(id);
        Q_UNUSED(pinning);
    };
    callbacks.toggleTopIcons = [this] {
        auto toggling = m_state->_toggleTopIcons();
        Q_UNUSED(toggling);
    };
    m_appBar->setCallbacks(std::move(callbacks));
}

// Defined here because the header only forward-declares ChatMenuState, and unique_ptr needs the
// complete type to delete it.
ChatPageMenus::~ChatPageMenus() = default;

LivePagePickerDialog *ChatPageMenus::picker() const
{
    return m_picker;
}

ChatFeedbackDialog *ChatPageMenus::feedbackDialog() const
{
    return m_feedback;
}

// True while the page widget exists and the session is not disposed. It does not ask whether the
// widget is visible, so a page covered by another one still counts as shown.
bool ChatPageMenus::pageShown() const
{
    return m_page && !m_session.isDisposed();
}

bool ChatPageMenus::isAvailable(const QString &id) const
{
    // Needs both the page's own callback and the registered opener, although run() calls only the
    // callback.
    if (id == QLatin1String("management"))
        return bool(openChatManagement) && ChatPages::hasManagementOpener();
    if (id == QLatin1String("newtopic"))
        return bool(startNewTopic);
    if (id == QLatin1String("eventbook"))
        return ChatPages::hasEventBookSettingsOpener();
    if (id == QLatin1String("memory"))
        return ChatPages::hasMemoryManagementOpener();
    if (id == QLatin1String("voice"))
        return ChatPages::hasVoiceCallOpener();
    // Ids without a condition of their own, such as "search" or "share", are available. An unknown
    // id also ends here, but then matches no branch in run() and does nothing.
    return true;
}

void ChatPageMenus::refresh()
{
    m_appBar->refresh();
}

void ChatPageMenus::run(const QString &id)
{
    // Checked here as well as by the app bar, because run() can be called directly. Calling an
    // empty std::function throws, so this check is what protects the two page callbacks below.
    if (!isAvailable(id) || !pageShown())
        return;
    if (id == QLatin1String("management")) {
        openChatManagement();
    } else if (id == QLatin1String("newtopic")) {
        startNewTopic();
    } else if (id == QLatin1String("search")) {
        _openSearchPage();
    } else if (id == QLatin1String("prompts")) {
        _openInjectedPromptsManager();
    } else if (id == QLatin1String("livepage")) {
        // A QCoro task starts at once and goes on after its task object is dropped. run()
        // therefore returns as soon as the picker first has to wait, and the coroutine itself must
        // check what is still alive when it resumes.
        auto opening = _openLivePagePicker();
        Q_UNUSED(opening);
    } else if (id == QLatin1String("eventbook")) {
        _openEventBookSettings();
    } else if (id == QLatin1String("memory")) {
        _openMemoryManagement();
    } else if (id == QLatin1String("voice")) {
        _openVoiceCall();
    } else if (id == QLatin1String("autospeech")) {
        auto toggling = m_state->_toggleAutoSpeech();
        Q_UNUSED(toggling);
    } else if (id == QLatin1String("share")) {
        _openScreenshotPreview();
    } else if (id == QLatin1String("feedback")) {
        _showFeedbackDialog();
    } else if (id == QLatin1String("debug")) {
        _showContextMessagesDialog();
    } else if (id == QLatin1String("tool_test")) {
        _openToolTest();
    }
}

// ---- Search and sharing ----

void ChatPageMenus::_openSearchPage()
{
    const ChatMenuTargets::SearchArguments arguments =
        ChatMenuTargets::searchArguments(m_session.chatRecord());
    ChatSearchPage::Inputs inputs;
    inputs.chatId = arguments.chatId;
    inputs.roleName = arguments.roleName;
    inputs.userName = arguments.maskName;
    inputs.display = arguments.display;
    showSubPage(new ChatSearchPage(std::move(inputs)), m_page);
}

void ChatPageMenus::_openScreenshotPreview()
{
    // An empty chat stops here with a warning, before a preview exists, so neither the share
    // counter nor the closing rule is touched.
    if (m_session.fields().messages.isEmpty()) {
        ToastUtils::showWarning(T::pick("对话为空，无法截图", "Chat is empty, cannot screenshot"));
        return;
    }
    auto *preview = new ScreenshotPreviewPage(m_session.chatRecord(), [] {
        try {
            StorageService().incrementShareCount();
        } catch (const std::exception &e) {
            qCWarning(lcUi).noquote() << "A share was not counted:" << describeError(e);
        }
    });
    // The rule runs when the preview closes, also after the chat page has gone (then only
    // without its notice).
    const auto alive = m_session.guard();
    QPointer<QWidget> page = m_page;
    QPointer<ChatPageMenus> self(this);
    // Connected without a context object on purpose: with the menus as context, Qt would drop the
    // connection when they are destroyed and the rule would be skipped. The lambda therefore
    // captures guarded pointers and tests them only when the preview goes.
    QObject::connect(preview, &QObject::destroyed, [alive, page, self] {
        try {
            StorageService storage;
            ChatMenuTargets::afterSharePreviewClosed(storage, page && alive);
        } catch (const std::exception &e) {
            // The signal comes from the preview's destructor, where an escaping exception would
            // end the program, so a failure is only logged. sharePreviewClosed is still emitted
            // afterwards if the menus exist.
            qCWarning(lcUi).noquote() << "The share rule did not finish:" << describeError(e);
        }
        if (self)
            Q_EMIT self->sharePreviewClosed();
    });
    showSubPage(preview, m_page);
}

// ---- LivePages ----

QCoro::Task<void> ChatPageMenus::_openLivePagePicker()
{
    QPointer<ChatPageMenus> self(this);
    const auto alive = m_session.guard();
    StorageService storage;
    LivePageManager manager(storage);
    auto loading = manager.getAllLivePages();
    const QList<LivePageConfig> pages = co_await std::move(loading);
    // The page, the session or this object may have gone during the wait. self is tested first
    // because pageShown() reads members of this object.
    if (!self || !alive || !pageShown())
        co_return;
    // Adds the pages just read to the session's map by slug; entries for slugs not in this list
    // are left in place. Listeners are told before the picker opens.
    for (const LivePageConfig &page : pages)
        m_session.fields().livePageConfigs.insert(page.slug, page);
    Q_EMIT m_session.stateChanged();

    LivePagePickerDialog::Callbacks callbacks;
    // The picker is parented to the window, not to the page, so it can outlive these menus. Each
    // callback that needs them goes through the guarded pointer: without them a page counts as not
    // pinned, and open and togglePin do nothing.
    callbacks.isPinned = [self](const QString &slug) {
        return self && self->m_state->isLivePagePinned(slug);
    };
    callbacks.open = [self](const LivePageConfig &page) {
        if (!self)
            return;
        auto opening = self->openLivePage(page);
        Q_UNUSED(opening);
    };
    callbacks.togglePin = [self](const LivePageConfig &page) {
        if (!self)
            return;
        auto pinning = self->m_state->toggleLivePagePin(page);
        Q_UNUSED(pinning);
    };
    callbacks.manage = [] { ChatPages::openLivePageList(); };
    callbacks.canManage = ChatPages::hasLivePageListOpener();
    // At most one picker is kept: an earlier one is closed, which also deletes it, before the
    // pointer is replaced.
    if (m_picker)
        m_picker->close();
    m_picker = new LivePagePickerDialog(pages, std::move(callbacks), m_page->window());
    m_picker->setAttribute(Qt::WA_DeleteOnClose);
    m_picker->setWindowModality(Qt::WindowModal);
    // The picker is the receiver, so the connection ends with it. Its stars are refreshed when the
    // pins have been stored, not at the moment of the click.
    connect(m_state.get(), &ChatMenuState::livePagePinsStored, m_picker.data(),
            &LivePagePickerDialog::refreshStars);
    m_picker->show();
}

// The page is taken by value because a coroutine keeps its parameters across the wait, while a
// reference could dangle. After the wait only locals and parameters are used, so no check of this
// object is needed here.
QCoro::Task<Record> ChatPageMenus::_getLastLivePageDataOrDemo(LivePageConfig page)
{
    auto reading = LivePageTempData::loadFromTempFile(m_session.chatId(), page.slug);
    const std::optional<Record> lastShown = co_await std::move(reading);
    co_return ChatMenuTargets::livePageData(lastShown, page);
}

QCoro::Task<void> ChatPageMenus::openLivePage(LivePageConfig page)
{
    QPointer<ChatPageMenus> self(this);
    const auto alive = m_session.guard();
    // Taken before the wait, so the overlay gets the id that was current when the reading of its
    // data began.
    const QString chatId = m_session.chatId();
    auto reading = _getLastLivePageDataOrDemo(page);
    Record data = co_await std::move(reading);
    if (!self || !alive || !pageShown())
        co_return;
    LivePageOverlayDialog::Inputs inputs;
    inputs.slug = page.slug;
    inputs.name = page.name;
    inputs.htmlCode = page.htmlCode;
    inputs.data = std::move(data);
    inputs.chatId = chatId;
    // Environment and API config are built after the wait, so they reflect the session at the
    // moment the overlay opens.
    inputs.chatEnvironment = m_session._buildChatEnvironment();
    inputs.apiConfig = apiConfigOf(m_session.chatRecord());
    LivePageOverlayDialog::show(std::move(inputs), m_page);
    Q_EMIT livePageOpened(page.slug);
}

// ---- Other screens ----

void ChatPageMenus::_openInjectedPromptsManager()
{
    const QStringList ids = ChatMenuTargets::enabledPromptIds(m_session.chatRecord());
    // The queue outlives the page: a change made as the page closes is still stored.
    std::shared_ptr<RecordUpdateQueue> queue = m_session.recordQueuePtr();
    auto *page = new InjectedPromptsManagerPage(ids, [queue](const QStringList &enabledIds) {
        auto storing = ChatMenuState::storeEnabledPromptIds(queue, enabledIds);
        Q_UNUSED(storing);
    });
    showSubPage(page, m_page);
}

void ChatPageMenus::_openEventBookSettings()
{
    QPointer<ChatPageMenus> self(this);
    // The callback may run after these menus are gone; then there is nothing to refresh and the
    // reload is skipped.
    ChatPages::openEventBookSettings(m_session.chatRecord(), [self] {
        if (!self)
            return;
        auto reloading = self->reloadRecord();
        Q_UNUSED(reloading);
    });
}

QCoro::Task<void> ChatPageMenus::reloadRecord()
{
    QPointer<ChatPageMenus> self(this);
    const auto alive = m_session.guard();
    // Read in the queue's turn: a change the closed page started is stored first, and the
    // older stored record never replaces it.
    const std::shared_ptr<RecordUpdateQueue> queue = m_session.recordQueuePtr();
    try {
        auto reloading = queue->reload();
        co_await std::move(reloading);
    } catch (const std::exception &e) {
        // A failed read leaves without stateChanged, so listeners are not asked to redraw for a
        // record that was not reloaded.
        qCWarning(lcUi).noquote() << "The chat record was not read again:" << describeError(e);
        co_return;
    }
    if (!self || !alive)
        co_return;
    Q_EMIT m_session.stateChanged();
}

void ChatPageMenus::_openMemoryManagement()
{
    ChatPages::openMemoryManagement(m_session.chatId(), m_session.memoryService());
}

void ChatPageMenus::_openVoiceCall()
{
    const Record &record = m_session.chatRecord();
    ChatPages::openVoiceCall(record, apiConfigOf(record));
}

void ChatPageMenus::_openToolTest()
{
    showSubPage(new ToolTestPage(m_session.chatId(), apiConfigOf(m_session.chatRecord())), m_page);
}

void ChatPageMenus::_showContextMessagesDialog()
{
    // The context messages are fetched once, now, while the logs are passed as a function that
    // reads them at the time of each call.
    ContextDebugDialog::show(m_page, ChatContextDebug::lastContextMessages(),
                             [] { return ThinkingLog::logs(); });
}

// ---- Feedback ----

void ChatPageMenus::_showFeedbackDialog()
{
    const Record &record = m_session.chatRecord();
    // Everything but the type and text is filled in when the dialog opens, so the mail describes
    // the role the chat had then.
    ChatMenuTargets::FeedbackMail mail;
    mail.address = ChatMenuTargets::supportAddress();
    mail.roleName = ChatMenuTargets::feedbackRoleName(record);
    mail.roleId = ChatMenuTargets::roleId(record);
    mail.osVersion = QSysInfo::prettyProductName();
    mail.appVersion = QCoreApplication::applicationVersion();
    mail.buildNumber = AboutPage::buildNumber();
    if (m_feedback)
        m_feedback->close();
    QPointer<ChatPageMenus> self(this);
    m_feedback = new ChatFeedbackDialog(
        mail.roleName,
        [self, mail](const QString &type, const QString &text) mutable {
            if (!self)
                return;
            mail.type = type;
            mail.text = text;
            self->launch(ChatMenuTargets::feedbackLink(mail));
        },
        m_page->window());
    m_feedback->setAttribute(Qt::WA_DeleteOnClose);
    m_feedback->setWindowModality(Qt::WindowModal);
    m_feedback->show();
}

void ChatPageMenus::launch(const QString &link)
{
    // Opening can fail in two ways: the hook throws, and the toast then ends with the exception's
    // text, or it returns false, and the toast has no detail. Success shows nothing.
    bool opened = false;
    try {
        opened = SettingsHooks::openUrl(link);
    } catch (const std::exception &e) {
        if (pageShown())
            ToastUtils::showError(T::pick("打开邮件客户端失败: ", "Failed to open email client: ") +
                                  QString::fromUtf8(e.what()));
        return;
    }
    if (!opened && pageShown())
        ToastUtils::showError(T::pick("无法打开邮件客户端", "Failed to open email client"));
}

} // namespace vanti::ui
