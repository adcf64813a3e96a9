#pragma once

#include "core/memory/VectorizationService.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

class AppLocalizations;
class MessageManager;
class StorageService;

// The role's knowledge recall settings of a chat session.
struct KnowledgeRecallSettings
{
    QStringList enabledKnowledgeBooks; // vector file names, in the role's order
    double similarityThreshold = 0.5;
    int maxRecallCount = 5;
    std::shared_ptr<const VectorizationService> vectorizationService; // none: no embeddings
};

// The two recall blocks of a chat's context: passages of the chat's own earlier messages found
// by full-text search, and knowledge-book chunks found by embedding similarity. Both write their
// progress to the reasoning log in the given language and never fail: a failure is logged and
// the block gives nothing.
class ContextRecall
{
public:
    ContextRecall() = delete;

    // One line per search hit outside the window, "<name>: <content>" (think blocks removed);
    // nothing when the search finds no such hit. Switches the manager to persistent memory.
    static QCoro::Task<std::optional<QString>>
    fullTextRecall(std::shared_ptr<MessageManager> manager,
                   std::shared_ptr<const AppLocalizations> l10n, QString query, int limit,
                   QSet<QString> windowIds, QString charName, QString userName);

    // The knowledge query: up to recentCount non-blank rows of the history (newest taken first,
    // written oldest first) and the current turn's text last, one per line. `history` holds the
    // rows before the current turn, oldest first; only its first historySize rows count.
    static QString knowledgeQuery(const QString &currentContent, const QList<Record> &history,
                                  qsizetype historySize, int recentCount);

    // The enabled books searched for the query vector, each for max recall / books + 1
    // chunks, their results in book order (a book that cannot be read or searched is logged
    // and left out). Files are decoded on workers, all at once, and kept decoded while unchanged.
    static QCoro::Task<QList<SimilarChunk>>
    searchBooks(KnowledgeRecallSettings settings, std::shared_ptr<StorageService> storage,
                std::shared_ptr<const AppLocalizations> l10n, Embedding queryVector);

    // "- <chunk>\n" per selected chunk, joined by "\n"; nothing when no chunk is selected.
    static QCoro::Task<std::optional<QString>>
    knowledgeRecall(KnowledgeRecallSettings settings, std::shared_ptr<StorageService> storage,
                    std::shared_ptr<const AppLocalizations> l10n, QString query);
};

} // namespace vanti
