#include "core/memory/VectorBookSearch.h"

#include "core/memory/VectorBook.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <memory>
#include <mutex>

namespace vanti {

namespace {

// ---- Exact scores ----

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

// ---- Estimates ----

// A row's estimate is the dot product of the query rounded to single precision with the upper
// halves of the row's values (each value cut to 8 significant bits), summed in single precision
// in whatever order is fastest, fused or not. Only its bound matters (see slackOf): an estimate
// picks the rows that are scored exactly, it never becomes a result.
using EstimateRows = void (*)(const float *q, const std::uint16_t *const *rows, std::size_t n,
                              float *out);

// The value an upper half stands for.
float upperValue(std::uint16_t half)
{
    const std::uint32_t bits = std::uint32_t(half) << 16;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float estimateTail(float sum, const float *q, const std::uint16_t *row, std::size_t from,
                   std::size_t n)
{
    for (std::size_t t = from; t < n; ++t)
        sum += q[t] * upperValue(row[t]);
    return sum;
}

// Baseline x86-64 (SSE2): eight halves a step, widened by interleaving them with zeros; four
// rows at a time.
void estimateFourRowsSse2(const float *q, const std::uint16_t *const *rows, std::size_t n,
                          float *out)
{
    constexpr std::size_t kRows = 4;
    __m128 first[kRows], second[kRows];
    for (std::size_t r = 0; r < kRows; ++r)
        first[r] = second[r] = _mm_setzero_ps();
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 q0 = _mm_loadu_ps(q + i), q1 = _mm_loadu_ps(q + i + 4);
        for (std::size_t r = 0; r < kRows; ++r) {
            const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r] + i));
            first[r] = _mm_add_ps(
                first[r], _mm_mul_ps(q0, _mm_castsi128_ps(_mm_unpacklo_epi16(zero, halves))));
            second[r] = _mm_add_ps(
                second[r], _mm_mul_ps(q1, _mm_castsi128_ps(_mm_unpackhi_epi16(zero, halves))));
        }
    }
    for (std::size_t r = 0; r < kRows; ++r) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm_add_ps(first[r], second[r]));
        out[r] = estimateTail((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]), q, rows[r], i, n);
    }
}

void estimateRowsSse2(const float *q, const std::uint16_t *const *rows, std::size_t n, float *out)
{
    estimateFourRowsSse2(q, rows, n, out);
    estimateFourRowsSse2(q, rows + 4, n, out + 4);
}

// AVX2: eight halves a step, widened by a zero extension and a shift, with fused adds.
[[gnu::target("avx2,fma")]] void estimateRowsAvx2(const float *q,
                                                  const std::uint16_t *const *rows, std::size_t n,
                                                  float *out)
{
    __m256 acc[kRowsTogether];
    for (__m256 &a : acc)
        a = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 q8 = _mm256_loadu_ps(q + i);
        for (std::size_t r = 0; r < kRowsTogether; ++r) {
            const __m256i wide = _mm256_cvtepu16_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r] + i)));
            acc[r] = _mm256_fmadd_ps(q8, _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16)), acc[r]);
        }
    }
    for (std::size_t r = 0; r < kRowsTogether; ++r) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, acc[r]);
        float sum = 0;
        for (const float lane : lanes)
            sum += lane;
        out[r] = estimateTail(sum, q, rows[r], i, n);
    }
}

// AVX-512: sixteen halves a step.
[[gnu::target("avx512f")]] void estimateRowsAvx512(const float *q,
                                                   const std::uint16_t *const *rows,
                                                   std::size_t n, float *out)
{
    __m512 acc[kRowsTogether];
    for (__m512 &a : acc)
        a = _mm512_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 q16 = _mm512_loadu_ps(q + i);
        for (std::size_t r = 0; r < kRowsTogether; ++r) {
            // (the unmasked forms warn in GCC 12)
            const __m512i wide = _mm512_maskz_cvtepu16_epi32(
                0xffff, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[r] + i)));
            acc[r] = _mm512_fmadd_ps(
                q16, _mm512_castsi512_ps(_mm512_maskz_slli_epi32(0xffff, wide, 16)), acc[r]);
        }
    }
    for (std::size_t r = 0; r < kRowsTogether; ++r) {
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, acc[r]);
        float sum = 0;
        for (const float lane : lanes)
            sum += lane;
        out[r] = estimateTail(sum, q, rows[r], i, n);
    }
}

// How far an estimate may lie from the exact dot product, beyond the query's norm times the
// row's cut norm (the most that the lower halves can add to a dot product, by the
// Cauchy-Schwarz inequality), as a multiple of the query's norm times the row's norm:
// - the estimate's own rounding: sums of m <= n + 64 roundings, in any order, err by at most
//   m u / (1 - m u) of the sum of the products' sizes (u = 2^-24), which 2 m u bounds with
//   room to spare for the rounding of the query to single precision;
// - 2^-30 for the rounding of the exact score (in double precision) and of the bounds' own
//   arithmetic.
// Past some 4 million dimensions nothing is bounded: every row is scored exactly.
double slackOf(std::size_t n)
{
    constexpr double u = 0x1p-24;
    const double roundings = double(n) + 64;
    if (roundings * u >= 0.25)
        return std::numeric_limits<double>::infinity();
    return 2 * roundings * u + 0x1p-30;
}

// What the bounds above leave out where values are tiny: results below the smallest normal
// single (2^-126) keep fewer digits than their relative bound assumes, or none where the
// processor flushes them to zero. Each product and sum may then lose up to 2^-126, each value
// of the query rounded to single precision up to 2^-126 (times the row's value, at most the
// row's norm over all of them, times sqrt(n)), and each value of the row read as zero up to
// 2^-126 (times the query's). Twice each, with room for the roundings that follow.
double underflowReach(std::size_t n, double queryNorm, double rowNorm)
{
    constexpr double tiny = 0x1p-126;
    const double roots = std::sqrt(double(n));
    return 2 * tiny * (2 * (double(n) + 64) + roots * (queryNorm + rowNorm));
}

// ---- The forms ----

struct ScoreForms
{
    ScoreRows exact;
    EstimateRows estimate;
};

// The forms of a set of vector units, or none when the processor lacks it.
const ScoreForms *formsWith(VectorizationService::VectorUnits units)
{
    switch (units) {
    case VectorizationService::VectorUnits::Avx512: {
        static const ScoreForms forms{scoreRowsOcts, estimateRowsAvx512};
        return __builtin_cpu_supports("avx512f") ? &forms : nullptr;
    }
    case VectorizationService::VectorUnits::Avx: {
        static const ScoreForms forms{
            scoreRowsQuads, __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                ? estimateRowsAvx2
                                : estimateRowsSse2};
        return __builtin_cpu_supports("avx") ? &forms : nullptr;
    }
    case VectorizationService::VectorUnits::Sse2: {
        static const ScoreForms forms{scoreRowsPairs, estimateRowsSse2};
        return &forms;
    }
    }
    return nullptr;
}

const ScoreForms *widestForms()
{
    using Units = VectorizationService::VectorUnits;
    for (const Units units : {Units::Avx512, Units::Avx})
        if (const ScoreForms *forms = formsWith(units))
            return forms;
    return formsWith(Units::Sse2);
}

std::atomic<const ScoreForms *> g_chosenForms{nullptr};

const ScoreForms &scoreForms()
{
    if (const ScoreForms *chosen = g_chosenForms.load(std::memory_order_relaxed))
        return *chosen;
    static const ScoreForms *const widest = widestForms();
    return *widest;
}

// ---- Keeping the best ----

using Hit = VectorBookSearch::Hit;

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
    // Best first; the heap is used up.
    std::vector<Hit> ranked() &&
    {
        std::sort_heap(m_heap.begin(), m_heap.end(), ranksBefore);
        return std::move(m_heap);
    }

private:
    std::size_t m_keep;
    std::vector<Hit> m_heap;
};

// The rows that may still be among the best, from the bounds of their similarities: a row
// whose highest possible similarity lies below the threshold, or below the lowest possible
// similarity of `keep` other rows, cannot be a result (the results' similarities are all at
// least the keep-th best of those lowest ones).
class Shortlist
{
public:
    Shortlist(std::size_t keep, double threshold) : m_keep(keep), m_threshold(threshold)
    {
        m_lowest.reserve(keep);
    }

    void offer(qsizetype row, double lowest, double highest)
    {
        offerLowest(lowest);
        if (highest >= floor()) {
            m_rows.push_back({row, highest});
            if (m_rows.size() >= m_pruneAt)
                prune();
        }
    }
    void merge(const Shortlist &other)
    {
        for (const double lowest : other.m_lowest)
            offerLowest(lowest);
        m_rows.insert(m_rows.end(), other.m_rows.begin(), other.m_rows.end());
    }
    // The rows left, in chunk order.
    std::vector<qsizetype> rows()
    {
        prune();
        std::vector<qsizetype> out;
        out.reserve(m_rows.size());
        for (const Hit &row : m_rows)
            out.push_back(row.chunk);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    // The keep-th best lowest similarity seen (none while fewer rows were seen), or the
    // threshold when that is higher.
    double floor() const
    {
        if (m_lowest.size() < m_keep)
            return m_threshold;
        return std::max(m_lowest.front(), m_threshold);
    }
    void offerLowest(double lowest)
    {
        if (m_keep == 0)
            return;
        if (m_lowest.size() < m_keep) {
            m_lowest.push_back(lowest);
            std::push_heap(m_lowest.begin(), m_lowest.end(), std::greater<>());
        } else if (lowest > m_lowest.front()) {
            std::pop_heap(m_lowest.begin(), m_lowest.end(), std::greater<>());
            m_lowest.back() = lowest;
            std::push_heap(m_lowest.begin(), m_lowest.end(), std::greater<>());
        }
    }
    // Drops the rows below the floor, which only rises.
    void prune()
    {
        const double least = floor();
        std::erase_if(m_rows, [least](const Hit &row) { return !(row.similarity >= least); });
        m_pruneAt = std::max<std::size_t>(kFewRows, 2 * m_rows.size());
    }

    static constexpr std::size_t kFewRows = 4096;
    std::size_t m_keep;
    double m_threshold;
    std::vector<double> m_lowest;   // a heap of the best lowest similarities, the least on top
    std::vector<Hit> m_rows;        // each row with its highest possible similarity
    std::size_t m_pruneAt = kFewRows;
};

// Rows per piece of work: about a million values, a whole number of row groups.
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
// starts after the last block is taken finds nothing to do and never touches the book. The
// blocks are estimated; the rows left on the shortlist are then scored exactly by the caller.
class BookSearch : public std::enable_shared_from_this<BookSearch>
{
public:
    BookSearch(const VectorBook &book, const Embedding &query, double queryNorm, double threshold,
               std::size_t keep)
        : m_book(book), m_query(query), m_queryNorm(queryNorm), m_threshold(threshold),
          m_keep(std::min(keep, std::size_t(book.chunkCount))), m_forms(scoreForms()),
          m_slack(slackOf(query.size())), m_rowsPerBlock(rowsPerBlock(query.size())),
          m_blocks((book.chunkCount + m_rowsPerBlock - 1) / m_rowsPerBlock),
          m_shortlist(m_keep, threshold)
    {
        m_queryFloats.reserve(query.size());
        for (const double v : query)
            m_queryFloats.push_back(float(v));
    }

    // Estimates the whole book, with help from the shared pool when it is large, then scores
    // what is left exactly.
    std::vector<Hit> run()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        const qsizetype helpers =
            std::min<qsizetype>(m_blocks - 1, std::max(pool->maxThreadCount() - 1, 0));
        for (qsizetype h = 0; h < helpers; ++h)
            pool->start([self = shared_from_this()] { self->work(); });
        work();
        {
            std::unique_lock lock(m_mutex);
            m_finished.wait(lock, [this] { return m_blocksDone == m_blocks; });
        }
        return scoreExactly(m_shortlist.rows());
    }

private:
    void work()
    {
        Shortlist mine(m_keep, m_threshold);
        qsizetype done = 0;
        for (;;) {
            const qsizetype block = m_nextBlock.fetch_add(1);
            if (block >= m_blocks)
                break;
            const qsizetype begin = block * m_rowsPerBlock;
            estimate(begin, std::min(begin + m_rowsPerBlock, m_book.chunkCount), mine);
            ++done;
        }
        if (done == 0)
            return;
        std::lock_guard lock(m_mutex);
        m_shortlist.merge(mine);
        m_blocksDone += done;
        if (m_blocksDone == m_blocks)
            m_finished.notify_all();
    }

    void estimate(qsizetype begin, qsizetype end, Shortlist &into) const
    {
        constexpr double kInfinity = std::numeric_limits<double>::infinity();
        const std::size_t n = m_query.size();
        for (qsizetype i = begin; i < end; i += qsizetype(kRowsTogether)) {
            const qsizetype count = std::min<qsizetype>(qsizetype(kRowsTogether), end - i);
            // A short last group repeats its first row; the repeats are not read back.
            const std::uint16_t *rows[kRowsTogether];
            for (std::size_t r = 0; r < kRowsTogether; ++r)
                rows[r] = m_book.high.data() +
                          m_book.offsets[std::size_t(i + (qsizetype(r) < count ? qsizetype(r) : 0))];
            float estimates[kRowsTogether];
            m_forms.estimate(m_queryFloats.data(), rows, n, estimates);
            for (qsizetype r = 0; r < count; ++r) {
                const std::size_t row = std::size_t(i + r);
                const double norm = m_book.norms[row];
                // A zero norm scores exactly 0.
                double lowest = 0, highest = 0;
                if (m_queryNorm != 0 && norm != 0) {
                    const double scale = m_queryNorm * norm;
                    const double reach = m_queryNorm * (m_book.cutNorms[row] + m_slack * norm) +
                                         underflowReach(n, m_queryNorm, norm);
                    highest = (double(estimates[r]) + reach) / scale;
                    lowest = (double(estimates[r]) - reach) / scale;
                    // Values beyond single precision: no bound, the exact score decides.
                    if (!(std::isfinite(highest) && std::isfinite(lowest))) {
                        highest = kInfinity;
                        lowest = -kInfinity;
                    }
                }
                into.offer(qsizetype(row), lowest, highest);
            }
        }
    }

    // The exact scores of the shortlisted rows, the best first.
    std::vector<Hit> scoreExactly(const std::vector<qsizetype> &rows) const
    {
        BestHits best(m_keep);
        const std::size_t n = m_query.size();
        std::vector<float> values(kRowsTogether * n);
        for (std::size_t i = 0; i < rows.size(); i += kRowsTogether) {
            const std::size_t count = std::min(kRowsTogether, rows.size() - i);
            const float *vectors[kRowsTogether];
            for (std::size_t r = 0; r < kRowsTogether; ++r) {
                vectors[r] = values.data() + (r < count ? r : 0) * n;
                if (r < count)
                    m_book.copyVector(rows[i + r], values.data() + r * n);
            }
            double dots[kRowsTogether];
            m_forms.exact(m_query.data(), vectors, n, dots);
            for (std::size_t r = 0; r < count; ++r) {
                const double norm = m_book.norms[std::size_t(rows[i + r])];
                double similarity = 0;
                if (m_queryNorm != 0 && norm != 0)
                    similarity = dots[r] / (m_queryNorm * norm);
                if (similarity >= m_threshold)
                    best.offer({rows[i + r], similarity});
            }
        }
        return std::move(best).ranked();
    }

    const VectorBook &m_book;
    const Embedding &m_query;
    const double m_queryNorm;
    const double m_threshold;
    const std::size_t m_keep;
    const ScoreForms &m_forms;
    const double m_slack;
    const qsizetype m_rowsPerBlock;
    const qsizetype m_blocks;
    std::vector<float> m_queryFloats;
    std::atomic<qsizetype> m_nextBlock{0};
    std::mutex m_mutex;
    std::condition_variable m_finished;
    qsizetype m_blocksDone = 0;
    Shortlist m_shortlist;
};

} // namespace

std::vector<VectorBookSearch::Hit> VectorBookSearch::best(const VectorBook &book,
                                                          const Embedding &query, std::size_t keep,
                                                          double threshold)
{
    if (keep == 0 || book.chunkCount == 0 || std::isnan(threshold))
        return {};
    double queryNormSquared = 0;
    for (double v : query)
        queryNormSquared += v * v;
    const auto search = std::make_shared<BookSearch>(book, query, std::sqrt(queryNormSquared),
                                                     threshold, keep);
    return search->run();
}

bool VectorBookSearch::setVectorUnits(std::optional<VectorizationService::VectorUnits> units)
{
    const ScoreForms *forms = units ? formsWith(*units) : widestForms();
    if (!forms)
        return false;
    g_chosenForms = forms;
    return true;
}

} // namespace vanti
