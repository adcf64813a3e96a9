/*
 * Holds the state of a chat's event book page and stores each change in the chat record. The
 * constructor settles which queue to write through, and open must finish before the books, the
 * event data and the event list can be read. Each setter changes m_data in memory, rebuilds
 * m_events where the selected book may differ, and then awaits save, which sends the whole event
 * data as one update.
 */
#include "core/chat/ChatEventBookState.h"

#include "core/chat/ChatSessionBase.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/events/EventBookLibrary.h"
#include "core/events/EventData.h"
#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

namespace vanti {

ChatEventBookState::ChatEventBookState(Record chatRecord, std::shared_ptr<RecordUpdateQueue> queue,
                                       std::shared_ptr<StorageService> storage)
    : m_record(chatRecord.is_object() ? std::move(chatRecord) : Record::object()),
      m_queue(std::move(queue)),
      m_storage(storage ? std::move(storage) : std::make_shared<StorageService>())
{
    // Prefers the queue of the chat's open session, so that the page and the session write the
    // record through the same queue; a queue of its own is created only when no session is found.
    if (!m_queue) {
        const QString chatId = EventRecord::text(m_record, "id");
        if (ChatSessionBase *session = ChatSessionRegistry::find(chatId))
            m_queue = session->recordQueuePtr();
        if (!m_queue)
            m_queue = RecordUpdateQueue::create(m_record);
    }
}

QCoro::Task<void> ChatEventBookState::open()
{
    m_loading = true;
    // The books come first, because both loading the event data and finding the selected book
    // depend on them.
    auto reading = EventBookLibrary::readAll(m_storage);
    m_books = co_await std::move(reading);
    try {
        m_data = EventData::load(m_record, m_books);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("加载事件数据异常: ") + describeError(e);
        // Data that fails to load is logged and replaced by an empty object, so the page still
        // opens.
        m_data = Record::object();
    }
    loadEvents();
    m_loading = false;
}

std::optional<QString> ChatEventBookState::selectedBookId() const
{
    return EventData::selectedBookId(m_data);
}

bool ChatEventBookState::enabled() const
{
    return EventData::isTrue(m_data, "enabled");
}

bool ChatEventBookState::autoDetect() const
{
    return EventData::isTrue(m_data, "autoDetect");
}

// Null when no book is selected and also when the selected id is not among the loaded books;
// resetRefusal tells the two cases apart.
const Record *ChatEventBookState::selectedBook() const
{
    const std::optional<QString> id = selectedBookId();
    return id ? EventBookLibrary::bookIn(m_books, *id) : nullptr;
}

QString ChatEventBookState::selectedBookName() const
{
    const Record *book = selectedBook();
    if (book && book->contains("meta") && (*book)["meta"].is_object() &&
        (*book)["meta"].contains("name") && !(*book)["meta"]["name"].is_null())
        return EventRecord::text((*book)["meta"], "name");
    return T::pick("未命名事件书", "Unnamed Event Book");
}

void ChatEventBookState::loadEvents()
{
    // Cleared before the checks, so that a missing book or one without an events array leaves an
    // empty list and not the previous book's events.
    m_events.clear();
    const Record *book = selectedBook();
    if (!book || !book->contains("events") || !(*book)["events"].is_array())
        return;
    for (const Record &event : (*book)["events"])
        m_events.append(event);
}

// Reads as false when no book is selected or the selected one has no progress yet.
bool ChatEventBookState::flag(const QString &eventId, const char *flag) const
{
    const std::optional<QString> id = selectedBookId();
    const Record *progress = id ? EventData::progressOf(m_data, *id) : nullptr;
    return progress && EventData::stateFlag(*progress, eventId, flag);
}

QString ChatEventBookState::subtitle(const QString &eventId) const
{
    const bool unlocked = flag(eventId, "is_unlocked");
    const bool complete = flag(eventId, "is_complete");
    const bool active = flag(eventId, "is_active");
    const QString pending = T::pick("待进行", "Pending");
    const QString done = T::pick("已完成", "Completed");
    // The third part shows activity first and falls back to completion: an unlocked, active,
    // unfinished event reads "Unlocked | Pending | In progress", a finished inactive one "Unlocked
    // | Completed | Completed".
    return (unlocked ? T::pick("已解锁", "Unlocked") : T::pick("未解锁", "Locked")) +
           QStringLiteral(" | ") + (complete ? done : pending) + QStringLiteral(" | ") +
           (active ? T::pick("进行中", "In progress") : complete ? done : pending);
}

QCoro::Task<ChatEventBookState::Saved> ChatEventBookState::save()
{
    // The first field of Saved marks a refusal: nothing is queued and the text gives the reason.
    if (!EventData::canSave(m_data))
        co_return Saved{true, EventData::saveRefusedText()};
    const std::shared_ptr<RecordUpdateQueue> queue = m_queue;
    auto storing = queue->update(Record{{"eventData", m_data}});
    const auto alive = m_lifetime.guard();
    const Record stored = co_await std::move(storing);
    // The queue stores the change also when the page has closed meanwhile.
    if (!alive)
        co_return Saved{false, EventData::savedText()};
    const std::optional<QString> book = EventData::selectedBookId(m_data);
    const Record *progress = book ? EventData::progressOf(m_data, *book) : nullptr;
    const std::optional<QString> active =
        progress ? EventData::activeEventId(*progress) : std::nullopt;
    qCInfo(lcStorage).noquote() << "Event book settings saved; active event:"
                                << active.value_or(QStringLiteral("none"));
    // Takes over the record as the queue returned it, not just the part sent from here.
    m_record = stored;
    co_return Saved{false, EventData::savedText()};
}

QCoro::Task<ChatEventBookState::Saved> ChatEventBookState::setEnabled(bool on)
{
    EventData::enable(m_data, on, m_books);
    loadEvents();
    auto saving = save();
    co_return co_await std::move(saving);
}

QCoro::Task<ChatEventBookState::Saved> ChatEventBookState::setAutoDetect(bool on)
{
    EventData::setAutoDetect(m_data, on);
    auto saving = save();
    co_return co_await std::move(saving);
}

QCoro::Task<std::optional<ChatEventBookState::Saved>> ChatEventBookState::selectBook(QString bookId)
{
    // Read before the selection changes, as selectBook overwrites it in m_data. Choosing the same
    // book again refreshes the event list but stores nothing and returns no result.
    const std::optional<QString> before = selectedBookId();
    EventData::selectBook(m_data, bookId);
    loadEvents();
    if (before && *before == bookId)
        co_return std::nullopt;
    auto saving = save();
    co_return co_await std::move(saving);
}

QCoro::Task<ChatEventBookState::Saved> ChatEventBookState::setFlag(QString eventId, QString flag,
                                                                   bool value)
{
    EventData::setFlag(m_data, eventId, flag, value);
    auto saving = save();
    co_return co_await std::move(saving);
}

// An empty string means that a reset can go ahead. It only reports; resetBook does not call it.
QString ChatEventBookState::resetRefusal() const
{
    if (!selectedBookId())
        return T::pick("未选择事件书", "No event book selected");
    if (!selectedBook())
        return T::pick("找不到选中的事件书", "No selected event book");
    return {};
}

QCoro::Task<ChatEventBookState::Saved> ChatEventBookState::resetBook()
{
    EventData::resetBook(m_data);
    loadEvents();
    auto saving = save();
    co_return co_await std::move(saving);
}

} // namespace vanti
