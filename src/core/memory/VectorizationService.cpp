#include "core/memory/VectorizationService.h"

#include "core/ai/ProviderEndpoints.h"
#include "core/memory/VectorBook.h"
#include "core/net/HttpClient.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vanti {

namespace {

constexpr int kBatchSize = 10;

QString requestFailedText(const QString &cause)
{
    return T::pick("向量化请求失败: ", "Embedding request failed: ") + cause;
}

QString describeHttpFailure(const HttpResponse &reply)
{
    if (reply.error.kind == HttpError::Kind::Status)
        return QStringLiteral("HTTP ") + QString::number(reply.status) + QStringLiteral(": ") +
               QString::fromUtf8(reply.body);
    return reply.error.message;
}

// The vectors of a reply's "data" array, in the reply's order.
QList<Embedding> embeddingsOf(const QByteArray &body)
{
    const std::optional<Record> reply = json::tryParse(body);
    if (!reply || !reply->is_object())
        throw VantiError(requestFailedText(T::pick("无法读取响应: ", "unreadable reply: ") +
                                           QString::fromUtf8(body.left(200))));
    QList<Embedding> out;
    const auto data = reply->find("data");
    if (data == reply->end() || !data->is_array())
        return out;
    for (const Record &item : *data) {
        const auto values = item.is_object() ? item.find("embedding") : item.end();
        if (!item.is_object() || values == item.end() || !values->is_array())
            throw VantiError(
                requestFailedText(T::pick("响应中的向量无效", "a vector of the reply is invalid")));
        Embedding vector;
        vector.reserve(values->size());
        for (const Record &v : *values) {
            if (!v.is_number())
                throw VantiError(requestFailedText(
                    T::pick("响应中的向量无效", "a vector of the reply is invalid")));
            vector.push_back(v.get<double>());
        }
        out.append(std::move(vector));
    }
    return out;
}

// Four running sums keep the loop short of the adder's latency; the order is fixed, so the
// result is the same on every run.
double dot(const double *a, const float *b, std::size_t n)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * double(b[i]);
        s1 += a[i + 1] * double(b[i + 1]);
        s2 += a[i + 2] * double(b[i + 2]);
        s3 += a[i + 3] * double(b[i + 3]);
    }
    for (; i < n; ++i)
        s0 += a[i] * double(b[i]);
    return (s0 + s1) + (s2 + s3);
}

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

VectorizationService::VectorizationService(QString apiKey, std::optional<QString> baseUrl,
                                           QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model))
{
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

QCoro::Task<QList<Embedding>> VectorizationService::getEmbeddings(QStringList texts) const
{
    QList<Embedding> result;
    if (texts.isEmpty())
        co_return result;
    const QString base = m_baseUrl.value_or(defaultBaseUrl());
    const QString where = m_baseUrl ? *m_baseUrl : QStringLiteral("default");
    try {
        if (base.isEmpty())
            throw VantiError(requestFailedText(T::pick("未设置接口地址", "no base URL")));
        const QUrl url(base + QStringLiteral("/embeddings"));
        if (!url.isValid() || url.scheme().isEmpty())
            throw VantiError(
                requestFailedText(T::pick("接口地址无效: ", "invalid base URL: ") + base));
        auto http = std::make_shared<HttpClient>();
        for (qsizetype start = 0; start < texts.size(); start += kBatchSize) {
            Record input = Record::array();
            for (const QString &text : texts.mid(start, kBatchSize))
                input.push_back(toStd(text));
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
            result.append(embeddingsOf(reply.body));
        }
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << "VectorizationService - embeddings failed at" << where
                                  << "with model" << m_model << ":" << describeError(e);
        throw;
    }
    co_return result;
}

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
    if (normA == 0 || normB == 0)
        return 0;
    return product / (std::sqrt(normA) * std::sqrt(normB));
}

QList<SimilarChunk> VectorizationService::searchBook(const VectorBook &book, const Embedding &query,
                                                     int topK, double threshold)
{
    double queryNormSquared = 0;
    for (double v : query)
        queryNormSquared += v * v;
    const double queryNorm = std::sqrt(queryNormSquared);

    struct Hit
    {
        qsizetype chunk;
        double similarity;
    };
    std::vector<Hit> hits;
    const qsizetype kept = book.keptChunks();
    for (qsizetype i = 0; i < book.chunkCount; ++i) {
        if (i == book.firstMalformed || i >= kept)
            throw VantiError(malformedChunkText());
        const std::size_t length = book.dims[std::size_t(i)];
        if (length != query.size())
            throw VantiError(lengthMismatchText(qsizetype(query.size()), qsizetype(length)));
        const double norm = book.norms[std::size_t(i)];
        double similarity = 0;
        if (queryNorm != 0 && norm != 0)
            similarity =
                dot(query.data(), book.values.data() + book.offsets[std::size_t(i)], length) /
                (queryNorm * norm);
        if (similarity >= threshold)
            hits.push_back({i, similarity});
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit &a, const Hit &b) { return a.similarity > b.similarity; });
    QList<SimilarChunk> out;
    const std::size_t count = std::min(hits.size(), std::size_t(std::max(0, topK)));
    out.reserve(qsizetype(count));
    for (std::size_t i = 0; i < count; ++i)
        out.append({toQ(book.contents[std::size_t(hits[i].chunk)]), hits[i].similarity});
    return out;
}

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
