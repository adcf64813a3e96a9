/*
 * Builds the row list of one chat request in two stages. The coroutine getContextMessages reads
 * settings, prompts, notebook, memories and recall results into one Gathered value, awaiting the
 * slow reads in turn; compose then makes the rows from that value on a worker. Inside compose the
 * order matters: in-history prompts enter the window before filtering, filtering comes before
 * lengths are measured, and the history cut comes before the knowledge row is placed. The result
 * comes back as a Composed, whose flag lets the coroutine log a knowledge row that was left out.
 */
#include "core/chat/ChatContextBuilder.h"

#include "core/ai/ChatContextDebug.h"
#include "core/ai/ContextRows.h"
#include "core/ai/filters/CotFilter.h"
#include "core/ai/templates/CustomPrompts.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatRegexConfig.h"
#include "core/chat/MessageManager.h"
#include "core/chat/MomentPromptItems.h"
#include "core/memory/MemoryService.h"
#include "core/moments/MomentsManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/shell/AppLocalizations.h"
#include "core/shell/GlobalLocalizationService.h"
#include "core/storage/DbService.h"
#include "core/storage/InjectedPromptsRead.h"
#include "core/storage/StorageService.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <limits>

namespace vanti {

// Matched literally and case-sensitively: a spelling with spaces inside the braces does not count
// as the slot.
const QLatin1String ChatContextBuilder::knowledgeSlot("{{knowledge_slot}}");

using context_rows::hasMember;
using context_rows::textAt;

namespace {

const QString kSystem = QStringLiteral("system");

// The map under a key, or nothing.
const Record *mapAt(const Record &record, const char *key)
{
    // The result points into the record and owns nothing, so it is valid only while that record
    // stays alive and unmodified. A missing key and a value of another type both give null.
    if (!record.is_object())
        return nullptr;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? &*it : nullptr;
}

// Strict on type: a missing key, a null, the number 1 or the string "true" all read as false.
bool isTrue(const Record &record, const char *key)
{
    if (!record.is_object())
        return false;
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

int intAt(const Record &record, const char *key, int fallback)
{
    if (!record.is_object())
        return fallback;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number())
        return fallback;
    // Clamped as a double before the cast, since converting an out-of-range double to int is
    // undefined behaviour. 3.7 becomes 3 and 1e12 becomes 2147483647.
    return int(std::clamp<double>(it->get<double>(), std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

Record row(const QString &role, const QString &content)
{
    return Record{{"role", toStd(role)}, {"content", toStd(content)}};
}

QString contentOf(const Record &message)
{
    return textAt(message, "content");
}

// A copy of a message with its content replaced.
Record withContent(const Record &message, const QString &content)
{
    // The other fields, such as role and id, are carried over. A message that is not an object is
    // replaced by one holding the content alone.
    Record copy = message.is_object() ? message : Record::object();
    copy["content"] = toStd(content);
    return copy;
}

// One in-history prompt, ready to be placed. Depth counts from the newest end: 1 puts it after the
// newest history row, 2 just before that row.
struct InHistoryEntry
{
    QString role;
    QString content;
    int depth;
};

// Puts the in-history prompts into the window (oldest first): a block of depth d is followed
// by d - 1 history rows, or goes before the oldest row when there are fewer; blocks of one
// depth read in library order; a depth below 1 has no place.
QList<Record> insertInHistoryPrompts(const QList<Record> &window,
                                     const QList<InHistoryEntry> &entries)
{
    if (entries.isEmpty())
        return window;
    // Worked on newest first, so that a depth turns directly into an index from the front; the
    // last line turns the list back.
    QList<Record> reversed(window.crbegin(), window.crend());
    int deepest = 0;
    for (const InHistoryEntry &entry : entries)
        deepest = std::max(deepest, entry.depth);
    qsizetype inserted = 0;
    for (int depth = 1; depth <= deepest; ++depth) {
        QList<Record> block;
        // Prepending cancels the final reversal: prompts X then Y of one depth form the block Y, X
        // here and read X, Y in the result.
        for (const InHistoryEntry &entry : entries)
            if (entry.depth == depth)
                block.prepend(row(entry.role, entry.content));
        if (block.isEmpty())
            continue;
        // Rows already inserted at smaller depths are skipped, so depth counts history rows only.
        // With window A, B, C, prompt Q at depth 1 and P at depth 2: Q goes to index 0, giving Q,
        // C, B, A; then P goes to 1 + 2 - 1 = 2, giving Q, C, P, B, A, which reads A, B, P, C, Q.
        // The minimum sends a depth beyond the window to the end, before the oldest row.
        const qsizetype at = std::min<qsizetype>(inserted + depth - 1, reversed.size());
        for (qsizetype i = 0; i < block.size(); ++i)
            reversed.insert(at + i, block[i]);
        inserted += block.size();
    }
    return QList<Record>(reversed.crbegin(), reversed.crend());
}

// Think blocks removed; rows left blank dropped.
void filterRows(QList<Record> &rows)
{
    QList<Record> kept;
    kept.reserve(rows.size());
    for (Record &message : rows) {
        // A row without a content field is dropped too, which removes the history rows that
        // getContextMessages passed through unchanged.
        if (!hasMember(message, "content"))
            continue;
        const QString filtered = ThinkTagFilter::filter(contentOf(message));
        if (filtered.trimmed().isEmpty())
            continue;
        // Only the blank test uses the trimmed text; the row keeps its own leading and trailing
        // whitespace.
        message["content"] = toStd(filtered);
        kept.append(std::move(message));
    }
    rows = std::move(kept);
}

qsizetype lengthOf(const Record &message)
{
    // QString::size counts UTF-16 code units, the unit of maxTokens, so an emoji outside the basic
    // plane counts as 2.
    return contentOf(message).size();
}

// What the assembly reads from the chat's services, as values: the rows are put together from
// it on a worker, so that a library of thousands of prompts never holds up the window. Every
// text that depends on the language, the user's overrides or a service is read before.
struct Gathered
{
    Record chat;
    QList<Record> window;  // the history rows the window can keep, rewritten
    Record current;        // the current turn's copy
    QHash<QString, QString> templates; // by key, the user's override or the built-in text
    std::optional<QString> globalPrompt;
    QList<Record> library; // the injected prompts as stored
    QList<Record> moments; // the role's moments, for the in-history prompts' placeholders
    bool chinese = false;
    QString charName;
    QString userName;
    QString timeText;
    // Its description takes the place of the role card's scenario when it is not empty.
    std::optional<Record> event; // the active event, asked only where the role card needs it
    QStringList notebookCategories;
    QList<Record> notebookEntries;
    QStringList memories;
    std::optional<QString> recalled;
    std::optional<QString> timeRow;
    std::optional<QString> knowledge;
    std::optional<Record> postEvent; // asked again where the post-history row needs it
    int maxTokens = 0;
};

// Result of compose. The flag is carried back as a value so that the log line is written by the
// coroutine and not on the worker.
struct Composed
{
    QList<Record> context;
    bool knowledgeOverBudget = false;
};

// The keys of the templates the rows are made from.
const char *const kTemplateKeys[] = {
    "rolePlaySystem",         "roleSettings",           "personalityPrompt",
    "eventDescriptionPrompt", "scenarioPrompt",         "messageExamplePrompt",
    "maskSettings",           "notebookAutoLoadPrompt", "memoryPrompt",
    "persistentMemoryPrompt", "knowledgeBasePrompt",
};
// Kept apart from kTemplateKeys because this template is stored as PromptTemplates gives it,
// without looking up a user override.
const QString kPostHistoryKey = QStringLiteral("postHistoryInstructions");

// The rows of one request from what was gathered; touches nothing else.
Composed compose(const Gathered &in)
{
    const Record &R = in.chat;
    // A key that was not gathered yields an empty string rather than an error, so a template newly
    // used here must also be listed in kTemplateKeys.
    const auto tpl = [&](const char *key) { return in.templates.value(QString::fromLatin1(key)); };
    const bool rolePlay = isTrue(R, "role_play_enabled");
    const Record *role = mapAt(R, "role");
    const Record *mask = mapAt(R, "mask");
    const TemplateValues names{{QStringLiteral("char"), in.charName},
                               {QStringLiteral("user"), in.userName}};
    // Puts the values special to one template ahead of the char and user names, which are common
    // to most of them.
    const auto withNames = [&](std::initializer_list<QPair<QString, QString>> first) {
        TemplateValues values(first);
        values.append(names);
        return values;
    };
    const auto evalNames = [&](const QString &text) {
        return PromptTemplates::evalWithTime(text, names);
    };
    // Outside role play the text goes out as stored, with its placeholders left unexpanded.
    const auto underRolePlay = [&](const QString &text) {
        return rolePlay ? evalNames(text) : text;
    };

    // System rows.
    QList<Record> system;
    if (in.globalPrompt && !in.globalPrompt->isEmpty())
        system.append(row(kSystem, underRolePlay(*in.globalPrompt)));

    // Ids are turned into text before they are collected, because they are compared with the text
    // that P::id returns. A chat without a config map, or with a value that is not an array,
    // enables no manual prompt.
    QSet<QString> enabledIds;
    if (const Record *config = mapAt(R, "config")) {
        const auto ids = config->find("enabledPromptIds");
        if (ids != config->end() && ids->is_array())
            for (const Record &id : *ids)
                enabledIds.insert(json::toText(id));
    }
    // The library's own field readers; a prompt without a status or a position is never sent
    // (the readers' defaults are those of the library screens, not of the chat). A list stored by
    // an older version may still hold the Chinese status and position values until the library
    // is opened: they are read as the migration maps them, without storing anything here.
    using P = InjectedPrompt;
    QList<Record> prompts;
    for (const Record &stored : P::migrateAll(in.library).prompts) {
        const std::optional<QString> status = P::text(stored, "enableStatus");
        // An empty optional is unequal to both values, so a prompt without a status fails this
        // test. A global prompt needs no entry in the chat's list, a manual one does.
        const bool enabled =
            status == QLatin1String("global") ||
            (status == QLatin1String("manual") && enabledIds.contains(P::id(stored)));
        if (enabled && P::text(stored, "position"))
            prompts.append(stored);
    }
    // These rows keep library order and go in ahead of the API, role-play and chat prompts
    // appended further down.
    for (const Record &prompt : std::as_const(prompts))
        if (P::text(prompt, "position") == QLatin1String("relative") &&
            !P::content(prompt).isEmpty())
            system.append(row(P::role(prompt), underRolePlay(P::content(prompt))));

    // The window, with the injected in-history prompts.
    QList<InHistoryEntry> entries;
    for (const Record &prompt : std::as_const(prompts)) {
        const QString content = P::content(prompt);
        // A depth of 0 is skipped here; a negative one passes, but insertInHistoryPrompts starts
        // at 1 and so never places it.
        const int depth = P::depth(prompt, P::kChatDepth);
        if (P::text(prompt, "position") != QLatin1String("chat_history") || content.isEmpty() ||
            depth == 0)
            continue;
        entries.append({P::role(prompt),
                        rolePlay ? MomentPromptItems::processPromptWithMomentItems(
                                       content, names, in.moments, in.chinese)
                                 : content,
                        depth});
    }
    // Done before filterRows, so a history row that is dropped later for being blank still counts
    // towards a prompt's depth.
    QList<Record> history = insertInHistoryPrompts(in.window, entries);

    if (const Record *api = mapAt(R, "api"); api && !textAt(*api, "apiSystemPrompt").isEmpty())
        system.append(row(kSystem, underRolePlay(textAt(*api, "apiSystemPrompt"))));
    if (rolePlay && role)
        system.append(row(kSystem, evalNames(tpl("rolePlaySystem"))));
    if (const QString chatPrompt = textAt(R, "system_prompt"); !chatPrompt.isEmpty())
        system.append(row(kSystem, underRolePlay(chatPrompt)));

    // The description field opens the whole role card block: without it the card's system prompt,
    // personality, scenario and example are not sent either. getContextMessages asks for the event
    // under the same condition.
    if (rolePlay && role && hasMember(*role, "desp")) {
        const auto eval = [](const QString &text, const TemplateValues &values) {
            return PromptTemplates::evalWithTime(text, values);
        };
        system.append(
            row(kSystem,
                eval(tpl("roleSettings"),
                     withNames({{QStringLiteral("settings"), evalNames(textAt(*role, "desp"))}}))));
        // The card's description was expanded before being put into its template; this text has no
        // template around it and is expanded directly.
        if (const QString text = textAt(*role, "system_prompt"); !text.isEmpty())
            system.append(row(kSystem, evalNames(text)));
        if (const QString text = textAt(*role, "personality"); !text.isEmpty())
            system.append(row(kSystem, eval(tpl("personalityPrompt"),
                                            withNames({{QStringLiteral("personality"), text}}))));
        // The event's description and the scenario exclude each other. An event with an empty
        // description falls through to the scenario.
        if (in.event && !textAt(*in.event, "desp").isEmpty()) {
            system.append(row(kSystem, eval(tpl("eventDescriptionPrompt"),
                                            {{QStringLiteral("event_description"),
                                              evalNames(textAt(*in.event, "desp"))}})));
        } else if (const QString text = textAt(*role, "scenario"); !text.isEmpty()) {
            system.append(row(kSystem, eval(tpl("scenarioPrompt"),
                                            withNames({{QStringLiteral("scenario"), text}}))));
        }
        if (const QString text = textAt(*role, "mes_example"); !text.isEmpty())
            system.append(
                row(kSystem, eval(tpl("messageExamplePrompt"),
                                  withNames({{QStringLiteral("message_example"), text}}))));
    }
    if (rolePlay && mask && hasMember(*mask, "desp"))
        system.append(
            row(kSystem,
                PromptTemplates::evalWithTime(
                    tpl("maskSettings"),
                    withNames({{QStringLiteral("settings"), evalNames(textAt(*mask, "desp"))}}))));

    // Notebook: the entries of the categories the chat loads by itself.
    if (!in.notebookCategories.isEmpty()) {
        // A set makes the test per entry a constant-time lookup. An entry with key "pet" and value
        // "cat" in a wanted category adds the line "- pet: cat"; entries keep the order in which
        // they were read.
        const QSet<QString> wanted(in.notebookCategories.cbegin(), in.notebookCategories.cend());
        QString notebook;
        for (const Record &entry : in.notebookEntries)
            if (wanted.contains(textAt(entry, "category")))
                notebook += QStringLiteral("- ") + textAt(entry, "key") + QStringLiteral(": ") +
                            textAt(entry, "value") + u'\n';
        if (!notebook.isEmpty()) {
            QString text = tpl("notebookAutoLoadPrompt");
            // A plain text replacement, not a template evaluation, so placeholders that happen to
            // stand in a notebook entry are not expanded by this step.
            text.replace(QStringLiteral("{{notebook_content}}"), notebook);
            system.append(row(kSystem, text));
        }
    }

    // The row gets the time text formatted during gathering, the same text the time row is made
    // from, so the two cannot disagree within one request.
    if (!in.memories.isEmpty()) {
        TemplateValues values{{QStringLiteral("memories"), in.memories.join(u'\n')}};
        values.append(names);
        values.append({QStringLiteral("current_time"), in.timeText});
        system.append(row(kSystem, PromptTemplates::evalWithTime(tpl("memoryPrompt"), values)));
    }

    if (in.recalled)
        system.append(
            row(kSystem, PromptTemplates::evalWithTime(
                             tpl("persistentMemoryPrompt"),
                             withNames({{QStringLiteral("persistent_memory_content"), *in.recalled}}))));

    if (in.timeRow)
        system.append(row(kSystem, *in.timeRow));

    // Filters.
    filterRows(system);
    filterRows(history);

    // Built after filtering, so recalled knowledge is not passed through the think-tag filter.
    std::optional<Record> knowledge;
    if (in.knowledge)
        knowledge = row(kSystem, PromptTemplates::eval(tpl("knowledgeBasePrompt"),
                                                       {{QStringLiteral("knowledge_content"),
                                                         *in.knowledge}}));

    // Budget: the newest rows that fit, stopping at the first that does not.
    const qsizetype allowance = qsizetype(in.maxTokens) - lengthOf(in.current);
    qsizetype total = 0;
    for (const Record &message : std::as_const(system))
        total += lengthOf(message);
    // Knowledge is reserved before any history row is taken, so recalled text pushes out old
    // history and not the other way round.
    if (knowledge)
        total += lengthOf(*knowledge);
    qsizetype firstTaken = history.size();
    for (qsizetype i = history.size() - 1; i >= 0; --i) {
        const qsizetype length = lengthOf(history[i]);
        // If 9000 of 9800 are in use, a newest row of 500 fits and makes 9500; an older one of 400
        // would make 9900, so the walk ends there. Shorter rows further back are not tried, which
        // keeps the history sent free of gaps.
        if (total + length > allowance)
            break;
        total += length;
        firstTaken = i;
    }
    Composed out;
    QList<Record> &context = out.context;
    context = std::move(system);
    // Starts at the oldest row taken and runs forward, so the history goes out oldest first. When
    // none fitted, firstTaken equals the size and the loop does nothing.
    for (qsizetype i = firstTaken; i < history.size(); ++i)
        context.append(std::move(history[i]));

    // Post-history row.
    if (rolePlay && role) {
        // The role card's text is the default; a non-empty processPrompt of the active event
        // replaces it. Unlike the role card rows above, this one does not need the card to have a
        // description.
        QString text = textAt(*role, "post_history_instructions");
        if (in.postEvent && !textAt(*in.postEvent, "processPrompt").isEmpty())
            text = textAt(*in.postEvent, "processPrompt");
        if (!text.isEmpty())
            context.append(row(
                kSystem, PromptTemplates::evalWithTime(
                             in.templates.value(kPostHistoryKey),
                             withNames({{QStringLiteral("post_history_instructions"), text}}))));
    }

    // Knowledge placement.
    if (knowledge) {
        // The history loop never raises total above the allowance, so this holds only when the
        // system and knowledge rows alone are too long. In that case no history row was taken
        // either.
        if (total > allowance) {
            out.knowledgeOverBudget = true;
        } else {
            const QString knowledgeText = contentOf(*knowledge);
            bool placed = false;
            // Stops at the first row that contains the slot. Every occurrence within that row is
            // filled, and the knowledge gets no row of its own.
            for (Record &message : context) {
                QString content = contentOf(message);
                if (!content.contains(ChatContextBuilder::knowledgeSlot))
                    continue;
                content.replace(ChatContextBuilder::knowledgeSlot, knowledgeText);
                message["content"] = toStd(content);
                placed = true;
                break;
            }
            // Without a slot the knowledge follows the history and post-history rows, directly
            // before the current turn.
            if (!placed)
                context.append(std::move(*knowledge));
        }
    }

    context.append(in.current);
    return out;
}

} // namespace

QString ChatContextBuilder::processPromptTemplate(const Record &customPrompts, const QString &key,
                                                  const QString &builtIn)
{
    // An override may wrap the default: "Be brief. {{original}}" over the built-in "Summarize."
    // becomes "Be brief. Summarize."
    if (const auto text = CustomPrompts::overrideOf(customPrompts, key))
        return CustomPrompts::expandOriginal(*text, builtIn);
    return builtIn;
}

QCoro::Task<QList<Record>> ChatContextBuilder::getContextMessages(ChatContextSources sources,
                                                                  Record chatRecord,
                                                                  QList<Record> messages)
{
    // The last message is the current turn, so the code below relies on at least one being there.
    // The exception reaches whoever awaits the task.
    if (messages.isEmpty())
        throw VantiError(T::pick("没有可发送的消息", "There is no message to send"));
    // Held for the whole coroutine, so that all texts of one request come from the same
    // localization object, even if the current language changes while it is suspended.
    const std::shared_ptr<const AppLocalizations> l10n =
        sources.localizations ? sources.localizations : currentLocalizations();
    const std::shared_ptr<StorageService> storage =
        sources.storage ? sources.storage : std::make_shared<StorageService>();
    // R, and the role pointer taken from it below, refer into chatRecord, which is moved away near
    // the end; neither may be used after that.
    const Record &R = chatRecord;
    const QString chatId = textAt(R, "id");
    const qsizetype historySize = messages.size() - 1;
    const int historyCount = std::max(0, sources.historyCount);
    auto in = std::make_shared<Gathered>();

    // History copies. Only the rows the window can keep are copied and rewritten: the others
    // are never sent, and a message's depth (counted from the newest) is the same either way.
    QList<Record> window;
    // With 21 messages and a history count of 10, historySize is 20 and the window covers indexes
    // 10 to 19; index 20 is the current turn. A shorter history starts at 0.
    const qsizetype windowStart = std::max<qsizetype>(0, historySize - historyCount);
    window.reserve(historySize - windowStart);
    for (qsizetype i = windowStart; i < historySize; ++i) {
        const Record &message = messages.at(i);
        // A row without content is kept for now, so that the positions of the other rows do not
        // shift.
        window.append(hasMember(message, "content")
                          ? withContent(message, filterCotDetails(contentOf(message)))
                          : message);
    }
    if (sources.regex && !window.isEmpty()) {
        // Named tasks here and below: GCC 12 destroys temporaries of a co_await expression twice.
        auto rewriting = sources.regex->applyRegexRules(window);
        QList<Record> rewritten = co_await std::move(rewriting);
        window = std::move(rewritten);
    }
    in->window = std::move(window);

    // The current turn's copy.
    const Record &current = messages.constLast();
    // The current turn gets the same content filter as the history, but the regex rules are
    // applied to the window only.
    in->current = withContent(current, filterCotDetails(contentOf(current)));

    // Names, templates and overrides.
    const Record overrides = storage->getCustomPrompts();
    for (const char *key : kTemplateKeys)
        in->templates.insert(QString::fromLatin1(key),
                             CustomPrompts::replaced(overrides, QString::fromLatin1(key)));
    in->templates.insert(kPostHistoryKey, PromptTemplates::postHistoryInstructionsPrompt());
    const bool rolePlay = isTrue(R, "role_play_enabled");
    const Record *role = mapAt(R, "role");
    in->charName = context_rows::charNameOf(R, *l10n);
    in->userName = context_rows::userNameOf(R, *l10n);
    in->chinese = l10n->isChinese();
    in->timeText = l10n->formatPromptDateTime(Clock::now());

    in->globalPrompt = storage->getSystemPrompt();
    {
        auto reading = readInjectedPromptsOffThread(*storage);
        in->library = co_await std::move(reading);
    }
    // Read only in role play, the one case in which compose expands moment placeholders.
    if (rolePlay && sources.momentsManager)
        in->moments = sources.momentsManager->loadedMoments();

    if (rolePlay && role && hasMember(*role, "desp")) {
        in->event = sources.activeEvent ? sources.activeEvent->getActiveEvent(R) : std::nullopt;
        if (in->event && !textAt(*in->event, "desp").isEmpty())
            ThinkingLog::log(
                l10n->useEventDescriptionInsteadOfScenarioFunc(textAt(*in->event, "title")));
    }

    // Notebook: the entries of the categories the chat loads by itself.
    in->notebookCategories = storage->getNotebookAutoLoadCategories(chatId);
    // The database is opened only when the chat has categories to load, and its initialization is
    // awaited before dbService is used.
    if (!in->notebookCategories.isEmpty()) {
        co_await storage->ensureDatabaseInitialized();
        in->notebookEntries = co_await storage->dbService().getAllKvData(chatId);
    }

    if (isTrue(R, "long_term_memory_enabled")) {
        const std::shared_ptr<MemoryService> memory =
            sources.memory ? sources.memory : std::make_shared<MemoryService>();
        auto reading = memory->getEnabledMemories(chatId);
        in->memories = co_await std::move(reading);
    }

    if (isTrue(R, "persistent_memory_enabled")) {
        // Collects the ids of the rows considered for this request, over the same range as the
        // window above plus the current turn. The budget has not been applied yet, so rows it cuts
        // later are included.
        QSet<QString> windowIds;
        for (qsizetype i = std::max<qsizetype>(0, historySize - historyCount); i < historySize; ++i)
            if (hasMember(messages.at(i), "id"))
                windowIds.insert(textAt(messages.at(i), "id"));
        if (hasMember(current, "id"))
            windowIds.insert(textAt(current, "id"));
        std::shared_ptr<MessageManager> manager =
            sources.messageManager ? sources.messageManager : MessageManager::forChat(chatId);
        auto recalling = ContextRecall::fullTextRecall(
            std::move(manager), l10n, contentOf(in->current),
            intAt(R, "persistent_memory_context_count", 10), std::move(windowIds), in->charName,
            in->userName);
        in->recalled = co_await std::move(recalling);
    }

    // This switch is on by default, unlike those read with isTrue: a missing, null or non-boolean
    // value keeps the time row, and only a stored false removes it.
    const auto timeSwitch = R.is_object() ? R.find("enable_time_prompt") : R.end();
    const bool timeOff = R.is_object() && timeSwitch != R.end() && timeSwitch->is_boolean() &&
                         !timeSwitch->get<bool>();
    if (!timeOff)
        in->timeRow = rolePlay && role ? l10n->ifRoleCardNoTimeSetUseSystemTimeFunc(in->timeText)
                                       : l10n->currentTimeFunc(in->timeText);

    // Knowledge recall.
    {
        const QString query = ContextRecall::knowledgeQuery(
            contentOf(current), messages, historySize, intAt(R, "recent_history_count", 0));
        auto recalling = KnowledgeRecall::knowledgeRecall(sources.knowledge, storage, l10n, query);
        in->knowledge = co_await std::move(recalling);
    }

    if (rolePlay && role) {
        // Asked anew instead of reusing the earlier event, since the coroutine may have been
        // suspended in between and the active event may have changed.
        in->postEvent =
            sources.activeEvent ? sources.activeEvent->getActiveEvent(R) : std::nullopt;
        if (in->postEvent && !textAt(*in->postEvent, "processPrompt").isEmpty())
            ThinkingLog::log(l10n->useEventPostHistoryInstructionsInsteadOfRoleCardFunc(
                textAt(*in->postEvent, "title")));
    }
    in->maxTokens = sources.maxTokens;
    // Safe to move only here, after the last use of R and role; compose looks the role up again in
    // the moved record.
    in->chat = std::move(chatRecord);

    // Ownership passes to the worker's closure as a pointer to const, so this side can no longer
    // alter the data while the rows are being made.
    auto composing = worker::run([in = std::shared_ptr<const Gathered>(std::move(in))] {
        return compose(*in);
    });
    Composed composed = co_await std::move(composing);
    if (composed.knowledgeOverBudget)
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedByTokenLimit());
    // The debug copy has to be taken before the list is moved out in the return.
    ChatContextDebug::setLastContextMessages(composed.context);
    co_return std::move(composed.context);
}

} // namespace vanti
