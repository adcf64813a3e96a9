/*
 * Builds the list of messages that one voice-call turn sends to the chat model. System rows are
 * gathered first, in a fixed order, from the chat record, the stored prompts and the memory
 * service. The call's own rows are then cut to a window, both lists are cleaned, and history is
 * taken from the newest row backwards while the size budget lasts. The knowledge lookup needs the
 * kept user words, so it runs last and its row is not counted against the budget. The work is one
 * coroutine that owns its inputs and keeps nothing between calls.
 */
#include "core/voice/VoiceCallContext.h"

#include "core/ai/ContextRows.h"
#include "core/ai/filters/CotFilter.h"
#include "core/ai/templates/CustomPrompts.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/memory/MemoryService.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/LogExcerpt.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/shell/AppLocalizations.h"
#include "core/shell/GlobalLocalizationService.h"
#include "core/storage/StorageService.h"

namespace vanti {

using context_rows::hasMember;
using context_rows::mapAt;
using context_rows::textAt;

namespace {

const QString kCallSystemRole = QStringLiteral("system");

Record callRow(const QString &role, const QString &content)
{
    return Record{{"role", toStd(role)}, {"content", toStd(content)}};
}

// Only a boolean true counts as on: a missing key, the text "true" or a record that is not an
// object all mean off.
bool isSwitchOn(const Record &record, const char *key)
{
    if (!record.is_object())
        return false;
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Absent (or not a boolean) counts as on.
bool isSwitchNotOff(const Record &record, const char *key)
{
    if (!record.is_object())
        return true;
    const auto it = record.find(key);
    return it == record.end() || !it->is_boolean() || it->get<bool>();
}

// The rows' contents cleaned; rows without content, or blank after cleaning, dropped.
void cleanCallRows(QList<Record> &rows, bool history)
{
    // Survivors are moved into a new list, which keeps their order.
    QList<Record> kept;
    kept.reserve(rows.size());
    for (Record &message : rows) {
        if (!hasMember(message, "content"))
            continue;
        QString content = ThinkTagFilter::filter(textAt(message, "content"));
        // Only the call's history goes through this second filter; system rows keep such details
        // as written.
        if (history)
            content = filterCotDetails(content);
        // Tested after the filters, since a row made up only of filtered text would otherwise go
        // out as an empty message.
        if (content.trimmed().isEmpty())
            continue;
        message["content"] = toStd(content);
        kept.append(std::move(message));
    }
    rows = std::move(kept);
}

} // namespace

QString VoiceCallContext::knowledgeHeader(bool chinese)
{
    return chinese ? QStringLiteral("根据用户的询问，我从知识库中找到了以下相关信息，请在回答时参考这些信息：\n\n")
                   : QStringLiteral("Based on the user's question, I found the following related "
                                    "information in the knowledge base, please refer to these "
                                    "information when answering:\n\n");
}

// The inputs are taken by value and live in the coroutine's frame, so the references and pointers
// into them below stay valid across each co_await. inputs.chatRecord must not be changed or moved
// from while they are in use.
QCoro::Task<QList<Record>> VoiceCallContext::getContextMessages(VoiceCallContextInputs inputs)
{
    const std::shared_ptr<const AppLocalizations> l10n =
        inputs.localizations ? inputs.localizations : currentLocalizations();
    const std::shared_ptr<StorageService> storage =
        inputs.storage ? inputs.storage : std::make_shared<StorageService>();
    const Record &R = inputs.chatRecord;

    const bool rolePlay = isSwitchOn(R, "role_play_enabled");
    const Record *role = mapAt(R, "role");
    const Record *mask = mapAt(R, "mask");
    const TemplateValues names{{QStringLiteral("char"), context_rows::charNameOf(R, *l10n)},
                               {QStringLiteral("user"), context_rows::userNameOf(R, *l10n)}};
    // Long texts first, names after them: a value holding {{char}} gets it filled too.
    const auto eval = [&](const QString &text, const TemplateValues &first = {}) {
        TemplateValues values = first;
        values.append(names);
        return PromptTemplates::evalWithTime(text, values);
    };
    // The global and chat prompts have their placeholders filled only in role play; otherwise they
    // go out exactly as stored.
    const auto underRolePlay = [&](const QString &text) { return rolePlay ? eval(text) : text; };
    // The overrides are read once per context.
    const Record overrides = storage->getCustomPrompts();
    const auto tpl = [&](const char *key) {
        return CustomPrompts::replaced(overrides, QString::fromLatin1(key));
    };
    // Formatted once, so the time row and the memory row of one context give the same time.
    const QString timeText = l10n->formatPromptDateTime(Clock::now());

    QList<Record> system;
    system.append(callRow(kCallSystemRole, PromptTemplates::voicePrompt()));
    if (isSwitchNotOff(R, "enable_time_prompt"))
        system.append(callRow(kCallSystemRole, rolePlay && role
                                       ? l10n->ifRoleCardNoTimeSetUseSystemTimeFunc(timeText)
                                       : l10n->currentTimeFunc(timeText)));
    if (const std::optional<QString> global = storage->getSystemPrompt();
        global && !global->isEmpty())
        system.append(callRow(kCallSystemRole, underRolePlay(*global)));
    if (rolePlay && role)
        system.append(callRow(kCallSystemRole, eval(tpl("rolePlaySystem"))));
    if (const QString chatPrompt = textAt(R, "system_prompt"); !chatPrompt.isEmpty())
        system.append(callRow(kCallSystemRole, underRolePlay(chatPrompt)));
    if (rolePlay && role && hasMember(*role, "system_prompt"))
        system.append(callRow(kCallSystemRole, eval(textAt(*role, "system_prompt"))));
    // The personality and example rows depend on the description: a role without "desp" gets
    // neither of them.
    if (rolePlay && role && hasMember(*role, "desp")) {
        // The description is evaluated before it becomes a template value, so its own placeholders
        // are already filled when the outer template is evaluated.
        system.append(callRow(kCallSystemRole, eval(tpl("roleSettings"),
                                        {{QStringLiteral("settings"), eval(textAt(*role, "desp"))}})));
        if (const QString text = textAt(*role, "personality"); !text.isEmpty())
            system.append(callRow(kCallSystemRole, eval(tpl("personalityPrompt"),
                                            {{QStringLiteral("personality"), text}})));
        if (const QString text = textAt(*role, "mes_example"); !text.isEmpty())
            system.append(callRow(kCallSystemRole, eval(tpl("messageExamplePrompt"),
                                            {{QStringLiteral("message_example"), text}})));
    }
    if (isSwitchOn(R, "long_term_memory_enabled")) {
        // The local pointer keeps a service made here alive until its answer has arrived.
        const std::shared_ptr<MemoryService> memory =
            inputs.memory ? inputs.memory : std::make_shared<MemoryService>();
        auto reading = memory->getMemories(textAt(R, "id"));
        const QStringList memories = co_await std::move(reading);
        if (!memories.isEmpty())
            system.append(callRow(kCallSystemRole, eval(tpl("memoryPrompt"),
                                            {{QStringLiteral("memories"), memories.join(u'\n')},
                                             {QStringLiteral("current_time"), timeText}})));
    }
    if (rolePlay && mask && hasMember(*mask, "desp"))
        system.append(callRow(kCallSystemRole, eval(tpl("maskSettings"),
                                        {{QStringLiteral("settings"), eval(textAt(*mask, "desp"))}})));
    if (rolePlay && role) {
        if (const QString text = textAt(*role, "post_history_instructions"); !text.isEmpty())
            system.append(callRow(kCallSystemRole, eval(PromptTemplates::postHistoryInstructionsPrompt(),
                                            {{QStringLiteral("post_history_instructions"), text}})));
    }

    // The window: the newest 2 × count rows of the call.
    QList<Record> history = inputs.callHistory;
    // With a count of 10 the window is 20, so a call of 25 rows loses its 5 oldest. A negative
    // count is treated as 0 and leaves no history at all.
    const qsizetype window = 2 * qsizetype(std::max(0, inputs.historyCount));
    if (history.size() > window)
        history.remove(0, history.size() - window);

    // Cleaning comes after the window, so a dropped row has still used a place in it: 3 blank rows
    // among the newest 20 leave 17, and older rows do not move up.
    cleanCallRows(system, false);
    cleanCallRows(history, true);

    // Budget: the system rows always go; then the newest rows, stopping at the first misfit.
    qsizetype total = 0;
    for (const Record &message : std::as_const(system))
        total += textAt(message, "content").size();
    qsizetype firstKept = history.size();
    for (qsizetype i = history.size() - 1; i >= 0; --i) {
        // With a limit of 10000, system rows of 9000 and newest rows of 400, 500 and 300, the
        // total runs 9400, 9900, 10200: two rows are kept. An older, shorter row is not tried
        // after that, so the kept history has no gaps. System rows over the limit on their own
        // leave no history.
        total += textAt(history[i], "content").size();
        if (total > inputs.maxTokens)
            break;
        firstKept = i;
    }
    QList<Record> context = std::move(system);
    for (qsizetype i = firstKept; i < history.size(); ++i)
        context.append(std::move(history[i]));

    // Knowledge for the user's latest words among the kept rows.
    const KnowledgeRecallSettings &knowledge = inputs.knowledge;
    // Moving rows out of history leaves its size as it was, so this comparison still tells whether
    // any call row was kept.
    if (!knowledge.enabledKnowledgeBooks.isEmpty() && knowledge.vectorizationService &&
        firstKept < history.size()) {
        QString query;
        // Searched from the end, so the first "user" row met is the latest one; system rows are
        // passed over by their role.
        for (qsizetype i = context.size() - 1; i >= 0; --i) {
            if (textAt(context[i], "role") == QLatin1String("user")) {
                query = textAt(context[i], "content");
                break;
            }
        }
        if (!query.isEmpty()) {
            auto recalling = KnowledgeRecall::knowledgeRecall(knowledge, storage, l10n, query);
            const std::optional<QString> found = co_await std::move(recalling);
            if (found)
                context.append(callRow(kCallSystemRole, knowledgeHeader(l10n->isChinese()) + *found));
        }
    }

    // Tested once up front, so no excerpts are built when debug logging is off.
    if (lcVoice().isDebugEnabled())
        for (const Record &message : std::as_const(context))
            qCDebug(lcVoice).noquote() << "Voice call context:" << textAt(message, "role")
                                       << logExcerpt(textAt(message, "content"));
    co_return context;
}

} // namespace vanti
