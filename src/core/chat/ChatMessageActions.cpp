/*
 * Edits and deletes change the session's shown list first and the store second, so the user sees
 * them at once, and a failing write is reported without the view being put back. The reset and the
 * settings save work the other way round: they wait for the store before they touch the session's
 * fields. Operations that use the session after a wait take its guard beforehand and test it on
 * return, since the session may be gone by then. The message manager is held as a shared pointer
 * meanwhile, so it lasts as long as the operation does.
 */
#include "core/chat/ChatMessageActions.h"

#include "core/ai/AIError.h"
#include "core/ai/ContextRows.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/chat/ChatServiceSettings.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTopicRules.h"
#include "core/chat/ChatTopics.h"
#include "core/chat/ChatTurnRules.h"
#include "core/chat/MessageManager.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"

namespace vanti {

using context_rows::hasMember;
using context_rows::textAt;

namespace {

// An "id" that is present but null counts as none, so such a message is handled on screen only.
bool hasId(const Record &message)
{
    return hasMember(message, "id") && !message["id"].is_null();
}

// The operation named in `what` goes to the log only; the toast carries the described error alone.
void showStoreFailure(const char *what, const std::exception &e)
{
    qCWarning(lcStorage).noquote() << what << describeError(e);
    ToastUtils::showError(describeError(e));
}

} // namespace

ChatMessageActions::ChatMessageActions(ChatSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
}

// Walks the shown list to the first match, hands list and index to `change`, then signals. The
// returned id tells the caller whether there is a stored message to follow up.
QString ChatMessageActions::changeShown(
    const Record &message, const std::function<void(QList<Record> &, qsizetype)> &change)
{
    // The shown map of the message: by id, or the very map for one without an id.
    const QString id = hasId(message) ? textAt(message, "id") : QString();
    // A reference, so that `change` acts on the session's own list and not on a copy.
    QList<Record> &shown = m_session.fields().messages;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // Without an id the whole maps are compared; of two equal ones, the first is changed.
        if (id.isEmpty() ? shown[i] == message : textAt(shown[i], "id") == id) {
            change(shown, i);
            // The walk must stop here: `change` may have removed the entry, which shifts the
            // indexes behind it.
            break;
        }
    }
    // Sent even when no entry matched.
    Q_EMIT m_session.messagesChanged();
    Q_EMIT m_session.stateChanged();
    return id;
}

// Message and text are taken by value because a coroutine can outlive its caller's variables once
// it suspends. For example, " hi " is shown and stored as "hi", and "  " as an empty text.
QCoro::Task<void> ChatMessageActions::_editMessage(Record message, QString typed)
{
    // The emptiness test comes before the trim: blanks only are stored as an empty content.
    if (typed.isEmpty())
        co_return;
    const QString text = typed.trimmed();
    // Capturing `text` by reference is fine here, as the change runs inside this call, before the
    // first wait.
    const QString id = changeShown(message, [&text](QList<Record> &shown, qsizetype at) {
        shown[at]["content"] = toStd(text);
    });
    if (id.isEmpty())
        co_return;
    // This copy of the pointer keeps the manager alive across the wait, even if the session lets
    // go of its own.
    std::shared_ptr<MessageManager> manager = m_session.messageManager();
    try {
        auto storing = manager->updateMessageContentById(id, text);
        co_await std::move(storing);
    } catch (const std::exception &e) {
        // The list keeps the edited text although the store still has the old one.
        showStoreFailure("ChatMessageActions - the edit was not stored:", e);
    }
}

QCoro::Task<void> ChatMessageActions::_deleteMessage(Record message)
{
    const auto alive = m_session.guard();
    const QString id = changeShown(
        message, [](QList<Record> &shown, qsizetype at) { shown.removeAt(at); });
    if (id.isEmpty())
        co_return;
    std::shared_ptr<MessageManager> manager = m_session.messageManager();
    try {
        auto deleting = manager->deleteMessage(id);
        co_await std::move(deleting);
        if (!alive)
            co_return;
        // The reply to a continue turn leaves the hidden continue turn at the end: it goes too.
        const QList<Record> &left = m_session.fields().messages;
        // The list is read after the first delete has finished, so this sees the end as it is
        // then. With user, continue turn and reply, deleting the reply leaves the continue turn
        // last. An id is required because the store deletes by id.
        if (!left.isEmpty() && hasId(left.last())
            && textAt(left.last(), "content").trimmed() == ChatTurnRules::continueSentinel) {
            // The id is read out before this wait; the reference into the session is not used
            // after it.
            auto continuing = manager->deleteMessage(textAt(left.last(), "id"));
            co_await std::move(continuing);
        }
    } catch (const std::exception &e) {
        showStoreFailure("ChatMessageActions - the delete was not stored:", e);
    }
}

QCoro::Task<void> ChatMessageActions::_resetChat()
{
    // Tested before anything is deleted, since the clearing below cannot be taken back.
    if (!ChatTopics::mayReplaceMessages(m_session))
        co_return;
    const auto alive = m_session.guard();
    // A copy, so that the role, the names and the role play flag come from one state of the record
    // and stay readable whatever happens to the session during the waits.
    const Record record = m_session.chatRecord();
    const Record role = record.is_object() && record.contains("role") ? record["role"] : Record();
    const QString firstMessage = textAt(role, "first_message");
    std::shared_ptr<MessageManager> manager = m_session.messageManager();
    try {
        // Clearing must be finished before the greeting is added, or the greeting could be deleted
        // with the rest.
        auto clearing = manager->clearMessages();
        co_await std::move(clearing);
        QString greeting;
        if (!firstMessage.isEmpty())
            greeting = PromptTemplates::evalWithTime(
                firstMessage, {{QStringLiteral("char"), ChatTopicRules::roleName(record)},
                               {QStringLiteral("user"), ChatTopicRules::userName(record)}});
        // Without role play the chat stays empty, whatever the role's first message.
        if (!greeting.isEmpty() && json::getBool(record, "role_play_enabled", false)) {
            const Record first{{"role", "assistant"},
                               {"content", toStd(greeting)},
                               {"timestamp", toStd(Clock::nowIso())}};
            auto adding = manager->addMessage(first);
            co_await std::move(adding);
        }
        // The guard is tested only now because storing the greeting needs just the manager and
        // local values: a chat cleared while its session closes still gets its first message.
        if (!alive)
            co_return;
        m_session.fields().oldMessages.clear();
        m_session.fields().hasOldMessages = false;
        Q_EMIT m_session.stateChanged();
        // The reset time moves the chat up in the chat list.
        auto stamping = m_session.recordQueue().update(Record::object());
        co_await std::move(stamping);
        if (!alive)
            co_return;
        // Comes last, when the store, the fields and the record have all been reset.
        m_session._checkEmptyConversationAndGreetings();
    } catch (const std::exception &e) {
        // Steps already done stay done: if adding the greeting fails, the chat has still been
        // cleared.
        showStoreFailure("ChatMessageActions - the reset failed:", e);
    }
}

QCoro::Task<void> ChatMessageActions::_saveManagedRecord(Record edited)
{
    const auto alive = m_session.guard();
    // The edit is reduced to changed values and removed keys against the current record; the queue
    // gets both.
    const ChatTopicRules::ManagedRecordChange change =
        ChatTopicRules::managedRecordChange(m_session.chatRecord(), edited);
    // A failing store throws to the settings page and leaves everything as it was.
    auto storing = m_session.recordQueue().update(change.changes, change.removed);
    const Record merged = co_await std::move(storing);
    if (!alive)
        co_return;
    // Uses the record the queue answered, not `edited`, so the view follows what was merged.
    _updateChatRecord(merged);
    bool defaulted = false;
    m_session.fields().pinnedButtons = ChatServiceSettings::pinnedButtons(merged, &defaulted);
    if (!m_session.fields().statusBarFields.empty())
        m_session._updateStatusBarFields();
    // Signalled again although _updateChatRecord did so, because the pinned buttons and status bar
    // were set after that.
    Q_EMIT m_session.stateChanged();
    // The record is already stored here, so a failing rebuild is reported but does not throw, and
    // the messages are reloaded all the same.
    try {
        auto rebuilding = m_session._rebuildAiServices();
        co_await std::move(rebuilding);
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << "ChatMessageActions - the services were not rebuilt:"
                                  << describeError(e);
        if (alive)
            ToastUtils::showError(T::pick("聊天初始化失败: ", "Chat set-up failed: ")
                                  + failureText(e));
    }
    if (!alive)
        co_return;
    auto reloading = _reloadMessages();
    co_await std::move(reloading);
}

void ChatMessageActions::_updateChatRecord(const Record &record)
{
    // An equal record is not set again; the fields below are still derived anew, as the global
    // limits may differ.
    if (record != m_session.chatRecord())
        m_session.recordQueue().setRecord(record);
    ChatSessionFields &fields = m_session.fields();
    fields.showStatusBar = ChatServiceSettings::flag(record, "show_status_bar", true);
    // Only a JSON number counts: 70 gives 70.0, while a missing key or the text "70" gives 50.0.
    fields.chatDisplayRatio =
        record.is_object() && record.contains("chat_display_ratio")
                && record["chat_display_ratio"].is_number()
            ? record["chat_display_ratio"].get<double>()
            : 50.0;
    fields.autoSpeechEnabled = ChatServiceSettings::flag(record, "auto_speech_enabled", false);
    fields.showTopIcons = ChatServiceSettings::flag(record, "show_top_icons", true);
    const ChatServiceSettings::Budget budget = ChatServiceSettings::budgetFor(
        record, fields.globalMaxTokens, fields.globalHistoryCount);
    fields.maxTokens = budget.maxTokens;
    fields.historyCount = budget.historyCount;
    Q_EMIT m_session.stateChanged();
}

// A failing refresh is only logged, with no toast, and the flag for more messages keeps its former
// value.
QCoro::Task<void> ChatMessageActions::_reloadMessages()
{
    const auto alive = m_session.guard();
    std::shared_ptr<MessageManager> manager = m_session.messageManager();
    try {
        auto refreshing = manager->refreshMessages();
        co_await std::move(refreshing);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "ChatMessageActions - the messages were not reloaded:"
                                       << describeError(e);
        co_return;
    }
    if (!alive)
        co_return;
    // Read after the refresh, so that the flag describes the newly loaded messages.
    m_session.fields().hasMoreMessages = manager->hasMore();
    Q_EMIT m_session.stateChanged();
}

} // namespace vanti
