// The chat page: its registry, life, layout and the wiring of its views to the session.
#include "ui/chat/ChatDetailPage.h"

#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatAfterReply.h"
#include "core/chat/ChatMessageActions.h"
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/ChatPageRules.h"
#include "core/chat/ChatPageState.h"
#include "core/chat/ChatRegenerate.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatSuggestions.h"
#include "core/chat/ChatTopics.h"
#include "core/chat/ChatTurnRules.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/chat/ChatAppBarActions.h"
#include "ui/chat/ChatGreetingPanel.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatPageMenus.h"
#include "ui/chat/ChatStatusBar.h"
#include "ui/chat/RegenerateDialog.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/BackgroundVideo.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/livepages/LivePageOverlayDialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Heights in pixels. The status bar space is the room kept free below the last message while the
// status bar lies over the list.
constexpr int kAppBarHeight = 56;
constexpr int kStatusBarSpace = 30;
constexpr int kLivePageBarHeight = 36;

// The open chat pages by chat id, in the order they were opened.
QList<QPair<QString, QPointer<ChatDetailPage>>> &openPages()
{
    // Created at first use. An entry's pointer turns null when its page is destroyed, which is why
    // the readers below test it before use.
    static QList<QPair<QString, QPointer<ChatDetailPage>>> pages;
    return pages;
}

// The transparent strip behind the app bar: black at its top edge fading out at its bottom
// edge while the chat shows its top icons.
class AppBarBackdrop : public QWidget
{
public:
    using QWidget::QWidget;
    // Follows the chat's showTopIcons field; applyState sets it and then asks for the repaint.
    bool gradient = true;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!gradient)
            return;
        QPainter painter(this);
        ChatPaint::appBarFade(painter, rect());
    }
};

QString textAt(const Record &map, const char *key)
{
    return json::getString(map, key);
}

} // namespace

const QString ChatDetailPage::kRoute = QStringLiteral("/chat/detail");

// ---- Registry ----

QVariantMap ChatDetailPage::routeArguments(const Record &chatRecord)
{
    // The record travels as JSON text, which the route registered in install() parses back.
    return {{QStringLiteral("chatRecord"), json::dumpQ(chatRecord)}};
}

// A page that has been disposed of but not yet destroyed does not count as open.
ChatDetailPage *ChatDetailPage::find(const QString &chatId)
{
    for (const auto &[id, page] : std::as_const(openPages())) {
        if (id == chatId && page && !page->isDisposed())
            return page;
    }
    return nullptr;
}

// Keeps to one live page for each chat id. When the page exists, only the id of the given record
// is used and the page keeps its own session. A new page is entered after its constructor has
// finished, so find() does not see it before that.
ChatDetailPage *ChatDetailPage::forRecord(const Record &chatRecord)
{
    const QString chatId = json::getString(chatRecord, "id");
    if (ChatDetailPage *page = find(chatId))
        return page;
    auto *page = new ChatDetailPage(chatRecord);
    openPages().append({chatId, QPointer<ChatDetailPage>(page)});
    return page;
}

// Called from dispose(), so a chat can get a new page while its old widget still exists.
void ChatDetailPage::removeInstance(const QString &chatId)
{
    auto &pages = openPages();
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (pages[i].first == chatId) {
            pages.removeAt(i);
            return;
        }
    }
}

bool ChatDetailPage::anyRequesting()
{
    for (const auto &[id, page] : std::as_const(openPages())) {
        Q_UNUSED(id);
        if (page && !page->isDisposed() && page->session().isRequesting())
            return true;
    }
    return false;
}

void ChatDetailPage::refreshActive()
{
    // Works on a copy of the list, because a refresh that opens or closes a page would otherwise
    // change the list under the loop.
    const auto pages = openPages();
    for (const auto &[id, page] : pages) {
        Q_UNUSED(id);
        if (page && !page->isDisposed())
            page->refreshFromPanel();
    }
}

// False has two meanings: no page is requesting, so no question was asked, or the question was
// answered that way.
QCoro::Task<bool> ChatDetailPage::confirmRefreshIfRequesting(QWidget *context)
{
    if (!anyRequesting())
        co_return false;
    QWidget *parent = context ? context->window() : nullptr;
    QCoro::Task<bool> asking =
        askConfirm(parent, QStringLiteral("confirmRefreshChat"),
                   T::pick("刷新聊天页面？", "Refresh Chat?"),
                   T::pick("当前聊天正在请求中，是否刷新页面？",
                           "Chat is currently requesting. Refresh the page now?"));
    co_return co_await asking;
}

void ChatDetailPage::install()
{
    AppNavigator::registerRoute(kRoute, [](const QVariantMap &arguments) -> QWidget * {
        const std::optional<Record> record =
            json::tryParse(arguments.value(QStringLiteral("chatRecord")).toString());
        // Text that does not parse, or that holds something other than an object, ends here before
        // a page is made.
        if (!record || !record->is_object())
            throw std::runtime_error("the chat page needs a chat record");
        // An open page moves to the top instead of standing in the stack twice.
        ChatDetailPage *page = forRecord(*record);
        if (AppNavigator *nav = AppNavigator::of(page))
            nav->removeWidget(page);
        return page;
    });
}

// Ends in one of three ways: an open page is brought forward, a new one is pushed onto the
// navigator, or, where there is no navigator, it becomes a window of its own. The record's
// contents matter only for a new page.
ChatDetailPage *ChatDetailPage::open(const Record &chatRecord)
{
    if (ChatDetailPage *page = find(json::getString(chatRecord, "id"))) {
        // Already open: it comes to the top of its stack.
        if (AppNavigator *nav = AppNavigator::of(page); nav && nav->top() != page) {
            nav->removeWidget(page);
            nav->push(page);
        }
        page->window()->raise();
        return page;
    }
    ChatDetailPage *page = forRecord(chatRecord);
    if (AppNavigator *nav = AppNavigator::instance()) {
        nav->push(page);
    } else {
        // As a separate window the page has no parent to free it, so closing it must.
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->resize(480, 800);
        page->show();
    }
    return page;
}

// ---- Life ----

ChatDetailPage::ChatDetailPage(const Record &chatRecord, QWidget *parent)
    : QWidget(parent), m_session(std::make_unique<ChatSession>(chatRecord)),
      m_state(std::make_unique<ChatPageState>(*m_session)),
      m_model(new ChatMessageListModel(this))
{
    setObjectName(QStringLiteral("chatDetailPage"));
    // The topic and message operations live as long as the session: one that outlasts the
    // page ends quietly with it.
    m_topics = new ChatTopics(*m_session, m_session.get());
    m_actions = new ChatMessageActions(*m_session, m_session.get());
    connect(m_topics, &ChatTopics::memorySummaryOffered, this, &ChatDetailPage::offerMemorySummary);
    setAutoFillBackground(true);
    // The picture and live page caches of the renderer start afresh with each chat page.
    MarkdownBubbleText::clearLivePageCache();
    buildLayout();

    // The signals are connected before the first apply calls and before m_state->start() at the
    // end, so nothing that start() reports is missed.
    ChatSession &session = *m_session;
    connect(&session, &ChatSessionBase::stateChanged, this, &ChatDetailPage::applyState);
    connect(&session, &ChatSession::messagesChanged, this, &ChatDetailPage::applyMessages);
    connect(&session, &ChatSessionBase::chatRecordChanged, this, [this] {
        m_list->setChatRecord(m_session->chatRecord());
        applyBackgrounds();
    });
    // Streaming replaces the text of one row, found by the message id as text, and leaves the rest
    // of the model alone.
    connect(&session, &ChatSession::streamedText, this, [this](qint64 id, const QString &text) {
        m_model->setStreamingText(QString::number(id), text);
    });
    // With onlyWhenNear, a reader who has scrolled up keeps their place; without it the list goes
    // to the end in any case.
    connect(&session, &ChatSession::scrollToBottomRequested, this, [this](bool onlyWhenNear) {
        if (!onlyWhenNear || m_list->isNearBottom())
            m_list->scrollToBottom();
    });
    connect(&session, &ChatSession::inputTextReplaced, this, [this](const QString &text, int caret) {
        // Setting text the field already holds would throw away its caret and undo history, for
        // example when the user's own typing comes back from the session.
        if (m_input->toPlainText() == text)
            return;
        m_input->setPlainText(text);
        QTextCursor cursor = m_input->textCursor();
        // A caret outside the text is brought to its nearest end: 12 in a text of five characters
        // becomes 5, and -1 becomes 0.
        cursor.setPosition(std::clamp(caret, 0, int(text.size())));
        m_input->setTextCursor(cursor);
    });
    connect(m_state.get(), &ChatPageState::changed, this, &ChatDetailPage::applyState);
    // The work after a reply: the input takes the focus back, the background video follows
    // the speech, and the reply's live page opens.
    ChatAfterReply &afterReply = session.afterReply();
    connect(&afterReply, &ChatAfterReply::inputFocusRequested, this,
            [this] { m_input->setFocus(Qt::OtherFocusReason); });
    connect(&afterReply, &ChatAfterReply::backgroundVideoRequested, this, [this](bool talking) {
        // The backgrounds come first, since they create or remove the video layers. The pointer
        // chosen next is null when the chat has no video for that state.
        applyBackgrounds();
        if (BackgroundVideo *video = talking ? m_talkingVideo.data() : m_idleVideo.data())
            video->play();
    });
    connect(&afterReply, &ChatAfterReply::livePageRequested, this,
            [this](const ChatLivePageRequest &request) {
                LivePageOverlayDialog::Inputs inputs;
                inputs.slug = request.slug;
                inputs.name = request.name;
                inputs.htmlCode = request.htmlCode;
                inputs.data = request.data;
                inputs.chatId = request.chatId;
                inputs.chatEnvironment = request.environment;
                inputs.apiConfig = request.apiConfig;
                LivePageOverlayDialog::show(std::move(inputs), this);
            });

    m_list->setChatRecord(session.chatRecord());
    applyMessages();
    applyState();
    m_state->start();
}

ChatDetailPage::~ChatDetailPage()
{
    dispose();
}

// Runs once, whether called by goBack() or by the destructor. The flag is set before the videos
// and the state are stopped, so handlers that test it do nothing if stopping them sends signals.
// The session stays alive until the page is destroyed.
void ChatDetailPage::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    removeInstance(m_session->chatId());
    if (m_idleVideo)
        m_idleVideo->stop();
    if (m_talkingVideo)
        m_talkingVideo->stop();
    m_state->dispose();
}

// Answers true when the page gives way. The state is asked first and may use up the step back
// itself, in which case the page stays and the answer is false.
bool ChatDetailPage::goBack()
{
    if (m_disposed)
        return false;
    if (m_state->handleBack() != ChatPageState::BackOutcome::Leave)
        return false;
    Q_EMIT left();
    AppNavigator *nav = AppNavigator::of(this);
    // Pops only when this page is on top and another lies below it: at index 2 of 3 it goes, as
    // the only page it stays and left() is the only effect. Without a navigator the page closes
    // its own window.
    if (nav && nav->indexOf(this) == nav->count() - 1 && nav->count() > 1) {
        nav->pop();
    } else if (!nav) {
        dispose();
        close();
    }
    return true;
}

// Shows the session's present fields again; it loads nothing.
void ChatDetailPage::refreshFromPanel()
{
    if (m_disposed)
        return;
    applyMessages();
    applyState();
}

// ---- Layout ----

void ChatDetailPage::buildLayout()
{
    m_roleImage = new BackgroundImage(this);
    m_roleImage->setObjectName(QStringLiteral("roleBackground"));
    m_eventImage = new BackgroundImage(this);
    m_eventImage->setObjectName(QStringLiteral("eventBackground"));

    // The body covers the whole page and is see-through, so the pictures and videos behind it show
    // between its widgets.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("chatBody"));
    m_body->setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_blank = new QWidget(m_body);
    m_blank->setObjectName(QStringLiteral("blankArea"));
    m_blank->installEventFilter(this);
    column->addWidget(m_blank);

    m_messageArea = new QWidget(m_body);
    m_messageArea->setObjectName(QStringLiteral("messageArea"));
    // The message area has no layout: the list and the status bar are placed by hand on each
    // resize, which lets the bar lie over the list.
    m_messageArea->installEventFilter(this);
    m_list = new ChatMessageList(m_model, m_messageArea);
    // Mouse presses in a scroll area arrive at its viewport, so a filter on the list itself would
    // miss them.
    m_list->viewport()->installEventFilter(this);
    m_statusBar = new ChatStatusBar(m_messageArea);
    m_statusBar->setOpacity(0.8);
    column->addWidget(m_messageArea);

    m_greetings = new ChatGreetingPanel(m_body);
    connect(m_greetings, &ChatGreetingPanel::picked, this, [this](const QString &greeting) {
        // The task starts at once and runs on after its handle is dropped. The other callbacks
        // here that start a task and mark it unused rely on the same.
        auto picking = m_state->_selectAlternateGreeting(greeting);
        Q_UNUSED(picking);
    });
    column->addWidget(m_greetings);

    m_livePageBar = new QScrollArea(m_body);
    m_livePageBar->setObjectName(QStringLiteral("livePageBar"));
    auto *strip = static_cast<QScrollArea *>(m_livePageBar);
    strip->setFixedHeight(kLivePageBarHeight);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setWidgetResizable(true);
    strip->setStyleSheet(QStringLiteral("QScrollArea#livePageBar { background: rgba(0, 0, 0, 110); }"));
    auto *row = new QWidget;
    row->setAttribute(Qt::WA_TranslucentBackground);
    m_livePageLayout = new QHBoxLayout(row);
    m_livePageLayout->setContentsMargins(12, 0, 12, 0);
    m_livePageLayout->setSpacing(8);
    // The scroll area takes ownership of the row, which is why it was made without a parent.
    strip->setWidget(row);
    strip->hide();
    column->addWidget(m_livePageBar);

    column->addWidget(buildInputBox());

    // Not part of the column: the bar lies over the top of the body, and layOutLayers places it.
    auto *backdrop = new AppBarBackdrop(this);
    m_appBar = backdrop;
    m_appBar->setObjectName(QStringLiteral("chatAppBar"));
    auto *barLayout = new QVBoxLayout(m_appBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    m_titleBar = new PageTitleBar(QString(), m_appBar);
    m_titleBar->setTransparent(true);
    m_titleBar->setLeading(PageTitleBar::Leading::Back);
    connect(m_titleBar, &PageTitleBar::backRequested, this, [this] { goBack(); });
    m_menus = new ChatPageMenus(this, *m_session);
    m_menus->startNewTopic = [this] { confirmAndStartNewTopic(); };
    m_menus->openChatManagement = [this] { openChatManagement(); };
    m_titleBar->addWidget(m_menus->appBar());
    barLayout->addWidget(m_titleBar);
    barLayout->addStretch(1);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works wherever the focus is inside the page, and not while it is elsewhere in the
    // window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { goBack(); });

    m_list->onLoadMore = [this] {
        auto loading = m_state->_loadMoreMessages();
        Q_UNUSED(loading);
    };
    ChatBubbleCallbacks callbacks;
    callbacks.onSpeak = [this](const Record &message) {
        auto toggling = m_state->toggleReadAloud(message);
        Q_UNUSED(toggling);
    };
    callbacks.onContinue = [this] {
        auto continuing = m_session->_handleContinueChat();
        Q_UNUSED(continuing);
    };
    callbacks.onEdit = [this](const Record &message) { editMessage(message); };
    callbacks.onDelete = [this](const Record &message) { deleteMessage(message); };
    callbacks.onBacktrack = [this](const QString &messageId) { backtrackFrom(messageId); };
    m_list->setCallbacks(callbacks);
    m_list->onOpenChatManagement = [this] { openChatManagement(); };
}

QWidget *ChatDetailPage::buildInputBox()
{
    m_inputBox = new ChatInputBox(m_body);
    // Other handlers of the page reach the text field through this pointer, so the box has to be
    // built before the constructor connects them.
    m_input = m_inputBox->field();
    ChatInputBox::Callbacks callbacks;
    callbacks.onSend = [this] { send(); };
    callbacks.onTextChanged = [this](const QString &text) { m_state->onTextChanged(text); };
    callbacks.onSelectImages = [this] {
        auto picking = _selectImages();
        Q_UNUSED(picking);
    };
    callbacks.onRemoveImage = [this](int index) { m_state->_removeImage(index); };
    // A given title starts the topic at once, while a missing one leads to the confirmation first.
    callbacks.onNewTopic = [this](const std::optional<QString> &title) {
        if (title)
            startNewTopicWithTitle(*title);
        else
            confirmAndStartNewTopic();
    };
    // The suggestions live as long as the session: a generation that outlasts the page ends
    // quietly with it.
    m_suggestions = new ChatSuggestions(*m_session, m_session.get());
    connect(m_suggestions, &ChatSuggestions::inputFocusRequested, this, [this] {
        m_input->setFocus(Qt::OtherFocusReason);
        m_input->moveCursor(QTextCursor::End);
    });
    callbacks.onGenerateSuggestions = [this] {
        auto generating = m_suggestions->_generateSuggestedReplies();
        Q_UNUSED(generating);
    };
    callbacks.onSelectSuggestedReply = [this](const QString &text, bool requestFocus) {
        m_suggestions->_selectSuggestedReply(text, requestFocus);
    };
    m_regenerate = new ChatRegenerate(*m_session, m_session.get());
    // The question needs a dialog over this page, so the page supplies it and the regeneration
    // logic stays free of widgets.
    m_regenerate->setAsk([this](bool offerUndo) { return RegenerateDialog::ask(this, offerUndo); });
    callbacks.onRegenerate = [this] {
        auto regenerating = m_regenerate->_regenerateAIResponse();
        Q_UNUSED(regenerating);
    };
    m_inputBox->setCallbacks(std::move(callbacks));
    return m_inputBox;
}

QCoro::Task<void> ChatDetailPage::_selectImages()
{
    // The page can be destroyed while the picker is open. The pointer is tested before m_disposed,
    // because reading a member of a destroyed page would be invalid.
    QPointer<ChatDetailPage> self(this);
    FilePicker::Request request;
    request.mode = FilePicker::Mode::OpenFiles;
    request.title = T::pick("选择图片", "Select image");
    request.nameFilters = {T::pick("图片 (*.png *.jpg *.jpeg *.webp *.gif *.bmp)",
                                   "Images (*.png *.jpg *.jpeg *.webp *.gif *.bmp)")};
    QStringList picked;
    try {
        picked = co_await FilePicker::openFiles(this, request);
    } catch (const std::exception &e) {
        // A failing picker changes nothing and shows nothing.
        qCWarning(lcUi) << "image picker failed:" << e.what();
        co_return;
    }
    if (!self || m_disposed || picked.isEmpty())
        co_return;
    // Read after the wait, so images added or removed meanwhile are respected. The picks go at the
    // end: two selected and three picked give five, and a file picked twice stands twice.
    QStringList images = m_session->fields().selectedImages;
    images += picked;
    m_session->setSelectedImages(images);
}

void ChatDetailPage::changeEvent(QEvent *event)
{
    // The language changed: texts follow, and the session sets its services up again (their
    // prompts are in the user's language).
    if (event->type() == QEvent::LanguageChange && !m_disposed)
        m_session->localeChanged();
    QWidget::changeEvent(event);
}

// A waiting send blocks further ones, so repeated presses cannot queue the message twice. Images
// are enough by themselves: blank text with one image still goes.
void ChatDetailPage::send()
{
    // The box offers no send while the field is read-only (a reply under way) or empty.
    if (m_disposed || m_session->isLoading() || m_sendWhenReady
        || (m_input->toPlainText().trimmed().isEmpty() && m_session->fields().selectedImages.isEmpty()))
        return;
    if (!m_session->isReady()) {
        if (m_session->isSettingUp()) {
            // The services are still being made (an MCP server slow to list its tools): the
            // field shows the send waiting, and it goes when they are there.
            m_sendWhenReady = true;
            applyState();
            return;
        }
        ToastUtils::showError(T::pick("聊天未能初始化，消息未发送",
                                      "The chat could not be set up: the message was not sent"));
        return;
    }
    auto sending = m_session->_sendMessage();
    Q_UNUSED(sending);
}

void ChatDetailPage::sendWhenReady()
{
    // applyState can queue this call several times before one runs. The first to find the set-up
    // finished clears the flag, and the later ones end here.
    if (!m_sendWhenReady || m_disposed || m_session->isSettingUp())
        return;
    // Has to be cleared before send(), which returns at once while it is set.
    m_sendWhenReady = false;
    // A failed set-up has said so; the text stays in the field.
    if (m_session->isReady())
        send();
    else
        applyState();
}

void ChatDetailPage::_handleBlankTap()
{
    if (m_input->hasFocus())
        m_input->clearFocus();
}

bool ChatDetailPage::eventFilter(QObject *watched, QEvent *event)
{
    // The press is only watched and passes on to its widget, so clicks and selection in the list
    // still work while the input loses its focus.
    if (event->type() == QEvent::MouseButtonPress
        && (watched == m_blank || watched == m_list->viewport()))
        _handleBlankTap();
    if (watched == m_messageArea && event->type() == QEvent::Resize)
        layOutMessageArea();
    return QWidget::eventFilter(watched, event);
}

void ChatDetailPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutLayers();
}

void ChatDetailPage::layOutLayers()
{
    const QRect all = rect();
    // The layers all fill the page and overlap. A video that does not exist at the moment is
    // skipped.
    for (QWidget *layer : {static_cast<QWidget *>(m_idleVideo.data()),
                           static_cast<QWidget *>(m_talkingVideo.data()),
                           static_cast<QWidget *>(m_roleImage), static_cast<QWidget *>(m_eventImage),
                           m_body}) {
        if (layer)
            layer->setGeometry(all);
    }
    m_appBar->setGeometry(0, 0, width(), kAppBarHeight);
    m_menus->appBar()->setWindowWidth(width());
    // Bottom to top: videos, the role's picture, the event's picture, the body, the app bar.
    if (m_idleVideo)
        m_idleVideo->lower();
    // Each lower() puts its widget at the very bottom, so both videos end up beneath the rest; the
    // raise() calls then stack the others, the last one on top.
    if (m_talkingVideo)
        m_talkingVideo->lower();
    m_roleImage->raise();
    m_eventImage->raise();
    m_body->raise();
    m_appBar->raise();
}

void ChatDetailPage::layOutMessageArea()
{
    const QRect area = m_messageArea->rect();
    // Asks whether the bar would show if its parent did. Plain isVisible() is false until the page
    // itself is on screen, and the first layout would leave out the bar.
    const bool statusShown = m_statusBar->isVisibleTo(m_messageArea);
    m_list->setGeometry(area);
    m_list->setBottomSpace(statusShown ? kStatusBarSpace : 0);
    if (statusShown) {
        const QSize hint = m_statusBar->sizeHint();
        // Keeps 8 pixels free on either side. In an area 400 wide, a hint of 500 gives a width of
        // 384 at x = 8, and a hint of 200 keeps its width at x = 100. The bar ends 4 pixels above
        // the bottom.
        const int w = std::min(hint.width(), area.width() - 16);
        m_statusBar->setGeometry((area.width() - w) / 2, area.height() - hint.height() - 4, w,
                                 hint.height());
        m_statusBar->raise();
    }
}

// ---- State ----

void ChatDetailPage::applyMessages()
{
    // The first messages of an opened chat arrive while the page is being built and shown: their
    // rows are laid out in a turn of the event loop of their own, so that building the page and
    // laying out its first screen are two short waits rather than one long one; their long texts
    // are read on workers first, in between. Calls meanwhile are taken by that turn, which
    // applies the messages as they are then.
    if (m_firstRowsQueued)
        return;
    // Taken whenever an empty model meets a session with messages, so also when an emptied chat
    // fills again. Once rows exist, changes are applied directly.
    if (m_model->rowCount() == 0 && !m_session->fields().messages.isEmpty()) {
        m_firstRowsQueued = true;
        QTimer::singleShot(0, this, [this] {
            runDetached(applyFirstMessages(), lcUi,
                        QStringLiteral("The first messages of a chat were not shown:"));
        });
        return;
    }
    m_model->setMessages(ChatTurnRules::filterContinueMessages(m_session->fields().messages));
}

QCoro::Task<void> ChatDetailPage::applyFirstMessages()
{
    QPointer<ChatDetailPage> self(this);
    if (!m_disposed) {
        auto reading = m_list->readLongTexts(m_session->fields().messages);
        co_await std::move(reading);
        // The wait may have outlived the page, so nothing of it is touched before this test.
        if (!self)
            co_return;
    }
    // Cleared before the rows are set, so later changes apply directly again. The messages are
    // read from the session a second time, because some may have come or gone during the wait.
    m_firstRowsQueued = false;
    if (!m_disposed)
        m_model->setMessages(ChatTurnRules::filterContinueMessages(m_session->fields().messages));
}

// Gathers what the input box needs from three places: the session's fields, the chat record's
// switches and the page's own waiting send. It changes nothing, so applyState can call it as often
// as it likes.
ChatInputBox::State ChatDetailPage::inputBoxState() const
{
    const ChatSessionFields &fields = m_session->fields();
    const Record &record = m_session->chatRecord();
    ChatInputBox::State state;
    ChatInputRules::Inputs &in = state.inputs;
    in.isLoading = m_session->isLoading();
    in.rolePlayEnabled = json::getBool(record, "role_play_enabled", false);
    // An explicit setting wins. Without one, new topics are allowed exactly when role play is off,
    // so a plain chat without the key allows them.
    in.allowNewTopic = record.contains("allow_new_topic") ? json::getBool(record, "allow_new_topic", false)
                                                          : !in.rolePlayEnabled;
    in.isConversationEmpty = fields.messages.isEmpty();
    in.messageCount = int(fields.messages.size());
    in.isRequesting = m_session->isRequesting();
    in.sendPending = m_sendWhenReady;
    in.isGeneratingSuggestions = fields.isGeneratingSuggestions;
    // Only a reply at the very end can be made again. The emptiness test comes first because
    // last() needs at least one message.
    in.hasRegenerate = !fields.messages.isEmpty()
                       && textAt(fields.messages.last(), "role") == QLatin1String("assistant");
    in.hasVisionModel = m_session->_hasVisionModel();
    state.conciseInputMode = json::getBool(record, "concise_input_mode", false);
    state.showSuggestedReplies = fields.showSuggestedReplies;
    state.suggestedReplies = fields.suggestedReplies;
    state.selectedImages = fields.selectedImages;
    return state;
}

// Brings all views in line with the session and is meant to be called after any change, however
// small. It only reads the session, so repeated calls give the same picture.
void ChatDetailPage::applyState()
{
    if (m_disposed)
        return;
    const ChatSessionFields &fields = m_session->fields();
    if (!m_session->isRequesting())
        m_model->endStreaming();

    // The split of the free height.
    auto *column = static_cast<QVBoxLayout *>(m_body->layout());
    // The two shares become stretch factors: 3 and 7 split the free height 30 to 70. The message
    // area gets at least 1, so a share of 0 still leaves it a part, and a blank share of 0 hides
    // the blank area.
    const ChatPageRules::DisplayShares shares = ChatPageRules::displayShares(fields.chatDisplayRatio);
    m_blank->setVisible(shares.blank > 0);
    column->setStretchFactor(m_blank, shares.blank);
    column->setStretchFactor(m_messageArea, std::max(1, shares.messages));

    m_list->setFlags(fields.hasChatHistories, fields.hasMoreMessages, fields.isLoadingMore);
    // The bar needs its switch on and an object with at least one field; otherwise it is handed an
    // empty object.
    const bool showStatus = fields.showStatusBar && fields.statusBarFields.is_object()
                            && !fields.statusBarFields.empty();
    m_statusBar->setFields(showStatus ? fields.statusBarFields : Record::object());
    // Comes after setFields because it asks whether the bar is showing and reserves space to
    // match.
    layOutMessageArea();

    m_greetings->setState(fields.showGreetingPicker, fields.alternateGreetings);
    // The cast holds because buildLayout always makes the app bar an AppBarBackdrop.
    static_cast<AppBarBackdrop *>(m_appBar)->gradient = fields.showTopIcons;
    m_appBar->update();
    m_menus->refresh();

    m_inputBox->setState(inputBoxState());
    applyBackgrounds();
    applyLivePageBar();
    // After the set-up's last change (the draft, the switches): never inside it.
    if (m_sendWhenReady && !m_session->isSettingUp())
        QTimer::singleShot(0, this, &ChatDetailPage::sendWhenReady);
}

// Chooses the layers behind the chat from the record: one video for the present state, or else the
// role's picture, with the active event's picture above. A chat without a role has neither a role
// picture nor a video.
void ChatDetailPage::applyBackgrounds()
{
    const Record &record = m_session->chatRecord();
    const Record role = record.value("role", Record());
    const bool hasRole = role.is_object();
    const double opacity = json::getDouble(record, "background_opacity", 1.0);
    const QString picture = hasRole ? textAt(role, "background") : QString();
    // The presence of the standing_video key decides, not its content: if it is there but empty,
    // idle_video is not consulted and there is no idle video.
    const QString idle = !hasRole ? QString()
                         : role.contains("standing_video") ? textAt(role, "standing_video")
                                                           : textAt(role, "idle_video");
    const QString talking = hasRole ? textAt(role, "talking_video") : QString();
    const bool hasVideo = !idle.isEmpty() || !talking.isEmpty();
    const bool isTalking = m_session->fields().isTalking;

    // A hidden video layer is not kept: its player goes, and it starts afresh when shown.
    const auto layer = [&](QPointer<BackgroundVideo> &video, const QString &path, bool visible,
                           const char *name) {
        if (path.isEmpty() || !visible) {
            delete video.data();
            video = nullptr;
            return;
        }
        if (!video) {
            video = new BackgroundVideo(this);
            video->setObjectName(QLatin1String(name));
            video->show();
        }
        video->setFallbackImagePath(picture);
        video->setOpacity(opacity);
        video->setVideoPath(path);
    };
    // The two conditions exclude each other, so at most one video player exists at a time, and a
    // change of isTalking deletes one before the other is made.
    layer(m_idleVideo, idle, !isTalking, "idleVideo");
    layer(m_talkingVideo, talking, isTalking, "talkingVideo");

    // One video path is enough to leave this layer empty; the picture then serves as the video's
    // fallback image.
    m_roleImage->setImagePath(!picture.isEmpty() && !hasVideo ? picture : QString());
    m_roleImage->setOpacity(opacity);
    std::optional<Record> event;
    if (const auto source = m_session->contextSources().activeEvent)
        event = source->getActiveEvent(record);
    // Without an active event the path is empty, which takes away the picture of an event that has
    // ended.
    m_eventImage->setImagePath(event ? textAt(*event, "backgroundImage") : QString());
    m_eventImage->setOpacity(opacity);
    // A video layer made just now has neither its size nor its place in the stack yet.
    layOutLayers();
}

void ChatDetailPage::applyLivePageBar()
{
    const ChatSessionFields &fields = m_session->fields();
    QStringList entries;
    // A pinned slug counts only when its configuration is there and its icon is more than blanks,
    // so a page can join the bar later, once its configuration arrives.
    for (const QString &slug : fields.pinnedLivePageSlugs) {
        const auto it = fields.livePageConfigs.constFind(slug);
        const QString icon = it != fields.livePageConfigs.constEnd() ? it->icon.value_or(QString()).trimmed() : QString();
        if (!icon.isEmpty())
            entries << slug + QLatin1Char('\n') + icon;
    }
    // applyState comes here on each change, so the buttons are rebuilt only when a slug, an icon
    // or their order differs. An entry is the slug and the icon with a line break between, such as
    // "notes", break, "N".
    if (entries == m_livePageEntries)
        return;
    m_livePageEntries = entries;
    // Empties the row, trailing stretch included. A stretch has no widget, and deleting null does
    // nothing.
    while (QLayoutItem *item = m_livePageLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString slug = entries[i].section(QLatin1Char('\n'), 0, 0);
        // Takes everything after the first line break, so an icon that contains one stays whole.
        const QString icon = entries[i].section(QLatin1Char('\n'), 1);
        // Dots stand only between buttons: three pages get two dots.
        if (i > 0) {
            auto *dot = new QLabel(QStringLiteral("•"));
            dot->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 153); font-size: 16px;"));
            m_livePageLayout->addWidget(dot);
        }
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("livePage_") + slug);
        button->setText(icon);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("font-size: 18px; border: none;"));
        PlainText::setToolTip(button, fields.livePageConfigs.value(slug).name);
        // The button holds the slug and not the configuration, which is looked up at the click and
        // so is the current one.
        connect(button, &QToolButton::clicked, this, [this, slug] { openLivePage(slug); });
        m_livePageLayout->addWidget(button);
    }
    // Takes up the spare width, so the buttons stay together on the left.
    m_livePageLayout->addStretch(1);
    m_livePageBar->setVisible(!entries.isEmpty());
}

void ChatDetailPage::openLivePage(const QString &slug)
{
    const ChatSessionFields &fields = m_session->fields();
    const auto it = fields.livePageConfigs.constFind(slug);
    // The configuration may have gone since the button was made; the click then does nothing.
    if (it == fields.livePageConfigs.constEnd())
        return;
    auto opening = m_menus->openLivePage(*it);
    Q_UNUSED(opening);
}

} // namespace vanti::ui
