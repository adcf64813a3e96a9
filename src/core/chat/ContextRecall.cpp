/*
 * Supplies two texts for recall: search hits from stored messages, written as dialogue lines, and
 * a query built from the latest rows of the history. The search leaves out hits whose ids are in
 * the caller's window, so that the context does not repeat them. The query picks rows by the same
 * text test that decides how much history is loaded.
 */
#include "core/chat/ContextRecall.h"

#include "core/ai/ContextRows.h"
#include "core/chat/ContextHistoryTail.h"
#include "core/chat/MessageManager.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/shell/AppLocalizations.h"

#include <algorithm>

namespace vanti {

// Parameters are taken by value because the coroutine keeps its own copies while it is suspended;
// references could outlive what they point to.
QCoro::Task<std::optional<QString>> ContextRecall::fullTextRecall(
    std::shared_ptr<MessageManager> manager, std::shared_ptr<const AppLocalizations> l10n,
    QString query, int limit, QSet<QString> windowIds, QString charName, QString userName)
{
    try {
        manager->setPersistentMemoryEnabled();
        auto searching = manager->searchPersistentMemory(query, limit);
        const QList<Record> results = co_await std::move(searching);
        if (results.isEmpty()) {
            ThinkingLog::log(l10n->persistentMemoryResultsNotFound());
            co_return std::nullopt;
        }
        ThinkingLog::log(l10n->persistentMemoryFoundResultsFunc(int(results.size())));
        QStringList lines;
        for (const Record &result : results) {
            const auto id = result.is_object() ? result.find("message_id") : result.end();
            // Ids are compared as text, so a numeric 42 matches "42" in windowIds. A hit without
            // an id cannot be matched and is kept.
            if (result.is_object() && id != result.end() && !id->is_null() &&
                windowIds.contains(json::toText(*id)))
                continue;
            // Each role other than "user" is written under charName.
            const bool byUser = json::getString(result, "role") == QLatin1String("user");
            lines << (byUser ? userName : charName) + QStringLiteral(": ") +
                         ThinkTagFilter::filter(context_rows::textAt(result, "content"));
        }
        ThinkingLog::log(l10n->persistentMemoryResultsFilterFunc(int(lines.size())));
        if (lines.isEmpty()) {
            ThinkingLog::log(l10n->persistentMemoryResultsAllDuplicate());
            co_return std::nullopt;
        }
        co_return lines.join(u'\n');
    } catch (const std::exception &e) {
        // An exception from the awaited search is rethrown at co_await and lands here, so the
        // caller gets the same empty result as for no hits.
        ThinkingLog::log(l10n->persistentMemorySearchFailedFunc(describeError(e)));
        co_return std::nullopt;
    }
}

QString ContextRecall::knowledgeQuery(const QString &currentContent, const QList<Record> &history,
                                      qsizetype historySize, int recentCount)
{
    QStringList lines{currentContent};
    int taken = 0;
    // The smaller size keeps the index inside the list when historySize is too large; with 0 the
    // loop does not run.
    for (qsizetype i = std::min(historySize, history.size()) - 1; i >= 0 && taken < recentCount;
         --i) {
        // The same test as the tail's, which must reach back this far.
        if (!ContextHistoryTail::hasText(history[i]))
            continue;
        // Prepending turns the backward walk into reading order. For rows A, blank, B, current
        // text C and recentCount 2, the lines grow from C to B, C and then A, B, C.
        lines.prepend(context_rows::textAt(history[i], "content"));
        ++taken;
    }
    return lines.join(u'\n');
}

} // namespace vanti
