#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class AIService;

// The rules of a chat's event progress: which events of the followed event book unlock, which
// one is in progress, and whether an AI judge finds the active event's completion condition
// met. The chat engine calls the passes before a user turn and the judge after a reply; what
// is stored and what the user is told is the engine's business.
//
// The record's "eventData" is {"enabled", "eventBookId", "autoDetect", "eventBooks": {book id:
// {"events": {event id: {"is_unlocked", "is_active", "is_complete"}}}}}; an event book is
// {"id", "events": [event]}.
class EventChecker
{
public:
    EventChecker() = delete;

    // {"record": a copy of the record with the new "is_unlocked" flags, "unlocked": the ids
    // unlocked by this call, in book order}. Only events of unlock type "none" (the default)
    // unlock for now; events of the other types stay locked until their conditions are
    // supported. Events already unlocked are skipped; nothing unlocks unless "enabled" is true
    // and "eventBookId" names a book with events. Throws VantiError for an "eventData" that is
    // not a map or an event without a text "id".
    static Record autoUnlockEventsSync(const Record &chatRecord, const QList<Record> &eventBooks,
                                       const Record &livePageData, const QList<Record> &messages,
                                       const QList<Record> &notebookEntries);

    // {"record", "activated"}: when exactly one event state is active, its id with the states
    // unchanged; otherwise the unlocked, not completed events of the book sorted by "number"
    // (absent = 0, equal numbers in book order), the first becoming the only active one, and
    // its id; "activated" null with the states unchanged when there is no such event. Throws
    // VantiError as autoUnlockEventsSync does, and for a "number" that is not an integer.
    static Record autoActivateEventSync(const Record &chatRecord, const QList<Record> &eventBooks);

    // The AI judge: asks the service (one request, not streamed, with the summary model of the
    // record's "api") whether the event's condition holds in the last 10 messages. True only
    // when the reply, code fences removed, is a JSON object whose "completion_status" is the
    // boolean true. Every failure gives false; it never throws.
    static QCoro::Task<bool> checkPromptTypeEventCompletion(Record chatRecord, QString condition,
                                                           Record event, QList<Record> messages,
                                                           std::shared_ptr<AIService> service);

    // The id of the book the event data follows: when "enabled" is the boolean true and
    // "eventBookId" is present and not null; nothing otherwise.
    static std::optional<QString> followedBookId(const Record &eventData);

    // The model of the judge: "summaryModel", else "chatModel", else "gpt-4o-mini" (empty
    // texts count as absent).
    static QString summaryModelOf(const Record &apiConfig);

    // One status condition {"key", "op", "value"} against the status values (name -> text).
    // A value holding "|" is compared by its second part, trimmed. The numeric operators
    // ("gt", "lt", "gte", "lte") read both sides as integers (decimal or 0x), else as decimal
    // numbers; a side that is neither makes the condition fail.
    static bool statusConditionHolds(const Record &condition, const Record &values);
    // A list of status conditions as JSON text: true when every entry that is a map holds
    // (an empty list holds); false for text that is not a JSON list.
    static bool statusConditionsHold(const QString &conditionText, const Record &values);
    // The text a condition's "value" is compared through: texts as they are, numbers in their
    // JSON form, booleans "true"/"false", null "null".
    static QString conditionValueText(const Record &value);
};

} // namespace vanti
