#pragma once

#include "core/platform/Json.h"
#include "core/storage/StorageService.h"

#include <QList>
#include <QString>

namespace vanti {

// A stored event book with the name of the file it was read from: books come from outside
// files, and a file's name need not be its book's id (nor a safe one).
struct ListedEventBook
{
    Record book;
    QString fileName;
};

// The event book folder as the library lists it; StorageService::getEventBooks is the books of
// this list. Both wait for the disk, so they are for workers.
class EventBookFiles
{
public:
    EventBookFiles() = delete;

    // The file a book is stored as (the one saveEventBook writes): its path, from the "id"
    // through the path guard, and its compact text of the "id", the completed "meta" and the
    // "events". Completes the book's "meta" and "events" as a save does. Throws VantiError when
    // the book has no text id or the id is refused.
    struct File
    {
        QString path;
        QByteArray text;
    };
    static File fileOf(Record &book);
    // Every readable book, by file name; a book whose "id" is missing or not text is named by
    // its file.
    static QList<ListedEventBook> list();
    // Removes the file a book was listed from (a name from list(), never a path; it passes the
    // same guard as an id). A missing file counts as removed.
    static EventBookStoreResult removeFile(const QString &fileName);
};

} // namespace vanti
