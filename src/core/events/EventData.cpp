/*
 * Reads and edits one chat's event progress inside a JSON record, keyed by book id and then by
 * event id. The lookups go down one level at a time and stop with null, nothing or false where a
 * level is missing or of the wrong type. Writes that need a level put an empty map in its place
 * and carry on. No state is kept here: the caller owns the record, and pointers handed out point
 * into it.
 */
#include "core/events/EventData.h"

#include "core/events/EventBookLibrary.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"

namespace vanti {

namespace {

// The answer points into the given map, so it must not be used after that entry is erased or
// replaced.
const Record *mapIn(const Record &map, const std::string &key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? &*it : nullptr;
}

// The selected book's "events" map, created (with the levels above it) when missing or not a
// map.
Record &editableProgress(Record &data, const QString &bookId)
{
    // A missing key is inserted as null by operator[], so missing and wrongly typed levels take
    // the same path below. The record itself must already be a map or null, since operator[] with
    // a text key throws on other types.
    Record &books = data["eventBooks"];
    if (!books.is_object())
        books = Record::object();
    Record &book = books[toStd(bookId)];
    if (!book.is_object())
        book = Record{{"events", Record::object()}};
    Record &events = book["events"];
    if (!events.is_object())
        events = Record::object();
    return events;
}

} // namespace

bool EventData::isTrue(const Record &map, const char *key)
{
    if (!map.is_object())
        return false;
    const auto it = map.find(key);
    // The type is tested before get<bool>(), which throws on other types; a stored 1 or "true"
    // therefore counts as not set.
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

std::optional<QString> EventData::selectedBookId(const Record &data)
{
    if (!data.is_object())
        return std::nullopt;
    const auto it = data.find("eventBookId");
    if (it == data.end() || it->is_null())
        return std::nullopt;
    return json::toText(*it);
}

const Record *EventData::progressOf(const Record &data, const QString &bookId)
{
    const Record *books = mapIn(data, "eventBooks");
    const Record *book = books ? mapIn(*books, toStd(bookId)) : nullptr;
    return book ? mapIn(*book, "events") : nullptr;
}

std::optional<QString> EventData::activeEventId(const Record &progress)
{
    std::optional<QString> active;
    if (!progress.is_object())
        return active;
    for (auto it = progress.begin(); it != progress.end(); ++it) {
        if (isTrue(*it, "is_active"))
            active = toQ(it.key());
    }
    return active;
}

bool EventData::stateFlag(const Record &progress, const QString &eventId, const char *flag)
{
    const Record *state = mapIn(progress, toStd(eventId));
    return state && isTrue(*state, flag);
}

Record EventData::load(const Record &chatRecord, const QList<Record> &library)
{
    Record data = Record::object();
    // On a const record operator[] must not be given a missing key, so contains() has to come
    // first.
    if (chatRecord.is_object() && chatRecord.contains("eventData") &&
        chatRecord["eventData"].is_object())
        data = chatRecord["eventData"];
    const std::optional<QString> bookId = selectedBookId(data);
    // With the book "b1" selected, {"events": {"e1": ...}} becomes {"eventBooks": {"b1":
    // {"events": {"e1": ...}}}}. The states are copied before the old key is erased. Without a
    // selected book there is no id to file them under, and they stay where they are.
    if (data.contains("events") && !data.contains("eventBooks") && bookId) {
        data["eventBooks"] = Record{{toStd(*bookId), Record{{"events", data["events"]}}}};
        data.erase("events");
    }
    // This comes after the move, so progress of a book that left the library stays filed under its
    // id; only the selection is cleared.
    if (bookId && !EventBookLibrary::bookIn(library, *bookId))
        data["eventBookId"] = nullptr;
    return data;
}

void EventData::selectBook(Record &data, const QString &bookId)
{
    if (!data.is_object())
        data = Record::object();
    data["eventBookId"] = toStd(bookId);
    if (!data.contains("eventBooks") || !data["eventBooks"].is_object())
        data["eventBooks"] = Record::object();
    // Progress the book already has is kept, so going back to an earlier book finds its states
    // again.
    Record &book = data["eventBooks"][toStd(bookId)];
    if (!book.is_object())
        book = Record{{"events", Record::object()}};
}

void EventData::enable(Record &data, bool on, const QList<Record> &library)
{
    if (!data.is_object())
        data = Record::object();
    data["enabled"] = on;
    // An existing selection is left alone when switching on. A null id, as load() leaves for an
    // unknown book, counts as none.
    if (!on || selectedBookId(data))
        return;
    for (const Record &book : library) {
        if (book.is_object() && book.contains("id")) {
            selectBook(data, json::toText(book["id"]));
            return;
        }
    }
}

void EventData::setAutoDetect(Record &data, bool on)
{
    if (!data.is_object())
        data = Record::object();
    data["autoDetect"] = on;
}

bool EventData::setFlag(Record &data, const QString &eventId, const QString &flag, bool value)
{
    if (!data.is_object())
        data = Record::object();
    if (!data.contains("eventBooks")) {
        data["eventBooks"] = Record::object();
        data.erase("events"); // the older layout, which nothing reads once "eventBooks" exists
    }
    const std::optional<QString> bookId = selectedBookId(data);
    if (!bookId) {
        qCInfo(lcStorage) << "An event flag was set with no event book selected; nothing changed";
        return false;
    }
    Record &progress = editableProgress(data, *bookId);
    const std::string id = toStd(eventId);
    if (!progress.contains(id) || !progress[id].is_object())
        progress[id] = Record::object();
    // With e1 active, activating e2 sets e1 to false here and e2 to true below. Clearing the flag
    // leaves the other states alone.
    if (flag == QLatin1String("is_active") && value) {
        for (auto it = progress.begin(); it != progress.end(); ++it) {
            if (it.key() != id && it->is_object())
                (*it)["is_active"] = false;
        }
    }
    if (flag == QLatin1String("is_complete") && value)
        progress[id]["is_active"] = false;
    progress[id][toStd(flag)] = value;
    return true;
}

void EventData::resetBook(Record &data)
{
    const std::optional<QString> bookId = selectedBookId(data);
    if (!bookId || !data.contains("eventBooks") || !data["eventBooks"].is_object())
        return;
    Record &books = data["eventBooks"];
    const std::string id = toStd(*bookId);
    // Only the "events" map is replaced: the selection, the other books and other keys of this
    // book stay.
    if (books.contains(id) && books[id].is_object())
        books[id]["events"] = Record::object();
}

bool EventData::canSave(const Record &data)
{
    // selectedBookId() answers nothing for a record that is not a map, so the tests after it run
    // on a map only.
    return selectedBookId(data).has_value() && data.contains("eventBooks") &&
           data["eventBooks"].is_object();
}

QString EventData::savedText()
{
    return QStringLiteral("事件书设置已保存");
}

QString EventData::saveRefusedText()
{
    return QStringLiteral("数据结构异常，保存失败");
}

void EventData::complete(Record &progress, const QString &eventId)
{
    if (!progress.is_object())
        progress = Record::object();
    Record &state = progress[toStd(eventId)];
    if (!state.is_object())
        state = Record::object();
    state["is_complete"] = true;
    state["is_active"] = false;
}

void EventData::writeProgress(Record &data, const QString &bookId, Record progress)
{
    // The whole map is replaced, not merged: a state missing from the given progress is gone
    // afterwards.
    editableProgress(data, bookId) = std::move(progress);
}

} // namespace vanti
