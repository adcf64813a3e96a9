// The session's life, its fields and its message list. The set-up of its services is in
// ChatSession_setup.cpp, a turn in ChatSession_turn.cpp.
#include "core/chat/ChatSession.h"

#include "core/ai/AIService.h"
#include "core/ai/ContextRows.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatAfterReply.h"
#include "core/chat/ChatEnvironment.h"
#include "core/chat/ChatEventChecks.h"
#include "core/chat/ChatRegexConfig.h"
#include "core/chat/ChatServiceSettings.h"
#include "core/chat/ChatTurnRules.h"
#include "core/chat/MessageManager.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/mcp/McpServerService.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/voice/SpeechService.h"

namespace vanti {

namespace {

// A missing key, a value that is not an array and a record that is not an object all give an empty
// list, so callers need no checks of their own. The items are copied and stay valid when the
// record goes.
QList<Record> listAt(const Record &record, const char *key)
{
    QList<Record> out;
    if (!record.is_object())
        return out;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array())
        return out;
    for (const Record &item : *it)
        out.append(item);
    return out;
}

// The content of the last message that is not a continue turn, as stored, empty when there
// is none; `other` holds the text of a content that is not a string.
std::string_view lastTurnContent(const QList<Record> &messages, std::string &other)
{
    // Messages are held oldest first, so walking backwards meets the newest one first.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (ChatTurnRules::isContinueMessage(*it))
            continue;
        // For a message that is not an object, `end()` stands in for "not found", so the test
        // below covers both cases.
        const auto content = it->is_object() ? it->find("content") : it->end();
        // Returns a view into the message itself to avoid copying a long text at each delivery.
        // The view holds only while `messages`, or `other` in the case below, stays alive and
        // unchanged.
        if (content != it->end() && content->is_string())
            return content->get_ref<const std::string &>();
        other = toStd(context_rows::textAt(*it, "content"));
        return other;
    }
    return {};
}

} // namespace

// Fills the fields from the record at once, so that a page has something to show, and wires up the
// callbacks; the AI services are left to `start()`. The base receives only the held part of the
// record, without "messages", so the message list has to be read from the parameter here and not
// from the working record later.
ChatSession::ChatSession(const Record &chatRecord, QObject *parent)
    : ChatSessionBase(RecordUpdateQueue::heldPart(chatRecord), parent),
      m_activeEvent(std::make_shared<ActiveEventSource>()),
      m_regex(std::make_shared<ChatRegexConfig>()),
      m_speechService(std::make_unique<SpeechService>())
{
    const Record &record = chatRecord;
    m_fields.pinnedButtons = ChatServiceSettings::defaultPinnedButtons();
    m_fields.showStatusBar = ChatServiceSettings::flag(record, "show_status_bar", true);
    if (record.is_object() && record.contains("chat_display_ratio")
        && record["chat_display_ratio"].is_number())
        m_fields.chatDisplayRatio = record["chat_display_ratio"].get<double>();
    m_fields.alternateGreetings = ChatTurnRules::alternateGreetings(record);
    m_fields.oldMessages = listAt(record, "old_messages");
    m_fields.hasOldMessages = !m_fields.oldMessages.isEmpty();
    // Shown until the message manager delivers its first page.
    m_fields.messages = listAt(record, "messages");

    // Fetched by chat id and given back by `releaseInstance()` in `dispose()`; the two calls
    // belong together.
    m_messageManager = MessageManager::forChat(chatId());
    if (ChatServiceSettings::flag(record, "persistent_memory_enabled", false))
        m_messageManager->setPersistentMemoryEnabled();
    // The manager and the event source are shared objects that may outlive this session. Their
    // callbacks capture the guard next to `this` and test it first, so a late call does not reach
    // a destroyed session.
    const auto alive = guard();
    m_messageManager->onMessagesChanged = [this, alive](const QList<Record> &messages) {
        if (alive)
            onMessagesDelivered(messages);
    };
    m_activeEvent->setOnLoaded([this, alive] {
        if (alive)
            Q_EMIT stateChanged();
    });
    m_regex->loadRegexConfig(chatRecord);
    connect(m_speechService.get(), &SpeechService::playingStateChanged, this,
            [this] { Q_EMIT stateChanged(); });

    // The order matters: the after-reply work takes a reference to the event checks, so these must
    // exist first. The members are declared in the same order in the class, so the checks are also
    // destroyed last.
    m_eventChecks = std::make_unique<ChatEventChecks>(*this);
    m_afterReplyWork = std::make_unique<ChatAfterReply>(*this, *m_eventChecks);
    setBeforeTurnHook([this] { return m_eventChecks->_checkAndUpdateEvents(); });
    setAfterReplyHook([this] { return m_afterReplyWork->_handleResponseComplete(); });
}

ChatSession::~ChatSession()
{
    // Named with its class because virtual dispatch no longer reaches further derived classes
    // here. It has to run now: once the base destructor is reached, the services of this class are
    // gone and only the base's share of the clean-up could still happen.
    ChatSession::dispose();
}

void ChatSession::start()
{
    // Both tasks begin running when called, and dropping the task object does not cancel them. The
    // greeting check after them works on the messages held at that moment and is repeated at every
    // delivery.
    auto setup = _initServices();
    Q_UNUSED(setup);
    auto refresh = refreshMessagesDetached();
    Q_UNUSED(refresh);
    _checkEmptyConversationAndGreetings();
}

void ChatSession::localeChanged()
{
    auto setup = _initServices();
    Q_UNUSED(setup);
}

QCoro::Task<void> ChatSession::refreshMessagesDetached()
{
    // The guard and a reference to the manager are taken before the wait: the session may be
    // disposed or destroyed during it, and the local pointer keeps the manager alive until the
    // refresh ends.
    const auto alive = guard();
    std::shared_ptr<MessageManager> manager = m_messageManager;
    try {
        auto refreshing = manager->refreshMessages();
        co_await std::move(refreshing);
    } catch (const std::exception &e) {
        // After a failure `hasMoreMessages` keeps its earlier value and no signal is sent.
        qCWarning(lcStorage).noquote() << "ChatSession - refreshing the messages failed:"
                                       << describeError(e);
        co_return;
    }
    if (!alive)
        co_return;
    // Only the paging flag is set here; the messages themselves arrive through
    // `onMessagesDelivered()`.
    m_fields.hasMoreMessages = manager->hasMore();
    Q_EMIT stateChanged();
}

void ChatSession::dispose()
{
    // Makes a second call harmless, such as the destructor's after an explicit dispose.
    if (isDisposed())
        return;
    // The base ends the lifetime, cancels the streams (writing what they received) and clears
    // the busy flags; then the services go.
    ChatSessionBase::dispose();
    // A suggestion generation cut short here never touches the session again: its flag
    // clears with the busy flags.
    m_fields.isGeneratingSuggestions = false;
    MessageManager::releaseInstance(chatId());
    // Each pointer may still be null if the set-up has not made its service. The try block sits
    // inside the loop, so a service that throws is still reset and does not keep the others from
    // being released.
    for (std::shared_ptr<AIService> *service : {&m_chatService, &m_summaryService, &m_visionService}) {
        if (*service) {
            try {
                (*service)->dispose();
            } catch (const std::exception &e) {
                qCInfo(lcAi) << "Releasing a chat service failed:" << e.what();
            }
            service->reset();
        }
    }
    if (m_mcpServerService) {
        m_mcpServerService->dispose();
        m_mcpServerService.reset();
    }
    // The speech service is stopped and disposed but not reset, because `speechService()`
    // dereferences the pointer without a check; the object lives until the session is destroyed.
    if (m_speechService) {
        auto stopping = m_speechService->stop();
        Q_UNUSED(stopping);
        m_speechService->dispose();
    }
}

void ChatSession::replaceInputText(const QString &text, int caret)
{
    // Stored before the signal, so a receiver that asks for `inputText()` already gets the new
    // text. A negative caret means the end: "hello" with -1 places it at 5.
    m_inputText = text;
    Q_EMIT inputTextReplaced(text, caret < 0 ? int(text.size()) : caret);
}

void ChatSession::setSelectedImages(const QStringList &paths)
{
    m_fields.selectedImages = paths;
    Q_EMIT stateChanged();
}

// Hands out a snapshot: the services are shared, while the limits and knowledge settings are
// copied, so a set-up that runs later does not change a context already being assembled. Services
// that the set-up has not yet made are null in it.
ChatContextSources ChatSession::contextSources() const
{
    ChatContextSources sources;
    sources.storage = m_storage;
    sources.memory = m_memory;
    sources.messageManager = m_messageManager;
    sources.activeEvent = m_activeEvent;
    sources.momentsManager = m_momentsManager;
    sources.regex = m_regex;
    sources.historyCount = m_fields.historyCount;
    sources.maxTokens = m_fields.maxTokens;
    sources.knowledge = m_fields.knowledge;
    return sources;
}

void ChatSession::onMessagesDelivered(const QList<Record> &messages)
{
    // All fields are updated before the first signal, so receivers see the list, the paging flag
    // and the status bar in step. `other` must outlive the `read()` call, since the view passed to
    // it may point into that string.
    m_fields.messages = messages;
    m_fields.hasMoreMessages = m_messageManager->hasMore();
    std::string other;
    m_fields.statusBarFields = m_statusBar.read(lastTurnContent(messages, other));
    Q_EMIT messagesChanged();
    Q_EMIT stateChanged();
    _checkEmptyConversationAndGreetings();
}

void ChatSession::_updateStatusBarFields()
{
    // Reads the status bar again from the messages already held, without waiting for a new
    // delivery.
    std::string other;
    m_fields.statusBarFields = m_statusBar.read(lastTurnContent(m_fields.messages, other));
    Q_EMIT stateChanged();
}

void ChatSession::_checkEmptyConversationAndGreetings()
{
    const bool show = ChatTurnRules::showGreetingPicker(chatRecord(), m_fields.messages,
                                                        m_fields.alternateGreetings);
    // This runs at every delivery, so the signal is sent only when the answer changes; otherwise
    // each delivery would make the page rebuild once more.
    if (show == m_fields.showGreetingPicker)
        return;
    m_fields.showGreetingPicker = show;
    Q_EMIT stateChanged();
}

bool ChatSession::_hasVisionModel() const
{
    const Record &record = chatRecord();
    const auto api = record.find("api");
    // The order of the tests matters: indexing a const record with a missing key is undefined, so
    // the text is tested for being empty first. The last test then demands a stored string, so a
    // number under "visionModel" does not count as a model.
    return api != record.end() && api->is_object()
           && !context_rows::textAt(*api, "visionModel").isEmpty()
           && (*api)["visionModel"].is_string();
}

Record ChatSession::_buildChatEnvironment() const
{
    return ChatEnvironment::build(chatRecord());
}

} // namespace vanti
