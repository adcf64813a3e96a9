/*
 * Asks the chat's model for two replies the user could send next and shows them in the session's
 * fields. A generation marks the session busy, assembles the chat's context, adds the suggestion
 * prompt and an instruction, and then takes either a streamed or a whole answer. Both ways split
 * the text with the same rule into two slots and end in the same closing step, which clears the
 * busy flag and keeps or hides the list. The session may go away during a wait, so the coroutine
 * holds a guard that tells whether it is still there.
 */
#include "core/chat/ChatSuggestions.h"

#include "core/ai/AIChatStream.h"
#include "core/ai/AIServiceFactory.h"
#include "core/ai/ContextRows.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatSuggestionRules.h"
#include "core/chat/ChatTurnRules.h"
#include "core/chat/PreparedRequest.h"
#include "core/chat/ReplyStream.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/shell/ToastUtils.h"

namespace vanti {

namespace {

QString nameIn(const Record &record, const char *key, const QString &fallback)
{
    const Record map = record.is_object() && record.contains(key) ? record[key] : Record();
    const QString name = context_rows::textAt(map, "name");
    return name.isEmpty() ? fallback : name;
}

QString failedText()
{
    return T::pick("生成回复建议失败", "Generate suggested replies failed");
}

// The context rows as the request's messages, without their thinking.
void appendMessages(AIChatRequest &request, const QList<Record> &context)
{
    request.messages.reserve(request.messages.size() + context.size());
    for (const Record &row : context) {
        AIMessage message;
        const QString role = context_rows::textAt(row, "role");
        // A role other than system or user is sent as assistant, an empty one included.
        message.role = role == QLatin1String("system") ? AIMessageRole::system
                       : role == QLatin1String("user") ? AIMessageRole::user
                                                       : AIMessageRole::assistant;
        message.content = ThinkTagFilter::filter(context_rows::textAt(row, "content"));
        request.messages.append(std::move(message));
    }
}

} // namespace

ChatSuggestions::ChatSuggestions(ChatSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
}

QString ChatSuggestions::instruction()
{
    return T::pick("请根据上下文生成两个回复建议，回复建议之间用换行符(\n)隔开：",
                   "Please generate two reply suggestions, separated by a newline character (\n):");
}

void ChatSuggestions::finish(quint64 cycle, bool keepShown)
{
    // The flags first: closing the cycle already tells the page.
    ChatSessionFields &fields = m_session.fields();
    fields.isGeneratingSuggestions = false;
    // The list is only hidden here, not shown: with keepShown true it stays as it is, so a list
    // the user closed by picking a reply stays closed.
    if (!keepShown)
        fields.showSuggestedReplies = false;
    m_session.cycles().close(cycle);
    Q_EMIT m_session.stateChanged();
}

QCoro::Task<void> ChatSuggestions::_generateSuggestedReplies()
{
    ChatSessionFields &fields = m_session.fields();
    // Nothing suspends between this test and the flag set below, so a second call meets the flag
    // and returns at once without a notice.
    if (fields.isGeneratingSuggestions || !m_session.isReady())
        co_return;
    const auto alive = m_session.guard();
    fields.showSuggestedReplies = true;
    fields.isGeneratingSuggestions = true;
    // Exactly two entries, because the later writes index slots 0 and 1 directly; this also drops
    // the texts of the generation before.
    fields.suggestedReplies = {QString(), QString()};
    Q_EMIT m_session.stateChanged();
    const RequestCycles::Id cycle = m_session.cycles().open(true);

    try {
        const QList<Record> visible = ChatTurnRules::filterContinueMessages(fields.messages);
        QList<Record> history;
        for (const Record &message : visible) {
            // System messages stay out of the history given to the context builder, while the
            // quoted chat history below is made from the visible list without this filter.
            if (context_rows::textAt(message, "role") != QLatin1String("system"))
                history << message;
        }
        auto assembling = ChatContextBuilder::getContextMessages(m_session.contextSources(),
                                                                 m_session.chatRecord(), history);
        QList<Record> context = co_await std::move(assembling);
        if (!alive)
            co_return;

        // Read after the wait, so the names and the API settings are those the chat has now, not
        // those from before the context was assembled.
        const Record record = m_session.chatRecord();
        const QString charName = nameIn(record, "role", T::pick("助手", "Assistant"));
        const QString userName = nameIn(record, "mask", T::pick("用户", "User"));
        const QString templateText = ChatContextBuilder::processPromptTemplate(
            fields.customPrompts, QStringLiteral("suggestedRepliesPrompt"),
            PromptTemplates::suggestedRepliesPrompt());
        const QString prompt = PromptTemplates::evalWithTime(
            templateText, {{QStringLiteral("char"), charName},
                           {QStringLiteral("user"), userName},
                           {QStringLiteral("chat_history"),
                            ChatSuggestionRules::chatHistory(visible, userName, charName)}});
        // The order matters: the prompt comes after the whole context and the instruction is the
        // last message, so the model answers the instruction rather than the chat's own last
        // message.
        context.append(Record{{"role", "system"}, {"content", toStd(prompt)}});
        context.append(Record{{"role", "user"}, {"content", toStd(instruction())}});

        // The local pointer holds the service through the waits, whether it is the session's or
        // one made just for this request.
        std::shared_ptr<AIService> service = m_session.chatService();
        if (!service)
            service = AIServiceFactory::createChatService(record.value("api", Record::object()));

        AIChatRequest request;
        const Record api = record.value("api", Record::object());
        const QString model = context_rows::textAt(api, "chatModel");
        request.model = model.isEmpty() ? QStringLiteral("gpt-4o-mini") : model;
        if (fields.enableTemperature)
            request.temperature = fields.temperature;
        if (json::getBool(record, "stream_enabled", true)) {
            // The messages are made, and the body built, on a worker.
            auto preparing = prepared_request::prepareOnWorker(
                service, std::move(request), alive,
                [context = std::move(context)](AIChatRequest &built) {
                    // The context was moved into this closure, so the worker has its own list and
                    // shares none with the coroutine.
                    appendMessages(built, context);
                });
            std::optional<AIService::PreparedStream> prepared = co_await std::move(preparing);
            if (!prepared)
                co_return;
            // The slots follow the text as it arrives; nothing is stored.
            auto writer = CoalescedTextWriter::create(
                [](QString, bool) -> QCoro::Task<void> { co_return; });
            ReplyStream::Options options;
            options.ignoredErrors = ReplyStream::chatIgnoredErrors();
            options.writeEvery = 0;
            auto reply = std::make_unique<ReplyStream>(
                service->openPreparedStream(std::move(*prepared)), writer, options);
            // Lets the session reach the running stream; a cancel from there comes back below as
            // the Cancelled end.
            m_session.trackStream(reply.get());
            connect(reply.get(), &ReplyStream::textChanged, this, [this](const QString &text) {
                // The text is split afresh on each change: "Hi" fills the first slot, and a later
                // "Hi", line break, "Bye" fills both.
                const QStringList slotTexts = ChatSuggestionRules::slotsFromReply(text);
                ChatSessionFields &f = m_session.fields();
                for (int i = 0; i < 2; ++i) {
                    // An empty slot text is skipped, so it does not wipe what an earlier change
                    // put there.
                    if (!slotTexts.at(i).isEmpty())
                        f.suggestedReplies[i] = slotTexts.at(i);
                }
                Q_EMIT m_session.stateChanged();
            });
            auto running = reply->run();
            const ReplyStream::End end = co_await std::move(running);
            if (!alive)
                co_return;
            if (end == ReplyStream::End::Cancelled) {
                // A new topic or a reset cancelled it: quietly idle again.
                finish(cycle, false);
                co_return;
            }
            if (end == ReplyStream::End::Failed) {
                finish(cycle, false);
                ToastUtils::showError(failedText());
                co_return;
            }
            // A stream can complete without any visible text; the list is then hidden and a
            // warning shown, as with an empty whole answer below.
            const bool blank = reply->text().trimmed().isEmpty();
            finish(cycle, !blank);
            if (blank)
                ToastUtils::showWarning(failedText());
            co_return;
        }

        appendMessages(request, context);
        auto asking = service->createChatCompletion(std::move(request));
        const AIChatResponse response = co_await std::move(asking);
        if (!alive)
            co_return;
        if (response.content.isEmpty()) {
            finish(cycle, false);
            ToastUtils::showWarning(failedText());
            co_return;
        }
        const QStringList slotTexts = ChatSuggestionRules::slotsFromReply(response.content);
        for (int i = 0; i < 2; ++i) {
            if (!slotTexts.at(i).isEmpty())
                fields.suggestedReplies[i] = slotTexts.at(i);
        }
        finish(cycle, true);
    } catch (const std::exception &e) {
        // With the session gone there are no flags to clear, and no notice is shown.
        if (!alive)
            co_return;
        finish(cycle, false);
        ToastUtils::showError(T::pick("生成回复建议失败: ", "Generate suggested replies failed: ")
                              + describeError(e));
    }
}

void ChatSuggestions::_selectSuggestedReply(const QString &text, bool requestFocus)
{
    m_session.fields().showSuggestedReplies = false;
    // The second argument is the caret position: for "Sure" it is 4, behind the last character.
    m_session.replaceInputText(text, int(text.size()));
    Q_EMIT m_session.stateChanged();
    if (requestFocus)
        Q_EMIT inputFocusRequested();
}

} // namespace vanti
