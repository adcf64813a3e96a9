#pragma once

#include "core/ai/AIService.h"
#include "core/chat/ChatSessionBase.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

class MessageManager;
class ReplyStream;
class StorageService;

// What the group chat settings page hands back on Save.
struct GroupRoomSettings
{
    double backgroundBlur = 0.0;
    double backgroundOpacity = 0.0;
    bool enableStreaming = true;
    QString systemPrompt; // stored trimmed
};

// One open group room: the engine behind its page. It holds the room's working record, roles,
// loaded messages, settings and AI service, and runs the turn cycle: a send stores the user
// message and lets the addressed roles answer strictly one after another, each with a request
// of its own whose reply streams into a stored message that carries the role's name and
// avatar. A failed role leaves no reply and the next one goes on; when none answered, the
// user's message is taken back into the input. stop() ends the running reply where it is and
// skips the roles still waiting.
//
// The page shows the fields on stateChanged(), the busy state on busyChanged(), keeps its input
// box in step with inputTextReplaced() and follows the newest message on
// scrollToBottomRequested(). Every record change goes through the session's record queue, so a
// settings save and a finishing turn never drop each other's keys. Once disposed (the page is
// left) nothing touches the session any more.
class GroupChatSession : public ChatSessionBase
{
    Q_OBJECT
public:
    explicit GroupChatSession(const Record &chatRecord, QObject *parent = nullptr);
    ~GroupChatSession() override;

    // The page is shown: services and settings are read, then the messages load (not awaited).
    void start();
    // Storage, history settings, temperature, the chat service and the draft. Never throws:
    // a failure is shown as an error toast.
    void _initServices();
    // The newest messages and the stored streaming switch. Never throws.
    QCoro::Task<void> _loadChatData();
    void dispose() override;

    // ---- Fields ----
    // The working record: the stored one with the mask and API picked since applied.
    Record workingRecord() const;
    const QList<Record> &roles() const { return m_roles; }
    const QList<Record> &messages() const { return m_messages; }
    bool hasMoreMessages() const { return m_hasMoreMessages; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    int historyCount() const { return m_historyCount; }
    int maxTokens() const { return m_maxTokens; }
    bool enableTemperature() const { return m_enableTemperature; }
    double temperature() const { return m_temperature; }
    bool enableStreaming() const { return m_enableStreaming; }
    // A send or a regenerate runs.
    bool isSending() const { return m_isSending; }
    // The context of the newest role request.
    const QList<Record> &lastContextMessages() const { return m_lastContextMessages; }
    const QString &backgroundImage() const { return m_backgroundImage; }
    double backgroundBlur() const { return m_backgroundBlur; }
    double backgroundOpacity() const { return m_backgroundOpacity; }
    const std::shared_ptr<MessageManager> &messageManager() const { return m_messageManager; }
    const std::shared_ptr<AIService> &chatService() const { return m_chatService; }
    // The service the next role's request uses (the settings page's API pick, tests).
    void setChatService(std::shared_ptr<AIService> service);

    // How the stored writes of the last streamed reply went (benchmarks, diagnostics).
    struct StreamWriteStats
    {
        int writes = 0;
        int finalWrites = 0;
        int maxInFlight = 0;
    };
    StreamWriteStats lastStreamWriteStats() const { return m_lastStreamStats; }

    // ---- The turn cycle ----

    // The input box's send action with its text.
    QCoro::Task<void> sendMessage(QString text);
    // Lets the roles answer again to the last user message (the page confirms first).
    QCoro::Task<void> regenerate();
    // Ends the reply streaming now (its text so far stays as the reply) and skips the roles
    // still waiting. Nothing when no send or regenerate runs.
    void stop();
    bool isStopping() const { return m_stopRequested; }

    // Stores the working record with "updated_at", "enable_streaming" and "last_message".
    // Throws what storing throws.
    QCoro::Task<void> _updateChatMetadata();

    // ---- The room page's operations ----

    // The settings page's mask chip: a copy of the mask, or none to remove it; stored with the
    // next record update.
    void selectMask(std::optional<Record> mask);
    // The settings page's API chip: a copy of the config; the chat service is made anew (a
    // failure is only logged). Stored with the next record update.
    void selectApiConfig(const Record &apiConfig);
    // The settings page's Save. Throws what storing throws.
    QCoro::Task<void> saveSettings(GroupRoomSettings settings);
    // The history dialog: stored for every group room. Throws when the store cannot write.
    void saveHistorySettings(int historyCount, int maxTokens);
    // Soft-deletes every message of the room. Throws what storing throws.
    QCoro::Task<void> resetChat();
    // The edit dialog's result (trimmed; nothing for an empty text or a message without id).
    QCoro::Task<void> editMessage(Record message, QString text);
    // False for a message without id.
    QCoro::Task<bool> deleteMessage(Record message);
    // One older page; a failure shows "Load history message failed".
    QCoro::Task<void> loadMoreMessages();
    // Every edit of the input: kept as the room's draft (removed when empty).
    void inputTextChanged(const QString &text);
    // The page is left: the draft is kept, the empty replies are removed (not awaited) and the
    // session is disposed.
    void leave(const QString &inputText);

Q_SIGNALS:
    // isSending() or isRequesting() changed.
    void busyChanged();
    void inputTextReplaced(const QString &text, int caret);
    void scrollToBottomRequested(bool onlyWhenNear);
    // The whole text of the reply streaming into the message with that row id.
    void streamedText(qint64 messageId, const QString &text);
    void messagesChanged();

private:
    enum class TurnEnd {
        Answered,  // the reply's text is stored
        Failed,    // the reply is to be removed; `error` says why
        Abandoned, // the session was disposed meanwhile
    };
    struct TurnResult
    {
        TurnEnd end = TurnEnd::Failed;
        QString error;     // the failure to show
        bool keep = false; // a failure after text: the text stays as the reply
    };

    void setSending(bool sending);
    // The end of a send or a regenerate: a failure is shown after the operation's prefix.
    void endCycle(const std::optional<QString> &failure, const QString &prefix);
    // The roles the text addresses answer one after another; `updateAfter`: then the record.
    QCoro::Task<void> _getGroupResponse(QString text, bool updateAfter = true);
    // The record is stored first (the user message or the removed replies), then the roles
    // answer.
    QCoro::Task<void> updateThenAnswer(QString text, bool updateAfter);
    QCoro::Task<void> _getRoleResponse(Record role);
    QCoro::Task<TurnResult> streamTurn(std::shared_ptr<AIService> service, AIChatRequest request,
                                       qint64 replyRow);
    QCoro::Task<TurnResult> wholeTurn(std::shared_ptr<AIService> service, AIChatRequest request,
                                      qint64 replyRow);
    QCoro::Task<bool> allRolesFailed(QString userId);
    void onMessagesDelivered(const QList<Record> &messages);
    void _scrollToBottom() { Q_EMIT scrollToBottomRequested(false); }
    void _scrollToBottomWhenNearBy() { Q_EMIT scrollToBottomRequested(true); }

    std::shared_ptr<StorageService> m_storage;
    std::shared_ptr<MessageManager> m_messageManager;
    std::shared_ptr<AIService> m_chatService;
    QList<Record> m_roles;
    QList<Record> m_messages;
    QList<Record> m_lastContextMessages;
    bool m_hasMoreMessages = true;
    bool m_isLoadingMore = false;
    int m_historyCount = 20;
    int m_maxTokens = 20000;
    bool m_enableTemperature = false;
    double m_temperature = 0.7;
    bool m_enableStreaming = true;
    bool m_isSending = false;
    bool m_stopRequested = false;
    QPointer<ReplyStream> m_currentStream;
    StreamWriteStats m_lastStreamStats;
    QString m_backgroundImage;
    double m_backgroundBlur = 0.0;
    double m_backgroundOpacity = 0.0;
    // Record keys picked on the settings page and not yet stored.
    Record m_pendingChanges = Record::object();
    QStringList m_pendingRemovals;
};

} // namespace vanti
