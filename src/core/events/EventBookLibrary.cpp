/*
 * Reads the event books on a worker thread and finds a book or an event by comparing ids in text
 * form. The look-ups return pointers into the list or record passed in, so these must outlive the
 * result and stay unchanged.
 */
#include "core/events/EventBookLibrary.h"

#include "core/platform/Worker.h"
#include "core/storage/StorageService.h"

namespace vanti {

QCoro::Task<QList<Record>> EventBookLibrary::readAll(std::shared_ptr<StorageService> storage)
{
    if (!storage)
        storage = std::make_shared<StorageService>();
    // The lambda shares ownership of the storage service, which thus lives until the read ends.
    auto reading = worker::run([storage] { return storage->getEventBooks(); });
    co_return co_await std::move(reading);
}

const Record *EventBookLibrary::bookIn(const QList<Record> &books, const QString &bookId)
{
    for (const Record &book : books) {
        if (book.is_object() && book.contains("id") && json::toText(book["id"]) == bookId)
            return &book;
    }
    return nullptr;
}

const Record *EventBookLibrary::eventIn(const Record &book, const QString &eventId)
{
    if (!book.is_object())
        return nullptr;
    const auto events = book.find("events");
    if (events == book.end() || !events->is_array())
        return nullptr;
    // Entries that are not maps or have no id are passed over.
    for (const Record &event : *events) {
        if (event.is_object() && event.contains("id") && json::toText(event["id"]) == eventId)
            return &event;
    }
    return nullptr;
}

} // namespace vanti
