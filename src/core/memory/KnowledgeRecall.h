#pragma once

#include "core/memory/VectorizationService.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

class AppLocalizations;
class StorageService;

// The role's knowledge recall settings of a chat session.
struct KnowledgeRecallSettings
{
    QStringList enabledKnowledgeBooks; // vector file names, in the role's order
    double similarityThreshold = 0.5;
    int maxRecallCount = 5;
    std::shared_ptr<const VectorizationService> vectorizationService; // none: no embeddings
};

// The knowledge recall block of a context (a chat's or a voice call's): knowledge-book chunks
// found by embedding similarity. Writes its progress to the reasoning log in the given language
// and never fails: a failure is logged and the block gives nothing.
class KnowledgeRecall
{
public:
    KnowledgeRecall() = delete;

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
