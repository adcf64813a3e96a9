#pragma once

#include "core/ai/AIService.h"
#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vanti {

// The small rules of a group room's turn cycle, apart from the session so that each can be
// checked alone: who a message addresses, the speaker tags taken out of a reply, the messages a
// send and a role's turn store, the user's name in the prompts, and the request of one role.
class GroupTurnRules
{
public:
    GroupTurnRules() = delete;

    // The role's "name", "AI" when absent.
    static QString roleName(const Record &role);

    // The names of the roles mentioned in the text, in the order of their first mention, each
    // once. A mention is "@", a role's whole name (blanks inside it too, as the room's "@"
    // picker writes it) and a blank or the end (blanks in the Unicode sense); where several
    // names fit, the longest ("@Ann Lee" is Ann Lee, not Ann). Names compare exactly:
    // punctuation right after a name makes it no mention.
    static QStringList findMentionedRoles(const QString &text, const QList<Record> &roles);
    // The roles that answer a message: the mentioned ones in mention order (the first role of
    // each name), else every role in room order.
    static QList<Record> answeringRoles(const QString &text, const QList<Record> &roles);

    // Every bracketed speaker tag ("【Name】:" and the blanks after it) removed, wherever it is.
    static QString filterRolePrefix(const QString &text);

    // The user message of a send: the trimmed text, the time, and the active mask's name and
    // avatar when the record has a non-empty mask.
    static Record userMessage(const QString &trimmedText, const Record &chatRecord,
                              const QString &timestamp);
    // The empty reply a role's turn stores first, carrying the role's name and avatar.
    static Record replyMessage(const Record &role, const QString &timestamp);

    // The name that stands for the user in the prompts: the mask's name when the record has a
    // non-empty mask with one, else "我" / "ME".
    static QString userNameFor(const Record &chatRecord, bool chinese);

    // The request of one role: the chat's "chatModel" ("gpt-4o-mini" when absent), the context
    // rows as messages (think blocks removed), the temperature only when switched on. Throws
    // VantiError when the record has no "api" map or a row's content is not text.
    static AIChatRequest request(const Record &chatRecord, const QList<Record> &context,
                                 bool enableTemperature, double temperature);

    // The record's "api" map, an empty map when absent.
    static Record apiConfig(const Record &chatRecord);

    // The record's value of a display number (blur, opacity), `fallback` when absent.
    static double number(const Record &record, const char *key, double fallback);
    // The background picture of a room opened at `msSinceEpoch`: one of the roles' non-empty
    // "background" entries, chosen by the time, so it can change between openings.
    static QString backgroundFor(const QList<Record> &roles, qint64 msSinceEpoch);
};

} // namespace vanti
