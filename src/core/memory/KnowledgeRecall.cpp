/*
 * Looks up passages in a role's knowledge books that resemble a query and answers them as one
 * text, or none when nothing fits. knowledgeRecall checks the settings and turns the query into a
 * vector, searchBooks compares it with each enabled book, and selectKnowledge sorts, limits and
 * formats the combined hits. The files are read in parallel but searched in turn, which keeps the
 * thinking log in the role's order. A book that fails is logged and passed over, while an
 * exception elsewhere in the recall is logged and ends it with none.
 */
#include "core/memory/KnowledgeRecall.h"

#include "core/memory/VectorBookCache.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/shell/AppLocalizations.h"
#include "core/storage/StorageService.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <vector>

namespace vanti {

namespace {

constexpr int kPreviewLength = 50;
constexpr int kLoggedResults = 3;

// An empty error means the search ran, even when it found nothing.
struct BookSearchOutcome
{
    QList<SimilarChunk> results;
    QString error;
};

// Named futures: GCC 12 mishandles temporaries inside co_await expressions.
QFuture<BookSearchOutcome> searchBookAsync(std::shared_ptr<const VectorBook> book, Embedding query,
                                    int topK, double threshold)
{
    // The task owns its query and a share of the book, so both stay alive until the search ends,
    // whatever the caller does meanwhile.
    return QtConcurrent::run([book = std::move(book), query = std::move(query), topK, threshold] {
        BookSearchOutcome out;
        try {
            out.results = VectorizationService::searchBook(*book, query, topK, threshold);
        } catch (const std::exception &e) {
            out.error = describeError(e);
        }
        return out;
    });
}

// One enabled book on its way: its path (or why it has none) and its read.
struct PendingBook
{
    QString name;
    QString path;
    QString error; // complete failure text, when there is no path
    // Left default-constructed when error is set, so it may be awaited only after error was found
    // empty.
    QFuture<VectorBookRead> read;
};

// Used for the log only; the recalled text keeps its full length. A content of exactly 50
// characters is shown whole, one of 60 is cut to 50 and "...".
QString previewOf(const QString &content)
{
    if (content.size() <= kPreviewLength)
        return content;
    return content.left(kPreviewLength) + QStringLiteral("...");
}

// Steps after the search: the best results logged, the selection made and written out.
std::optional<QString> selectKnowledge(QList<SimilarChunk> results,
                                       const KnowledgeRecallSettings &settings,
                                       const AppLocalizations &l10n)
{
    if (results.isEmpty()) {
        ThinkingLog::log(l10n.knowledgeBaseSearchResultsNotFound());
        return std::nullopt;
    }
    // Stable, so that equal similarities keep the role's book order. The log lines, the selection
    // and the "top result" message below all rely on the best hit being first.
    std::stable_sort(
        results.begin(), results.end(),
        [](const SimilarChunk &a, const SimilarChunk &b) { return a.similarity > b.similarity; });
    for (qsizetype i = 0; i < results.size() && i < kLoggedResults; ++i)
        ThinkingLog::log(l10n.knowledgeBaseSearchResultsRowFunc(
            int(i + 1), previewOf(results[i].content), results[i].similarity));
    QStringList selected;
    // With a maximum of 2, a threshold of 0.5 and similarities 0.9, 0.7 and 0.6, the first two are
    // taken and the loop stops at the third, although it passes the threshold.
    for (const SimilarChunk &result : std::as_const(results)) {
        if (selected.size() >= settings.maxRecallCount)
            break;
        if (result.similarity >= settings.similarityThreshold)
            selected << QStringLiteral("- ") + result.content + QLatin1Char('\n');
    }
    if (selected.isEmpty()) {
        ThinkingLog::log(l10n.knowledgeBaseSearchResultsNotFoundFunc(settings.similarityThreshold));
        ThinkingLog::log(l10n.knowledgeBaseSearchResultsTopResultFunc(results.first().similarity));
        return std::nullopt;
    }
    ThinkingLog::log(
        l10n.knowledgeBaseSearchResultsFiltedFunc(int(selected.size()), settings.maxRecallCount));
    // Each entry already ends in a newline, so the join leaves an empty line between two entries.
    return selected.join(QLatin1Char('\n'));
}

} // namespace

QCoro::Task<QList<SimilarChunk>>
KnowledgeRecall::searchBooks(KnowledgeRecallSettings settings,
                             std::shared_ptr<StorageService> storage,
                             std::shared_ptr<const AppLocalizations> l10n, Embedding queryVector)
{
    // Every book's file is read and decoded at once, each on a worker; the books are then
    // searched and reported one after the other, in the role's order.
    VectorBookCache &cache = VectorBookCache::instance();
    std::vector<PendingBook> pending;
    pending.reserve(std::size_t(settings.enabledKnowledgeBooks.size()));
    for (const QString &name : std::as_const(settings.enabledKnowledgeBooks)) {
        PendingBook book;
        book.name = name;
        // A failure here is kept with the book instead of being logged at once, so that it is
        // reported in the book's own turn below.
        try {
            book.path = storage->vectorizedContentPath(name);
            book.read = cache.read(book.path);
        } catch (const std::exception &e) {
            book.error = describeError(e);
        }
        pending.push_back(std::move(book));
    }

    // Integer division rounded down, plus one, so the books together are asked for more than the
    // maximum and none for zero: 5 over 3 books asks 2 of each, 2 over 5 books asks 1. The list
    // must not be empty, which knowledgeRecall checks before it calls.
    const int perBook = settings.maxRecallCount / int(settings.enabledKnowledgeBooks.size()) + 1;
    QList<SimilarChunk> results;
    for (PendingBook &book : pending) {
        if (book.error.isEmpty()) {
            const VectorBookRead read = co_await book.read;
            if (read.book) {
                cache.store(book.path, read);
                ThinkingLog::log(
                    l10n->knowledgeBaseReadSuccessFunc(book.name, int(read.book->chunkCount)));
                QFuture<BookSearchOutcome> searching =
                    searchBookAsync(read.book, queryVector, perBook, settings.similarityThreshold);
                const BookSearchOutcome found = co_await searching;
                if (found.error.isEmpty()) {
                    results.append(found.results);
                    ThinkingLog::log(l10n->knowledgeBaseSearchResultsFunc(
                        book.name, int(found.results.size()), settings.similarityThreshold));
                    // Skips the failure line at the end of the loop, where a missing path, an
                    // unreadable file and a failed search all end up.
                    continue;
                }
                book.error = found.error;
            } else {
                book.error = StorageService::vectorizedContentError(read.error);
            }
        }
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedFunc(book.name, book.error));
    }

    co_return results;
}

QCoro::Task<std::optional<QString>>
KnowledgeRecall::knowledgeRecall(KnowledgeRecallSettings settings,
                                 std::shared_ptr<StorageService> storage,
                                 std::shared_ptr<const AppLocalizations> l10n, QString query)
{
    if (settings.enabledKnowledgeBooks.isEmpty()) {
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedByNoKnowledgeBooks());
        co_return std::nullopt;
    }
    if (!settings.vectorizationService) {
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedByVectorizationService());
        co_return std::nullopt;
    }
    try {
        ThinkingLog::log(l10n->startKnowledgeBaseSearch());
        ThinkingLog::log(l10n->knowledgeBaseQueryTextFunc(query));
        // Checked before the embedding request, so an empty query costs no call to the service.
        if (query.isEmpty()) {
            ThinkingLog::log(l10n->knowledgeBaseSearchFailedByUserMessageEmpty());
            co_return std::nullopt;
        }
        QStringList texts;
        texts << query;
        auto embedding = settings.vectorizationService->getEmbeddings(std::move(texts));
        const QList<Embedding> embedded = co_await std::move(embedding);
        // first() below needs a non-empty list.
        if (embedded.isEmpty()) {
            ThinkingLog::log(l10n->knowledgeBaseSearchFailedByVectorizationService());
            co_return std::nullopt;
        }
        const Embedding &queryVector = embedded.first();
        ThinkingLog::log(l10n->knowledgeBaseSearchStartSuccess());

        auto searching = searchBooks(settings, storage, l10n, queryVector);
        QList<SimilarChunk> results = co_await std::move(searching);
        co_return selectKnowledge(std::move(results), settings, *l10n);
    } catch (const std::exception &e) {
        // The caller gets the same answer as for a search without hits; only the log tells them
        // apart.
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedByError(describeError(e)));
        co_return std::nullopt;
    }
}

} // namespace vanti
