/*
 * Shows a group chat room and joins its widgets to a GroupChatSession, which holds the messages,
 * the roles and the working record. User actions go from the input box, the list and the title bar
 * to the session; its signals come back through applyState and applyMessages, which read the
 * session afresh and push the values into the widgets. Leaving happens once, through goBack or the
 * destructor, and sets m_left. That flag then turns later updates and actions into no-ops, so code
 * that can run after a wait or from a dialog has to test it.
 */
#include "ui/groupchat/ChatRoomPage.h"

#include "core/chat/ChatMessageListModel.h"
#include "core/groupchat/GroupChatSession.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/voice/SpeechService.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/ChatPages.h"
#include "ui/common/Gestures.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/groupchat/GroupChatInputBox.h"
#include "ui/groupchat/GroupChatMessageList.h"
#include "ui/groupchat/GroupChatSettingsPage.h"
#include "ui/groupchat/GroupContextDialog.h"
#include "ui/groupchat/RoomDialogs.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// The body starts at half this height, so the top of the list lies beneath the lower half of the
// fade: with 96, the bar covers y 0 to 96 and the body begins at y 48.
constexpr int kRoomAppBarHeight = 96;

// The strip behind the room's transparent app bar.
class RoomAppBarFade : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        ChatPaint::appBarFade(painter, rect());
    }
};

} // namespace

// Makes the room reachable by its route. A record that is not an object or has an empty id is
// refused with an exception before a page or session is created.
void ChatRoomPage::install()
{
    AppNavigator::registerRoute(ChatPages::kGroupChatRoute, [](const QVariantMap &arguments) {
        const Record record = ChatPages::groupChatRecord(arguments);
        if (!record.is_object() || json::getString(record, "id").isEmpty())
            throw std::runtime_error("the group room needs a chat record");
        return static_cast<QWidget *>(
            new ChatRoomPage(record, ChatPages::groupChatOpensSettings(arguments)));
    });
}

// The order matters: the widgets exist before the signals are connected, because the handlers use
// them, and the signals are connected before the session starts, so that nothing it emits while
// starting is missed.
ChatRoomPage::ChatRoomPage(const Record &chatRecord, bool openSettingsAtOnce, QWidget *parent)
    : QWidget(parent), m_session(std::make_unique<GroupChatSession>(chatRecord)),
      m_model(new ChatMessageListModel(this)), m_speech(new SpeechService(this)),
      m_openSettings(openSettingsAtOnce)
{
    setObjectName(QStringLiteral("chatRoomPage"));
    setAutoFillBackground(true);
    {
        QPalette look = palette();
        // The near-black behind the picture, and in its place when it cannot be read.
        look.setColor(QPalette::Window, QColor(18, 18, 20));
        setPalette(look);
    }
    // The picture and live page caches of the renderer start afresh with each room.
    MarkdownBubbleText::clearLivePageCache();
    buildLayout();

    GroupChatSession &session = *m_session;
    connect(&session, &GroupChatSession::stateChanged, this, &ChatRoomPage::applyState);
    connect(&session, &GroupChatSession::busyChanged, this, &ChatRoomPage::applyState);
    connect(&session, &GroupChatSession::messagesChanged, this, &ChatRoomPage::applyMessages);
    // The list holds the record it was last given, so it needs the new one as well as the refresh
    // of title and background.
    connect(&session, &GroupChatSession::chatRecordChanged, this, [this] {
        m_list->setChatRecord(m_session->workingRecord());
        applyState();
    });
    // The session numbers its messages while the model knows them by text ids, hence the
    // conversion.
    connect(&session, &GroupChatSession::streamedText, this, [this](qint64 id, const QString &text) {
        m_model->setStreamingText(QString::number(id), text);
    });
    // With onlyWhenNear set, a reader who has scrolled up to older messages is not pulled down by
    // new text.
    connect(&session, &GroupChatSession::scrollToBottomRequested, this, [this](bool onlyWhenNear) {
        if (!onlyWhenNear || m_list->isNearBottom())
            m_list->scrollToBottom();
    });
    connect(&session, &GroupChatSession::inputTextReplaced, this,
            [this](const QString &text, int caret) { m_input->setText(text, caret); });

    m_list->setChatRecord(session.workingRecord());
    session.start();
    // Roles are read from the session after start(), and handed to both the input and the list.
    // The two apply calls that follow draw the first state whether or not start() emitted
    // anything.
    m_input->setRoles(session.roles());
    m_list->setRoles(session.roles());
    applyMessages();
    applyState();
    // Deferred to the event loop, so the settings open after the constructor has returned and not
    // over a half-built page.
    if (m_openSettings)
        QTimer::singleShot(0, this, &ChatRoomPage::openSettings);
}

// Covers a page destroyed without goBack. It runs while the session and the input still exist,
// since members and child widgets are destroyed after this body; after a normal exit leave()
// returns at once.
ChatRoomPage::~ChatRoomPage()
{
    leave();
}

// Creates three layers that are direct children of the page with no layout between them: picture,
// body and app bar. resizeEvent gives them their geometry and stacking. The list and input
// callbacks set here reach the session only when the user acts.
void ChatRoomPage::buildLayout()
{
    m_background = new BackgroundImage(this);
    m_background->setObjectName(QStringLiteral("roomBackground"));

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("roomBody"));
    // Lets the picture layer show through behind the messages.
    m_body->setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new GroupChatMessageList(m_model, m_body);
    column->addWidget(m_list, 1);
    m_input = new GroupChatInputBox(m_body);
    column->addWidget(m_input);

    m_appBar = new RoomAppBarFade(this);
    m_appBar->setObjectName(QStringLiteral("roomAppBar"));
    auto *barLayout = new QVBoxLayout(m_appBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    m_titleBar = new PageTitleBar(QString(), m_appBar);
    m_titleBar->setTransparent(true);
    m_titleBar->setLeading(PageTitleBar::Leading::Back);
    connect(m_titleBar, &PageTitleBar::backRequested, this, [this] { goBack(); });
    QToolButton *more = m_titleBar->addAction(QStringLiteral("more"),
                                              T::pick("设置（右键：上下文）",
                                                      "Settings (right-click: context)"));
    more->setObjectName(QStringLiteral("moreButton"));
    // The filter sees the button's events before the button does, which lets a long press suppress
    // the click.
    more->installEventFilter(this);
    connect(more, &QToolButton::clicked, this, &ChatRoomPage::openSettings);
    m_more = more;
    barLayout->addWidget(m_titleBar);
    barLayout->addStretch(1);

    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto *shortcut = new QShortcut(keys, this);
        // The keys work while the page or a child such as the input has focus, but not from a
        // dialog window opened over it. Both take the same path as the back button, including its
        // second press.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { goBack(); });
    }

    m_list->onLoadMore = [this] {
        auto loading = m_session->loadMoreMessages();
        Q_UNUSED(loading);
    };
    m_list->onAvatarContextMenu = [this](const Record &message) { mentionSender(message); };
    ChatBubbleCallbacks callbacks;
    callbacks.onEdit = [this](const Record &message) { editMessage(message); };
    callbacks.onDelete = [this](const Record &message) { deleteMessage(message); };
    callbacks.onSpeak = [this](const Record &message) {
        // A QCoro task starts running when called and goes on after its Task object is destroyed,
        // so dropping it here does not cancel the reading.
        auto toggling = toggleReadAloud(message);
        Q_UNUSED(toggling);
    };
    m_list->setCallbacks(callbacks);

    connect(m_input, &GroupChatInputBox::sendRequested, this, [this](const QString &text) {
        // The session takes the text; on failure it hands the text back through the input.
        m_input->setText(QString(), 0);
        // Called after the input is cleared: if the session hands the text back during this very
        // call, clearing afterwards would wipe it.
        auto sending = m_session->sendMessage(text);
        Q_UNUSED(sending);
    });
    connect(m_input, &GroupChatInputBox::stopRequested, this, [this] { m_session->stop(); });
    connect(m_input, &GroupChatInputBox::regenerateRequested, this, [this] {
        auto regenerating = m_session->regenerate();
        Q_UNUSED(regenerating);
    });
    connect(m_input, &GroupChatInputBox::textEdited, this,
            [this](const QString &text) { m_session->inputTextChanged(text); });
}

// Redraws everything except the messages from the session: title, busy state, list flags and
// background. An empty title falls back to the general name, and the input counts as sending while
// the session is either sending or requesting.
void ChatRoomPage::applyState()
{
    if (m_left)
        return;
    const Record record = m_session->workingRecord();
    const QString title = json::getString(record, "title");
    m_titleBar->setTitle(title.isEmpty() ? T::pick("群聊", "Group chat") : title);
    m_input->setSending(m_session->isSending() || m_session->isRequesting());
    m_list->setFlags(!m_session->messages().isEmpty(), m_session->hasMoreMessages(),
                     m_session->isLoadingMore());
    applyBackground();
}

void ChatRoomPage::applyMessages()
{
    if (m_left)
        return;
    m_model->setMessages(m_session->messages());
    // While a send is running, the streamed text must survive a change of the message list, so
    // streaming ends only once the session is no longer sending.
    if (!m_session->isSending())
        m_model->endStreaming();
    m_list->setFlags(!m_session->messages().isEmpty(), m_session->hasMoreMessages(),
                     m_session->isLoadingMore());
}

void ChatRoomPage::applyBackground()
{
    // A record without an opacity shows no picture: the default opacity is 0.
    const QString path = m_session->backgroundImage();
    const double opacity = m_session->backgroundOpacity();
    m_background->setVisible(!path.isEmpty() && opacity > 0);
    // This runs with every state or busy signal, so the path is passed on only when it differs
    // from the one already set.
    if (path != m_background->imagePath())
        m_background->setImagePath(path);
    m_background->setOpacity(opacity);
    m_background->setBlur(m_session->backgroundBlur());
}

// Lays out the layers by hand because they overlap. For a page of 800 by 600, the picture fills it
// all, the body takes y 48 to 600 and the bar y 0 to 96, with the stacking order renewed from back
// to front.
void ChatRoomPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_background->setGeometry(rect());
    m_body->setGeometry(rect().adjusted(0, kRoomAppBarHeight / 2, 0, 0));
    m_appBar->setGeometry(0, 0, width(), kRoomAppBarHeight);
    m_background->lower();
    m_body->raise();
    m_appBar->raise();
}

// Gives the settings button a second function: a right click or a long press opens the context, a
// short left click still opens the settings. The press itself is not consumed, so the button
// reacts to it as usual.
bool ChatRoomPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_more) {
        switch (event->type()) {
        case QEvent::ContextMenu:
            openContext();
            return true;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                // A long press opens the context instead of the settings.
                auto *timer = new QTimer(m_more);
                timer->setObjectName(QStringLiteral("longPress"));
                timer->setSingleShot(true);
                connect(timer, &QTimer::timeout, this, [this, timer] {
                    timer->setProperty("fired", true);
                    openContext();
                });
                timer->start(kLongPressMs);
            }
            break;
        case QEvent::MouseButtonRelease:
            if (auto *timer = m_more->findChild<QTimer *>(QStringLiteral("longPress"))) {
                const bool fired = timer->property("fired").toBool();
                // Deleting the timer also stops it, so a release before kLongPressMs never opens
                // the context. Its "fired" mark is read first, being lost with it.
                delete timer;
                if (fired)
                    return true; // the click is the long press's
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Leaves only on a second press within kPopWindowMs of the first, and returns true only then.
// While a request is running it refuses and leaves the stored press time alone.
bool ChatRoomPage::goBack()
{
    if (m_left)
        return false;
    if (m_session->isSending() || m_session->isRequesting()) {
        ToastUtils::showWarning(T::pick("正在处理请求，请稍候再退出...", "Please wait while processing request"));
        return false;
    }
    const qint64 now = Clock::nowMs();
    // A press that comes too late counts as a new first press. With a first press at 1000, one at
    // 1000 + kPopWindowMs only restarts the window, while one a millisecond earlier leaves.
    if (!m_firstBackPressMs || now - *m_firstBackPressMs >= kPopWindowMs) {
        m_firstBackPressMs = now;
        ToastUtils::showInfo(T::pick("再次点击返回键退出群聊", "Please click back again to exit group chat"));
        return false;
    }
    leave();
    Q_EMIT left();
    AppNavigator *nav = AppNavigator::of(this);
    // Popped only when this page is on top and not the last one, so that no other page is removed
    // in its place and the navigator is not emptied. Without a navigator the page is closed as a
    // window.
    if (nav && nav->indexOf(this) == nav->count() - 1 && nav->count() > 1)
        nav->pop();
    else if (!nav)
        close();
    return true;
}

void ChatRoomPage::leave()
{
    if (m_left)
        return;
    // Set before the calls below, so that signals they may raise find the page already left, and a
    // second call does nothing.
    m_left = true;
    auto stopping = m_speech->stop();
    Q_UNUSED(stopping);
    m_speech->dispose();
    // The session receives whatever text is still unsent in the input.
    m_session->leave(m_input->text());
}

// Opens the editor without blocking and returns the dialog, which deletes itself on closing. The
// save handler keeps its own copy of the message, since the caller's reference may be gone by the
// time the user saves.
QDialog *ChatRoomPage::editMessage(const Record &message)
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("editMessageDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("编辑消息", "Edit message"));
    dialog->resize(480, 320);
    auto *layout = new QVBoxLayout(dialog);
    auto *field = new TextareaWithFullScreen(dialog);
    field->setObjectName(QStringLiteral("editField"));
    field->setHint(T::pick("请输入消息内容", "Please enter message content"));
    field->setMaxLines(8);
    field->setText(json::toText(json::valueOrNull(message, "content")));
    field->setAutofocus(true);
    layout->addWidget(field, 1);
    QPushButton *save = addCancelSaveRow(dialog, layout);
    connect(save, &QPushButton::clicked, dialog, [this, dialog, field, message] {
        const QString text = field->text();
        dialog->accept();
        // The room may have been left while the dialog was open; the edit is then dropped.
        if (m_left)
            return;
        runDetached(m_session->editMessage(message, text), lcUi,
                    QStringLiteral("Group room - editing a message failed:"));
    });
    dialog->open();
    return dialog;
}

void ChatRoomPage::deleteMessage(const Record &message)
{
    if (m_left)
        return;
    runDetached(m_session->deleteMessage(message), lcUi,
                QStringLiteral("Group room - deleting a message failed:"));
}

// Stops the reading if this text is being played, otherwise starts it with the voice of the
// message's sender. The message is taken by value because the coroutine outlives the caller's
// reference. Playback is recognised by content, so two messages with the same text count as one.
QCoro::Task<void> ChatRoomPage::toggleReadAloud(Record message)
{
    QPointer<ChatRoomPage> self(this);
    QPointer<SpeechService> speech(m_speech);
    const QString content = json::getString(message, "content");
    if (speech->isPlaying(content)) {
        auto stopping = speech->stop();
        co_await std::move(stopping);
        co_return;
    }
    const Record record = m_session->workingRecord();
    // Role, record and filter are read before the wait, while the session is certain to exist. A
    // role without a filter gets "outside_brackets", a record without "api" an empty object.
    const Record role = GroupChatMessageList::memberOf(message, m_session->roles());
    const QString filter =
        json::getString(role, "speech_content_filter", QStringLiteral("outside_brackets"));
    try {
        auto speaking = speech->speak(content, record.value("api", Record::object()), role, filter);
        co_await std::move(speaking);
        // Page and speech service can both be destroyed during the wait, so neither is used
        // without its QPointer being checked. The handler covers failures reported after speak()
        // has ended; those thrown by it go to the catch below.
        if (self && speech)
            speech->onPlaybackFailure(self, [self](const QString &message) {
                if (self && !self->m_left)
                    ToastUtils::showError(message);
            });
    } catch (const std::exception &e) {
        // The speech service words its failure whole (what failed and why).
        if (self && !self->m_left)
            ToastUtils::showError(describeError(e));
    }
}

void ChatRoomPage::mentionSender(const Record &message)
{
    if (!m_left)
        m_input->insertMention(
            GroupChatMessageList::senderName(message, m_session->workingRecord()));
}

// The test also covers the deferred call from the constructor, which may arrive after the room was
// left. The settings page is given the session itself, not a copy of its record.
void ChatRoomPage::openSettings()
{
    if (!m_left)
        GroupChatSettingsPage::open(*m_session, this);
}

// Reached by both the right click and the long press. It opens without blocking, so the long-press
// timer's handler returns and the release can still be handled.
void ChatRoomPage::openContext()
{
    if (m_left)
        return;
    auto *dialog = new GroupContextDialog(m_session->lastContextMessages(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace vanti::ui
