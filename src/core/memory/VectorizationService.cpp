#include "core/memory/VectorizationService.h"

#include "core/ai/ProviderEndpoints.h"
#include "core/memory/EmbeddingProgress.h"
#include "core/memory/VectorBook.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/LoggableUrl.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"

#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <mutex>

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

QString invalidVectorText()
{
    return requestFailedText(T::pick("响应中的向量无效", "a vector of the reply is invalid"));
}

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
    const std::size_t n = data.size();
    std::vector<std::size_t> positions;
    positions.reserve(n);
    std::vector<bool> seen(n, false);
    for (const Record &item : data) {
        const auto index = item.is_object() ? item.find("index") : item.end();
        if (!item.is_object() || index == item.end() || !index->is_number_integer())
            return std::nullopt;
        const auto value = index->get<std::int64_t>();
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
    if (qsizetype(data->size()) != expected)
        throw VantiError(requestFailedText(
            QString::number(data->size()) +
            T::pick(" 个向量对应 ", " vectors for ") + QString::number(expected) +
            T::pick(" 段文本", " texts")));
    QList<Embedding> out(expected);
    const auto positions = positionsByIndex(*data);
    std::size_t at = 0;
    for (const Record &item : *data) {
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

constexpr qsizetype kWindow = 500;
constexpr qsizetype kMarkerPart = 3000;

// A row's score is the dot product of the query (double) with the row (float) in four running
// sums, lane j adding the products at positions j, j+4, j+8 ..., the tail going to lane 0, and
// the lanes joined as (s0 + s1) + (s2 + s3). The order is fixed and every form below keeps it,
// so a score is the same to the last bit whichever form computes it (and on every run): the
// ranking never depends on the machine. No form fuses a product and its sum (FMA), which would
// round differently. Eight rows go through together so that the adds of one row do not wait on
// each other's latency: the rows are independent, the lanes of one row are not.
constexpr std::size_t kRowsTogether = 8;

using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));
using FloatPair = float __attribute__((vector_size(8)));
using FloatQuad = float __attribute__((vector_size(16)));

// Unaligned loads: rows start wherever the previous one ended.
Pair loadPair(const double *at)
{
    Pair v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

Pair loadFloatPair(const float *at)
{
    FloatPair v;
    std::memcpy(&v, at, sizeof v);
    return __builtin_convertvector(v, Pair);
}

// Where the processor has fused multiply-adds (AVX-512 has them), the compiler would contract a
// product and its sum into one, rounding once instead of twice: the scoring turns that off.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#define VANTI_NO_CONTRACT
#else
#define VANTI_NO_CONTRACT gnu::optimize("fp-contract=off")
#endif

// Lane 0 of a row with the tail after the last whole group of four added, joined with lanes
// 1-3 as (s0 + s1) + (s2 + s3).
[[VANTI_NO_CONTRACT]] double finishRow(double s0, double s1, double s2, double s3, const double *q,
                                       const float *row, std::size_t from, std::size_t n)
{
    for (std::size_t t = from; t < n; ++t)
        s0 += q[t] * double(row[t]);
    return (s0 + s1) + (s2 + s3);
}

// Baseline x86-64 (SSE2): lanes 0-1 in one register, 2-3 in another; four rows at a time, as
// eight would not fit its sixteen registers.
void scoreFourRowsPairs(const double *q, const float *const *rows, std::size_t n, double *out)
{
    constexpr std::size_t kRows = 4;
    Pair low[kRows] = {}, high[kRows] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Pair q01 = loadPair(q + i), q23 = loadPair(q + i + 2);
        for (std::size_t r = 0; r < kRows; ++r) {
            low[r] += q01 * loadFloatPair(rows[r] + i);
            high[r] += q23 * loadFloatPair(rows[r] + i + 2);
        }
    }
    for (std::size_t r = 0; r < kRows; ++r)
        out[r] = finishRow(low[r][0], low[r][1], high[r][0], high[r][1], q, rows[r], i, n);
}

void scoreRowsPairs(const double *q, const float *const *rows, std::size_t n, double *out)
{
    scoreFourRowsPairs(q, rows, n, out);
    scoreFourRowsPairs(q, rows + 4, n, out + 4);
}

// The four lanes in one AVX register. Plain AVX has no fused multiply-add to contract into.
[[gnu::target("avx")]] void scoreRowsQuads(const double *q, const float *const *rows, std::size_t n,
                                           double *out)
{
    Quad acc[kRowsTogether] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Quad q0123;
        std::memcpy(&q0123, q + i, sizeof q0123);
        for (std::size_t r = 0; r < kRowsTogether; ++r) {
            FloatQuad row;
            std::memcpy(&row, rows[r] + i, sizeof row);
            acc[r] += q0123 * __builtin_convertvector(row, Quad);
        }
    }
    for (std::size_t r = 0; r < kRowsTogether; ++r)
        out[r] = finishRow(acc[r][0], acc[r][1], acc[r][2], acc[r][3], q, rows[r], i, n);
}

// Two rows to an AVX-512 register, the first in lanes 0-3 and the second in lanes 4-7: half
// the instructions of the AVX form for the same sums.
#define VANTI_AVX512 gnu::target("avx512f"), VANTI_NO_CONTRACT

// Positions i ... i+3 of two rows, widened to double.
[[VANTI_AVX512, gnu::always_inline]] inline __m512d twoRowsAt(const float *first,
                                                              const float *second, std::size_t i)
{
    const __m256 both = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(first + i)),
                                             _mm_loadu_ps(second + i), 1);
    return _mm512_maskz_cvtps_pd(0xff, both); // (the unmasked forms warn in GCC 12)
}

constexpr std::size_t kFloatsPerLine = 64 / sizeof(float);
constexpr std::size_t kPrefetchAhead = 1024 / sizeof(float);

[[VANTI_AVX512]] void scoreRowsOcts(const double *q, const float *const *rows, std::size_t n,
                                    double *out)
{
    static_assert(kRowsTogether == 8);
    const float *const r0 = rows[0], *const r1 = rows[1], *const r2 = rows[2], *const r3 = rows[3],
                       *const r4 = rows[4], *const r5 = rows[5], *const r6 = rows[6],
                       *const r7 = rows[7];
    __m512d a01 = _mm512_setzero_pd(), a23 = a01, a45 = a01, a67 = a01;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // The rows are read once, from memory: asked for a kilobyte ahead (within the row),
        // once a cache line.
        if (i % kFloatsPerLine == 0) {
            const std::size_t ahead = std::min(i + kPrefetchAhead, n - 1);
            for (const float *row : {r0, r1, r2, r3, r4, r5, r6, r7})
                _mm_prefetch(reinterpret_cast<const char *>(row + ahead), _MM_HINT_T0);
        }
        const __m512d qTwice = _mm512_maskz_broadcast_f64x4(0xff, _mm256_loadu_pd(q + i));
        a01 = _mm512_add_pd(a01, _mm512_mul_pd(qTwice, twoRowsAt(r0, r1, i)));
        a23 = _mm512_add_pd(a23, _mm512_mul_pd(qTwice, twoRowsAt(r2, r3, i)));
        a45 = _mm512_add_pd(a45, _mm512_mul_pd(qTwice, twoRowsAt(r4, r5, i)));
        a67 = _mm512_add_pd(a67, _mm512_mul_pd(qTwice, twoRowsAt(r6, r7, i)));
    }
    const __m512d sums[] = {a01, a23, a45, a67};
    for (std::size_t p = 0; p < kRowsTogether / 2; ++p) {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, sums[p]);
        out[2 * p] = finishRow(lanes[0], lanes[1], lanes[2], lanes[3], q, rows[2 * p], i, n);
        out[2 * p + 1] =
            finishRow(lanes[4], lanes[5], lanes[6], lanes[7], q, rows[2 * p + 1], i, n);
    }
}

#undef VANTI_AVX512
#undef VANTI_NO_CONTRACT

using ScoreRows = void (*)(const double *, const float *const *, std::size_t, double *);

// The form of a set of vector units, or none when the processor lacks it.
ScoreRows scoreRowsWith(VectorizationService::VectorUnits units)
{
    switch (units) {
    case VectorizationService::VectorUnits::Avx512:
        return __builtin_cpu_supports("avx512f") ? scoreRowsOcts : nullptr;
    case VectorizationService::VectorUnits::Avx:
        return __builtin_cpu_supports("avx") ? scoreRowsQuads : nullptr;
    case VectorizationService::VectorUnits::Sse2:
        return scoreRowsPairs;
    }
    return nullptr;
}

ScoreRows widestScoreRows()
{
    using Units = VectorizationService::VectorUnits;
    for (const Units units : {Units::Avx512, Units::Avx})
        if (const ScoreRows form = scoreRowsWith(units))
            return form;
    return scoreRowsPairs;
}

std::atomic<ScoreRows> g_chosenScoreRows{nullptr};

ScoreRows scoreRows()
{
    if (const ScoreRows chosen = g_chosenScoreRows.load(std::memory_order_relaxed))
        return chosen;
    static const ScoreRows widest = widestScoreRows();
    return widest;
}

struct Hit
{
    qsizetype chunk;
    double similarity;
};

// Most similar first, equal ones in chunk order: the order a stable sort by similarity gives.
// Similarities are never NaN here (a NaN is below any threshold).
bool ranksBefore(const Hit &a, const Hit &b)
{
    if (a.similarity != b.similarity)
        return a.similarity > b.similarity;
    return a.chunk < b.chunk;
}

// The best `keep` hits seen so far, without ordering the rest: a heap with the weakest kept hit
// on top, which any better hit replaces.
class BestHits
{
public:
    explicit BestHits(std::size_t keep) : m_keep(keep) { m_heap.reserve(keep); }

    std::size_t capacity() const { return m_keep; }

    void offer(const Hit &hit)
    {
        if (m_heap.size() < m_keep) {
            m_heap.push_back(hit);
            std::push_heap(m_heap.begin(), m_heap.end(), ranksBefore);
        } else if (ranksBefore(hit, m_heap.front())) {
            std::pop_heap(m_heap.begin(), m_heap.end(), ranksBefore);
            m_heap.back() = hit;
            std::push_heap(m_heap.begin(), m_heap.end(), ranksBefore);
        }
    }
    void merge(const BestHits &other)
    {
        for (const Hit &hit : other.m_heap)
            offer(hit);
    }
    // Best first; the heap is used up.
    const std::vector<Hit> &ranked()
    {
        std::sort_heap(m_heap.begin(), m_heap.end(), ranksBefore);
        return m_heap;
    }

private:
    std::size_t m_keep;
    std::vector<Hit> m_heap;
};

// Rows per piece of work: about 4 MB of vectors, a whole number of row groups.
qsizetype rowsPerBlock(std::size_t dims)
{
    constexpr std::size_t kValuesPerBlock = std::size_t(1) << 20;
    const std::size_t rows =
        std::max<std::size_t>(kValuesPerBlock / std::max<std::size_t>(dims, 1), kRowsTogether);
    return qsizetype(rows / kRowsTogether * kRowsTogether);
}

// One search, shared by the calling thread and the pool threads that help it. The book is cut
// into blocks taken in turn from a counter; the caller works too and waits only for blocks
// already taken, so a search never waits for a pool thread to become free, and a helper that
// starts after the last block is taken finds nothing to do and never touches the book.
class BookSearch : public std::enable_shared_from_this<BookSearch>
{
public:
    BookSearch(const VectorBook &book, const Embedding &query, double queryNorm, double threshold,
               std::size_t keep)
        : best(std::min(keep, std::size_t(book.chunkCount))), m_book(book), m_query(query),
          m_queryNorm(queryNorm), m_threshold(threshold),
          m_rowsPerBlock(rowsPerBlock(query.size())),
          m_blocks((book.chunkCount + m_rowsPerBlock - 1) / m_rowsPerBlock)
    {
    }

    // Scores the whole book, with help from the shared pool when it is large.
    void run()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        const qsizetype helpers =
            std::min<qsizetype>(m_blocks - 1, std::max(pool->maxThreadCount() - 1, 0));
        for (qsizetype h = 0; h < helpers; ++h)
            pool->start([self = shared_from_this()] { self->work(); });
        work();
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_blocksDone == m_blocks; });
    }

    BestHits best;

private:
    void work()
    {
        BestHits mine(best.capacity());
        qsizetype done = 0;
        for (;;) {
            const qsizetype block = m_nextBlock.fetch_add(1);
            if (block >= m_blocks)
                break;
            const qsizetype begin = block * m_rowsPerBlock;
            score(begin, std::min(begin + m_rowsPerBlock, m_book.chunkCount), mine);
            ++done;
        }
        if (done == 0)
            return;
        std::lock_guard lock(m_mutex);
        best.merge(mine);
        m_blocksDone += done;
        if (m_blocksDone == m_blocks)
            m_finished.notify_all();
    }

    void score(qsizetype begin, qsizetype end, BestHits &into) const
    {
        const ScoreRows scoreRowsNow = scoreRows();
        const std::size_t n = m_query.size();
        for (qsizetype i = begin; i < end; i += qsizetype(kRowsTogether)) {
            const qsizetype count = std::min<qsizetype>(qsizetype(kRowsTogether), end - i);
            // A short last group repeats its first row; the repeats are not read back.
            const float *rows[kRowsTogether];
            for (std::size_t r = 0; r < kRowsTogether; ++r)
                rows[r] =
                    m_book.values.data() +
                    m_book.offsets[std::size_t(i + (qsizetype(r) < count ? qsizetype(r) : 0))];
            double dots[kRowsTogether];
            scoreRowsNow(m_query.data(), rows, n, dots);
            for (qsizetype r = 0; r < count; ++r) {
                const double norm = m_book.norms[std::size_t(i + r)];
                double similarity = 0;
                if (m_queryNorm != 0 && norm != 0)
                    similarity = dots[r] / (m_queryNorm * norm);
                if (similarity >= m_threshold)
                    into.offer({i + r, similarity});
            }
        }
    }

    const VectorBook &m_book;
    const Embedding &m_query;
    const double m_queryNorm;
    const double m_threshold;
    const qsizetype m_rowsPerBlock;
    const qsizetype m_blocks;
    std::atomic<qsizetype> m_nextBlock{0};
    std::mutex m_mutex;
    std::condition_variable m_finished;
    qsizetype m_blocksDone = 0;
};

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
                                           QString model, HttpClientOptions http)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)),
      m_http(std::move(http))
{
}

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
    QString key = nonEmpty("embeddingApiKey").value_or(member("apiKey").value_or(QString()));
    std::optional<QString> baseUrl = nonEmpty("embeddingApiUrl");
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
    const ScoreRows form = units ? scoreRowsWith(*units) : widestScoreRows();
    if (!form)
        return false;
    g_chosenScoreRows = form;
    return true;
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
        if (!url.isValid() || url.scheme().isEmpty())
            throw VantiError(requestFailedText(T::pick("接口地址无效: ", "invalid base URL: ") +
                                               loggableUrl(base)));
        auto http = std::make_shared<HttpClient>(m_http);
        for (qsizetype start = 0; start < texts.size(); start += kBatchSize) {
            const QStringList batch = texts.mid(start, kBatchSize);
            Record input = Record::array();
            for (const QString &text : batch)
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
            // A reply of ten long vectors is a large document: decoded off the UI thread.
            auto decoding = worker::run([replyBody = reply.body, expected = batch.size()] {
                return embeddingsOf(replyBody, expected);
            });
            QList<Embedding> vectors = co_await std::move(decoding);
            result.append(std::move(vectors));
            const int received = int(result.size());
            Q_EMIT progressStream()->progressed(received);
            if (onProgress)
                onProgress(received);
        }
    } catch (const std::exception &e) {
        const QString cause = scrubbed(describeError(e));
        qCWarning(lcAi).noquote() << "VectorizationService - embeddings failed at"
                                  << loggableBase() << "with model" << m_model << ":" << cause;
        throw VantiError(cause);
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
    // Every chunk is checked before any is scored, in chunk order, so that a search fails at the
    // first bad chunk however the scoring is spread.
    const qsizetype kept = book.keptChunks();
    for (qsizetype i = 0; i < book.chunkCount; ++i) {
        if (i == book.firstMalformed || i >= kept)
            throw VantiError(malformedChunkText());
        const std::size_t length = book.dims[std::size_t(i)];
        if (length != query.size())
            throw VantiError(lengthMismatchText(qsizetype(query.size()), qsizetype(length)));
    }
    QList<SimilarChunk> out;
    if (topK <= 0 || book.chunkCount == 0)
        return out;

    double queryNormSquared = 0;
    for (double v : query)
        queryNormSquared += v * v;
    const auto search = std::make_shared<BookSearch>(book, query, std::sqrt(queryNormSquared),
                                                     threshold, std::size_t(topK));
    search->run();
    const std::vector<Hit> &hits = search->best.ranked();
    out.reserve(qsizetype(hits.size()));
    for (const Hit &hit : hits)
        out.append({toQ(book.contents[std::size_t(hit.chunk)]), hit.similarity});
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
