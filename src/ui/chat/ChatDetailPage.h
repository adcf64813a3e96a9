#pragma once

#include "core/platform/Json.h"
#include "ui/chat/ChatInputBox.h"
#include "ui/common/BackgroundVideo.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QHBoxLayout;

namespace vanti {
class ChatMessageActions;
class ChatMessageListModel;
class ChatPageState;
class ChatRegenerate;
class ChatSession;
class ChatSuggestions;
class ChatTopics;
} // namespace vanti

namespace vanti::ui {

class BackgroundImage;
class BackgroundVideo;
class ChatGreetingPanel;
class ChatMessageList;
class ChatPageMenus;
class ChatStatusBar;
class PageTitleBar;

// The screen of one single-role chat, bound to its ChatSession: the role's background (idle
// and talking videos, its picture, an active event's picture above them), a transparent app
// bar with a back button, the conversation in the share of the free height the chat gives it,
// the status bar over the list's lower edge, the greeting panel, the strip of pinned
// LivePages and the input box.
//
// One page per chat id lives at a time: forRecord() answers the registered page of the
// record's chat, or a new registered one; the page leaves the registry when it is disposed
// (it is deleted, or dispose() is called). Leaving takes two back presses within 10 seconds
// and is refused while a request runs; the back button, Alt+Left and Esc all press back.
class ChatDetailPage : public QWidget
{
    Q_OBJECT
public:
    // The app navigator's route of the page; its argument "chatRecord" holds the record as
    // JSON text (routeArguments).
    static const QString kRoute; // "/chat/detail"
    static QVariantMap routeArguments(const Record &chatRecord);

    // The registered page of the record's chat, or a new registered page of the record.
    static ChatDetailPage *forRecord(const Record &chatRecord);
    static ChatDetailPage *find(const QString &chatId);
    static void removeInstance(const QString &chatId);
    // Whether a registered, live page waits for a reply.
    static bool anyRequesting();
    // Rebuilds every registered, live page.
    static void refreshActive();
    // False at once when no page waits for a reply; otherwise asks the user ("Refresh
    // Chat?") and answers whether the user confirmed.
    static QCoro::Task<bool> confirmRefreshIfRequesting(QWidget *context);

    // Registers the route and installs the page as the chat opener of the other pages.
    static void install();
    // Shows the chat: its registered page when it is open, else a new page pushed on the app
    // navigator (or a window of its own when there is none).
    static ChatDetailPage *open(const Record &chatRecord);

    ~ChatDetailPage() override;

    ChatSession &session() const { return *m_session; }
    ChatPageState &state() const { return *m_state; }
    // Picks images for the next turn (appended in the picker's order); a cancelled or failing
    // picker changes nothing.
    QCoro::Task<void> _selectImages();
    ChatMessageListModel &model() const { return *m_model; }
    ChatMessageList *messageList() const { return m_list; }
    ChatStatusBar *statusBar() const { return m_statusBar; }
    ChatGreetingPanel *greetingPanel() const { return m_greetings; }
    QPlainTextEdit *inputField() const { return m_input; }
    ChatInputBox *inputBox() const { return m_inputBox; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    QWidget *blankArea() const { return m_blank; }
    QWidget *messageArea() const { return m_messageArea; }
    QWidget *livePageBar() const { return m_livePageBar; }
    BackgroundVideo *idleVideo() const { return m_idleVideo; }
    BackgroundVideo *talkingVideo() const { return m_talkingVideo; }
    BackgroundImage *roleImage() const { return m_roleImage; }
    BackgroundImage *eventImage() const { return m_eventImage; }
    bool isDisposed() const { return m_disposed; }
    // The app bar's pinned row and more menu, and what their items do.
    ChatPageMenus *menus() const { return m_menus; }

    // A back press (the back button, Alt+Left, Esc); answers whether the page left.
    bool goBack();
    // Rebuilds the page from its session.
    void refreshFromPanel();
    // Ends the page: leaves the registry, ends the session (its received reply text is
    // written), keeps or deletes the draft and removes replies that never got text.
    void dispose();

    // ---- Topic, message and record operations (ChatDetailPage_topics.cpp) ----
    // The menus, the app bar, the input box and the bubbles call these; each returns at once
    // and refuses with a warning while a reply is produced.
    ChatTopics &topics() const { return *m_topics; }
    ChatMessageActions &messageActions() const { return *m_actions; }

public Q_SLOTS:
    // Asks for the title (and whether to clear the full-text index), then starts the new topic.
    void confirmAndStartNewTopic();
    // A new topic with a title typed elsewhere (the concise quick button); an empty one is
    // asked of the model.
    void startNewTopicWithTitle(const QString &title);
    // Asks, then archives everything and keeps the conversation up to the message.
    void backtrackFrom(const QString &messageId);
    // Deletes every message; under role play the role's first message comes back.
    void resetChat();
    // The chat's settings page; nothing when that page is not installed.
    void openChatManagement();

public:
    // The bubble's edit (a dialog) and delete (confirmed by the bubble).
    void editMessage(const Record &message);
    void deleteMessage(const Record &message);
    // The memory summary offer after a new topic (only while the page is shown).
    void offerMemorySummary(const QList<Record> &archived);

Q_SIGNALS:
    // The page was left by a back press.
    void left();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ChatDetailPage(const Record &chatRecord, QWidget *parent = nullptr);

    void buildLayout();
    QWidget *buildInputBox();
    ChatInputBox::State inputBoxState() const;
    void applyState();
    void applyMessages();
    // The first messages of an opened chat, once their long texts are read on workers.
    QCoro::Task<void> applyFirstMessages();
    void applyBackgrounds();
    void applyLivePageBar();
    void layOutLayers();
    void layOutMessageArea();
    // Sends the turn in the field; while the chat is still set up the send waits for it,
    // visibly, and goes once it is ready.
    void send();
    // A send that waited for the set-up goes (or, where the set-up failed, gives the field back).
    void sendWhenReady();
    void _handleBlankTap();
    void openLivePage(const QString &slug);

    std::unique_ptr<ChatSession> m_session;
    std::unique_ptr<ChatPageState> m_state;
    ChatMessageListModel *m_model = nullptr;
    bool m_disposed = false;
    bool m_firstRowsQueued = false; // the first messages wait for their own turn

    QPointer<BackgroundVideo> m_idleVideo;
    QPointer<BackgroundVideo> m_talkingVideo;
    BackgroundImage *m_roleImage = nullptr;
    BackgroundImage *m_eventImage = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_appBar = nullptr;
    PageTitleBar *m_titleBar = nullptr;
    QWidget *m_blank = nullptr;
    QWidget *m_messageArea = nullptr;
    ChatMessageList *m_list = nullptr;
    ChatStatusBar *m_statusBar = nullptr;
    ChatGreetingPanel *m_greetings = nullptr;
    QWidget *m_livePageBar = nullptr;
    QHBoxLayout *m_livePageLayout = nullptr;
    QStringList m_livePageEntries;
    QPlainTextEdit *m_input = nullptr;
    ChatInputBox *m_inputBox = nullptr;
    ChatSuggestions *m_suggestions = nullptr; // a child of the session
    ChatRegenerate *m_regenerate = nullptr;   // a child of the session
    ChatTopics *m_topics = nullptr;           // a child of the session
    ChatMessageActions *m_actions = nullptr;  // a child of the session
    ChatPageMenus *m_menus = nullptr;
    bool m_settingText = false;
    bool m_sendWhenReady = false; // a send waits for the set-up to end
};

} // namespace vanti::ui
