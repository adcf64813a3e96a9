#pragma once

#include "core/net/HttpClient.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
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

class EmbeddingProgress;

// The embedding client of a chat's knowledge recall and of the knowledge book vectorisation,
// the chunking of a book's text, and the similarity search over knowledge books. Built from an
// API key, an optional base URL (the public OpenAI endpoint when absent) and the embedding
// model, all fixed for its life.
class VectorizationService
{
public:
    // Called with the number of vectors received so far, after each answered request.
    using Progress = std::function<void(int received)>;

    VectorizationService(QString apiKey, std::optional<QString> baseUrl, QString model,
                         HttpClientOptions http = httpOptions());

    // The client an API config describes, or none when it names no "embeddingModel". The key is
    // "embeddingApiKey" unless empty, else "apiKey"; the base URL "embeddingApiUrl" unless
    // empty, else "apiBaseUrl" (absent when the config has neither: the default endpoint).
    static std::optional<VectorizationService> fromApiConfig(const Record &config);

    // Connect 30 s, idle 120 s, replies up to 64 MiB.
    static HttpClientOptions httpOptions();

    const QString &apiKey() const { return m_apiKey; }
    const std::optional<QString> &baseUrl() const { return m_baseUrl; }
    const QString &model() const { return m_model; }
    const HttpClientOptions &httpClientOptions() const { return m_http; }

    // One vector per text, in input order, from "<base URL>/embeddings", ten texts to a request,
    // one request after the other. After each request the count received so far goes to
    // progressStream() and to onProgress. Each request must give one vector per text: placed by
    // the elements' "index" when those number the texts exactly, else in reply order; any other
    // count fails the call. Any failure fails the whole call with a VantiError naming the HTTP
    // status and the reply, the transport failure or the bad reply; nothing of earlier requests
    // is returned. An empty base URL fails at once. Neither the API key nor the user info and
    // query of the base URL reach a log line or the error.
    QCoro::Task<QList<Embedding>> getEmbeddings(QStringList texts, Progress onProgress = {}) const;

    // Every call's progress, process-wide (see EmbeddingProgress).
    static EmbeddingProgress *progressStream();

    // A knowledge book's text cut into the chunks that are embedded. With the marker present:
    // the parts between markers, each cut to its first 3000 characters, trimmed, empty ones
    // dropped. Otherwise windows of up to 500 characters that end after the last sentence end
    // inside the window when there is one, trimmed, empty ones dropped. Characters are UTF-16
    // units; a window never ends between the two halves of a surrogate pair.
    static QStringList splitTextIntoChunks(const QString &text);
    static const QString &chunkMarker();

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

    // The vector instructions the similarity search scores with: the widest the processor has.
    // Every set gives the same scores to the last bit; a test narrows the choice to check that.
    // Answers false, changing nothing, when the processor lacks the set; nothing restores the
    // widest.
    enum class VectorUnits { Sse2, Avx, Avx512 };
    static bool setVectorUnitsForTests(std::optional<VectorUnits> units);

    static QString defaultBaseUrl();
    static QString lengthMismatchText(qsizetype a, qsizetype b);

private:
    // The base URL as a diagnostic line may show it: "default" when absent, never user info or
    // query.
    QString loggableBase() const;
    // A failure text with the key, the password and the full base URL taken out.
    QString scrubbed(QString text) const;

    QString m_apiKey;
    std::optional<QString> m_baseUrl;
    QString m_model;
    HttpClientOptions m_http;
};

} // namespace vanti
