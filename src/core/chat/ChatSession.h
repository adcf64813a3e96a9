#pragma once

#include "core/ai/AIService.h"
#include "core/ai/agent/AgentTool.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatSessionBase.h"
#include "core/chat/ContextRecall.h"
#include "core/livepages/LivePageConfig.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

class ActiveEventSource;
class ChatAfterReply;
class ChatEventChecks;
class ChatRegexConfig;
class McpServerService;
class MemoryService;
class MessageManager;
class MomentsManager;
class SpeechService;
class StorageService;

// The fields of a single-role chat that its page shows and its operations change. The page
// reads them after stateChanged(); the session's operations (and the later page operations
// built on the session) change them and then emit stateChanged().
struct ChatSessionFields
{
    QList<Record> messages;    // as the message manager last delivered them, oldest first
    QList<Record> oldMessages; // the record's "old_messages"
    bool hasOldMessages = false;
    bool hasChatHistories = false;
    bool hasMoreMessages = true;
    bool isLoadingMore = false;

    // Set up by initServices(): budget, history count and generation settings.
    int maxTokens = 10000;
    int historyCount = 10;
    int globalMaxTokens = 10000;
    int globalHistoryCount = 10;
    bool enableTemperature = false;
    double temperature = 0;
    Record customPrompts = Record::object();
    KnowledgeRecallSettings knowledge;

    double chatDisplayRatio = 50.0;
    std::optional<Record> undoSnapshot;
    bool showSuggestedReplies = false;
    QStringList suggestedReplies{QString(), QString()};
    bool isGeneratingSuggestions = false;
    bool showGreetingPicker = false;
    QStringList alternateGreetings;
    QStringList selectedImages; // picture paths for the next user turn
    Record statusBarFields = Record::object();
    bool showStatusBar = true;
    bool isCheckingEvents = false;
    QStringList pinnedButtons;
    bool autoSpeechEnabled = false;
    bool isTalking = false;
    bool showTopIcons = true;
    QMap<QString, LivePageConfig> livePageConfigs; // by slug
    QStringList pinnedLivePageSlugs;                // each once
};

// One open single-role chat: the engine behind its page. It holds the chat's working record,
// services and fields, listens to the chat's message manager, sets up its AI services, sends a
// turn, streams the reply into the stored assistant message, and rolls a failed turn back with
// advice. The page binds to it: it shows the fields on stateChanged(), keeps the input box in
// step with inputTextReplaced(), follows the newest message on scrollToBottomRequested() and
// shows a streaming reply from streamedText() (stored writes of a stream are coalesced, so the
// stored text trails the shown one).
//
// Every operation that waits checks the session's lifetime token afterwards: once the session
// is disposed nothing touches it any more. Sending, regenerating, suggestions and a new topic
// are refused until the set-up has made the services (isReady()).
class ChatSession : public ChatSessionBase
{
    Q_OBJECT
public:
    explicit ChatSession(const Record &chatRecord, QObject *parent = nullptr);
    ~ChatSession() override;

    // The page is shown: the set-up and the first message refresh start, neither awaited.
    void start();
    // The language changed: the set-up runs again (requests under way keep their services).
    void localeChanged();
    void dispose() override;

    const ChatSessionFields &fields() const { return m_fields; }
    ChatSessionFields &fields() { return m_fields; }
    // Whether the services are set up, so that a turn can be sent.
    bool isReady() const { return m_ready; }
    // Whether a set-up runs (the first one, or one after a change of language); its end, with
    // or without success, is announced by stateChanged().
    bool isSettingUp() const { return m_settingUp; }
    // Whether the send action is offered: set up and no reply being produced.
    bool canSend() const { return m_ready && !isLoading(); }

    // The input box: the page reports edits, the session replaces the text (draft restored,
    // sent, rolled back) through inputTextReplaced().
    const QString &inputText() const { return m_inputText; }
    // The text of the turn being sent while its reply has brought nothing yet: a page closed
    // meanwhile keeps it as the chat's draft (the turn's messages are taken back).
    const std::optional<QString> &unansweredTurnText() const { return m_unansweredTurn; }
    void setInputText(const QString &text) { m_inputText = text; }
    void replaceInputText(const QString &text, int caret = -1);
    void setSelectedImages(const QStringList &paths);

    // Services, once set up (none before).
    const std::shared_ptr<MessageManager> &messageManager() const { return m_messageManager; }
    const std::shared_ptr<StorageService> &storageService() const { return m_storage; }
    const std::shared_ptr<MemoryService> &memoryService() const { return m_memory; }
    const std::shared_ptr<AIService> &chatService() const { return m_chatService; }
    const std::shared_ptr<AIService> &summaryService() const { return m_summaryService; }
    const std::shared_ptr<AIService> &visionService() const { return m_visionService; }
    const std::shared_ptr<McpServerService> &mcpServerService() const { return m_mcpServerService; }
    const std::shared_ptr<MomentsManager> &momentsManager() const { return m_momentsManager; }
    const std::shared_ptr<ChatRegexConfig> &regexConfig() const { return m_regex; }
    SpeechService &speechService() const { return *m_speechService; }
    // The service of the chat's turns and suggestions, in place of the one set-up made (the
    // next set-up replaces it).
    void setChatService(std::shared_ptr<AIService> service) { m_chatService = std::move(service); }
    // The service of the chat's side requests; the memory extraction and the event checks
    // put a fresh one in its place.
    void setSummaryService(std::shared_ptr<AIService> service)
    {
        m_summaryService = std::move(service);
    }
    // The event checks around a turn and the work after a stored reply (installed as the
    // session's turn hooks; the page listens to the after-reply work's signals).
    ChatEventChecks &eventChecks() const { return *m_eventChecks; }
    ChatAfterReply &afterReply() const { return *m_afterReplyWork; }
    // What the context assembly of this chat is handed.
    ChatContextSources contextSources() const;
    // How the stored writes of the last streamed reply went (benchmarks, diagnostics).
    struct StreamWriteStats
    {
        int writes = 0;      // writes while it streamed
        int finalWrites = 0; // 1 once the final text was written
        int maxInFlight = 0;
    };
    StreamWriteStats lastStreamWriteStats() const { return m_lastStreamStats; }

    // ---- Sending a turn ----

    // One user turn: the input box's text (or `customMessageText`, untrimmed) with the picked
    // pictures; `extraContext` becomes a last system row of the request.
    QCoro::Task<void> _sendMessage(std::optional<QString> customMessageText = std::nullopt,
                                   std::optional<QString> extraContext = std::nullopt);
    // How a send ended, for a caller that resends a turn and must know what became of it.
    enum class SendOutcome {
        NotSent,    // refused before anything was stored
        Stored,     // the reply is kept (its id is in the result)
        RolledBack, // the turn failed and its messages were taken back
        Cancelled,  // a new topic or a reset cancelled the reply
        Abandoned,  // the session was disposed meanwhile
    };
    struct SendResult
    {
        SendOutcome outcome = SendOutcome::NotSent;
        QString assistantId;
    };
    // _sendMessage with its outcome. With `textBackOnFailure` false a rolled-back turn leaves
    // the input box alone (a resent turn whose old messages come back instead).
    QCoro::Task<SendResult> sendTurn(std::optional<QString> customMessageText,
                                     std::optional<QString> extraContext,
                                     bool textBackOnFailure = true);
    QCoro::Task<void> _handleContinueChat();
    // Shows or hides the greeting panel (role play, an empty conversation, greetings).
    void _checkEmptyConversationAndGreetings();
    void _scrollToBottom() { Q_EMIT scrollToBottomRequested(false); }
    void _scrollToBottomWhenNearBy() { Q_EMIT scrollToBottomRequested(true); }

    // Work before a turn (the event checks) and after a stored reply (memories, events, speech,
    // live pages); the session installs its ChatEventChecks and ChatAfterReply here, and a
    // caller may replace them. A failure of the after-reply work is logged and never rolls
    // back the stored turn.
    using TurnHook = std::function<QCoro::Task<void>()>;
    void setBeforeTurnHook(TurnHook hook) { m_beforeTurn = std::move(hook); }
    void setAfterReplyHook(TurnHook hook) { m_afterReply = std::move(hook); }

    // ---- Per-chat services ----

    // Makes the services and reads the settings (the set-up of a shown page). Never throws: a
    // failure is logged and shown as an error toast; what was set up before it stays.
    QCoro::Task<void> _initServices();
    // The agent's tools for the record (default: the session's), each name once.
    QCoro::Task<QList<AgentTool>> _createChatTools(std::optional<Record> chatRecord = std::nullopt);
    void _updateStatusBarFields();
    // Makes the chat, summary and vision services again from the working record's API config
    // (after the chat's settings changed it); a set-up that starts meanwhile takes over.
    QCoro::Task<void> _rebuildAiServices();
    bool _hasVisionModel() const;
    Record _buildChatEnvironment() const;

Q_SIGNALS:
    void inputTextReplaced(const QString &text, int caret);
    void scrollToBottomRequested(bool onlyWhenNear);
    // The whole text of the reply streaming into the message with that row id.
    void streamedText(qint64 messageId, const QString &text);
    void messagesChanged();

private:
    enum class ReplyOutcome {
        Stored,           // the final text landed
        Failed,           // the request failed (error text, or none for an empty reply)
        FinalWriteFailed, // the reply came but storing its final text failed
        Cancelled,        // a new topic or a reset cancelled the stream
        Abandoned,        // the session was disposed meanwhile
    };
    struct ReplyResult
    {
        ReplyOutcome outcome = ReplyOutcome::Failed;
        std::optional<QString> error;
        bool receivedText = false; // the reply brought some text (it is stored)
    };

    RequestCycles::Id _startRequest();
    void _endRequest(RequestCycles::Id cycle);
    QCoro::Task<void> _checkAndUpdateEvents();
    QCoro::Task<void> _handleResponseComplete(RequestCycles::Id cycle);
    QCoro::Task<ReplyResult> _processAIRequest(qint64 assistantId, QList<Record> context);
    QCoro::Task<ReplyResult> streamReply(std::shared_ptr<AIService> service,
                                         AIService::PreparedStream request, qint64 assistantId);
    QCoro::Task<ReplyResult> wholeReply(std::shared_ptr<AIService> service,
                                        AIChatRequest request, qint64 assistantId);
    void _handleRollback(const QString &assistantId, const QString &turnText,
                         const QString &userId, RequestCycles::Id cycle, bool textBack);
    void _handleAPIError(const QString &errorText, const QString &prefix);
    QCoro::Task<QList<Record>> readHistory();
    void onMessagesDelivered(const QList<Record> &messages);
    QCoro::Task<void> refreshMessagesDetached();
    QCoro::Task<void> initServicesSteps(quint64 generation);
    // False when `current` answered false on the way (nothing was replaced).
    QCoro::Task<bool> rebuildAiServices(Record record, std::function<bool()> current);
    QCoro::Task<void> loadLivePages(bool pinnedOnly);

    ChatSessionFields m_fields;
    // The status bar of the last message, read again at every delivered list: while a reply
    // streams, only where it can still change.
    StatusBarExtractor::Reader m_statusBar;
    StreamWriteStats m_lastStreamStats;
    QString m_inputText;
    std::optional<QString> m_unansweredTurn;
    bool m_ready = false;
    bool m_settingUp = false;
    quint64 m_setupGeneration = 0;

    std::shared_ptr<MessageManager> m_messageManager;
    std::shared_ptr<StorageService> m_storage;
    std::shared_ptr<MemoryService> m_memory;
    std::shared_ptr<McpServerService> m_mcpServerService;
    std::shared_ptr<MomentsManager> m_momentsManager;
    std::shared_ptr<AIService> m_chatService;
    std::shared_ptr<AIService> m_summaryService;
    std::shared_ptr<AIService> m_visionService;
    std::shared_ptr<ActiveEventSource> m_activeEvent;
    std::shared_ptr<ChatRegexConfig> m_regex;
    std::unique_ptr<SpeechService> m_speechService;
    TurnHook m_beforeTurn;
    TurnHook m_afterReply;
    std::unique_ptr<ChatEventChecks> m_eventChecks;
    std::unique_ptr<ChatAfterReply> m_afterReplyWork;
};

} // namespace vanti
