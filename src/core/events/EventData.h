#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <optional>

namespace vanti {

// A chat's story-event progress, the record key "eventData":
//   {"enabled": bool, "eventBookId": text or null, "autoDetect": bool,
//    "eventBooks": {book id: {"events": {event id: {"is_unlocked", "is_complete", "is_active"}}}}}
// Every key may be absent; flags count only as the boolean true; an event without a state (or
// whose state is not a map) is locked, pending and not active. The rules below are the ones
// every writer applies, so that at most one event of a book is ever active.
class EventData
{
public:
    EventData() = delete;

    // ---- Reading ----

    // Whether a value is the boolean true (the only value that counts as set).
    static bool isTrue(const Record &map, const char *key);
    // "eventBookId" as text, nothing when absent or null.
    static std::optional<QString> selectedBookId(const Record &data);
    // The book's "events" map of the progress, or null when any level is missing or not a map.
    static const Record *progressOf(const Record &data, const QString &bookId);
    // The active event of a progress map: the last state, in map order, whose "is_active" is
    // true.
    static std::optional<QString> activeEventId(const Record &progress);
    // Whether the state under the id is a map holding the flag as true.
    static bool stateFlag(const Record &progress, const QString &eventId, const char *flag);

    // ---- The per-chat page's operations ----

    // The event data of a record as the page starts from: an empty map when absent or not a
    // map; the older layout (states directly under "events") moved under its book when a book
    // is named; a book id that no book of the library has becomes null.
    static Record load(const Record &chatRecord, const QList<Record> &library);
    // "eventBookId" = the id, with "eventBooks" and the book's progress created when absent.
    static void selectBook(Record &data, const QString &bookId);
    // "enabled" = on; turning it on with no book selected selects the library's first book.
    static void enable(Record &data, bool on, const QList<Record> &library);
    static void setAutoDetect(Record &data, bool on);
    // Sets one of "is_unlocked", "is_complete" and "is_active" of an event of the selected
    // book. Setting "is_active" clears it on every other state of the book (events without a
    // state get none); setting "is_complete" clears the event's "is_active". Answers false,
    // changing nothing, when no book is selected.
    static bool setFlag(Record &data, const QString &eventId, const QString &flag, bool value);
    // Empties the selected book's events map when its progress exists.
    static void resetBook(Record &data);
    // The save gate: a selected book and an "eventBooks" map.
    static bool canSave(const Record &data);
    // The page's notices (Chinese in both languages).
    static QString savedText();
    static QString saveRefusedText();

    // ---- The engine's operations on a progress map ----

    // "is_complete" = true and "is_active" = false on the event's state (created when missing).
    static void complete(Record &progress, const QString &eventId);
    // Stores a progress map as the book's "events", creating "eventBooks" and the book's
    // progress when absent.
    static void writeProgress(Record &data, const QString &bookId, Record progress);
};

} // namespace vanti
