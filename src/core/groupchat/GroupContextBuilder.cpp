/*
 * Builds the {"role", "content"} rows sent to the model when one role of a group chat is to speak.
 * build fills the prompt templates (the user's override, else the built-in text) with time, role
 * and user values, then turns the newest messages into one block of labelled lines. Messages are
 * picked from the newest back but spent against the length budget from the oldest on, so the two
 * limits cut at opposite ends. Nothing is kept between calls apart from the two built-in template
 * sets.
 */
#include "core/groupchat/GroupContextBuilder.h"

#include "core/ai/ContextRows.h"
#include "core/ai/templates/PromptTemplateSets.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/VantiError.h"

#include <algorithm>

namespace vanti {

using context_rows::hasMember;
using context_rows::mapAt;
using context_rows::textAt;

namespace {

// Both sets are created once, on the first call, and live to the end of the program, so the
// reference may be kept. The cast gives the two branches a common type; without it the conditional
// would not compile.
const PromptTemplatesBase &builtInTemplates(bool chinese)
{
    static const PromptTemplatesZh zh;
    static const PromptTemplatesEn en;
    return chinese ? static_cast<const PromptTemplatesBase &>(zh) : en;
}

// The user's override of a template when there is one (an empty one counts), else the
// built-in text.
QString templateText(const GroupContextInput &input, const char *key)
{
    const Record &prompts = input.customPrompts;
    if (prompts.is_object()) {
        const auto it = prompts.find(key);
        if (it != prompts.end() && !it->is_null()) {
            if (!it->is_string())
                throw VantiError(
                    QStringLiteral("Custom prompt \"%1\" is not text").arg(QLatin1String(key)));
            return toQ(it->get_ref<const std::string &>());
        }
    }
    return builtInTemplates(input.chinese).text(QLatin1String(key));
}

// Time variables go into the list ahead of the caller's values. The order of those values matters:
// build relies on the text of an earlier one being open to the later ones.
QString evalAt(const GroupContextInput &input, const QString &text, const TemplateValues &values)
{
    TemplateValues all = PromptTemplates::getTimeVariables(input.now);
    all.append(values);
    return PromptTemplates::eval(text, all);
}

Record row(const char *role, const QString &content)
{
    return Record{{"role", role}, {"content", toStd(content)}};
}

// A message without a text "role" is not a system one, so it does take a place in the history
// count.
bool isSystem(const Record &message)
{
    const auto it = message.find("role");
    return it != message.end() && it->is_string() && it->get_ref<const std::string &>() == "system";
}

QString rolesInfo(const QList<Record> &roles)
{
    QStringList parts;
    parts.reserve(roles.size());
    for (const Record &role : roles)
        parts << textAt(role, "name") + u':' + textAt(role, "desp");
    return parts.join(QStringLiteral("\n===\n"));
}

// The label of a user line: the mask stored with the message, else the chat's mask, else the
// default.
QString userLabel(const Record &message, const Record &chatRecord, bool chinese)
{
    if (hasMember(message, "user_mask"))
        return textAt(message, "user_mask");
    const QString fallback = chinese ? QStringLiteral("用户") : QStringLiteral("User");
    const Record *mask = mapAt(chatRecord, "mask");
    if (mask && !mask->empty() && hasMember(*mask, "name"))
        return textAt(*mask, "name");
    return fallback;
}

} // namespace

// GroupTurnRules::filterRolePrefix removes labels of this shape from a text, so the 【】 brackets
// here and there must stay the same.
QString GroupContextBuilder::historyLine(const Record &message, const QString &content,
                                         const Record &chatRecord, bool chinese)
{
    const QString role = textAt(message, "role");
    if (role == QLatin1String("user"))
        return u'【' + userLabel(message, chatRecord, chinese) + QStringLiteral("（user）】: ") +
               content;
    if (role == QLatin1String("assistant")) {
        const QString sender =
            hasMember(message, "sender") ? textAt(message, "sender") : QStringLiteral("AI");
        return u'【' + sender + QStringLiteral("（assistant）】: ") + content;
    }
    // An empty string, not a missing line: linesWithinBudget keeps it at no cost. Only
    // std::nullopt leaves a message out.
    return {};
}

QStringList GroupContextBuilder::linesWithinBudget(
    qsizetype count, const std::function<std::optional<QString>(qsizetype)> &lineAt, int budget)
{
    QStringList lines;
    // With a budget of 10 and lines of 4, 6 and 1 the sums are 4, 10 and 11, so the first two are
    // kept. The "\n\n" that build puts between lines is not counted. When the oldest line alone is
    // too long the result is empty, and build then adds neither the history nor the closing user
    // row.
    qint64 sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        std::optional<QString> line = lineAt(i);
        if (!line)
            continue;
        sum += line->size();
        if (sum > budget)
            break;
        lines << std::move(*line);
    }
    return lines;
}

QList<Record> GroupContextBuilder::build(const GroupContextInput &input)
{
    const bool zh = input.chinese;
    const QString name =
        hasMember(input.role, "name") ? textAt(input.role, "name") : QStringLiteral("AI");
    QList<Record> rows;

    // Time.
    const QString time =
        zh ? QStringLiteral("当前时间: ") + input.now.toString(QStringLiteral("yyyy年MM月dd日HH点"))
           : QStringLiteral("Current time: ") +
                 input.now.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    rows << row("system", ThinkTagFilter::filter(time));

    // The group's system prompt. The roles' descriptions come first, so a "{{char}}" in one
    // of them is filled too.
    const QString group = evalAt(input, templateText(input, "groupChatSystem"),
                                 {{QStringLiteral("roles_info"), rolesInfo(input.roles)},
                                  {QStringLiteral("char"), name},
                                  {QStringLiteral("user"), input.userName}});
    rows << row("system", ThinkTagFilter::filter(group));

    // Personality.
    const QString personality = textAt(input.role, "personality");
    if (!personality.isEmpty()) {
        const QString text = evalAt(input, templateText(input, "personalityPrompt"),
                                    {{QStringLiteral("personality"), personality},
                                     {QStringLiteral("char"), name},
                                     {QStringLiteral("user"), input.userName}});
        rows << row("system", ThinkTagFilter::filter(text));
    }

    // The chat's system prompt, blank or not.
    const QString systemPrompt = textAt(input.chatRecord, "system_prompt");
    if (!systemPrompt.isEmpty()) {
        // The chat's prompt is itself the template, so no override is looked up for it.
        const QString text =
            evalAt(input, systemPrompt,
                   {{QStringLiteral("char"), name}, {QStringLiteral("user"), input.userName}});
        rows << row("system", ThinkTagFilter::filter(text));
    }

    // The newest non-system messages, walked from the end so a long loaded list costs only
    // what is kept.
    QList<const Record *> kept;
    // The kept pointers lead into input.messages, so no message is copied. Messages u1, s2, a3,
    // u4, with s2 a system one, and a count of 2 give u4, a3, which the reverse turns into a3, u4.
    // A message with blank content has already used its place when it is dropped below, so fewer
    // lines than the count can result.
    const qsizetype wanted = std::max(0, input.historyCount);
    for (qsizetype i = input.messages.size() - 1; i >= 0 && kept.size() < wanted; --i) {
        const Record &message = input.messages[i];
        if (!isSystem(message))
            kept << &message;
    }
    std::reverse(kept.begin(), kept.end());

    const QStringList lines = linesWithinBudget(
        kept.size(),
        [&](qsizetype i) -> std::optional<QString> {
            // Filtered before the blank test, so a message that held nothing but a think block is
            // left out too.
            const QString content = ThinkTagFilter::filter(textAt(*kept[i], "content"));
            if (content.trimmed().isEmpty())
                return std::nullopt;
            return historyLine(*kept[i], content, input.chatRecord, zh);
        },
        input.maxTokens);

    if (!lines.isEmpty()) {
        const QString block = lines.join(QStringLiteral("\n\n")).trimmed();
        rows << row("system", (zh ? QStringLiteral("角色们的聊天历史: ")
                                  : QStringLiteral("Role chat history: ")) +
                                  block);
        rows << row("user", u'【' + name + QStringLiteral("】: "));
    }

    // Counts UTF-16 code units over all rows, labels and prompts included, so it can exceed
    // maxTokens, which limits only the history lines.
    qsizetype characters = 0;
    for (const Record &r : std::as_const(rows))
        characters += textAt(r, "content").size();
    qCDebug(lcAi).noquote() << QStringLiteral("角色【") + name +
                                   QStringLiteral("】的上下文消息 - 消息数量: ") +
                                   QString::number(rows.size()) + QStringLiteral(", 总字符数: ") +
                                   QString::number(characters) +
                                   QStringLiteral(", 历史消息限制: ") +
                                   QString::number(input.historyCount) +
                                   QStringLiteral(", 最大上行字数: ") +
                                   QString::number(input.maxTokens);
    return rows;
}

} // namespace vanti
