/*
 * Replaces the last reply of a chat, or gives back the text it replaced. _regenerateAIResponse()
 * reloads the messages, finds the last turn and asks the user; the answer leads to undo() or
 * regenerate(). regenerate() deletes the turn, sends its user text again and, if that send fails,
 * has restoreTurn() bring back the deleted ids. undo() and regenerate() share the session's undo
 * snapshot, which fills in two steps: the replaced text before the resend, the new reply's id once
 * that reply is stored. The session guard is tested before the session is used again after a wait,
 * since the page can close meanwhile.
 */
#include "core/chat/ChatRegenerate.h"

#include "core/ai/ContextRows.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"

#include <QScopeGuard>

namespace vanti {

using context_rows::textAt;

namespace {

constexpr const char *kPreviousContent = "previousAssistantContent";
constexpr const char *kCurrentId = "currentAssistantId";

void showRegenerateFailure(const std::exception &e)
{
    qCWarning(lcAi).noquote() << "ChatRegenerate - regenerating failed:" << describeError(e);
    ToastUtils::showError(T::pick("重新生成回复失败: ", "Regenerate response failed: ")
                          + exceptionText(e));
}

} // namespace

ChatRegenerate::ChatRegenerate(ChatSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
}

bool ChatRegenerate::offersUndo(const std::optional<Record> &snapshot)
{
    return snapshot && !textAt(*snapshot, kPreviousContent).isEmpty();
}

QString ChatRegenerate::rewriteInstruction(const Record &customPrompts, const QString &suggestion,
                                           const QString &previousContent)
{
    const QString key = QStringLiteral("chatRewritePrompt");
    const Record values{{"rewrite_suggestion", toStd(suggestion)},
                        {"previous_content", toStd(previousContent)}};
    return PromptTemplates::evalWithConditionsAndTime(
        ChatContextBuilder::processPromptTemplate(customPrompts, key,
                                                  PromptTemplates::chatRewritePrompt()),
        values);
}

QCoro::Task<void> ChatRegenerate::_regenerateAIResponse()
{
    // Not while a reply or another operation holds the page, nor twice at once.
    if (m_running || m_session.isLoading() || !m_session.isReady())
        co_return;
    // No request cycle is opened before regenerate(), so during the reload and the dialog this
    // flag is what keeps a second run out.
    m_running = true;
    const auto alive = m_session.guard();
    // Clears the flag on every return path. The guard is tested because this object may go
    // together with the session.
    const auto running = qScopeGuard([this, alive] {
        if (alive)
            m_running = false;
    });

    // The steps below work on the freshly loaded window, oldest first.
    std::shared_ptr<MessageManager> manager = m_session.messageManager();
    QList<Record> messages;
    try {
        auto refreshing = manager->refreshMessages();
        messages = co_await std::move(refreshing);
    } catch (const std::exception &e) {
        if (alive)
            showRegenerateFailure(e);
        co_return;
    }
    if (!alive)
        co_return;

    if (messages.isEmpty()) {
        ToastUtils::showWarning(
            T::pick("对话为空，无法重新生成", "Chat history is empty, cannot regenerate"));
        co_return;
    }
    if (textAt(messages.last(), "role") != QLatin1String("assistant")) {
        ToastUtils::showWarning(T::pick("无法重新生成，最后一条消息不是AI回复",
                                        "Cannot regenerate, last message is not AI response"));
        co_return;
    }
    // Walks back to the newest user message. With roles user, assistant, user, assistant,
    // assistant the search starts at 4 and stops at 2, so the turn is messages 2 to 4. A chat
    // holding only a greeting ends at -1 and is refused.
    qsizetype userAt = messages.size() - 1;
    while (userAt >= 0 && textAt(messages.at(userAt), "role") != QLatin1String("user"))
        --userAt;
    if (userAt < 0) {
        ToastUtils::showWarning(T::pick("未找到用户消息，无法重新生成回复",
                                        "No user message found, cannot regenerate response"));
        co_return;
    }
    QList<Record> turn = messages.mid(userAt);

    if (!m_ask)
        co_return;
    // A local copy keeps the callable and its captures alive while the dialog's coroutine is
    // suspended, even if setAsk() replaces the member.
    Ask ask = m_ask;
    auto asking = ask(offersUndo(m_session.fields().undoSnapshot));
    const Choice choice = co_await std::move(asking);
    if (!alive || choice.kind == Choice::Kind::Cancel)
        co_return;
    if (choice.kind == Choice::Kind::Undo) {
        auto undoing = undo();
        co_await std::move(undoing);
        co_return;
    }
    // A reply that started while the dialog was open keeps its turn.
    if (m_session.isLoading())
        co_return;
    auto regenerating = regenerate(std::move(turn), choice.rewriteSuggestion);
    co_await std::move(regenerating);
}

QCoro::Task<void> ChatRegenerate::undo()
{
    std::optional<Record> &snapshot = m_session.fields().undoSnapshot;
    if (!snapshot)
        co_return;
    // Copied out before the wait, because the snapshot may be replaced or reset meanwhile.
    const QString previous = textAt(*snapshot, kPreviousContent);
    const QString replyId = textAt(*snapshot, kCurrentId);
    if (previous.isEmpty() || replyId.isEmpty())
        co_return;
    const auto alive = m_session.guard();
    std::shared_ptr<MessageManager> manager = m_session.messageManager();
    try {
        auto writing = manager->updateMessageContentById(replyId, previous);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        if (alive)
            showRegenerateFailure(e);
        co_return;
    }
    if (!alive)
        co_return;
    // Dropped only after the write succeeded; a failed write returns earlier and leaves undo
    // possible.
    m_session.fields().undoSnapshot.reset();
    Q_EMIT m_session.stateChanged();
    ToastUtils::showInfo(T::pick("已恢复为之前的内容", "Reverted to previous content"));
}

QCoro::Task<void> ChatRegenerate::regenerate(QList<Record> turn, QString suggestion)
{
    const auto alive = m_session.guard();
    std::shared_ptr<MessageManager> manager = m_session.messageManager();
    ChatSessionFields &fields = m_session.fields();

    // The turn is taken back while the page is busy: no send slips in between.
    const RequestCycles::Id cycle = m_session.cycles().open(true);
    // Collects the ids actually deleted, which are the ones restoreTurn() is asked to bring back.
    QStringList deleted;
    try {
        for (const Record &message : std::as_const(turn)) {
            const QString id = textAt(message, "id");
            // Without an id a message can be neither deleted nor restored here, so it is passed
            // over.
            if (id.isEmpty())
                continue;
            auto deleting = manager->deleteMessage(id);
            co_await std::move(deleting);
            if (!alive)
                co_return;
            deleted << id;
        }
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        // What was taken back before the failure stays deleted, as the user sees.
        m_session.cycles().close(cycle);
        showRegenerateFailure(e);
        m_session._updateStatusBarFields();
        co_return;
    }
    m_session._updateStatusBarFields();

    // The replaced reply: the newest reply of the turn.
    QString previous;
    // The turn is a local copy, so the text is still at hand after the deletion.
    for (qsizetype i = turn.size() - 1; i >= 0; --i) {
        if (textAt(turn.at(i), "role") == QLatin1String("assistant")) {
            previous = textAt(turn.at(i), "content");
            break;
        }
    }
    // A new snapshot starts without a reply id, so undo() does nothing until the resend is stored.
    // An empty replaced reply leaves an earlier snapshot standing.
    if (!previous.isEmpty())
        fields.undoSnapshot = Record{{kPreviousContent, toStd(previous)}};
    std::optional<QString> extraContext;
    if (!suggestion.isEmpty())
        extraContext = rewriteInstruction(fields.customPrompts, suggestion, previous);

    // The send takes over the busy flag. The cycle stays open (not loading) until the
    // resend has ended, so that regenerate is not offered again meanwhile.
    m_session.cycles().setLoading(cycle, false);
    // The caller cut the turn at a user message, so the first entry exists and holds the text to
    // resend.
    const QString userText = textAt(turn.first(), "content");
    auto sending = m_session.sendTurn(userText, extraContext, false);
    const ChatSession::SendResult sent = co_await std::move(sending);
    if (!alive)
        co_return;
    m_session.cycles().close(cycle);

    // The snapshot names the reply this regenerate produced, and only that one.
    std::optional<Record> &snapshot = m_session.fields().undoSnapshot;
    if (snapshot) {
        // The old id is erased first, so any outcome but Stored leaves the snapshot without a
        // reply, and undo() then writes nothing.
        snapshot->erase(kCurrentId);
        if (sent.outcome == ChatSession::SendOutcome::Stored && !sent.assistantId.isEmpty())
            (*snapshot)[kCurrentId] = toStd(sent.assistantId);
    }
    // A resend that failed or never went out: the previous turn comes back as it was (the
    // failed one is already taken back), so nothing of the conversation is lost.
    if (sent.outcome == ChatSession::SendOutcome::RolledBack
        || sent.outcome == ChatSession::SendOutcome::NotSent) {
        auto restoring = restoreTurn(deleted);
        co_await std::move(restoring);
    }
}

QCoro::Task<void> ChatRegenerate::restoreTurn(QStringList ids)
{
    const auto alive = m_session.guard();
    std::shared_ptr<MessageManager> manager = m_session.messageManager();
    try {
        // Restores in the order of deletion, oldest first. A failure ends the loop and is only
        // logged; messages already restored stay.
        for (const QString &id : std::as_const(ids)) {
            auto restoring = manager->restoreMessage(id);
            co_await std::move(restoring);
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "ChatRegenerate - bringing the previous turn back failed:" << describeError(e);
    }
    // Reached after a failure too, since some messages may have come back by then.
    if (alive)
        m_session._updateStatusBarFields();
}

} // namespace vanti
