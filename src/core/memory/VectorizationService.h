#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vanti {

struct VectorBook;

using Embedding = std::vector<double>;

// One chunk found by a similarity search.
struct SimilarChunk
{
    QString content;
    double similarity = 0;

    // {"content", "similarity"}
    Record toJson() const;
};

// The embedding client of a chat's knowledge recall, and the similarity search over knowledge
// books. Built from an API key, an optional base URL (the public OpenAI endpoint when absent)
// and the embedding model, all fixed for its life.
class VectorizationService
{
public:
    VectorizationService(QString apiKey, std::optional<QString> baseUrl, QString model);

    const QString &apiKey() const { return m_apiKey; }
    const std::optional<QString> &baseUrl() const { return m_baseUrl; }
    const QString &model() const { return m_model; }

    // One vector per text, in input order, from "<base URL>/embeddings", ten texts to a request,
    // one request after the other. Any failed request fails the whole call with a VantiError
    // naming the HTTP status and the reply, or the transport failure; an empty base URL fails
    // at once. The API key is never logged.
    QCoro::Task<QList<Embedding>> getEmbeddings(QStringList texts) const;

    // Dot product over the product of the norms; 0 when a norm is 0. Vectors of different
    // lengths throw VantiError "Vector length mismatch: a vs b" in the user's language.
    static double cosineSimilarity(const Embedding &a, const Embedding &b);

    // The chunks at or above the threshold, most similar first (equal ones in chunk order), at
    // most topK. A chunk without a text "content" or a list of numbers under "embeddings", or
    // one whose vector length differs from the query's, fails the whole search (VantiError).
    static QList<SimilarChunk> searchBook(const VectorBook &book, const Embedding &query, int topK,
                                          double threshold);
    // The same over a decoded vector file; results as {"content", "similarity"}.
    static QList<Record> searchSimilarContent(const Record &chunks, const Embedding &query,
                                              int topK, double threshold);

    static QString defaultBaseUrl();
    static QString lengthMismatchText(qsizetype a, qsizetype b);

private:
    QString m_apiKey;
    std::optional<QString> m_baseUrl;
    QString m_model;
};

} // namespace vanti
