// Knowledge book vectors at the sizes a large library reaches:
// - searching one decoded book of 100,000 chunks of 1,536 dimensions (claim: at most 200 ms)
//   with 1, 2 and 4 threads ("process_cpu_ms": every thread's CPU time for one search);
// - reading and decoding a vector file of 2,000 chunks of 1,536 dimensions, as recall does on a
//   worker (claim: at most 1.5 s), and writing one as the vectorisation saves it (claim: at
//   most 2 s), each with the longest UI-thread stall meanwhile ("ui_max_stall_ms", claim:
//   at most 16 ms; "ui_max_stall_cpu_ms" is the UI thread's own part of it, "ui_max_stall_own_ms"
//   the stall without the time the UI thread waited for a core). On a loaded
//   machine the wall-clock figures hold time the worker waited for a core: "cpu_ms" is the
//   CPU time the whole process spent on the step.
#include "bench/BenchSupport.h"
#include "core/memory/VectorBook.h"
#include "core/memory/VectorBookCache.h"
#include "core/memory/VectorizationService.h"
#include "core/platform/AppPaths.h"
#include "core/storage/KnowledgeVectorFiles.h"
#include "core/storage/StorageService.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <benchmark/benchmark.h>
#include <charconv>
#include <cmath>
#include <random>

using namespace vanti;

namespace {

constexpr int kDims = 1536;

// Numbers shaped like an embedding service's: small, of single precision, in their shortest
// form once written.
std::vector<float> randomVector(std::mt19937 &random)
{
    std::normal_distribution<float> normal(0.0f, 0.03f);
    std::vector<float> v(kDims);
    for (float &x : v)
        x = normal(random);
    return v;
}

std::string chunkText(int i)
{
    return "Chunk " + std::to_string(i) + std::string(400, 'x');
}

// Arguments: chunks, and the threads the search may use (the global pool's size; 1: the
// calling thread alone). The pool's threads are all started before the timed runs.
void BM_SearchBook100k(benchmark::State &state)
{
    const int chunks = int(state.range(0));
    const int threads = int(state.range(1));
    std::mt19937 random(7);
    VectorBook book;
    for (int i = 0; i < chunks; ++i) {
        const std::vector<float> v = randomVector(random);
        book.append(chunkText(i), v.data(), v.size());
    }
    book.shrinkToFit();
    const std::vector<float> q = randomVector(random);
    const Embedding query(q.begin(), q.end());
    QThreadPool *pool = QThreadPool::globalInstance();
    const int poolSize = pool->maxThreadCount();
    pool->setMaxThreadCount(threads);
    benchmark::DoNotOptimize(VectorizationService::searchBook(book, query, 5, 0.0));
    qint64 cpuNs = 0;
    for (auto _ : state) {
        const qint64 cpuStart = bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        auto hits = VectorizationService::searchBook(book, query, 5, 0.0);
        cpuNs += bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        benchmark::DoNotOptimize(hits);
    }
    pool->setMaxThreadCount(poolSize);
    state.counters["chunks"] = chunks;
    state.counters["threads"] = threads;
    state.counters["process_cpu_ms"] = double(cpuNs) / double(state.iterations()) / 1e6;
}
BENCHMARK(BM_SearchBook100k)
    ->ArgNames({"chunks", "threads"})
    ->ArgsProduct({{100000}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

Record bookOf(int chunks)
{
    std::mt19937 random(11);
    Record list = Record::array();
    for (int i = 0; i < chunks; ++i) {
        Record values = Record::array();
        for (float x : randomVector(random)) {
            // As an embedding service writes a single-precision number: its shortest text,
            // read back as a double (about 40 MB for the whole book).
            char text[32];
            const auto written = std::to_chars(text, text + sizeof text, x);
            double value = 0;
            std::from_chars(text, written.ptr, value);
            values.push_back(value);
        }
        list.push_back(Record{{"content", chunkText(i)}, {"embeddings", std::move(values)}});
    }
    return list;
}

QCoro::Task<void> saveBook(Record chunks, bool &done)
{
    auto saving = KnowledgeVectorFiles::save(QStringLiteral("large.txt"), std::move(chunks));
    co_await std::move(saving);
    done = true;
}

void BM_WriteVectorFile2000(benchmark::State &state)
{
    const Record chunks = bookOf(int(state.range(0)));
    StorageService storage;
    bench::StallProbe probe;
    QElapsedTimer clock;
    qint64 totalNs = 0;
    qint64 cpuTotalNs = 0;
    int runs = 0;
    for (auto _ : state) {
        bool done = false;
        state.PauseTiming();
        Record copy = chunks; // the list a vectorisation hands over, not part of the write
        state.ResumeTiming();
        clock.start();
        const qint64 cpuStart = bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        auto task = saveBook(std::move(copy), done);
        probe.runUntil([&] { return done; });
        totalNs += clock.nsecsElapsed();
        cpuTotalNs += bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        ++runs;
    }
    state.counters["write_ms"] = double(totalNs) / runs / 1e6;
    state.counters["cpu_ms"] = double(cpuTotalNs) / runs / 1e6;
    state.counters["file_mb"] =
        double(QFileInfo(storage.vectorizedContentPath(QStringLiteral("large.txt"))).size()) / 1e6;
    state.counters["ui_max_stall_ms"] = probe.maxStallMs();
    state.counters["ui_max_stall_cpu_ms"] = probe.maxBusyMs();
    state.counters["ui_max_stall_own_ms"] = probe.maxOwnStallMs();
}
BENCHMARK(BM_WriteVectorFile2000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeVectorFile2000(benchmark::State &state)
{
    StorageService storage;
    bool written = false;
    auto task = saveBook(bookOf(int(state.range(0))), written);
    while (!written)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const QString path = storage.vectorizedContentPath(QStringLiteral("large.txt"));
    bench::StallProbe probe;
    QElapsedTimer clock;
    qint64 totalNs = 0;
    qint64 cpuTotalNs = 0;
    int runs = 0;
    qsizetype decoded = 0;
    for (auto _ : state) {
        VectorBookCache::instance().clear();
        clock.start();
        const qint64 cpuStart = bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        QFuture<VectorBookRead> reading = VectorBookCache::instance().read(path);
        probe.runUntil([&] { return reading.isFinished(); });
        totalNs += clock.nsecsElapsed();
        cpuTotalNs += bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        ++runs;
        if (!reading.result().book)
            state.SkipWithError("the vector file was not decoded");
        else
            decoded = reading.result().book->keptChunks();
    }
    state.counters["decode_ms"] = double(totalNs) / runs / 1e6;
    state.counters["cpu_ms"] = double(cpuTotalNs) / runs / 1e6;
    state.counters["chunks"] = double(decoded);
    state.counters["ui_max_stall_ms"] = probe.maxStallMs();
    state.counters["ui_max_stall_cpu_ms"] = probe.maxBusyMs();
    state.counters["ui_max_stall_own_ms"] = probe.maxOwnStallMs();
}
BENCHMARK(BM_DecodeVectorFile2000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
