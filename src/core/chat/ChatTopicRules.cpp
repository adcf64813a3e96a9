/*
 * Holds the decisions behind archiving a topic, summarizing it for memory and saving the chat's
 * settings, as functions that take records and return values without touching storage or the
 * session. The archive side picks a model, builds the conversation a title is made from and lists
 * the row ids to delete. The summary side computes how many characters are left and fills them
 * with the newest messages. Shared lookups treat a missing map and a value of the wrong type
 * alike, so callers end up with default names or models.
 */
#include "core/chat/ChatTopicRules.h"

#include "core/ai/ContextRows.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Bilingual.h"
#include "core/platform/ThinkTagFilter.h"

namespace vanti {

using context_rows::textAt;

namespace {

Record mapIn(const Record &record, const char *key)
{
    if (record.is_object()) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_object())
            return *it;
    }
    return Record::object();
}

QString nameOr(const Record &map, const QString &fallback)
{
    const QString name = textAt(map, "name");
    return name.isEmpty() ? fallback : name;
}

} // namespace

QString ChatTopicRules::summaryModel(const Record &apiConfig)
{
    // Tried in order, with an empty text counting as not set: an empty summaryModel and "m1" as
    // chatModel give "m1".
    for (const char *key : {"summaryModel", "chatModel"}) {
        const QString model = textAt(apiConfig, key);
        if (!model.isEmpty())
            return model;
    }
    return QStringLiteral("gpt-4o-mini");
}

QString ChatTopicRules::roleName(const Record &chatRecord)
{
    return nameOr(mapIn(chatRecord, "role"), T::pick("助手", "Assistant"));
}

QString ChatTopicRules::userName(const Record &chatRecord)
{
    return nameOr(mapIn(chatRecord, "mask"), T::pick("用户", "User"));
}

std::optional<AIMessage> ChatTopicRules::apiSystemMessage(const Record &chatRecord)
{
    const QString prompt = textAt(mapIn(chatRecord, "api"), "apiSystemPrompt");
    if (prompt.isEmpty())
        return std::nullopt;
    AIMessage message;
    message.role = AIMessageRole::system;
    // Only role play fills in the names; otherwise the prompt is sent as typed.
    message.content = json::getBool(chatRecord, "role_play_enabled", false)
                          ? PromptTemplates::evalWithTime(
                                prompt, {{QStringLiteral("char"), roleName(chatRecord)},
                                         {QStringLiteral("user"), userName(chatRecord)}})
                          : prompt;
    return message;
}

std::optional<QString> ChatTopicRules::typedTitle(const std::optional<QString> &topicTitle)
{
    if (!topicTitle)
        return std::nullopt;
    const QString title = topicTitle->trimmed();
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

QString ChatTopicRules::titleConversation(const QList<Record> &messages)
{
    // With 10 messages the walk starts at index 4; with 6 or fewer it starts at 0.
    const qsizetype first = std::max<qsizetype>(0, messages.size() - kTitleLines);
    QStringList lines;
    for (qsizetype i = first; i < messages.size(); ++i) {
        const Record &message = messages[i];
        const QString label = textAt(message, "role") == QLatin1String("user")
                                  ? T::pick("用户", "User")
                                  : T::pick("助手", "Assistant");
        lines << label + QStringLiteral(": ") + ThinkTagFilter::filter(textAt(message, "content"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString ChatTopicRules::titleFromReply(const QString &content)
{
    if (content.isEmpty())
        return T::pick("历史记录", "History record");
    return ThinkTagFilter::filter(content.trimmed(), true);
}

QStringList ChatTopicRules::idsToClear(const QList<Record> &archived,
                                       const std::optional<QString> &sinceId)
{
    std::optional<qint64> since;
    if (sinceId) {
        bool ok = false;
        const qint64 id = sinceId->trimmed().toLongLong(&ok);
        // An id that is no row id clears nothing rather than everything.
        if (!ok)
            return {};
        since = id;
    }
    QStringList out;
    for (const Record &message : archived) {
        const QString id = textAt(message, "id");
        bool ok = false;
        const qint64 row = id.toLongLong(&ok);
        // Row ids are compared as numbers, since as text "10" would sort before "9". With ids 4, 7
        // and 12 and a chosen 7, only 12 is listed: the chosen message itself stays. An id that is
        // not a number is left out.
        if (ok && (!since || row > *since))
            out << id;
    }
    return out;
}

QString ChatTopicRules::countMismatchText(int archived, int expected)
{
    // Each arg call fills the lowest marker left, so the saved count has to come first.
    return T::pick(QStringLiteral("历史记录消息数量不一致，保存了%1条，应有%2条"),
                   QStringLiteral("History record message count mismatch, saved %1 messages, "
                                  "should have %2 messages"))
        .arg(archived)
        .arg(expected);
}

QString ChatTopicRules::summaryInstruction()
{
    return T::pick("请分析上述对话历史，生成详细的总结：",
                   "Please analyze the above conversation history and generate detailed summary");
}

int ChatTopicRules::summaryRoom(int maxTokens, int fixedLength, int instructionLength)
{
    // A budget of 4000, a fixed part of 1200 and an instruction of 30 leave 2720 characters.
    return maxTokens - fixedLength - instructionLength - 50;
}

QString ChatTopicRules::fitConversation(const QList<Record> &messages, int room,
                                        const QString &userName, const QString &roleName)
{
    QStringList kept;
    qint64 total = 0;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const Record &message = messages[i];
        const QString role = textAt(message, "role");
        if (role == QLatin1String("system"))
            continue;
        const QString line = (role == QLatin1String("user") ? userName : roleName)
                             + QStringLiteral(": ")
                             + ThinkTagFilter::filter(textAt(message, "content"))
                             + QLatin1Char('\n');
        total += line.size();
        // A line that fills the room exactly is kept. Room 20 and line lengths of 9, 11 and 5,
        // newest first, give totals 9, 20 and 25, so two lines are kept. Stopping here, rather
        // than trying older and shorter lines, avoids a gap in the middle of the conversation.
        if (total > room)
            break;
        kept.prepend(line);
    }
    return kept.join(QString());
}

ChatTopicRules::ManagedRecordChange ChatTopicRules::managedRecordChange(const Record &chatRecord,
                                                                        const Record &edited)
{
    ManagedRecordChange out;
    if (edited.is_object()) {
        for (auto it = edited.begin(); it != edited.end(); ++it) {
            // A messages key in the edited copy is dropped, so a settings save cannot replace the
            // chat's messages through it.
            if (it.key() != "messages")
                out.changes[it.key()] = it.value();
        }
    }
    // The pins are the chat page's own: the settings page started from a copy that may be
    // older than the pins the user set since.
    if (chatRecord.is_object() && chatRecord.contains("pinned_buttons"))
        out.changes["pinned_buttons"] = chatRecord["pinned_buttons"];
    for (const char *key : {"role", "mask"}) {
        // A key merely absent from changes would leave the old value in the chat's record, so a
        // role or mask the edit no longer has is named in removed. An edited value that is no
        // object lists both.
        if (!edited.is_object() || !edited.contains(key)) {
            out.changes.erase(key);
            out.removed << QLatin1String(key);
        }
    }
    return out;
}

} // namespace vanti
