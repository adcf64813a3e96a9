// The turn cycle of a group room: a send, the choice of the roles that answer, one role's turn
// with its reply streaming into the stored message, stop, and regenerate.
#include "core/ai/AIChatStream.h"
#include "core/ai/AIServiceFactory.h"
#include "core/ai/ContextRows.h"
#include "core/chat/CoalescedTextWriter.h"
#include "core/chat/MessageManager.h"
#include "core/chat/PreparedRequest.h"
#include "core/chat/ReplyStream.h"
#include "core/groupchat/GroupChatSession.h"
#include "core/groupchat/GroupContextBuilder.h"
#include "core/groupchat/GroupTurnRules.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"

namespace vanti {

using context_rows::textAt;

// Both signals go out on a real change alone. The flag is also the lock that keeps sendMessage()
// and regenerate() from overlapping, so whoever sets it has to come to endCycle() unless the
// session is gone.
void GroupChatSession::setSending(bool sending)
{
    if (m_isSending == sending)
        return;
    m_isSending = sending;
    Q_EMIT busyChanged();
    Q_EMIT stateChanged();
}

void GroupChatSession::endCycle(const std::optional<QString> &failure, const QString &prefix)
{
    if (failure) {
        qCWarning(lcAi).noquote() << "Group room -" << prefix << *failure;
        ToastUtils::showError(prefix + *failure);
    }
    // The stop flag is left as it is; the next sendMessage() or regenerate() clears it.
    setSending(false);
}

void GroupChatSession::stop()
{
    if (!m_isSending || m_stopRequested)
        return;
    // The flag is set before the cancel, because the role loop reads it to skip the roles still
    // waiting. Where no stream is open yet the flag works alone: streamTurn() checks it after
    // preparing its request. A reply asked for as a whole is not interrupted; it is still stored,
    // and the roles after it are skipped.
    m_stopRequested = true;
    // The turn sees the stream end as cancelled and keeps what came as the reply.
    if (m_currentStream)
        m_currentStream->cancel(false);
    Q_EMIT stateChanged();
}

QCoro::Task<void> GroupChatSession::sendMessage(QString text)
{
    const QString trimmed = text.trimmed();
    // Besides blank text, a send is refused while a role's request cycle is open, since its reply
    // would mix with the new ones.
    if (trimmed.isEmpty() || m_isSending || isRequesting())
        co_return;
    const auto alive = guard();
    const Record userMessage =
        GroupTurnRules::userMessage(trimmed, workingRecord(), Clock::nowIso());
    // An old stop is cleared before sending is announced: stop() is accepted from setSending(true)
    // on, and clearing later could swallow it.
    m_stopRequested = false;
    setSending(true);
    Q_EMIT inputTextReplaced(QString(), 0);
    _scrollToBottomWhenNearBy();

    // Manager, store and id are copied so that the steps after a wait do not depend on the
    // session's members.
    std::shared_ptr<MessageManager> manager = m_messageManager;
    std::shared_ptr<StorageService> storage = m_storage;
    const QString id = chatId();
    std::optional<QString> failure;
    try {
        // The row id becomes text because allRolesFailed() compares it with the "id" of the last
        // stored message.
        auto storing = manager->addMessage(userMessage);
        const QString userId = QString::number(co_await std::move(storing));
        if (!alive)
            co_return;
        auto answering = updateThenAnswer(trimmed, true);
        co_await std::move(answering);
        if (!alive)
            co_return;
        // A stopped cycle keeps the user's message whatever came back.
        if (!m_stopRequested) {
            auto checking = allRolesFailed(userId);
            const bool failedAll = co_await std::move(checking);
            if (!alive)
                co_return;
            if (failedAll) {
                // The text returns to the input before the message is deleted, so a failing delete
                // cannot lose it. That failure is logged, and the warning toast appears after a
                // successful delete.
                Q_EMIT inputTextReplaced(trimmed, int(trimmed.size()));
                try {
                    auto deleting = manager->deleteMessage(userId);
                    co_await std::move(deleting);
                    ToastUtils::showWarning(T::pick(
                        "所有角色回复均失败，请检查设置或者网络后再试",
                        "All role responses failed, please check the settings or network again"));
                } catch (const std::exception &e) {
                    qCWarning(lcStorage).noquote()
                        << "Group room - taking back the user message failed:" << describeError(e);
                }
                if (!alive)
                    co_return;
            }
        }
        storage->clearSentDraft(id);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // Success, failure and a stop all come together here, so the sending flag is released once on
    // each path where the session still exists.
    if (alive)
        endCycle(failure, T::pick("发送消息失败: ", "Send message failed: "));
}

// Failed turns delete their reply rows, so the user's message being the last one again means that
// nobody answered. With the user's row 41 and replies 42 and 43 both removed, the last id is 41
// and the answer is true; if 43 was kept, it is false.
QCoro::Task<bool> GroupChatSession::allRolesFailed(QString userId)
{
    std::shared_ptr<StorageService> storage = m_storage;
    const QString id = chatId();
    try {
        auto reading = storage->getLastChatMessage(id);
        const std::optional<Record> last = co_await std::move(reading);
        co_return last &&textAt(*last, "id") == userId;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "Group room - the all-failed check failed:" << describeError(e);
    }
    // When the store cannot be read the roles count as having answered, so the user's message is
    // not taken back on a guess.
    co_return false;
}

QCoro::Task<void> GroupChatSession::_getGroupResponse(QString text, bool updateAfter)
{
    const auto alive = guard();
    // The answering roles are settled once from the text. A failing role does not end the loop,
    // because _getRoleResponse() handles its own exceptions. With three roles and a stop during
    // the first, the second and third are not asked.
    const QList<Record> answering = GroupTurnRules::answeringRoles(text, m_roles);
    for (const Record &role : answering) {
        if (m_stopRequested)
            break;
        auto turn = _getRoleResponse(role);
        co_await std::move(turn);
        if (!alive)
            co_return;
    }
    // A send stores the record once more at the end, even if no reply was kept. A regenerate
    // passes false, and relies on the update each kept reply makes in its own turn.
    if (updateAfter) {
        auto updating = _updateChatMetadata();
        co_await std::move(updating);
    }
}

QCoro::Task<void> GroupChatSession::updateThenAnswer(QString text, bool updateAfter)
{
    const auto alive = guard();
    // If this store throws, no role is asked and the failure reaches the caller's endCycle().
    auto updating = _updateChatMetadata();
    co_await std::move(updating);
    if (!alive)
        co_return;
    auto answering = _getGroupResponse(std::move(text), updateAfter);
    co_await std::move(answering);
}

QCoro::Task<void> GroupChatSession::_getRoleResponse(Record role)
{
    const auto alive = guard();
    if (!alive)
        co_return;
    const QString name = GroupTurnRules::roleName(role);
    // The open cycle makes isRequesting() true for the whole turn, including the removal of a
    // failed reply, until it is closed at the end. The returns that skip closing are those for a
    // session already disposed.
    const RequestCycles::Id cycle = cycles().open(true);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    QString replyId;
    bool replyKept = false; // its text is stored: it stays whatever fails afterwards
    std::optional<QString> failure;
    try {
        // The reply's row is stored before the request because the text writers need its id. From
        // here on a failed turn has a row to clean up.
        const Record reply = GroupTurnRules::replyMessage(role, Clock::nowIso());
        auto storing = manager->addMessage(reply);
        const qint64 row = co_await std::move(storing);
        replyId = QString::number(row);
        if (!alive)
            co_return;
        _scrollToBottom();

        // Everything the request needs is read now: a settings change made during an earlier
        // role counts from here on.
        const Record record = workingRecord();
        const bool chinese = T::isChinese();
        GroupContextInput input;
        input.role = role;
        input.roles = m_roles;
        input.chatRecord = record;
        input.messages = m_messages;
        input.historyCount = m_historyCount;
        input.maxTokens = m_maxTokens;
        input.customPrompts = m_storage->getCustomPrompts();
        input.userName = GroupTurnRules::userNameFor(record, chinese);
        input.chinese = chinese;
        input.now = Clock::now().toLocalTime();
        m_lastContextMessages = GroupContextBuilder::build(input);
        AIChatRequest request = GroupTurnRules::request(record, m_lastContextMessages,
                                                        m_enableTemperature, m_temperature);
        // The service is missing when an earlier attempt to make it failed. Another failure here
        // counts as this role's failure, and the next role tries again.
        if (!m_chatService)
            m_chatService = AIServiceFactory::createChatService(GroupTurnRules::apiConfig(record));
        // A local hold on the service lets this request finish even if the settings page replaces
        // m_chatService during the wait.
        std::shared_ptr<AIService> service = m_chatService;

        TurnResult result;
        if (m_enableStreaming) {
            auto streaming = streamTurn(service, std::move(request), row);
            result = co_await std::move(streaming);
        } else {
            auto asking = wholeTurn(service, std::move(request), row);
            result = co_await std::move(asking);
        }
        if (!alive || result.end == TurnEnd::Abandoned)
            co_return;
        // This is decided before the record update, so that an update that throws is reported
        // without deleting a reply whose text is stored. An answered turn keeps its row, a failure
        // after some text keeps it and still shows its error, and a failure without text loses it.
        replyKept = result.end == TurnEnd::Answered || result.keep;
        if (result.end == TurnEnd::Failed)
            failure = result.error;
        if (replyKept) {
            auto updating = _updateChatMetadata();
            co_await std::move(updating);
        }
    } catch (const std::exception &e) {
        failure = failureText(e);
        qCWarning(lcAi).noquote() << "Group room - the turn of" << name << "failed:" << *failure;
    }
    if (!alive)
        co_return;

    // The clean-up stands outside the handler because C++ allows no co_await inside a catch block.
    // An empty replyId means that storing the row itself failed, so there is nothing to delete.
    if (failure) {
        if (!replyKept && !replyId.isEmpty()) {
            try {
                auto deleting = manager->deleteMessage(replyId);
                co_await std::move(deleting);
            } catch (const std::exception &e) {
                qCWarning(lcStorage).noquote()
                    << "Group room - removing a failed reply failed:" << describeError(e);
            }
            if (!alive)
                co_return;
        }
        // A reply stopped before any text goes without a word.
        if (!failure->isEmpty())
            ToastUtils::showError(T::pick("获取 ", "Get ") + name +
                                  T::pick(" 的响应失败: ", " response failed: ") + *failure);
    }
    cycles().close(cycle);
    _scrollToBottomWhenNearBy();
}

QCoro::Task<GroupChatSession::TurnResult>
GroupChatSession::streamTurn(std::shared_ptr<AIService> service, AIChatRequest request,
                             qint64 replyRow)
{
    const auto alive = guard();
    // The body is built and serialised on a worker; the stream opens here.
    auto preparing = prepared_request::prepareOnWorker(service, std::move(request), alive);
    std::optional<AIService::PreparedStream> prepared = co_await std::move(preparing);
    // An empty result is treated as the session having gone while the worker prepared the body.
    if (!prepared)
        co_return TurnResult{TurnEnd::Abandoned, {}, false};
    // Stopped before the stream could be cancelled: it ends as a stop before any text does.
    if (m_stopRequested)
        co_return TurnResult{TurnEnd::Failed, {}, false};
    // The writer is shared: the stream feeds it while text arrives, and this method uses it again
    // below for the final text.
    auto writer =
        CoalescedTextWriter::create(ReplyStream::messageWriter(m_messageManager, replyRow));
    ReplyStream::Options options;
    // No error text passes for a normal end: a reply ends well only when its stream closes.
    options.transform = &GroupTurnRules::filterRolePrefix;
    auto reply = std::make_unique<ReplyStream>(service->openPreparedStream(std::move(*prepared)),
                                               writer, options);
    // The stream is registered twice for different ends: the base class tracks it for disposal,
    // and m_currentStream lets stop() reach it. The page's signal gets the same prefix filter as
    // the stored text, so the two do not differ.
    trackStream(reply.get());
    m_currentStream = reply.get();
    connect(reply.get(), &ReplyStream::textChanged, this, [this, replyRow](const QString &text) {
        Q_EMIT streamedText(replyRow, GroupTurnRules::filterRolePrefix(text));
    });
    connect(reply.get(), &ReplyStream::writeRequested, this,
            &GroupChatSession::_scrollToBottomWhenNearBy);

    auto running = reply->run();
    const ReplyStream::End end = co_await std::move(running);
    // Disposed: the session's streams were cancelled and wrote what they had.
    if (!alive)
        co_return TurnResult{TurnEnd::Abandoned, {}, false};
    // The stream has ended, so a stop() during the final write below finds nothing to cancel and
    // just skips the remaining roles.
    m_currentStream.clear();

    const QString received = reply->text();
    // An error text is taken from a failed end alone. A cancelled stream leaves it empty, which is
    // how a stop after some text comes out as Answered.
    const std::optional<QString> streamError = end == ReplyStream::End::Failed && reply->error()
                                                   ? std::optional(reply->error()->message)
                                                   : std::nullopt;
    // Three ends are told apart when no text came. A stop gives an empty error, which removes the
    // row without a toast; a failed stream gives its own error; a stream that closed normally gets
    // a message of its own.
    if (received.isEmpty()) {
        if (end == ReplyStream::End::Cancelled)
            co_return TurnResult{TurnEnd::Failed, {}, false};
        if (streamError)
            co_return TurnResult{TurnEnd::Failed, *streamError, false};
        co_return TurnResult{
            TurnEnd::Failed,
            T::pick("流式响应没有返回任何内容", "No content received by stream request"), false};
    }

    // What came is the reply, also after a stop or a failure: written exactly and waited for.
    try {
        // The write is awaited because the caller stores the record right after an answered turn.
        // If it throws, the turn fails without keep and the row is removed.
        auto finishing = writer->finish(GroupTurnRules::filterRolePrefix(received));
        co_await std::move(finishing);
    } catch (const std::exception &e) {
        co_return TurnResult{alive ? TurnEnd::Failed : TurnEnd::Abandoned, failureText(e), false};
    }
    if (!alive)
        co_return TurnResult{TurnEnd::Abandoned, {}, false};
    const CoalescedTextWriter::Stats stats = writer->stats();
    m_lastStreamStats = StreamWriteStats{stats.writes, stats.finalWrites, stats.maxInFlight};
    // If "Hello" arrived before the connection broke, the reply stays as "Hello" and the error is
    // shown as well.
    if (streamError)
        co_return TurnResult{TurnEnd::Failed, *streamError, true};
    co_return TurnResult{TurnEnd::Answered, {}, false};
}

QCoro::Task<GroupChatSession::TurnResult>
GroupChatSession::wholeTurn(std::shared_ptr<AIService> service, AIChatRequest request,
                            qint64 replyRow)
{
    // No stream is registered on this path, so m_currentStream stays null and a stop() takes
    // effect after this reply is stored.
    const auto alive = guard();
    std::shared_ptr<MessageManager> manager = m_messageManager;
    QString content;
    try {
        auto asking = service->createChatCompletion(std::move(request));
        const AIChatResponse response = co_await std::move(asking);
        content = response.content;
    } catch (const std::exception &e) {
        // The guard is read when the exception arrives: with the session gone the turn is
        // Abandoned, and the caller then touches nothing more.
        co_return TurnResult{alive ? TurnEnd::Failed : TurnEnd::Abandoned, failureText(e), false};
    }
    if (!alive)
        co_return TurnResult{TurnEnd::Abandoned, {}, false};
    if (content.isEmpty())
        co_return TurnResult{TurnEnd::Failed, emptyResponseText(), false};
    try {
        // The whole text goes through the same row writer and prefix filter as a streamed reply,
        // in a single write.
        auto writing = ReplyStream::messageWriter(manager, replyRow)(
            GroupTurnRules::filterRolePrefix(content), true);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        co_return TurnResult{alive ? TurnEnd::Failed : TurnEnd::Abandoned, failureText(e), false};
    }
    if (!alive)
        co_return TurnResult{TurnEnd::Abandoned, {}, false};
    _scrollToBottomWhenNearBy();
    co_return TurnResult{TurnEnd::Answered, {}, false};
}

QCoro::Task<void> GroupChatSession::regenerate()
{
    if (m_isSending || m_messages.isEmpty())
        co_return;
    const auto alive = guard();
    m_stopRequested = false;
    setSending(true);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    std::optional<QString> failure;
    try {
        auto reading = manager->getLastUserMessagesToEnd();
        const QList<Record> tail = co_await std::move(reading);
        if (!alive)
            co_return;
        // The list is meant to start at the last user message, so fewer than two entries means
        // there is no reply to replace. The role of the first entry is checked too before anything
        // is deleted.
        if (tail.size() < 2) {
            ToastUtils::showWarning(
                T::pick("未找到AI消息或用户消息，无法重新生成回复",
                        "No AI message or user message found, cannot regenerate response"));
        } else if (textAt(tail.first(), "role") != QLatin1String("user")) {
            ToastUtils::showWarning(T::pick("未找到用户消息，无法重新生成回复",
                                            "No user message found, cannot regenerate response"));
        } else {
            // Index 0 is the user message and stays. With user row 10 and replies 11 and 12, rows
            // 11 and 12 are deleted one after the other, and an entry without an id is passed
            // over.
            for (qsizetype i = 1; i < tail.size(); ++i) {
                const QString id = textAt(tail[i], "id");
                if (id.isEmpty())
                    continue;
                auto deleting = manager->deleteMessage(id);
                co_await std::move(deleting);
                if (!alive)
                    co_return;
            }
            // The stored text chooses the roles again, by the same rules as the send. The record
            // is updated first, after the deletes, so it is stored even if every role then fails.
            auto answering = updateThenAnswer(textAt(tail.first(), "content"), false);
            co_await std::move(answering);
        }
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // The two warnings above also end here without a failure, so the room does not stay busy after
    // them.
    if (alive)
        endCycle(failure, T::pick("重新生成回复失败: ", "Regenerate response failed: "));
}

} // namespace vanti
