/*
 * Ends a chat's topic and turns a list of messages into a long-term memory. Starting a new topic
 * reads the chat's messages, gets a title, saves an archive, reads it back and compares counts,
 * and only then deletes messages, so a failed save leaves them in the chat. When that is done and
 * long-term memory is on, a signal offers the archived messages; the summary method takes such a
 * list, asks a model to condense it and stores the answer. Both operations open a busy cycle on
 * the shared session and close it on success or failure while the session is still there.
 */
#include "core/chat/ChatTopics.h"

#include "core/ai/AIError.h"
#include "core/ai/AIService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTopicRules.h"
#include "core/chat/MessageManager.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/memory/MemoryService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"

namespace vanti {

namespace {

// The archive check failed: shown as an exception's text.
class ArchiveCheckError : public VantiError
{
public:
    using VantiError::VantiError;
};

Record apiOf(const Record &record)
{
    return record.is_object() && record.contains("api") && record["api"].is_object()
               ? record["api"]
               : Record::object();
}

// Puts the API's own system prompt, if the chat has one, in front of the given messages, so title
// and summary requests start alike.
AIChatRequest sideRequest(const Record &chatRecord, const QList<AIMessage> &messages)
{
    AIChatRequest request;
    request.model = ChatTopicRules::summaryModel(apiOf(chatRecord));
    if (const std::optional<AIMessage> system = ChatTopicRules::apiSystemMessage(chatRecord))
        request.messages << *system;
    request.messages << messages;
    return request;
}

QCoro::Task<std::optional<Record>> readArchive(QString chatId, QString historyId)
{
    // A storage object of its own, living in the coroutine until the read is done, so the check
    // does not go through the object that wrote the archive.
    StorageService storage;
    auto reading = storage.getChatHistory(chatId, historyId);
    co_return co_await std::move(reading);
}

AIMessage messageOf(AIMessageRole role, const QString &content)
{
    AIMessage message;
    message.role = role;
    message.content = content;
    return message;
}

} // namespace

ChatTopics::ChatTopics(ChatSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
    m_archiveReader = &readArchive;
}

bool ChatTopics::mayReplaceMessages(const ChatSession &session)
{
    if (!session.isRequesting() && !session.isLoading())
        return true;
    ToastUtils::showWarning(T::pick("正在回复中，请等待完成后再操作",
                                    "A reply is in progress, please wait until it has finished"));
    return false;
}

bool ChatTopics::hasConversation() const
{
    if (!m_session.fields().messages.isEmpty())
        return true;
    ToastUtils::showWarning(T::pick("当前对话为空", "Current conversation is empty"));
    return false;
}

QCoro::Task<QString> ChatTopics::askTitle(QList<Record> stored)
{
    const Record record = m_session.chatRecord();
    const QString templateText = ChatContextBuilder::processPromptTemplate(
        m_session.fields().customPrompts, QStringLiteral("titlePrompt"),
        PromptTemplates::titlePrompt());
    const QString prompt = PromptTemplates::evalWithTime(
        templateText,
        {{QStringLiteral("conversation"), ChatTopicRules::titleConversation(stored)}});
    AIChatRequest request =
        sideRequest(record, {messageOf(AIMessageRole::user, prompt)});

    ToastUtils::showInfo(T::pick("正在生成标题...", "Generating title..."));
    if (!m_session.summaryService())
        m_session.setSummaryService(AIServiceFactory::createSummaryService(apiOf(record)));
    // This copy of the pointer keeps the service alive through the wait, even if the session lets
    // go of it.
    std::shared_ptr<AIService> service = m_session.summaryService();
    auto asking = service->createChatCompletion(std::move(request));
    const AIChatResponse response = co_await std::move(asking);
    // Nothing of the session is used after the wait, so testing the guard is left to the caller.
    co_return ChatTopicRules::titleFromReply(response.content);
}

QCoro::Task<void> ChatTopics::_startNewTopic(std::optional<QString> messageId,
                                             std::optional<QString> topicTitle,
                                             bool shouldClearIndex)
{
    // Both tests show their own warning; the empty chat is tested first and ends the condition, so
    // the user sees one notice at most.
    if (!hasConversation() || !mayReplaceMessages(m_session))
        co_return;
    if (!m_session.isReady()) {
        qCInfo(lcAi) << "ChatTopics - a new topic before the set-up was refused";
        co_return;
    }
    const auto alive = m_session.guard();
    const QString chatId = m_session.chatId();
    std::shared_ptr<MessageManager> manager = m_session.messageManager();
    const RequestCycles::Id cycle = m_session.cycles().open(true);
    ToastUtils::showInfo(T::pick("正在归档...", "Archiving..."));

    // This one list is the base for the title, the archive, the count check and the ids to delete,
    // so the four agree even if messages are added meanwhile.
    QList<Record> archived;
    try {
        auto reading = manager->getAllMessages();
        archived = co_await std::move(reading);
        if (!alive)
            co_return;

        QString title;
        if (const std::optional<QString> typed = ChatTopicRules::typedTitle(topicTitle)) {
            title = *typed;
        } else {
            auto asking = askTitle(archived);
            title = co_await std::move(asking);
            if (!alive)
                co_return;
        }

        auto storage = std::make_shared<StorageService>();
        auto saving = storage->saveChatHistory(chatId, archived, title);
        const QString historyId = co_await std::move(saving);
        auto checking = m_archiveReader(chatId, historyId);
        const std::optional<Record> archive = co_await std::move(checking);
        if (!alive)
            co_return;
        // The shape is tested before the size is read: an archive that is missing or has no
        // message array proves nothing, and no message has been deleted yet.
        if (!archive || !archive->is_object() || !archive->contains("messages")
            || !(*archive)["messages"].is_array())
            throw ArchiveCheckError(
                T::pick("历史记录保存失败，请重试", "History record save failed, please try again"));
        const int saved = int((*archive)["messages"].size());
        // With 12 messages read and 11 found in the archive this throws, and all 12 stay in the
        // chat.
        if (saved != archived.size())
            throw ArchiveCheckError(ChatTopicRules::countMismatchText(saved, int(archived.size())));

        ToastUtils::showInfo(T::pick("核查归档数据一致，正在清除已归档消息...",
                                     "Check archive data consistent, clearing archived messages..."));
        // Only what was archived goes: a message stored meanwhile stays in the chat.
        const QStringList ids = ChatTopicRules::idsToClear(archived, messageId);
        using Cleanup = MessageManager::IndexCleanup;
        // A chosen message decides first: TheirEntries is then used whatever shouldClearIndex
        // says. The flag matters only when the whole topic ends.
        const Cleanup index = messageId            ? Cleanup::TheirEntries
                              : shouldClearIndex ? Cleanup::AllButVisible
                                                 : Cleanup::Keep;
        auto clearing = manager->deleteMessagesByIds(ids, index);
        co_await std::move(clearing);
        if (!alive)
            co_return;

        auto storing = m_session.recordQueue().update(Record::object());
        co_await std::move(storing);
        if (!alive)
            co_return;
        m_session.fields().hasChatHistories = true;
        Q_EMIT m_session.stateChanged();
    } catch (const std::exception &e) {
        if (alive) {
            // The archive check's message is already written for the user, so it skips failureText
            // and is shown with a fixed prefix.
            const QString text = dynamic_cast<const ArchiveCheckError *>(&e)
                                     ? QStringLiteral("Exception: ") + describeError(e)
                                     : failureText(e);
            qCWarning(lcAi).noquote() << "ChatTopics - the new topic failed:" << text;
            m_session.cycles().close(cycle);
            ToastUtils::showError(T::pick("开始新话题失败: ", "Start new topic failed: ") + text);
        }
        co_return;
    }
    // Closed before the signal below, so a slot called directly can open its own cycle without
    // this one still running.
    m_session.cycles().close(cycle);

    if (messageId) {
        m_session._scrollToBottom();
        ToastUtils::showInfo(T::pick("已回溯完成", "History record restore complete"));
        co_return;
    }
    // The signal carries the full list, because these messages have just been deleted from the
    // chat.
    if (json::getBool(m_session.chatRecord(), "long_term_memory_enabled", false))
        Q_EMIT memorySummaryOffered(archived);
}

// The list is a copy held by the coroutine, so it stays valid over the waits although the messages
// may be gone from the chat.
QCoro::Task<void> ChatTopics::_summarizeAndAddToMemory(QList<Record> messages)
{
    const auto alive = m_session.guard();
    if (!alive)
        co_return;
    // The two helpers below call clearSnackBars to take this notice down before they show their
    // own.
    ToastUtils::showPersistent(
        T::pick("正在总结对话内容，请稍候...", "Summarizing conversation content..."),
        T::pick("请等待", "Please wait"), {});
    const RequestCycles::Id cycle = m_session.cycles().open(true);
    // The record, the chat id and the memory service are taken now, because the save at the end
    // may run after the session has gone.
    const Record record = m_session.chatRecord();
    const QString chatId = m_session.chatId();
    std::shared_ptr<MemoryService> memory =
        m_session.memoryService() ? m_session.memoryService() : std::make_shared<MemoryService>();
    const auto fail = [&](const QString &text) {
        if (!alive)
            return;
        m_session.cycles().close(cycle);
        ToastUtils::clearSnackBars();
        ToastUtils::showError(T::pick("总结对话失败: ", "Summary conversation failed: ") + text);
    };

    try {
        auto reading = memory->getEnabledMemories(chatId);
        const QString existing = (co_await std::move(reading)).join(QLatin1Char('\n'));
        if (!alive)
            co_return;

        const QString templateText = ChatContextBuilder::processPromptTemplate(
            m_session.fields().customPrompts, QStringLiteral("historySummaryPrompt"),
            PromptTemplates::historySummaryPrompt());
        // Used twice: first with an empty conversation to measure everything but the conversation,
        // existing memories included, and then with the lines that fit.
        const auto render = [&](const QString &conversation) {
            return PromptTemplates::evalWithTime(
                templateText, {{QStringLiteral("conversation_history"), conversation},
                               {QStringLiteral("existing_memories"), existing}});
        };
        const QString instruction = ChatTopicRules::summaryInstruction();
        // The longer the existing memories are, the less conversation fits: with a budget of 4000
        // and an instruction of 30, 1000 characters of template and memories leave 2920, and 2500
        // leave 1420.
        const int room = ChatTopicRules::summaryRoom(m_session.fields().maxTokens,
                                                     int(render(QString()).size()),
                                                     int(instruction.size()));
        const QString conversation =
            ChatTopicRules::fitConversation(messages, room, ChatTopicRules::userName(record),
                                            ChatTopicRules::roleName(record));

        // A plain summary service of its own, also in agent mode.
        std::shared_ptr<AIService> service =
            AIServiceFactory::createSummaryService(apiOf(record));
        AIChatRequest request =
            sideRequest(record, {messageOf(AIMessageRole::system, render(conversation)),
                                 messageOf(AIMessageRole::user, instruction)});
        auto asking = service->createChatCompletion(std::move(request));
        const AIChatResponse response = co_await std::move(asking);
        service->dispose();
        // The busy state ends with the model's answer; the save below runs outside the cycle.
        if (alive)
            m_session.cycles().close(cycle);

        const auto outcome = [&](bool error, const QString &text) {
            if (!alive)
                return;
            ToastUtils::clearSnackBars();
            if (error)
                ToastUtils::showError(text);
            else
                ToastUtils::showInfo(text);
        };
        // Tested on the raw text: nothing at all is an error, while an answer of think blocks
        // alone passes here and ends below as an ordinary notice.
        if (response.content.isEmpty()) {
            outcome(true, T::pick("总结失败，未收到响应", "Summary failed no response received"));
            co_return;
        }
        const QString summary = ThinkTagFilter::filter(response.content).trimmed();
        if (summary.isEmpty()) {
            outcome(false, T::pick("未生成有效的总结内容", "No valid summary content generated"));
            co_return;
        }
        // Stored even when the page has gone meanwhile.
        auto saving = memory->saveMemory(chatId, {summary},
                                         json::getBool(record, "add_time_to_memory", true),
                                         int(json::getInt(record, "max_memories", 1000)));
        const MemorySaveResult result = co_await std::move(saving);
        // A save can report its failure in the result rather than throw, so it is turned into an
        // exception to share the failure path.
        if (!result.saved)
            throw VantiError(result.error);
        outcome(false, T::pick("已将对话总结添加到长期记忆", "Summary has been added to long term memory"));
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << "ChatTopics - the memory summary failed:" << describeError(e);
        // Does nothing once the session has gone; the log line above is written either way.
        fail(failureText(e));
    }
}

} // namespace vanti
