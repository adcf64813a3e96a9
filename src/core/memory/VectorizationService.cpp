/*
 * Requests embedding vectors for texts from an HTTP endpoint, cuts long texts into chunks to
 * embed, and finds the stored chunks closest to a query vector. Embedding runs as a coroutine that
 * sends one batch at a time, decodes each reply on a worker thread and appends its vectors in the
 * order of the texts. A failure in a batch leaves by a single catch block, which masks credentials
 * before the cause is logged and thrown on. Searching is separate from the network: a decoded book
 * is checked chunk by chunk, then handed to VectorBookSearch for scoring. The JSON search is a
 * thin wrapper that decodes its chunks and takes the same path.
 */
#include "core/memory/VectorizationService.h"

#include "core/ai/ProviderEndpoints.h"
#include "core/memory/EmbeddingProgress.h"
#include "core/memory/VectorBook.h"
#include "core/memory/VectorBookSearch.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/LoggableUrl.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"

#include <QUrl>
#include <algorithm>
#include <cmath>
#include <memory>

namespace vanti {

namespace {

// Texts sent per request: 25 texts go out as requests of 10, 10 and 5.
constexpr int kBatchSize = 10;

QString requestFailedText(const QString &cause)
{
    return T::pick("向量化请求失败: ", "Embedding request failed: ") + cause;
}

// For an HTTP status error the reply's body is added, since endpoints usually explain the refusal
// there; other kinds have only the client's own message.
QString describeHttpFailure(const HttpResponse &reply)
{
    if (reply.error.kind == HttpError::Kind::Status)
        return QStringLiteral("HTTP ") + QString::number(reply.status) + QStringLiteral(": ") +
               QString::fromUtf8(reply.body);
    return reply.error.message;
}

QString invalidVectorText()
{
    return requestFailedText(T::pick("响应中的向量无效", "a vector of the reply is invalid"));
}

// Throws when the item is no object, lacks an "embedding" array, or holds a single element that is
// not a number. An empty array passes and gives an empty vector.
Embedding vectorOf(const Record &item)
{
    const auto values = item.is_object() ? item.find("embedding") : item.end();
    if (!item.is_object() || values == item.end() || !values->is_array())
        throw VantiError(invalidVectorText());
    Embedding vector;
    vector.reserve(values->size());
    for (const Record &v : *values) {
        if (!v.is_number())
            throw VantiError(invalidVectorText());
        vector.push_back(v.get<double>());
    }
    return vector;
}

// The positions the elements' "index" values give, when every element has an integer one and
// together they number 0 ... n-1; else nothing (the reply's order counts).
std::optional<std::vector<std::size_t>> positionsByIndex(const Record &data)
{
    // n values that are all within 0 ... n-1 and all different must be a full permutation, so no
    // final check is needed. Indexes 1, 0 give {1, 0}; 0, 0 fails on the repeat and 1, 2 fails on
    // the range, and both give nothing.
    const std::size_t n = data.size();
    std::vector<std::size_t> positions;
    positions.reserve(n);
    std::vector<bool> seen(n, false);
    for (const Record &item : data) {
        const auto index = item.is_object() ? item.find("index") : item.end();
        if (!item.is_object() || index == item.end() || !index->is_number_integer())
            return std::nullopt;
        const auto value = index->get<std::int64_t>();
        // The range tests come first because seen may only be read at a position below n.
        if (value < 0 || std::uint64_t(value) >= n || seen[std::size_t(value)])
            return std::nullopt;
        seen[std::size_t(value)] = true;
        positions.push_back(std::size_t(value));
    }
    return positions;
}

// One vector per text of a batch of `expected` texts, from a reply's "data" array.
QList<Embedding> embeddingsOf(const QByteArray &body, qsizetype expected)
{
    const std::optional<Record> reply = json::tryParse(body);
    if (!reply || !reply->is_object())
        throw VantiError(requestFailedText(T::pick("无法读取响应: ", "unreadable reply: ") +
                                           QString::fromUtf8(body.left(200))));
    const auto data = reply->find("data");
    if (data == reply->end() || !data->is_array())
        throw VantiError(requestFailedText(T::pick("响应中没有 data 列表: ",
                                                   "the reply holds no \"data\" list: ") +
                                           QString::fromUtf8(body.left(200))));
    // The count must match before anything is placed: out has exactly `expected` slots, and the
    // caller appends batch after batch, so one missing vector would shift all later ones against
    // their texts.
    if (qsizetype(data->size()) != expected)
        throw VantiError(requestFailedText(
            QString::number(data->size()) +
            T::pick(" 个向量对应 ", " vectors for ") + QString::number(expected) +
            T::pick(" 段文本", " texts")));
    QList<Embedding> out(expected);
    const auto positions = positionsByIndex(*data);
    std::size_t at = 0;
    for (const Record &item : *data) {
        // With indexes 1, 0 the first item lands in out[1] and the second in out[0]; without
        // usable indexes each item keeps its place in the reply.
        out[qsizetype(positions ? (*positions)[at] : at)] = vectorOf(item);
        ++at;
    }
    return out;
}

bool isSentenceEnd(QChar c)
{
    switch (c.unicode()) {
    case u'。':
    case u'\n':
    case u'！':
    case u'？':
    case u'.':
    case u'!':
    case u'?':
        return true;
    default:
        return false;
    }
}

// Both limits count UTF-16 units, not characters. kWindow is the longest chunk of unmarked text;
// kMarkerPart is how much of each marked part is kept, and the rest of a longer part goes into no
// chunk.
constexpr qsizetype kWindow = 500;
constexpr qsizetype kMarkerPart = 3000;

QString malformedChunkText()
{
    return T::pick("向量化内容格式无效: 片段缺少文本或向量",
                   "Invalid vectorized content: a chunk lacks its text or its vector");
}

} // namespace

Record SimilarChunk::toJson() const
{
    return Record{{"content", toStd(content)}, {"similarity", similarity}};
}

// An absent base URL and an empty one differ: the first means defaultBaseUrl(), the second makes
// getEmbeddings fail.
VectorizationService::VectorizationService(QString apiKey, std::optional<QString> baseUrl,
                                           QString model, HttpClientOptions http)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)),
      m_http(std::move(http))
{
}

// Gives nothing unless the config is an object with a non-empty "embeddingModel"; the key and the
// address may both be missing.
std::optional<VectorizationService> VectorizationService::fromApiConfig(const Record &config)
{
    if (!config.is_object())
        return std::nullopt;
    // The values of a config are texts; anything else is read in its JSON form.
    auto member = [&](const char *key) -> std::optional<QString> {
        const auto it = config.find(key);
        if (it == config.end() || it->is_null())
            return std::nullopt;
        return json::toText(*it);
    };
    auto nonEmpty = [&](const char *key) -> std::optional<QString> {
        auto value = member(key);
        return value && !value->isEmpty() ? value : std::nullopt;
    };
    const auto model = nonEmpty("embeddingModel");
    if (!model)
        return std::nullopt;
    // An empty "embeddingApiKey" counts as missing and falls back to "apiKey". With neither, the
    // key stays empty and requests carry no Authorization header.
    QString key = nonEmpty("embeddingApiKey").value_or(member("apiKey").value_or(QString()));
    std::optional<QString> baseUrl = nonEmpty("embeddingApiUrl");
    // The fallback uses member, not nonEmpty, so an empty "apiBaseUrl" is kept as empty and is not
    // replaced by the default address.
    if (!baseUrl)
        baseUrl = member("apiBaseUrl");
    return VectorizationService(std::move(key), std::move(baseUrl), *model);
}

HttpClientOptions VectorizationService::httpOptions()
{
    HttpClientOptions options;
    options.connectTimeoutMs = 30'000;
    options.idleTimeoutMs = 120'000;
    options.maxBodyBytes = qint64(64) * 1024 * 1024;
    return options;
}

EmbeddingProgress *VectorizationService::progressStream()
{
    return EmbeddingProgress::instance();
}

const QString &VectorizationService::chunkMarker()
{
    static const QString marker = QStringLiteral("===[Vanti]===");
    return marker;
}

// Text holding the marker is cut only at markers; other text is cut into windows that end at a
// sentence end where one is found. Chunks are trimmed, and blank ones are dropped.
QStringList VectorizationService::splitTextIntoChunks(const QString &text)
{
    QStringList chunks;
    if (text.contains(chunkMarker())) {
        for (const QString &part : text.split(chunkMarker())) {
            const QString chunk = part.left(kMarkerPart).trimmed();
            if (!chunk.isEmpty())
                chunks << chunk;
        }
        return chunks;
    }
    const qsizetype length = text.size();
    qsizetype start = 0;
    while (start < length) {
        // In a text of 1200 units whose last sentence end before 500 is at 430, the first chunk
        // covers 0 to 430 and the next window starts at 431. A window reaching the end of the text
        // is taken whole.
        qsizetype end = std::min(start + kWindow, length);
        if (end < length) {
            // The last sentence end strictly inside the window closes it.
            qsizetype found = -1;
            for (qsizetype i = end - 1; i > start; --i) {
                if (isSentenceEnd(text[i])) {
                    found = i;
                    break;
                }
            }
            if (found >= 0)
                end = found + 1;
            else if (text[end - 1].isHighSurrogate() && text[end].isLowSurrogate() &&
                     end - 1 > start)
                --end; // the pair stays whole in the next window
        }
        const QString chunk = text.mid(start, end - start).trimmed();
        // An empty chunk is refused by the endpoint and would fail the whole book.
        if (!chunk.isEmpty())
            chunks << chunk;
        // The loop ends because end is greater than start on every path: a sentence end is looked
        // for only after start, and the surrogate step back is skipped when it would empty the
        // window.
        start = end;
    }
    return chunks;
}

QString VectorizationService::loggableBase() const
{
    if (!m_baseUrl)
        return QStringLiteral("default");
    return m_baseUrl->isEmpty() ? QStringLiteral("<empty>") : loggableUrl(*m_baseUrl);
}

// Masks the base URL, its credentials and the API key wherever they occur in a message. Empty
// strings are skipped because replacing an empty needle would insert the mask between all
// characters.
QString VectorizationService::scrubbed(QString text) const
{
    if (m_baseUrl && !m_baseUrl->isEmpty()) {
        const QUrl url(*m_baseUrl, QUrl::TolerantMode);
        const QString safe = loggableUrl(*m_baseUrl);
        // Longest forms first: a transport error may quote the address whole.
        for (const QString &form :
             {url.toString(QUrl::FullyEncoded), url.toString(), *m_baseUrl})
            if (!form.isEmpty() && form != safe)
                text.replace(form, safe);
        // The whole user info goes before the password alone: masking the password first would
        // change "user:password" so that it no longer matched, leaving the user name readable.
        // Encoded and decoded forms are both tried, as a message may quote either.
        for (const QString &secret : {url.userInfo(QUrl::FullyEncoded), url.userInfo(),
                                      url.password(QUrl::FullyEncoded), url.password()})
            if (!secret.isEmpty())
                text.replace(secret, QStringLiteral("****"));
    }
    if (!m_apiKey.isEmpty())
        text.replace(m_apiKey, maskSecret(m_apiKey));
    return text;
}

bool VectorizationService::setVectorUnitsForTests(std::optional<VectorUnits> units)
{
    return VectorBookSearch::setVectorUnits(units);
}

QString VectorizationService::defaultBaseUrl()
{
    return ProviderEndpoints::openai();
}

QString VectorizationService::lengthMismatchText(qsizetype a, qsizetype b)
{
    return T::pick("向量长度不匹配: ", "Vector length mismatch: ") + QString::number(a) +
           QStringLiteral(" vs ") + QString::number(b);
}

// Returns one vector per text, in order, or throws; vectors from earlier batches are discarded on
// failure. The members are read again after each suspension, so the service must outlive the task.
QCoro::Task<QList<Embedding>> VectorizationService::getEmbeddings(QStringList texts,
                                                                  Progress onProgress) const
{
    QList<Embedding> result;
    if (texts.isEmpty())
        co_return result;
    const QString base = m_baseUrl.value_or(defaultBaseUrl());
    try {
        if (base.isEmpty())
            throw VantiError(requestFailedText(T::pick("未设置接口地址", "no base URL")));
        // Plain concatenation: a base URL ending in "/" asks for "//embeddings", as entered.
        const QUrl url(base + QStringLiteral("/embeddings"));
        // An address typed without a scheme, such as "host/v1", still parses as a valid relative
        // URL, so the scheme is tested separately.
        if (!url.isValid() || url.scheme().isEmpty())
            throw VantiError(requestFailedText(T::pick("接口地址无效: ", "invalid base URL: ") +
                                               loggableUrl(base)));
        auto http = std::make_shared<HttpClient>(m_http);
        for (qsizetype start = 0; start < texts.size(); start += kBatchSize) {
            const QStringList batch = texts.mid(start, kBatchSize);
            Record input = Record::array();
            for (const QString &text : batch)
                input.push_back(toStd(text));
            // "float" asks for vectors as arrays of numbers, the only form vectorOf accepts.
            const Record body{{"model", toStd(m_model)},
                              {"input", std::move(input)},
                              {"encoding_format", "float"}};
            HttpRequest request = HttpRequest::post(url, json::dumpUtf8(body));
            request.header("Accept", "application/json").header("OpenAI-Beta", "assistants=v2");
            if (!m_apiKey.isEmpty())
                request.header("Authorization", "Bearer " + m_apiKey.toUtf8());
            auto fetching = http->fetch(std::move(request));
            const HttpResponse reply = co_await std::move(fetching);
            if (!reply.ok())
                throw VantiError(requestFailedText(describeHttpFailure(reply)));
            // A reply of ten long vectors is a large document: decoded off the UI thread.
            auto decoding = worker::run([replyBody = reply.body, expected = batch.size()] {
                return embeddingsOf(replyBody, expected);
            });
            QList<Embedding> vectors = co_await std::move(decoding);
            result.append(std::move(vectors));
            const int received = int(result.size());
            // The count is a running total over the batches, 10, 20, 25 for 25 texts, and is
            // reported only once a batch has been decoded. A standard exception thrown by
            // onProgress ends the call like a failed request.
            Q_EMIT progressStream()->progressed(received);
            if (onProgress)
                onProgress(received);
        }
    } catch (const std::exception &e) {
        // The cause may quote the address or the reply's body, so it is scrubbed once here, before
        // both the log line and the new error use it.
        const QString cause = scrubbed(describeError(e));
        qCWarning(lcAi).noquote() << "VectorizationService - embeddings failed at"
                                  << loggableBase() << "with model" << m_model << ":" << cause;
        throw VantiError(cause);
    }
    co_return result;
}

// For {3, 4} and {4, 3} the product is 24 and both norms are 5, giving 24 / 25 = 0.96. Vectors of
// different lengths throw.
double VectorizationService::cosineSimilarity(const Embedding &a, const Embedding &b)
{
    if (a.size() != b.size())
        throw VantiError(lengthMismatchText(qsizetype(a.size()), qsizetype(b.size())));
    double product = 0, normA = 0, normB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        product += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    // A zero or empty vector has no direction; 0 is returned instead of dividing by zero.
    if (normA == 0 || normB == 0)
        return 0;
    return product / (std::sqrt(normA) * std::sqrt(normB));
}

QList<SimilarChunk> VectorizationService::searchBook(const VectorBook &book, const Embedding &query,
                                                     int topK, double threshold)
{
    // Every chunk is checked before any is scored, in chunk order, so that a search fails at the
    // first bad chunk however the scoring is spread.
    const qsizetype kept = book.keptChunks();
    // These checks also run when topK is 0 or less, so a bad book throws whatever the limit. With
    // a query of length 3, a chunk 0 of length 3 and a chunk 1 of length 2, the error is the "3 vs
    // 2" mismatch, even if chunk 2 is malformed.
    for (qsizetype i = 0; i < book.chunkCount; ++i) {
        if (i == book.firstMalformed || i >= kept)
            throw VantiError(malformedChunkText());
        const std::size_t length = book.dims[std::size_t(i)];
        if (length != query.size())
            throw VantiError(lengthMismatchText(qsizetype(query.size()), qsizetype(length)));
    }
    QList<SimilarChunk> out;
    // Must come before the cast to std::size_t below, which would turn -1 into a huge limit.
    if (topK <= 0)
        return out;
    const std::vector<VectorBookSearch::Hit> hits =
        VectorBookSearch::best(book, query, std::size_t(topK), threshold);
    out.reserve(qsizetype(hits.size()));
    // Hits arrive most similar first and keep that order; only their texts are converted, not
    // those of the whole book.
    for (const VectorBookSearch::Hit &hit : hits)
        out.append({toQ(book.contents[std::size_t(hit.chunk)]), hit.similarity});
    return out;
}

// Decodes the chunks into a temporary VectorBook on each call, so for repeated queries over the
// same chunks it is cheaper to keep one book and call searchBook. Its errors pass through
// unchanged.
QList<Record> VectorizationService::searchSimilarContent(const Record &chunks,
                                                         const Embedding &query, int topK,
                                                         double threshold)
{
    QList<Record> out;
    for (const SimilarChunk &hit :
         searchBook(VectorBook::fromChunks(chunks), query, topK, threshold))
        out.append(hit.toJson());
    return out;
}

} // namespace vanti
