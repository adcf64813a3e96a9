#include "core/chat/ChatContextBuilder.h"

#include "core/ai/ChatContextDebug.h"
#include "core/ai/filters/CotFilter.h"
#include "core/ai/templates/CustomPrompts.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatRegexConfig.h"
#include "core/chat/ContextRows.h"
#include "core/chat/MessageManager.h"
#include "core/chat/MomentPromptItems.h"
#include "core/memory/MemoryService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/shell/AppLocalizations.h"
#include "core/shell/GlobalLocalizationService.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QSet>
#include <algorithm>
#include <limits>

namespace vanti {

const QLatin1String ChatContextBuilder::knowledgeSlot("{{knowledge_slot}}");

using context_rows::hasMember;
using context_rows::textAt;

namespace {

const QString kSystem = QStringLiteral("system");

// The map under a key, or nothing.
const Record *mapAt(const Record &record, const char *key)
{
    if (!record.is_object())
        return nullptr;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? &*it : nullptr;
}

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
    Record copy = message.is_object() ? message : Record::object();
    copy["content"] = toStd(content);
    return copy;
}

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
    QList<Record> reversed(window.crbegin(), window.crend());
    int deepest = 0;
    for (const InHistoryEntry &entry : entries)
        deepest = std::max(deepest, entry.depth);
    qsizetype inserted = 0;
    for (int depth = 1; depth <= deepest; ++depth) {
        QList<Record> block;
        for (const InHistoryEntry &entry : entries)
            if (entry.depth == depth)
                block.prepend(row(entry.role, entry.content));
        if (block.isEmpty())
            continue;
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
        if (!hasMember(message, "content"))
            continue;
        const QString filtered = ThinkTagFilter::filter(contentOf(message));
        if (filtered.trimmed().isEmpty())
            continue;
        message["content"] = toStd(filtered);
        kept.append(std::move(message));
    }
    rows = std::move(kept);
}

qsizetype lengthOf(const Record &message)
{
    return contentOf(message).size();
}

} // namespace

QString ChatContextBuilder::processPromptTemplate(const Record &customPrompts, const QString &key,
                                                  const QString &builtIn)
{
    if (const auto text = CustomPrompts::overrideOf(customPrompts, key))
        return CustomPrompts::expandOriginal(*text, builtIn);
    return builtIn;
}

QCoro::Task<QList<Record>> ChatContextBuilder::getContextMessages(ChatContextSources sources,
                                                                  Record chatRecord,
                                                                  QList<Record> messages)
{
    if (messages.isEmpty())
        throw VantiError(T::pick("没有可发送的消息", "There is no message to send"));
    const std::shared_ptr<const AppLocalizations> l10n =
        sources.localizations ? sources.localizations : currentLocalizations();
    const std::shared_ptr<StorageService> storage =
        sources.storage ? sources.storage : std::make_shared<StorageService>();
    const Record &R = chatRecord;
    const QString chatId = textAt(R, "id");
    const qsizetype historySize = messages.size() - 1;
    const int historyCount = std::max(0, sources.historyCount);

    // History copies. Only the rows the window can keep are copied and rewritten: the others
    // are never sent, and a message's depth (counted from the newest) is the same either way.
    QList<Record> window;
    const qsizetype windowStart = std::max<qsizetype>(0, historySize - historyCount);
    window.reserve(historySize - windowStart);
    for (qsizetype i = windowStart; i < historySize; ++i) {
        const Record &message = messages.at(i);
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

    // The current turn's copy.
    const Record &current = messages.constLast();
    const Record currentCopy = withContent(current, filterCotDetails(contentOf(current)));

    // Names and overrides.
    const Record overrides = storage->getCustomPrompts();
    const auto tpl = [&](const char *key) {
        return CustomPrompts::replaced(overrides, QString::fromLatin1(key));
    };
    const bool rolePlay = isTrue(R, "role_play_enabled");
    const Record *role = mapAt(R, "role");
    const Record *mask = mapAt(R, "mask");
    const QString charName = context_rows::charNameOf(R, *l10n);
    const QString userName = context_rows::userNameOf(R, *l10n);
    const TemplateValues names{{QStringLiteral("char"), charName},
                               {QStringLiteral("user"), userName}};
    const auto withNames = [&](std::initializer_list<QPair<QString, QString>> first) {
        TemplateValues values(first);
        values.append(names);
        return values;
    };
    const auto evalNames = [&](const QString &text) {
        return PromptTemplates::evalWithTime(text, names);
    };
    const auto underRolePlay = [&](const QString &text) {
        return rolePlay ? evalNames(text) : text;
    };
    const QString timeText = l10n->formatPromptDateTime(Clock::now());

    // System rows.
    QList<Record> system;
    if (const std::optional<QString> global = storage->getSystemPrompt();
        global && !global->isEmpty())
        system.append(row(kSystem, underRolePlay(*global)));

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
    for (const Record &stored : P::migrateAll(storage->getInjectedPrompts()).prompts) {
        const std::optional<QString> status = P::text(stored, "enableStatus");
        const bool enabled =
            status == QLatin1String("global") ||
            (status == QLatin1String("manual") && enabledIds.contains(P::id(stored)));
        if (enabled && P::text(stored, "position"))
            prompts.append(stored);
    }
    for (const Record &prompt : std::as_const(prompts))
        if (P::text(prompt, "position") == QLatin1String("relative") &&
            !P::content(prompt).isEmpty())
            system.append(row(P::role(prompt), underRolePlay(P::content(prompt))));

    // The window, with the injected in-history prompts.
    QList<InHistoryEntry> entries;
    for (const Record &prompt : std::as_const(prompts)) {
        const QString content = P::content(prompt);
        const int depth = P::depth(prompt, P::kChatDepth);
        if (P::text(prompt, "position") != QLatin1String("chat_history") || content.isEmpty() ||
            depth == 0)
            continue;
        entries.append({P::role(prompt),
                        rolePlay
                            ? MomentPromptItems::processPromptWithMomentItems(
                                  content, names, sources.momentsManager.get(), l10n->isChinese())
                            : content,
                        depth});
    }
    QList<Record> history = insertInHistoryPrompts(window, entries);

    if (const Record *api = mapAt(R, "api"); api && !textAt(*api, "apiSystemPrompt").isEmpty())
        system.append(row(kSystem, underRolePlay(textAt(*api, "apiSystemPrompt"))));
    if (rolePlay && role)
        system.append(row(kSystem, evalNames(tpl("rolePlaySystem"))));
    if (const QString chatPrompt = textAt(R, "system_prompt"); !chatPrompt.isEmpty())
        system.append(row(kSystem, underRolePlay(chatPrompt)));

    if (rolePlay && role && hasMember(*role, "desp")) {
        const auto eval = [](const QString &text, const TemplateValues &values) {
            return PromptTemplates::evalWithTime(text, values);
        };
        system.append(
            row(kSystem,
                eval(tpl("roleSettings"),
                     withNames({{QStringLiteral("settings"), evalNames(textAt(*role, "desp"))}}))));
        if (const QString text = textAt(*role, "system_prompt"); !text.isEmpty())
            system.append(row(kSystem, evalNames(text)));
        if (const QString text = textAt(*role, "personality"); !text.isEmpty())
            system.append(row(kSystem, eval(tpl("personalityPrompt"),
                                            withNames({{QStringLiteral("personality"), text}}))));
        const std::optional<Record> event =
            sources.activeEvent ? sources.activeEvent->getActiveEvent(R) : std::nullopt;
        if (event && !textAt(*event, "desp").isEmpty()) {
            system.append(row(kSystem, eval(tpl("eventDescriptionPrompt"),
                                            {{QStringLiteral("event_description"),
                                              evalNames(textAt(*event, "desp"))}})));
            ThinkingLog::log(
                l10n->useEventDescriptionInsteadOfScenarioFunc(textAt(*event, "title")));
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
    const QStringList categories = storage->getNotebookAutoLoadCategories(chatId);
    if (!categories.isEmpty()) {
        co_await storage->ensureDatabaseInitialized();
        const QList<Record> entriesOfChat = co_await storage->dbService().getAllKvData(chatId);
        const QSet<QString> wanted(categories.cbegin(), categories.cend());
        QString notebook;
        for (const Record &entry : entriesOfChat)
            if (wanted.contains(textAt(entry, "category")))
                notebook += QStringLiteral("- ") + textAt(entry, "key") + QStringLiteral(": ") +
                            textAt(entry, "value") + u'\n';
        if (!notebook.isEmpty()) {
            QString text = tpl("notebookAutoLoadPrompt");
            text.replace(QStringLiteral("{{notebook_content}}"), notebook);
            system.append(row(kSystem, text));
        }
    }

    if (isTrue(R, "long_term_memory_enabled")) {
        const std::shared_ptr<MemoryService> memory =
            sources.memory ? sources.memory : std::make_shared<MemoryService>();
        auto reading = memory->getEnabledMemories(chatId);
        const QStringList memories = co_await std::move(reading);
        if (!memories.isEmpty()) {
            TemplateValues values{{QStringLiteral("memories"), memories.join(u'\n')}};
            values.append(names);
            values.append({QStringLiteral("current_time"), timeText});
            system.append(row(kSystem, PromptTemplates::evalWithTime(tpl("memoryPrompt"), values)));
        }
    }

    if (isTrue(R, "persistent_memory_enabled")) {
        QSet<QString> windowIds;
        for (qsizetype i = std::max<qsizetype>(0, historySize - historyCount); i < historySize; ++i)
            if (hasMember(messages.at(i), "id"))
                windowIds.insert(textAt(messages.at(i), "id"));
        if (hasMember(current, "id"))
            windowIds.insert(textAt(current, "id"));
        std::shared_ptr<MessageManager> manager =
            sources.messageManager ? sources.messageManager : MessageManager::forChat(chatId);
        auto recalling =
            ContextRecall::fullTextRecall(std::move(manager), l10n, contentOf(currentCopy),
                                          intAt(R, "persistent_memory_context_count", 10),
                                          std::move(windowIds), charName, userName);
        const std::optional<QString> recalled = co_await std::move(recalling);
        if (recalled)
            system.append(
                row(kSystem,
                    PromptTemplates::evalWithTime(
                        tpl("persistentMemoryPrompt"),
                        withNames({{QStringLiteral("persistent_memory_content"), *recalled}}))));
    }

    const auto timeSwitch = R.is_object() ? R.find("enable_time_prompt") : R.end();
    const bool timeOff = R.is_object() && timeSwitch != R.end() && timeSwitch->is_boolean() &&
                         !timeSwitch->get<bool>();
    if (!timeOff)
        system.append(row(kSystem, rolePlay && role
                                       ? l10n->ifRoleCardNoTimeSetUseSystemTimeFunc(timeText)
                                       : l10n->currentTimeFunc(timeText)));

    // Filters.
    filterRows(system);
    filterRows(history);

    // Knowledge recall.
    std::optional<Record> knowledge;
    {
        const QString query = ContextRecall::knowledgeQuery(
            contentOf(current), messages, historySize, intAt(R, "recent_history_count", 0));
        auto recalling = ContextRecall::knowledgeRecall(sources.knowledge, storage, l10n, query);
        const std::optional<QString> found = co_await std::move(recalling);
        if (found)
            knowledge = row(kSystem,
                            PromptTemplates::eval(tpl("knowledgeBasePrompt"),
                                                  {{QStringLiteral("knowledge_content"), *found}}));
    }

    // Budget: the newest rows that fit, stopping at the first that does not.
    const qsizetype allowance = qsizetype(sources.maxTokens) - lengthOf(currentCopy);
    qsizetype total = 0;
    for (const Record &message : std::as_const(system))
        total += lengthOf(message);
    if (knowledge)
        total += lengthOf(*knowledge);
    qsizetype firstTaken = history.size();
    for (qsizetype i = history.size() - 1; i >= 0; --i) {
        const qsizetype length = lengthOf(history[i]);
        if (total + length > allowance)
            break;
        total += length;
        firstTaken = i;
    }
    QList<Record> context = std::move(system);
    for (qsizetype i = firstTaken; i < history.size(); ++i)
        context.append(std::move(history[i]));

    // Post-history row.
    if (rolePlay && role) {
        QString text = textAt(*role, "post_history_instructions");
        const std::optional<Record> event =
            sources.activeEvent ? sources.activeEvent->getActiveEvent(R) : std::nullopt;
        if (event && !textAt(*event, "processPrompt").isEmpty()) {
            text = textAt(*event, "processPrompt");
            ThinkingLog::log(l10n->useEventPostHistoryInstructionsInsteadOfRoleCardFunc(
                textAt(*event, "title")));
        }
        if (!text.isEmpty())
            context.append(row(
                kSystem, PromptTemplates::evalWithTime(
                             PromptTemplates::postHistoryInstructionsPrompt(),
                             withNames({{QStringLiteral("post_history_instructions"), text}}))));
    }

    // Knowledge placement.
    if (knowledge) {
        if (total > allowance) {
            ThinkingLog::log(l10n->knowledgeBaseSearchFailedByTokenLimit());
        } else {
            const QString knowledgeText = contentOf(*knowledge);
            bool placed = false;
            for (Record &message : context) {
                QString content = contentOf(message);
                if (!content.contains(knowledgeSlot))
                    continue;
                content.replace(knowledgeSlot, knowledgeText);
                message["content"] = toStd(content);
                placed = true;
                break;
            }
            if (!placed)
                context.append(std::move(*knowledge));
        }
    }

    context.append(currentCopy);
    ChatContextDebug::setLastContextMessages(context);
    co_return context;
}

} // namespace vanti
