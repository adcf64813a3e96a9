#pragma once

#include "core/platform/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vanti {

// What the context of one role's request is made of. Everything is given, the clock and the
// language included, so the same input always gives the same rows.
struct GroupContextInput
{
    Record role;            // the role whose turn it is
    QList<Record> roles;    // the room's roles in room order
    Record chatRecord;      // "system_prompt", "mask"
    QList<Record> messages; // the loaded messages, oldest first
    int historyCount = 20;  // newest non-system messages considered
    int maxTokens = 20000;  // the history's budget, in UTF-16 code units of its lines
    Record customPrompts = Record::object(); // the user's template overrides
    QString userName;                        // who the user is in the prompts
    bool chinese = false;                    // labels, time format and built-in templates
    QDateTime now;                           // local time
};

// The context of one role's request in a group room. The history is not sent as turns: it is
// one system row in which every line names its speaker, and the request ends with a user row
// that names the role whose turn it is. Rows: time, group system prompt, personality (when the
// role has one), the chat's system prompt (when set), then the history and the final row (only
// when some history fits). Each row is a new {"role", "content"} map.
class GroupContextBuilder
{
public:
    GroupContextBuilder() = delete;

    // Throws VantiError when a template override is not text.
    static QList<Record> build(const GroupContextInput &input);

    // The history lines that go into the request, oldest first, out of `count` candidates
    // (`lineAt(i)` makes the line of the i-th oldest kept message, none for a message that is
    // left out). Lines are taken from the oldest on while their summed length stays within the
    // budget (a line that reaches it exactly is kept); the walk stops at the first line past
    // it, so newer lines are never made. A long recent turn can therefore leave the newest
    // turns out: this is the one place to change should the newest be preferred.
    static QStringList
    linesWithinBudget(qsizetype count,
                      const std::function<std::optional<QString>(qsizetype)> &lineAt, int budget);

    // The history line of one message: "【label（user）】: text", "【sender（assistant）】: text",
    // or an empty line for any other role.
    static QString historyLine(const Record &message, const QString &content,
                               const Record &chatRecord, bool chinese);
};

} // namespace vanti
