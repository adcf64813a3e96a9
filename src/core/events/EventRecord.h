#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// One event of an event book: {"id", "number", "title", "desp", "processPrompt", "unlockType",
// "unlockCondition", "completeType", "compeletCondition", "backgroundImage"}. Books come from
// files written elsewhere, so every reader goes through these readings of absent or odd keys
// instead of reading the map directly.
class EventRecord
{
public:
    EventRecord() = delete;

    // A key's text: absent or null = the empty text, text as it is, other values in their
    // compact JSON form.
    static QString text(const Record &event, const char *key);

    // "id" when it is text, else the empty text (books from files may hold anything).
    static QString textId(const Record &event);

    // "unlockType", absent = "none".
    static QString unlockType(const Record &event);
    // "unlockCondition"; absent = "[]" for the list types ("events", "status"), else empty.
    static QString unlockCondition(const Record &event);
    // "completeType", absent = "prompt" (events written before completion types existed).
    static QString completeType(const Record &event);

    // What an import of a file that is not an event book tells the user.
    static QString notAnEventBookText();

    // The event's number: an integer as it is; a floating-point number with an integral value
    // as that integer; absent = 0; anything else (text, a fraction, a list) 0, logged once per
    // event so that one imported event cannot stop a chat's story.
    static qint64 eventNumber(const Record &event);

    // A typed number: an optionally signed whole number that fits 64 bits, blanks around it
    // ignored; nothing for anything else.
    static std::optional<qint64> parseNumberText(const QString &text);

    // The number proposed for a new event: the highest number rounded down to a ten, plus ten;
    // never below 10.
    static qint64 _getNextEventNumber(const Record &events);
    // The first event, in list order, whose number equals `number` and whose id differs from
    // `editedId` (none for a new event); null when there is no clash.
    static const Record *_checkNumberExists(const Record &events, qint64 number,
                                            const std::optional<QString> &editedId);

    // The types an event is saved with: an unlock type outside "none", "events", "status" and
    // "keywords", and a completion type outside "none", "status" and "prompt" ("events"
    // included) become "none".
    static QString savedUnlockType(const QString &type);
    static QString savedCompleteType(const QString &type);
    // Applies both to an event about to be saved; a type that becomes "none" loses its
    // condition (an empty text).
    static void normalizeTypes(Record &event);

    // The ten status-condition operators, in the order the condition editors list them.
    static const QStringList &operatorCodes();
    // An operator's label in the interface language; an unknown code reads as "eq".
    static QString operatorLabel(const QString &op);

    // The completion text a prompt-type event starts with, in the interface language.
    static QString defaultCompletionPrompt();
    static const char *const kDefaultCompletionPromptZh;
    static const char *const kDefaultCompletionPromptEn;

    // For events written before completion types existed (no "completeType" key): type
    // "prompt", and the default completion prompt when the condition is absent or empty (a
    // null condition stays null). Events with the key are left alone. Answers whether the
    // event changed.
    static bool applyCompletionDefaults(Record &event);
};

} // namespace vanti
