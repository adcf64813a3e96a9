#pragma once

#include "core/livepages/LivePageConfig.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace vanti {
class ChatMenuState;
class ChatSession;
} // namespace vanti

namespace vanti::ui {

class ChatAppBarActions;
class ChatFeedbackDialog;
class LivePagePickerDialog;

// What the chat page's menu items and pinned buttons do: each id opens its screen for this
// chat, hands it what it needs, stores what it reports back (through the chat's menu state)
// and refreshes what it changed. Pages of other subsystems are reached through their hooks
// (ChatPages); an id whose hook is missing is not available and shows disabled.
class ChatPageMenus : public QObject
{
    Q_OBJECT
public:
    ChatPageMenus(QWidget *page, vanti::ChatSession &session);
    ~ChatPageMenus() override;

    vanti::ChatMenuState &state() const { return *m_state; }
    // The app bar's pinned row and more button (the page puts it into its title bar).
    ChatAppBarActions *appBar() const { return m_appBar; }

    // The page's own operations that the menu runs: confirming and starting a new topic, and
    // opening the chat's settings page. While one is empty its item shows disabled.
    std::function<void()> startNewTopic;
    std::function<void()> openChatManagement;

    bool isAvailable(const QString &id) const;
    // Runs the action of a menu item id (nothing for an id that is not available).
    void run(const QString &id);
    // The pinned row follows the session's state.
    void refresh();

    // ---- The actions ----
    void _openSearchPage();
    void _openScreenshotPreview();
    QCoro::Task<void> _openLivePagePicker();
    void _openInjectedPromptsManager();
    void _openEventBookSettings();
    void _showFeedbackDialog();
    void _showContextMessagesDialog();
    void _openToolTest();
    void _openMemoryManagement();
    void _openVoiceCall();

    // The data a LivePage opens with in this chat: the object last shown here, else the
    // record's sample, else {"preview": true}.
    QCoro::Task<Record> _getLastLivePageDataOrDemo(LivePageConfig page);
    // Opens a LivePage over the page with that data (the picker's rows, the page's strip).
    QCoro::Task<void> openLivePage(LivePageConfig page);
    // Opens a link (the feedback mail) through the app's URL opener; a failure is told by an
    // error toast while the page is shown.
    void launch(const QString &link);

    // The open picker and feedback dialog (null when none).
    LivePagePickerDialog *picker() const;
    ChatFeedbackDialog *feedbackDialog() const;

Q_SIGNALS:
    // The share preview closed and its share rule ran.
    void sharePreviewClosed();
    // A LivePage was handed to its dialog (after its data was read).
    void livePageOpened(const QString &slug);

private:
    QCoro::Task<void> reloadRecord();
    bool pageShown() const;

    QPointer<QWidget> m_page;
    vanti::ChatSession &m_session;
    std::unique_ptr<vanti::ChatMenuState> m_state;
    ChatAppBarActions *m_appBar = nullptr;
    QPointer<LivePagePickerDialog> m_picker;
    QPointer<ChatFeedbackDialog> m_feedback;
};

} // namespace vanti::ui
