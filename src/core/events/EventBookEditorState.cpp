/*
 * Holds one event book in memory while it is edited. Deletions and merges alter the working list
 * first, then run one loop: the list is folded into the book, the book is written on a worker, and
 * the library is read back to rebuild both. The working list is a copy of the book's "events", so
 * the two can differ between a change and its save. The load has to come first, because a save
 * writes whatever book is held at that moment.
 */
#include "core/events/EventBookEditorState.h"

#include "core/events/EventBookLibrary.h"
#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Ids.h"
#include "core/platform/ImportedJson.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/FileNameUtils.h"

#include <algorithm>

namespace vanti {

namespace {

Record defaultMeta()
{
    return Record{{"name", toStd(T::pick("未命名事件书", "Unnamed Event Book"))},
                  {"author", ""},
                  {"author_link", ""},
                  {"desp", ""}};
}

// The sort is stable, so events sharing a number keep their relative order: with numbers 2, 1, 2
// the two 2s follow the 1 in the order they had before. Without that, equal events could change
// places from one display to the next.
void sortByNumber(QList<Record> &events)
{
    std::stable_sort(events.begin(), events.end(), [](const Record &a, const Record &b) {
        return EventRecord::eventNumber(a) < EventRecord::eventNumber(b);
    });
}

} // namespace

EventBookEditorState::EventBookEditorState(QString bookId, std::shared_ptr<StorageService> storage)
    : m_bookId(std::move(bookId)),
      m_storage(storage ? std::move(storage) : std::make_shared<StorageService>())
{
}

QCoro::Task<void> EventBookEditorState::_loadEventBook()
{
    m_loading = true;
    auto reading = EventBookLibrary::readAll(m_storage);
    const QList<Record> books = co_await std::move(reading);
    // `found` points into `books`, so the book is copied before that list goes out of scope.
    const Record *found = EventBookLibrary::bookIn(books, m_bookId);
    Record book =
        found && found->is_object()
            ? *found
            : Record{{"id", toStd(m_bookId)}, {"meta", defaultMeta()}, {"events", Record::array()}};
    // Both members are forced into shape here, so that the loop below and later saves can rely on
    // a list and a map. A stored "events" of null, for instance, becomes an empty list.
    if (!book.contains("events") || !book["events"].is_array())
        book["events"] = Record::array();
    if (!book.contains("meta") || !book["meta"].is_object())
        book["meta"] = defaultMeta();
    m_book = std::move(book);
    m_events.clear();
    for (const Record &event : m_book["events"])
        m_events.append(event);
    m_loading = false;
}

QCoro::Task<EventBookStoreResult> EventBookEditorState::_saveEventBook()
{
    Record events = Record::array();
    for (const Record &event : m_events)
        events.push_back(event);
    m_book["events"] = std::move(events);
    // The worker gets its own copies of the storage pointer and the book, so it touches no member
    // while this coroutine is suspended. Whatever the store changes in its copy reaches m_book
    // only through the reload.
    const std::shared_ptr<StorageService> storage = m_storage;
    auto writing =
        worker::run([storage, book = m_book]() mutable { return storage->updateEventBook(book); });
    const EventBookStoreResult written = co_await std::move(writing);
    // The reload also runs after a failed write. The change that could not be stored then
    // disappears from the working list, while the caller still gets the result of the write and
    // not of the reload.
    auto reloading = _loadEventBook();
    co_await std::move(reloading);
    co_return written;
}

QString EventBookEditorState::bookName() const
{
    const auto meta = m_book.find("meta");
    // Only a missing or null name gets the placeholder; an empty text is returned as it is.
    if (meta != m_book.end() && meta->is_object() && meta->contains("name") &&
        !(*meta)["name"].is_null())
        return json::toText((*meta)["name"]);
    return T::pick("未命名事件书", "Unnamed Event Book");
}

QList<Record> EventBookEditorState::_getFilteredEvents()
{
    // A query of blanks alone counts as empty and takes the branch that sorts the working list
    // itself.
    const QString query = m_query.trimmed().toLower();
    if (query.isEmpty()) {
        sortByNumber(m_events);
        return m_events;
    }
    QList<Record> found;
    for (const Record &event : m_events) {
        if (EventRecord::text(event, "title").toLower().contains(query) ||
            EventRecord::text(event, "desp").toLower().contains(query))
            found.append(event);
    }
    sortByNumber(found);
    return found;
}

void EventBookEditorState::_toggleExpand(const QString &eventId)
{
    // remove() tells whether the id was in the set, so one call both tests and collapses; only an
    // id that was absent is inserted.
    if (!m_expanded.remove(eventId))
        m_expanded.insert(eventId);
}

void EventBookEditorState::_toggleMultiSelectMode()
{
    m_multiSelect = !m_multiSelect;
    // Cleared on entering as well as on leaving, so a selection does not carry over to the next
    // time.
    m_selected.clear();
}

void EventBookEditorState::_toggleEventSelection(const QString &eventId)
{
    if (!m_selected.removeOne(eventId))
        m_selected.append(eventId);
}

QCoro::Task<EventBookStoreResult> EventBookEditorState::_deleteEvent(QString eventId)
{
    // Every event with this id goes, duplicates included. An id that matches nothing still leads
    // to a write and a reload.
    m_events.removeIf([&eventId](const Record &event) { return EventRecord::textId(event) == eventId; });
    auto saving = _saveEventBook();
    co_return co_await std::move(saving);
}

QCoro::Task<EventBookStoreResult> EventBookEditorState::_deleteSelectedEvents()
{
    // The ids are copied into a set for quick look-up, as the predicate runs once per event.
    const QSet<QString> selected(m_selected.cbegin(), m_selected.cend());
    m_events.removeIf([&selected](const Record &event) { return selected.contains(EventRecord::textId(event)); });
    auto saving = _saveEventBook();
    const EventBookStoreResult written = co_await std::move(saving);
    // Reset only after the save has finished, and whatever it answered.
    m_selected.clear();
    m_multiSelect = false;
    co_return written;
}

QCoro::Task<EventBookStoreResult> EventBookEditorState::_clearEvents()
{
    m_events.clear();
    auto saving = _saveEventBook();
    co_return co_await std::move(saving);
}

EventBookEditorState::MergeSource EventBookEditorState::readMergeSource(const QByteArray &text)
{
    MergeSource source;
    const Record file = json::parseImported(text, EventRecord::notAnEventBookText());
    // Three cases part here: no "events" member gives this warning, a null one passes and ends in
    // the "no events" warning below, and another non-list value throws.
    if (!file.is_object() || !file.contains("events")) {
        source.warning = T::pick("无效的事件书格式", "Invalid event book format");
        return source;
    }
    const Record &events = file["events"];
    if (!events.is_null() && !events.is_array())
        throw VantiError(T::pick("事件列表不是数组", "The events are not a list"));
    if (events.is_array()) {
        for (const Record &event : events) {
            // One entry of the wrong kind rejects the whole file; the events gathered so far are
            // lost with the exception.
            if (!event.is_object())
                throw VantiError(T::pick("事件不是对象", "An event is not an object"));
            source.events.append(event);
        }
    }
    if (source.events.isEmpty()) {
        source.warning = T::pick("导入的事件书中没有事件", "No events in imported book");
        return source;
    }
    const auto meta = file.find("meta");
    if (meta != file.end() && meta->is_object() && meta->contains("name") &&
        !(*meta)["name"].is_null())
        source.name = json::toText((*meta)["name"]);
    else if (file.contains("name") && !file["name"].is_null())
        source.name = json::toText(file["name"]);
    else
        source.name = QStringLiteral("未知");
    return source;
}

QList<Record> EventBookEditorState::newEventsOf(const QList<Record> &sourceEvents) const
{
    // Starts with the ids of the working list and grows with each accepted event. If the book has
    // a and the file lists a, b, b, only the first b is returned.
    QSet<QString> present;
    for (const Record &event : m_events)
        present.insert(EventRecord::textId(event));
    QList<Record> fresh;
    for (Record event : sourceEvents) {
        // The id is assigned before the duplicate check. Two events without ids therefore get
        // different ones and are both kept, instead of the second being taken for a copy of the
        // first.
        if (EventRecord::textId(event).isEmpty())
            event["id"] = toStd(newUuid());
        const QString id = EventRecord::textId(event);
        if (present.contains(id))
            continue;
        present.insert(id);
        EventRecord::applyCompletionDefaults(event);
        fresh.append(std::move(event));
    }
    return fresh;
}

// Does not look for duplicate ids itself; that filtering is done by newEventsOf.
QCoro::Task<EventBookStoreResult> EventBookEditorState::mergeEvents(QList<Record> newEvents)
{
    m_events.append(newEvents);
    auto saving = _saveEventBook();
    co_return co_await std::move(saving);
}

QString EventBookEditorState::exportText()
{
    // In memory only: a later save writes them.
    for (Record &event : m_events)
        EventRecord::applyCompletionDefaults(event);
    // The book holds its own copies of the events, so the defaults are filled in a second time.
    // The text comes from these copies: changes to the working list that were not saved yet are
    // not exported.
    if (m_book.contains("events") && m_book["events"].is_array()) {
        for (Record &event : m_book["events"])
            EventRecord::applyCompletionDefaults(event);
    }
    return json::dumpQ(m_book);
}

// The name "Trip" with ms 1700 gives "Trip_1700.json"; the cleaning runs over the complete name,
// extension included.
QString EventBookEditorState::exportFileName(qint64 ms) const
{
    return FileNameUtils::sanitizeFileName(bookName() + QLatin1Char('_') + QString::number(ms) +
                                           QStringLiteral(".json"));
}

} // namespace vanti
