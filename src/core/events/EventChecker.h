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
// met; and the short readable lines the event pages show for each event's conditions. The
// chat engine calls the passes before a user turn and the judge after a reply; what is stored
// and what the user is told is the engine's business.
//
// The record's "eventData" is {"enabled", "eventBookId", "autoDetect", "eventBooks": {book id:
// {"events": {event id: {"is_unlocked", "is_active", "is_complete"}}}}}; an event book is
// {"id", "events": [event]}.
class EventChecker
{
public:
    EventChecker() = delete;

    // {"record": a copy of the record with the new "is_unlocked" flags, "unlocked": the ids
    // unlocked by this call, in book order}. By unlock type: "none" at once; "events" when
    // every listed event is complete in this chat ([] at once); "status" when every condition
    // holds over the status values (see statusValues; [] as soon as there is any value);
    // "keywords" when the last message contains the whole condition text, case-sensitive.
    // Events already unlocked are skipped and never locked again; a condition that cannot be
    // read keeps only its own event locked. Nothing unlocks unless "enabled" is true and
    // "eventBookId" names a book with events. Throws VantiError for an "eventData" that is not
    // a map or an event without a text "id".
    static Record autoUnlockEventsSync(const Record &chatRecord, const QList<Record> &eventBooks,
                                       const Record &livePageData, const QList<Record> &messages,
                                       const QList<Record> &notebookEntries);

    // {"record", "activated"}: when exactly one event state is active, its id with the states
    // unchanged; otherwise the unlocked, not completed events of the book sorted by their
    // number (EventRecord::eventNumber; equal numbers in book order), the first becoming the
    // only active one, and its id; "activated" null with the states unchanged when there is no
    // such event. Throws VantiError as autoUnlockEventsSync does.
    static Record autoActivateEventSync(const Record &chatRecord, const QList<Record> &eventBooks);

    // The AI judge: asks the service (one request, not streamed, with the summary model of the
    // record's "api") whether the event's condition holds in the last 10 messages, through the
    // user's own "eventCompletePrompt" when one is stored, else the built-in template. True
    // only when the reply, code fences removed, is a JSON object whose "completion_status" is
    // the boolean true. Every failure gives false; it never throws.
    static QCoro::Task<bool> checkPromptTypeEventCompletion(Record chatRecord, QString condition,
                                                           Record event, QList<Record> messages,
                                                           std::shared_ptr<AIService> service);

    // The id of the book the event data follows: when "enabled" is the boolean true and
    // "eventBookId" is present and not null; nothing otherwise.
    static std::optional<QString> followedBookId(const Record &eventData);

    // The model of the judge: "summaryModel", else "chatModel", else "gpt-4o-mini" (empty
    // texts count as absent).
    static QString summaryModelOf(const Record &apiConfig);

    // The status values an unlock condition is tested against (name -> text): the status-bar
    // fields of the last message, then "livepage.<slug>.<key>" of every live page data
    // object, then "notebook.<key>" of the notebook entries whose key and value are texts; a
    // later source overrides an equal name.
    static Record statusValues(const QList<Record> &messages, const Record &livePageData,
                               const QList<Record> &notebookEntries);

    // One status condition {"key", "op", "value"} against the status values (name -> text).
    // A value holding "|" is compared by its second part, trimmed. The numeric operators
    // ("gt", "lt", "gte", "lte") read both sides as integers (decimal or 0x), else as decimal
    // numbers; a side that is neither makes the condition fail.
    static bool statusConditionHolds(const Record &condition, const Record &values);
    // A completion condition (a JSON list of status conditions) against the status values:
    // true when every entry that is a map holds (an empty list holds). Nothing when the check
    // is abandoned: the text is not a JSON list, or a numeric operator meets a side that is
    // not a number.
    static std::optional<bool> statusCompletionCheck(const QString &conditionText,
                                                     const Record &values);
    // statusCompletionCheck, an abandoned check counting as false.
    static bool statusConditionsHold(const QString &conditionText, const Record &values);
    // The text a value is compared through and shown as: texts as they are, integers in
    // decimal digits, other numbers in their shortest form with a digit after the point,
    // booleans "true"/"false", null "null", lists and maps as compact JSON.
    static QString conditionValueText(const Record &value);

    // ---- The one-line readings of an event's conditions, in the interface language ----

    // The unlock condition under the event's "unlockType" (absent = "none").
    static QString getUnlockConditionText(const Record &event, const Record &bookEvents);
    // Manual completion for an absent or "none" "completeType", else the completion condition
    // under that type.
    static QString getCompleteConditionText(const Record &event, const Record &bookEvents);
    // The line for a condition (text or null) of a type; events named by an "events"
    // condition are shown by number and title from bookEvents (the book's event list).
    static QString getConditionText(const Record &condition, const QString &type,
                                    const Record &bookEvents);
};

} // namespace vanti
