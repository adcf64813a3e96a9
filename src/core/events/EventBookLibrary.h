#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>

namespace vanti {

class StorageService;

// The event books of the library as the chat engine reads them: every file of the folder,
// read and decoded on a worker (a library of large books never holds the window), and the
// look-ups of a book and an event by id.
class EventBookLibrary
{
public:
    EventBookLibrary() = delete;

    // StorageService::getEventBooks on a worker, awaited; `storage` null reads through a
    // storage service of its own. Never fails: what cannot be read is left out, as there.
    static QCoro::Task<QList<Record>> readAll(std::shared_ptr<StorageService> storage = {});

    // The first book whose "id" reads as that text, or null.
    static const Record *bookIn(const QList<Record> &books, const QString &bookId);
    // The first event of the book's "events" list whose "id" reads as that text, or null.
    static const Record *eventIn(const Record &book, const QString &eventId);
};

} // namespace vanti
