/*
 * Two passes over a chat's event progress, written as coroutines that work on one session. The
 * pass before a send takes the stored record, the event books and the chat's "eventbook" entries
 * through the unlock rules and then the activation rules. The pass after a reply takes the active
 * event from the session's own record and tests its completion condition. Both finish by handing a
 * changed "eventData" to the session's record queue, and only then show toasts. The session can be
 * destroyed while a coroutine is suspended, so its guard is tested after a wait before the session
 * or any member is touched again.
 */
#include "core/chat/ChatEventChecks.h"

#include "core/ai/AIServiceFactory.h"
#include "core/ai/ContextRows.h"
#include "core/ai/filters/LivePageExtractor.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTurnRules.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/events/EventBookLibrary.h"
#include "core/events/EventChecker.h"
#include "core/events/EventData.h"
#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

namespace vanti {

namespace {

std::shared_ptr<StorageService> storageOf(const ChatSession &session)
{
    return session.storageService() ? session.storageService() : std::make_shared<StorageService>();
}

// Clears the guard when the check ends, unless the session went away meanwhile.
class CheckingFlag
{
public:
    // The caller must have found the flag clear: a second instance on the same session would clear
    // it on ending while the first check still runs.
    explicit CheckingFlag(ChatSession &session) : m_session(session), m_alive(session.guard())
    {
        m_session.fields().isCheckingEvents = true;
    }
    // Runs on every way out of the coroutine, co_return and exceptions included. By then m_session
    // may refer to a destroyed session, hence the guard is asked first.
    ~CheckingFlag()
    {
        if (m_alive)
            m_session.fields().isCheckingEvents = false;
    }
    // A copy would clear the flag early, when the first of the two objects is destroyed.
    CheckingFlag(const CheckingFlag &) = delete;
    CheckingFlag &operator=(const CheckingFlag &) = delete;

private:
    ChatSession &m_session;
    LifetimeToken::Guard m_alive;
};

} // namespace

ChatEventChecks::ChatEventChecks(ChatSession &session)
    : m_session(session), m_unlockPass(&EventChecker::autoUnlockEventsSync)
{
}

// A case-sensitive substring test: "open door" is found in "They open door 3" but not in "Open
// door". Missing or null content counts as empty text. An empty condition would match any text,
// but completeEvent() returns before it gets that far.
bool ChatEventChecks::keywordMatch(const QList<Record> &messages, const QString &condition)
{
    if (messages.isEmpty())
        return false;
    const Record &last = messages.last();
    const QString content = last.is_object() && last.contains("content") && !last["content"].is_null()
                                ? json::toText(last["content"])
                                : QString();
    return content.contains(condition);
}

QCoro::Task<void> ChatEventChecks::_checkAndUpdateEvents()
{
    // Tested and set with no wait in between: a check already running skips this one.
    if (m_session.fields().isCheckingEvents)
        co_return;
    // Kept in the coroutine frame, so the flag stays set across the whole wait below.
    const CheckingFlag flag(m_session);
    try {
        auto updating = updateEvents();
        co_await std::move(updating);
    } catch (const std::exception &e) {
        // Whatever the reads, the rules or the store throw ends here as a log line, so the
        // awaiting caller carries on normally.
        qCInfo(lcAi).noquote() << QStringLiteral("检查事件状态失败: ") + describeError(e);
    }
}

QCoro::Task<void> ChatEventChecks::updateEvents()
{
    // Taken before the first wait, while the session certainly exists; the chat id is copied for
    // the same reason.
    const auto alive = m_session.guard();
    const QString chatId = m_session.chatId();
    DbService db;
    // The stored record, not the session's copy; its messages and the text of the last one
    // are not needed.
    auto reading = db.getChatRecordData(chatId, false);
    const std::optional<Record> stored = co_await std::move(reading);
    if (!alive || !stored)
        co_return;
    auto readingBooks = EventBookLibrary::readAll(storageOf(m_session));
    const QList<Record> books = co_await std::move(readingBooks);
    if (!alive)
        co_return;
    // A copy, so the live page data and the unlock rules see the same messages even if the
    // session's list changes during the next wait.
    const QList<Record> messages = m_session.fields().messages;
    const Record livePageData = LivePageExtractor::extractFromMessages(messages);
    auto notes = db.getKvDataByCategory(chatId, QStringLiteral("eventbook"));
    const QList<Record> notebook = co_await std::move(notes);
    if (!alive)
        co_return;

    // Unlocking comes first and its resulting record is what activation works on, so an event
    // unlocked here can already count when an active one is chosen. Indexing a const Record
    // requires the key to exist: a replaced unlock pass must return both "record" and "unlocked".
    const Record unlockedResult = m_unlockPass(*stored, books, livePageData, messages, notebook);
    const Record activatedResult = EventChecker::autoActivateEventSync(unlockedResult["record"], books);
    const Record &unlocked = unlockedResult["unlocked"];
    const Record &activated = activatedResult["activated"];
    // Nothing unlocked and nothing activated means no store, no signal and no toast.
    if (unlocked.empty() && activated.is_null())
        co_return;

    const Record &record = activatedResult["record"];
    // The shared pointer keeps the queue alive during the store even if the session goes away.
    const std::shared_ptr<RecordUpdateQueue> queue = m_session.recordQueuePtr();
    const Record change{{"eventData", json::valueOrNull(record, "eventData")}};
    auto storing = queue->update(change);
    co_await std::move(storing);
    if (!alive)
        co_return;
    // Reached only once the store has ended without throwing, so a failed store leads to neither
    // this signal nor the notices.
    Q_EMIT m_session.stateChanged();

    const Record *data = context_rows::mapAt(record, "eventData");
    const std::optional<QString> bookId = data ? EventData::selectedBookId(*data) : std::nullopt;
    const Record *book = bookId ? EventBookLibrary::bookIn(books, *bookId) : nullptr;
    if (!book)
        co_return;
    // Ids are looked up in the selected book alone, and events of unlock type "none" stay silent:
    // with "a" of type "none" and "b" of another type both unlocked, one toast appears, for "b".
    for (const Record &id : unlocked) {
        const Record *event = EventBookLibrary::eventIn(*book, json::toText(id));
        if (event && EventRecord::unlockType(*event) != QLatin1String("none"))
            ToastUtils::showInfo(QStringLiteral("事件【") + EventRecord::text(*event, "title")
                                 + QStringLiteral("】已解锁！"));
    }
    if (!activated.is_null()) {
        if (const Record *event = EventBookLibrary::eventIn(*book, json::toText(activated))) {
            // The active event changes after the first stateChanged, so listeners need the second
            // signal to see it.
            m_session.contextSources().activeEvent->setActiveEvent(*event);
            Q_EMIT m_session.stateChanged();
        }
    }
}

QCoro::Task<void> ChatEventChecks::checkCompletionsAfterReply()
{
    if (m_session.fields().isCheckingEvents)
        co_return;
    // One flag covers both checks, so no other guarded check can slip in between "status" and
    // "prompt".
    const CheckingFlag flag(m_session);
    const auto alive = m_session.guard();
    // A failure inside this check is caught there, so the "prompt" check still runs afterwards.
    auto status = _checkEventComplete(QStringLiteral("status"));
    co_await std::move(status);
    if (!alive)
        co_return;
    auto prompt = _checkEventComplete(QStringLiteral("prompt"));
    co_await std::move(prompt);
}

QCoro::Task<void> ChatEventChecks::_checkEventComplete(QString type)
{
    try {
        auto completing = completeEvent(std::move(type));
        co_await std::move(completing);
    } catch (const std::exception &e) {
        qCInfo(lcAi).noquote() << "The event completion check failed:" << describeError(e);
    }
}

QCoro::Task<void> ChatEventChecks::completeEvent(QString type)
{
    const auto alive = m_session.guard();
    // The session's record, not read again.
    const Record *data = context_rows::mapAt(m_session.chatRecord(), "eventData");
    const std::optional<QString> followed = data ? EventChecker::followedBookId(*data) : std::nullopt;
    if (!followed)
        co_return;
    // Copied before the first wait, because the pointer leads into the session's record, which may
    // change or vanish while this is suspended.
    Record eventData = *data;
    // Only "prompt" completion depends on "autoDetect"; "status" conditions are checked with it
    // off as well.
    if (type == QLatin1String("prompt") && !EventData::isTrue(eventData, "autoDetect"))
        co_return;
    const QString bookId = *followed;
    const Record *progress = EventData::progressOf(eventData, bookId);
    const std::optional<QString> activeId = progress ? EventData::activeEventId(*progress) : std::nullopt;
    if (!activeId)
        co_return;
    // A separate working copy of the book's progress: it is edited once the condition holds and
    // then written back into eventData.
    Record states = *progress;

    auto readingBooks = EventBookLibrary::readAll(storageOf(m_session));
    const QList<Record> books = co_await std::move(readingBooks);
    if (!alive)
        co_return;
    const Record *book = EventBookLibrary::bookIn(books, bookId);
    const Record *found = book ? EventBookLibrary::eventIn(*book, *activeId) : nullptr;
    if (!found)
        co_return;
    const Record event = *found;
    // Each event is judged only by the check of its own type; the other one stops here.
    if (EventRecord::completeType(event) != type)
        co_return;
    // A missing, non-text or empty condition never completes the event, instead of counting as
    // already met.
    const auto condition = event.find("compeletCondition");
    if (condition == event.end() || !condition->is_string()
        || condition->get_ref<const std::string &>().empty())
        co_return;
    const QString conditionText = toQ(condition->get_ref<const std::string &>());

    bool holds = false;
    if (type == QLatin1String("status")) {
        const Record values = StatusBarExtractor::extractFromMessages(
            ChatTurnRules::filterContinueMessages(m_session.fields().messages));
        // Without status values there is nothing to compare, and the event stays active for a
        // later check.
        if (values.empty())
            co_return;
        // A side that is not a number abandons the check for this reply.
        holds = EventChecker::statusCompletionCheck(conditionText, values).value_or(false);
    } else {
        auto judging = promptConditionHolds(conditionText, event);
        holds = co_await std::move(judging);
        if (!alive)
            co_return;
    }
    if (!holds)
        co_return;

    // Only the event data changes: other keys stored meanwhile stay as stored.
    EventData::complete(states, *activeId);
    EventData::writeProgress(eventData, bookId, std::move(states));
    // Taken after the last test of the guard, and held so that the queue outlasts the session if
    // need be.
    const std::shared_ptr<RecordUpdateQueue> queue = m_session.recordQueuePtr();
    const Record change{{"eventData", std::move(eventData)}};
    auto storing = queue->update(change);
    co_await std::move(storing);
    if (!alive)
        co_return;
    // Tested after the store: an event without a text title is completed all the same and only its
    // notice is dropped.
    const auto title = event.find("title");
    if (title == event.end() || !title->is_string()) {
        qCInfo(lcAi) << "A completed event has no title; no notice";
        co_return;
    }
    const QString titleText = toQ(title->get_ref<const std::string &>());
    ToastUtils::showInfo(T::pick(QStringLiteral("事件【") + titleText + QStringLiteral("】已完成！"),
                                 QStringLiteral("Event [") + titleText + QStringLiteral("] completed!")));
}

// The first call that has to create a service hands it to the session, and later calls get that
// one back. Without an "api" map it throws, which promptConditionHolds() turns into the keyword
// match.
std::shared_ptr<AIService> ChatEventChecks::summaryService()
{
    if (m_session.summaryService())
        return m_session.summaryService();
    const Record *api = context_rows::mapAt(m_session.chatRecord(), "api");
    if (!api)
        throw VantiError(T::pick("聊天没有 API 配置", "The chat has no API config"));
    std::shared_ptr<AIService> service = AIServiceFactory::createSummaryService(*api);
    m_session.setSummaryService(service);
    return service;
}

QCoro::Task<bool> ChatEventChecks::promptConditionHolds(QString condition, Record event)
{
    const QList<Record> messages = m_session.fields().messages;
    std::shared_ptr<AIService> service;
    // Only obtaining the service is covered. An error while judging passes through to
    // _checkEventComplete(), which logs it, and the event stays uncompleted rather than falling
    // back to keywords.
    try {
        service = summaryService();
    } catch (const std::exception &e) {
        // No judge: the condition holds when the last message says it word for word.
        qCInfo(lcAi).noquote() << "No summary service for the event check; matching keywords:"
                               << describeError(e);
        co_return keywordMatch(messages, condition);
    }
    // The judge gets a copy of the record whose "messages" are replaced by the session's current
    // list; the session's own record is untouched.
    Record copy = m_session.chatRecord();
    copy["messages"] = Record::array();
    for (const Record &message : messages)
        copy["messages"].push_back(message);
    auto judging = EventChecker::checkPromptTypeEventCompletion(std::move(copy), condition, event,
                                                                messages, service);
    co_return co_await std::move(judging);
}

} // namespace vanti
