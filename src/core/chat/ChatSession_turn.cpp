// One user turn of a chat session: the send, the request and its streamed reply, and the
// rollback with advice when the turn fails.
#include "core/chat/ChatSession.h"

#include "core/ai/AIChatStream.h"
#include "core/ai/AIServiceFactory.h"
#include "core/ai/ChatContextDebug.h"
#include "core/ai/ChatImageEncoder.h"
#include "core/ai/ContextRows.h"
#include "core/chat/ChatFailureAdvice.h"
#include "core/chat/ChatRegexConfig.h"
#include "core/chat/ChatTurnRules.h"
#include "core/chat/CoalescedTextWriter.h"
#include "core/chat/ContextHistoryTail.h"
#include "core/chat/MessageManager.h"
#include "core/chat/PreparedRequest.h"
#include "core/chat/ReplyStream.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/QuitHolds.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ImageCacheService.h"
#include "core/storage/StorageService.h"

#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <vector>

namespace vanti {

using context_rows::hasMember;
using context_rows::textAt;

namespace {

// Serves twice in sendTurn: as the prefix of an explained error, and as the whole toast when a
// failure carries no error text.
QString sendFailedText()
{
    return T::pick("发送消息失败", "Send message failed");
}

// A soft delete; the manager stays alive until it has ended, and the app's quit waits for it.
QCoro::Task<void> deleteMessageOf(std::shared_ptr<MessageManager> manager, QString messageId,
                                  QuitHolds::Hold hold = {})
{
    // The manager and the id are parameters taken by value, so the coroutine frame owns both until
    // the deletion ends, even when the session that started it is gone.
    auto deleting = manager->deleteMessage(messageId);
    co_await std::move(deleting);
    Q_UNUSED(hold);
}

// A turn whose page went away before its reply brought any text: its messages are taken back,
// so that sending it again (its text stays as the chat's draft) stores it once. Not waited for;
// the manager stays alive until the deletions have ended.
void takeBackAbandoned(const std::shared_ptr<MessageManager> &manager, const QString &userId,
                       const QString &assistantId)
{
    // An empty id stands for a message that was not stored yet and is skipped. sendTurn passes an
    // empty assistant id when the session went away before the placeholder row was written.
    const QString failed = QStringLiteral("ChatSession - taking back an unanswered turn failed:");
    for (const QString &id : {assistantId, userId})
        if (!id.isEmpty())
            runDetached(deleteMessageOf(manager, id), lcStorage, failed);
}

// The text a reply is stored with: vibration tags removed, then the stored-reply rules.
QCoro::Task<QString> storedReplyText(std::shared_ptr<const ChatRegexConfig> regex, QString text)
{
    // The tags go first, so the regex rules see text without them. With the rules switched off or
    // no scripts present, this is the only change made to the reply.
    text = ChatTurnRules::removePatTags(text);
    if (!regex->regexEnabled() || regex->regexScripts().isEmpty())
        co_return text;
    auto rewriting = regex->applyRegexRules(text);
    co_return co_await std::move(rewriting);
}

// One context row as a request message; its pictures become data URLs on workers. Throws
// VantiError when the row's content is not text.
struct PendingMessage
{
    // Complete except for its picture URLs when images is set; toRequestMessages fills those in.
    AIMessage message;
    // Set whenever the row has an images field, even an empty list; unset for plain text rows.
    std::optional<QCoro::Task<QStringList>> images;
};

// The row's role and text. Touches no shared state: may run on a worker.
AIMessage toTextMessage(const Record &row)
{
    AIMessage message;
    const QString role = textAt(row, "role");
    // Any role other than system and user is sent as assistant, so an unknown value such as "tool"
    // does not fail here.
    message.role = role == QLatin1String("system") ? AIMessageRole::system
                   : role == QLatin1String("user") ? AIMessageRole::user
                                                   : AIMessageRole::assistant;
    // Content that is present must be a string; a number or a list ends the request here. A row
    // with no content member passes this check.
    if (hasMember(row, "content") && !row["content"].is_string())
        throw VantiError(T::pick("消息内容不是文本", "A message's content is not text"));
    message.content = ThinkTagFilter::filter(textAt(row, "content"));
    return message;
}

// Tests for the presence of the key, not for pictures in it: a row with an empty images list
// counts too. toPendingMessage uses the same test, so a context that gives false here needs no
// picture conversion and can be built with toTextMessage alone.
bool hasImageField(const QList<Record> &context)
{
    return std::any_of(context.cbegin(), context.cend(), [](const Record &row) {
        return row.is_object() && row.contains("images");
    });
}

// The conversion is called here but not awaited; its task travels with the message until
// toRequestMessages collects the URLs.
PendingMessage toPendingMessage(const Record &row)
{
    PendingMessage out;
    out.message = toTextMessage(row);
    if (row.is_object() && row.contains("images")) {
        const QStringList references = json::getStringList(row, "images");
        out.images = ChatImageEncoder::convertImagePathsToBase64(references);
    }
    return out;
}

// Works in two passes. The first builds every message and calls the picture conversions, so a row
// with bad content throws before any conversion is awaited. The second awaits them in row order,
// so the result keeps the order of the context: with pictures in the second of three rows, the
// third waits its turn although its text is ready.
QCoro::Task<QList<AIMessage>> toRequestMessages(QList<Record> context)
{
    std::vector<PendingMessage> pending;
    pending.reserve(size_t(context.size()));
    for (const Record &row : std::as_const(context))
        pending.push_back(toPendingMessage(row));
    QList<AIMessage> out;
    out.reserve(context.size());
    for (PendingMessage &p : pending) {
        if (p.images) {
            auto converting = std::move(*p.images);
            p.message.imageUrls = co_await std::move(converting);
        }
        out.append(std::move(p.message));
    }
    co_return out;
}

} // namespace

// The id returned names this turn's cycle. sendTurn keeps it and hands it to setLoading and close,
// so that ending one turn refers to its own cycle and not to a later one.
RequestCycles::Id ChatSession::_startRequest()
{
    return cycles().open(true);
}

void ChatSession::_endRequest(RequestCycles::Id cycle)
{
    cycles().close(cycle);
}

// Runs the optional hook before a turn. Standard exceptions are logged and swallowed, so a failed
// check does not stop the message from being sent.
QCoro::Task<void> ChatSession::_checkAndUpdateEvents()
{
    if (!m_beforeTurn)
        co_return;
    // A copy, because the hook's coroutine may still use what the callable holds while it is
    // suspended; replacing m_beforeTurn meanwhile must not destroy that.
    TurnHook hook = m_beforeTurn;
    try {
        auto checking = hook();
        co_await std::move(checking);
    } catch (const std::exception &e) {
        qCInfo(lcAi).noquote() << "ChatSession - the event checks failed:" << describeError(e);
    }
}

// Exceptions from the hook are not caught here. They reach the inner try of sendTurn, which logs
// them and keeps the stored reply.
QCoro::Task<void> ChatSession::_handleResponseComplete(RequestCycles::Id cycle)
{
    // The reply is produced: the input box is free again while the work after it runs.
    cycles().setLoading(cycle, false);
    if (!m_afterReply)
        co_return;
    // Copied for the same reason as the hook before the turn: the callable must outlive its own
    // suspended coroutine.
    TurnHook hook = m_afterReply;
    auto working = hook();
    co_await std::move(working);
}

// Goes through the ordinary send with a fixed text. Since that counts as custom text, whatever is
// typed in the input box is neither read nor cleared.
QCoro::Task<void> ChatSession::_handleContinueChat()
{
    auto sending = _sendMessage(ChatTurnRules::continueSentinel);
    co_await std::move(sending);
}

QCoro::Task<QList<Record>> ChatSession::readHistory()
{
    // Only the tail the context can use is read, never the whole chat.
    const int recent = int(json::getInt(chatRecord(), "recent_history_count", 0));
    // Both limits go to the loader: the session's history count and the record's own recent count,
    // which is 0 when the record does not set it.
    auto reading = ContextHistoryTail::load(m_storage, chatId(), m_fields.historyCount, recent);
    co_return co_await std::move(reading);
}

// Drops the SendResult, so a caller of this method is not told whether the turn was refused,
// cancelled or rolled back.
QCoro::Task<void> ChatSession::_sendMessage(std::optional<QString> customMessageText,
                                            std::optional<QString> extraContext)
{
    auto sending = sendTurn(std::move(customMessageText), std::move(extraContext));
    co_await std::move(sending);
}

// Runs a whole turn: checks, cycle, context, the two stored rows, the request, then the ending
// that fits the result. NotSent means nothing was stored, Stored carries the assistant row's id,
// and Abandoned means the turn stopped without an ending of its own because the session went away.
// With textBackOnFailure a failed turn's text returns to the input box, and an abandoned turn
// without reply text has its messages removed.
QCoro::Task<ChatSession::SendResult>
ChatSession::sendTurn(std::optional<QString> customMessageText,
                      std::optional<QString> extraContext, bool textBackOnFailure)
{
    const SendResult notSent{SendOutcome::NotSent, {}};
    const SendResult abandoned{SendOutcome::Abandoned, {}};
    // One reply at a time; nothing before the services are set up.
    if (isLoading())
        co_return notSent;
    if (!m_ready) {
        qCInfo(lcAi) << "ChatSession - a send before the set-up was refused";
        co_return notSent;
    }
    // The session can be destroyed during any co_await below. This guard must be tested after a
    // wait and before the next use of a member.
    const auto alive = guard();

    ThinkingLog::clear();
    ThinkingLog::log(T::pick("开始处理用户消息...", "Start processing user message..."));
    ThinkingLog::log(QStringLiteral("maxTokens: ") + QString::number(m_fields.maxTokens));
    ThinkingLog::log(QStringLiteral("historyCount: ") + QString::number(m_fields.historyCount));

    // Text from the input box is trimmed, custom text is taken as it is. A box with just spaces
    // and no picture sends nothing; the same box with one picture is sent with empty text.
    const QString turnText = customMessageText ? *customMessageText : m_inputText.trimmed();
    const QStringList picked = m_fields.selectedImages;
    if (turnText.isEmpty() && picked.isEmpty())
        co_return notSent;

    // The event checks may change the record; they never fail to this caller. Another
    // send that started meanwhile keeps its turn.
    auto checking = _checkAndUpdateEvents();
    co_await std::move(checking);
    if (!alive)
        co_return abandoned;
    if (isLoading())
        co_return notSent;

    // Nothing is awaited between the loading check above and this call, so two sends that both
    // waited for their event checks cannot both pass and open a cycle.
    const RequestCycles::Id cycle = _startRequest();
    m_fields.showSuggestedReplies = false;
    Q_EMIT stateChanged();

    // The ids, the result and the error live outside the try because the code after it decides
    // from them what to undo. An empty id means that row was not stored.
    QString userId;
    QString assistantId;
    std::optional<ReplyResult> result;
    std::optional<QString> thrown;
    // Held by this frame, so the messages can still be taken back when the session, and its own
    // pointer, are gone.
    std::shared_ptr<MessageManager> manager = m_messageManager;
    try {
        // The pictures are copied into the image cache one after the other.
        QStringList references;
        for (const QString &path : picked) {
            auto caching = ImageCacheService::cacheImage(path);
            const std::optional<QString> cached = co_await std::move(caching);
            if (cached)
                references << QStringLiteral("rel://image_cache/") + QFileInfo(*cached).fileName();
        }
        if (!alive)
            co_return abandoned;
        // One record serves both the context and the storage, so both carry the same timestamp and
        // picture references.
        const Record userMessage =
            ChatTurnRules::userMessage(turnText, references, Clock::nowIso());

        // The history is read before the user message is stored, since that message is appended by
        // hand below. Storing it first could bring it into the context twice.
        auto reading = readHistory();
        QList<Record> history = co_await std::move(reading);
        if (!alive)
            co_return abandoned;
        history.append(userMessage);
        auto assembling =
            ChatContextBuilder::getContextMessages(contextSources(), chatRecord(), history);
        QList<Record> context = co_await std::move(assembling);
        if (!alive)
            co_return abandoned;

        // Behind the user message, and shown by the debug dialog too.
        if (extraContext && !extraContext->isEmpty()) {
            // This row goes out with the request but is not stored as a message, so later turns do
            // not find it in the history.
            context.append(Record{{"role", "system"}, {"content", toStd(*extraContext)}});
            ChatContextDebug::setLastContextMessages(context);
        }

        // Changes the context in place, and runs last so that it sees the list complete with the
        // user message and any extra row.
        ChatTurnRules::applyLeadingAssistantFix(context, chatRecord());

        // Stored after the context is assembled. If reading or assembling throws, userId is still
        // empty, the rollback has nothing to delete, and a typed text is still in the box because
        // it is cleared further down.
        auto storingUser = manager->addMessage(userMessage);
        userId = QString::number(co_await std::move(storingUser));
        if (!alive) {
            if (textBackOnFailure)
                takeBackAbandoned(manager, userId, QString());
            co_return abandoned;
        }
        // Holds the text of a turn that has no reply text yet. It is reset by the first streamed
        // text or, at the latest, when the turn ends in a living session.
        if (textBackOnFailure)
            m_unansweredTurn = turnText;

        // Cleared once the message is safely a row, so an earlier failure costs the user nothing
        // typed. A custom text leaves the box and the selection alone.
        if (!customMessageText) {
            replaceInputText(QString());
            m_fields.selectedImages.clear();
            Q_EMIT stateChanged();
        }

        _scrollToBottomWhenNearBy();
        // The empty row that the reply is written into. The context was built before it exists, so
        // the request does not contain it.
        const Record placeholder{
            {"role", "assistant"}, {"content", ""}, {"timestamp", toStd(Clock::nowIso())}};
        auto storingAssistant = manager->addMessage(placeholder);
        const qint64 assistantRow = co_await std::move(storingAssistant);
        assistantId = QString::number(assistantRow);
        if (!alive) {
            if (textBackOnFailure)
                takeBackAbandoned(manager, userId, assistantId);
            co_return abandoned;
        }

        auto requesting = _processAIRequest(assistantRow, context);
        result = co_await std::move(requesting);
        // A turn whose reply had already brought text is kept even though its session is gone; one
        // without text is taken back when the caller asked for that.
        if (!alive || result->outcome == ReplyOutcome::Abandoned) {
            if (textBackOnFailure && !result->receivedText)
                takeBackAbandoned(manager, userId, assistantId);
            co_return abandoned;
        }
        m_unansweredTurn.reset();

        // Once the final text has landed the turn is kept: a failure after it is only
        // logged.
        if (result->outcome == ReplyOutcome::Stored) {
            // This inner try keeps a failing hook away from the outer catch, which would set the
            // error and roll back a reply that is already stored.
            try {
                auto completing = _handleResponseComplete(cycle);
                co_await std::move(completing);
            } catch (const std::exception &e) {
                qCWarning(lcAi).noquote()
                    << "ChatSession - the work after the reply failed:" << describeError(e);
            }
            if (!alive)
                co_return abandoned;
            _endRequest(cycle);
            _checkEmptyConversationAndGreetings();
            co_return SendResult{SendOutcome::Stored, assistantId};
        }
    } catch (const std::exception &e) {
        // Just the text is recorded here. Whether to take back, roll back or stay silent is
        // decided below, where the guard and the ids are looked at together.
        thrown = failureText(e);
        qCWarning(lcAi).noquote() << "ChatSession - the turn failed:" << *thrown;
    }
    if (!alive) {
        // Reached when an exception arrived after the session went away. A user id shows there is
        // something to delete; received text speaks against deleting it.
        if (textBackOnFailure && !userId.isEmpty() && !(result && result->receivedText))
            takeBackAbandoned(manager, userId, assistantId);
        co_return abandoned;
    }
    m_unansweredTurn.reset();

    if (!thrown && result && result->outcome == ReplyOutcome::FinalWriteFailed) {
        // The reply came: it is not rolled back, only its last write is missing.
        ToastUtils::showError(T::pick("保存回复失败: ", "Saving the reply failed: ")
                              + result->error.value_or(QString()));
        _endRequest(cycle);
        co_return SendResult{SendOutcome::Stored, assistantId};
    }
    // A cancelled turn gets no toast and no rollback: the user's message and the assistant row
    // stay.
    if (!thrown && result && result->outcome == ReplyOutcome::Cancelled) {
        _endRequest(cycle);
        co_return SendResult{SendOutcome::Cancelled, {}};
    }

    // The turn failed: it is taken back and explained.
    _handleRollback(assistantId, turnText, userId, cycle, textBackOnFailure);
    // A thrown error comes before the one in the result. Neither exists when, for example, a whole
    // reply came back empty; then the plain failure text is shown.
    const std::optional<QString> error = thrown ? thrown : (result ? result->error : std::nullopt);
    if (error)
        _handleAPIError(*error, sendFailedText());
    else
        ToastUtils::showError(sendFailedText());
    _endRequest(cycle);
    if (thrown)
        _checkEmptyConversationAndGreetings();
    co_return SendResult{SendOutcome::RolledBack, {}};
}

// Picks the service and the model, then takes one of three roads: a streamed text request prepared
// on a worker, a streamed request with pictures converted from here, or one whole reply. The
// outcome comes back as a ReplyResult for sendTurn to act on.
QCoro::Task<ChatSession::ReplyResult> ChatSession::_processAIRequest(qint64 assistantId,
                                                                     QList<Record> context)
{
    // Worked out before the context is moved into the worker's lambda, and used for both the
    // service and the model.
    const bool withImages = ChatTurnRules::hasImages(context);
    // Creates a missing chat service on demand. A failure becomes a Failed result, which sendTurn
    // answers with a rollback and the error's text.
    if (!m_chatService) {
        try {
            m_chatService = AIServiceFactory::createChatService(
                chatRecord().value("api", Record::object()));
        } catch (const std::exception &e) {
            co_return ReplyResult{ReplyOutcome::Failed, failureText(e)};
        }
    }
    // The request keeps its service, whatever a later set-up puts in its place.
    std::shared_ptr<AIService> service =
        withImages && m_visionService ? m_visionService : m_chatService;

    const bool streaming = ChatTurnRules::streamingEnabled(chatRecord());
    AIChatRequest request;
    request.temperature = ChatTurnRules::temperatureFor(chatRecord(), m_fields.enableTemperature,
                                                        m_fields.temperature);
    request.model = ChatTurnRules::modelFor(chatRecord(), withImages);
    // Rows without an images field need just toTextMessage, which is fit for a worker. The context
    // is moved away in this branch, so it must return before the code below reads it.
    if (streaming && !hasImageField(context)) {
        // A long context is turned into messages, and the body built and serialised, on a
        // worker; the request goes out as it would have from here.
        auto preparing = prepared_request::prepareOnWorker(
            service, std::move(request), guard(),
            [context = std::move(context)](AIChatRequest &built) {
                built.messages.reserve(context.size());
                for (const Record &row : std::as_const(context))
                    built.messages.append(toTextMessage(row));
            });
        std::optional<AIService::PreparedStream> prepared = co_await std::move(preparing);
        // No prepared stream means there is nothing to send, and the turn is reported as
        // abandoned.
        if (!prepared)
            co_return ReplyResult{ReplyOutcome::Abandoned, {}};
        auto streamingReply = streamReply(service, std::move(*prepared), assistantId);
        co_return co_await std::move(streamingReply);
    }
    auto converting = toRequestMessages(context);
    request.messages = co_await std::move(converting);

    if (streaming) {
        // Takes the same road as a prepared request, with the two prepared parts left empty.
        auto streamingReply = streamReply(
            service, AIService::PreparedStream{std::move(request), std::nullopt, std::nullopt},
            assistantId);
        co_return co_await std::move(streamingReply);
    }
    auto whole = wholeReply(service, std::move(request), assistantId);
    co_return co_await std::move(whole);
}

// Streams the reply into the assistant's row. The manager, the regex rules and the writer are held
// by this frame, so the final text can still be stored after the session is gone; just the
// session's own members need the guard.
QCoro::Task<ChatSession::ReplyResult>
ChatSession::streamReply(std::shared_ptr<AIService> service, AIService::PreparedStream request,
                         qint64 assistantId)
{
    const auto alive = guard();
    std::shared_ptr<MessageManager> manager = m_messageManager;
    std::shared_ptr<const ChatRegexConfig> regex = m_regex;
    // Shared by the stream, which sends its partial texts through it, and by this method, which
    // ends it with the final text.
    auto writer = CoalescedTextWriter::create(ReplyStream::messageWriter(manager, assistantId));
    ReplyStream::Options options;
    options.ignoredErrors = ReplyStream::chatIgnoredErrors();
    auto reply = std::make_unique<ReplyStream>(service->openPreparedStream(std::move(request)),
                                               writer, options);
    // Registered and connected before run(), because a coroutine may start working, and emit, as
    // soon as it is called.
    trackStream(reply.get());
    // The session is the context object, so Qt drops this connection when the session is destroyed
    // and the lambda does not run on a dead one. The first text also marks the turn as answered.
    connect(reply.get(), &ReplyStream::textChanged, this, [this, assistantId](const QString &text) {
        m_unansweredTurn.reset();
        Q_EMIT streamedText(assistantId, text);
    });
    connect(reply.get(), &ReplyStream::writeRequested, this,
            &ChatSession::_scrollToBottomWhenNearBy);

    auto running = reply->run();
    const ReplyStream::End end = co_await std::move(running);
    // A stream cancelled when the session went away writes what it received by itself.
    const bool received = !reply->text().isEmpty();
    if (end == ReplyStream::End::Cancelled)
        co_return ReplyResult{
            alive ? ReplyOutcome::Cancelled : ReplyOutcome::Abandoned, {}, received};
    // The received flag goes along with the failure: sendTurn needs it to tell an abandoned turn
    // with partial text from one that got none.
    if (end == ReplyStream::End::Failed)
        co_return ReplyResult{alive ? ReplyOutcome::Failed : ReplyOutcome::Abandoned,
                              reply->error() ? std::optional<QString>(reply->error()->message)
                                             : std::nullopt,
                              received};

    // The end of the stream: the final text, exact, written and waited for. A session that
    // went away meanwhile still gets it stored.
    auto finalising = storedReplyText(regex, reply->text());
    // The guard is deliberately left untested after this wait. Returning here would leave the row
    // without its final text.
    const QString text = co_await std::move(finalising);
    std::optional<QString> failure;
    // The failure is kept instead of returned at once, since a session that is gone must be
    // reported as abandoned whether or not the write succeeded.
    try {
        auto finishing = writer->finish(text);
        co_await std::move(finishing);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!alive)
        co_return ReplyResult{ReplyOutcome::Abandoned, {}, true};
    // Read after finish(), so the counts include the final write.
    const CoalescedTextWriter::Stats stats = writer->stats();
    m_lastStreamStats = StreamWriteStats{stats.writes, stats.finalWrites, stats.maxInFlight};
    if (failure)
        co_return ReplyResult{ReplyOutcome::FinalWriteFailed, failure};
    co_return ReplyResult{ReplyOutcome::Stored, {}};
}

// The counterpart of streamReply without a stream: one request, the same stored-reply rules, and
// one write into the row, so no coalescing writer is needed.
QCoro::Task<ChatSession::ReplyResult>
ChatSession::wholeReply(std::shared_ptr<AIService> service, AIChatRequest request,
                        qint64 assistantId)
{
    const auto alive = guard();
    std::shared_ptr<MessageManager> manager = m_messageManager;
    std::shared_ptr<const ChatRegexConfig> regex = m_regex;
    QString text;
    try {
        auto asking = service->createChatCompletion(std::move(request));
        const AIChatResponse response = co_await std::move(asking);
        text = response.content;
    } catch (const std::exception &e) {
        co_return ReplyResult{alive ? ReplyOutcome::Failed : ReplyOutcome::Abandoned,
                              failureText(e)};
    }
    // An empty reply counts as a failure without an error text, and the row it was meant for is
    // rolled back.
    if (text.isEmpty())
        co_return ReplyResult{alive ? ReplyOutcome::Failed : ReplyOutcome::Abandoned, {}};
    auto finalising = storedReplyText(regex, text);
    text = co_await std::move(finalising);
    try {
        auto writing = ReplyStream::messageWriter(manager, assistantId)(text, true);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        co_return ReplyResult{alive ? ReplyOutcome::FinalWriteFailed : ReplyOutcome::Abandoned,
                              failureText(e)};
    }
    // The reply is stored by now, and the flag set to true keeps sendTurn from deleting it.
    if (!alive)
        co_return ReplyResult{ReplyOutcome::Abandoned, {}, true};
    _scrollToBottomWhenNearBy();
    co_return ReplyResult{ReplyOutcome::Stored, {}};
}

// Undoes a failed turn: ends the cycle, starts the deletion of the rows that were stored, and
// gives the text back if asked.
void ChatSession::_handleRollback(const QString &assistantId, const QString &turnText,
                                  const QString &userId, RequestCycles::Id cycle, bool textBack)
{
    _endRequest(cycle);
    // The deletions are not waited for; one that fails is logged and stops nothing else.
    const QString failed = QStringLiteral("ChatSession - rolling back a message failed:");
    if (!assistantId.isEmpty() && assistantId != QLatin1String("null"))
        runDetached(deleteMessageOf(m_messageManager, assistantId), lcStorage, failed);
    // Without a user row the turn failed before the input box was cleared, so there is nothing
    // more to delete or to put back.
    if (userId.isEmpty())
        return;
    runDetached(deleteMessageOf(m_messageManager, userId), lcStorage, failed);
    if (textBack)
        replaceInputText(turnText);
}

// The advice is worked out from the error together with the chat's record, so the same error can
// be explained to suit the chat's settings.
void ChatSession::_handleAPIError(const QString &errorText, const QString &prefix)
{
    ToastUtils::showError(ChatFailureAdvice::message(errorText, prefix, chatRecord()));
}

} // namespace vanti
