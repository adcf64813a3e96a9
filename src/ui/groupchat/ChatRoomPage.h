#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

namespace vanti {
class ChatMessageListModel;
class GroupChatSession;
class SpeechService;
} // namespace vanti

class QDialog;

namespace vanti::ui {

class BackgroundImage;
class GroupChatInputBox;
class GroupChatMessageList;
class PageTitleBar;

// The page of one group room, bound to its GroupChatSession: a member's background picture, a
// transparent app bar over a fading strip (the room's title and the "more" button: a click opens
// the room's settings, a right-click or long press its last context), the conversation and the
// input box.
//
// Leaving takes two back presses within 10 seconds (the app clock) and is refused while a
// request runs; the back button, Alt+Left and Esc all press back. Leaving keeps the draft,
// removes the replies that stayed empty and lets the session go.
class ChatRoomPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kPopWindowMs = 10000;

    // Registers the "/group_chat" route.
    static void install();

    explicit ChatRoomPage(const Record &chatRecord, bool openSettings = false,
                          QWidget *parent = nullptr);
    ~ChatRoomPage() override;

    GroupChatSession &session() const { return *m_session; }
    ChatMessageListModel &model() const { return *m_model; }
    GroupChatMessageList *messageList() const { return m_list; }
    GroupChatInputBox *inputBox() const { return m_input; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    BackgroundImage *background() const { return m_background; }
    QWidget *moreButton() const { return m_more; }
    SpeechService &speechService() const { return *m_speech; }

    // A back press; true when the page was left.
    bool goBack();
    bool isLeft() const { return m_left; }

    // The settings and the context of the room (the "more" button's two actions).
    void openSettings();
    void openContext();
    // A bubble's actions: the edit dialog (answers it), delete (after the bubble's confirmation),
    // read-aloud and the sender's mention.
    QDialog *editMessage(const Record &message);
    void deleteMessage(const Record &message);
    QCoro::Task<void> toggleReadAloud(Record message);
    void mentionSender(const Record &message);

Q_SIGNALS:
    void left();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLayout();
    void applyState();
    void applyMessages();
    void applyBackground();
    void leave();

    std::unique_ptr<GroupChatSession> m_session;
    ChatMessageListModel *m_model = nullptr;
    SpeechService *m_speech = nullptr;
    BackgroundImage *m_background = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_appBar = nullptr;
    PageTitleBar *m_titleBar = nullptr;
    QWidget *m_more = nullptr;
    GroupChatMessageList *m_list = nullptr;
    GroupChatInputBox *m_input = nullptr;
    std::optional<qint64> m_firstBackPressMs;
    bool m_left = false;
    bool m_openSettings = false;
};

} // namespace vanti::ui
