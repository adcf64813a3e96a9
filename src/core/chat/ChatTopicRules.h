#pragma once

#include "core/ai/AIService.h"
#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The rules of a chat's topic operations and its record edits, as pure functions: the title of
// an archived topic (the conversation the model is shown, the model, the reply made one line),
// which archived messages a new topic or a backtrack clears, how much of an archived topic
// fits into a memory summary request, and how an edited record from the chat's settings page
// is merged over the chat's own.
class ChatTopicRules
{
public:
    ChatTopicRules() = delete;

    // The model of side requests: "summaryModel", else "chatModel", else "gpt-4o-mini".
    static QString summaryModel(const Record &apiConfig);
    // The role's "name", else "Assistant"; the mask's "name", else "User".
    static QString roleName(const Record &chatRecord);
    static QString userName(const Record &chatRecord);
    // The API config's "apiSystemPrompt" (rendered with the role and user names under role
    // play) as the first system message of a side request; none when the config has none.
    static std::optional<AIMessage> apiSystemMessage(const Record &chatRecord);

    // ---- New topic ----
    static constexpr int kTitleLines = 6;
    // The typed title trimmed; none when it is absent or blank (the model is asked).
    static std::optional<QString> typedTitle(const std::optional<QString> &topicTitle);
    // One line per message of the last six, oldest first: "User" for role "user", "Assistant"
    // for any other role, ": ", the content without think blocks; no line break at the end.
    static QString titleConversation(const QList<Record> &messages);
    // The model's reply as a title: trimmed, think blocks removed, one line; an empty reply
    // gives "History record".
    static QString titleFromReply(const QString &content);
    // The ids of the archived messages that the clear removes: all of them, or for a backtrack
    // those after the chosen message.
    static QStringList idsToClear(const QList<Record> &archived,
                                  const std::optional<QString> &sinceId);
    static QString countMismatchText(int archived, int expected);

    // ---- Memory summary ----
    static QString summaryInstruction();
    // The characters left for the conversation: the budget minus the fixed part of the
    // template, the instruction and 50 characters (may be negative: nothing fits).
    static int summaryRoom(int maxTokens, int fixedLength, int instructionLength);
    // The conversation fitted newest first into `room` characters, system messages skipped;
    // the walk stops at the first line that does not fit. Oldest first, lines joined as they
    // are (each ends in a line break).
    static QString fitConversation(const QList<Record> &messages, int room,
                                   const QString &userName, const QString &roleName);

    // ---- The chat's settings page ----
    struct ManagedRecordChange
    {
        Record changes = Record::object(); // keys to put over the chat's record
        QStringList removed;               // keys to take out ("role", "mask")
    };
    // What a save on the settings page changes in the chat's record: every key of the edited
    // record except "messages"; the pins the chat holds win over the edited copy's; "role" and
    // "mask" go when the edited record has none.
    static ManagedRecordChange managedRecordChange(const Record &chatRecord, const Record &edited);
};

} // namespace vanti
