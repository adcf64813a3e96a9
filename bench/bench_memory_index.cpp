// Rebuilding the full-text index of a chat of 10,000 messages from the Memory tab: how long
// the rebuild takes, and the longest time the UI thread does not get to run a 1 ms timer
// meanwhile ("ui_max_stall_ms", target: below 50 ms). On a loaded machine the wall-clock gap
// also holds the time the thread was not scheduled; "ui_max_stall_cpu_ms" is the thread's own
// CPU time between two ticks, the part the app's work holds the loop. The words are found and
// stored on a worker, a batch of 100 messages per transaction; the UI thread only reports
// progress.
#include "bench/BenchSupport.h"
#include "core/chat/MessageManager.h"
#include "core/chatsettings/MemoryIndexState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace vanti;

namespace {

QCoro::Task<void> rebuildIndex(MemoryIndexState &index, bool &ok, bool &done)
{
    ok = co_await index.rebuild();
    done = true;
}

qint64 threadCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void BM_RebuildIndex10k(benchmark::State &state)
{
    const QString chatId = QStringLiteral("index-10k");
    bench::fillChat(chatId, 10000, 300);
    qint64 maxGapNs = 0;
    qint64 maxBusyNs = 0;
    qint64 totalNs = 0;
    int reports = 0;
    int n = 0;
    for (auto _ : state) {
        MemoryIndexState index(chatId);
        QObject::connect(&index, &MemoryIndexState::progressTextChanged, &index,
                         [&reports](const QString &) { ++reports; });
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        qint64 lastCpu = threadCpuNs();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpuNow = threadCpuNs();
            maxGapNs = std::max(maxGapNs, now - last);
            maxBusyNs = std::max(maxBusyNs, cpuNow - lastCpu);
            last = now;
            lastCpu = cpuNow;
        });
        sampler.start(1);
        bool ok = false;
        bool done = false;
        auto task = rebuildIndex(index, ok, done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        sampler.stop();
        totalNs += clock.nsecsElapsed();
        ++n;
        if (!ok || index.indexedCount() != 10000)
            state.SkipWithError("the index was not rebuilt");
    }
    MessageManager::releaseInstance(chatId);
    state.counters["rebuild_ms"] = double(totalNs) / n / 1e6;
    // The timer's own interval is not a stall.
    state.counters["ui_max_stall_ms"] = std::max(0.0, double(maxGapNs) / 1e6 - 1.0);
    state.counters["ui_max_stall_cpu_ms"] = double(maxBusyNs) / 1e6;
    state.counters["progress_reports"] = double(reports) / n;
}

} // namespace

BENCHMARK(BM_RebuildIndex10k)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
