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
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

QCoro::Task<void> rebuildIndex(MemoryIndexState &index, bool &ok, bool &done)
{
    ok = co_await index.rebuild();
    done = true;
}

void BM_RebuildIndex10k(benchmark::State &state)
{
    const QString chatId = QStringLiteral("index-10k");
    static const bool filled = (bench::fillChat(chatId, 10000, 300), true); // once per process
    Q_UNUSED(filled);
    bench::StallProbe probe;
    qint64 totalNs = 0;
    int reports = 0;
    int n = 0;
    for (auto _ : state) {
        MemoryIndexState index(chatId);
        QObject::connect(&index, &MemoryIndexState::progressTextChanged, &index,
                         [&reports](const QString &) { ++reports; });
        QElapsedTimer clock;
        clock.start();
        bool ok = false;
        bool done = false;
        auto task = rebuildIndex(index, ok, done);
        probe.runUntil([&done] { return done; });
        totalNs += clock.nsecsElapsed();
        ++n;
        if (!ok || index.indexedCount() != 10000)
            state.SkipWithError("the index was not rebuilt");
    }
    MessageManager::releaseInstance(chatId);
    state.counters["rebuild_ms"] = double(totalNs) / n / 1e6;
    state.counters["ui_max_stall_ms"] = probe.maxStallMs();
    state.counters["ui_max_stall_cpu_ms"] = probe.maxBusyMs();
    state.counters["progress_reports"] = double(reports) / n;
}

} // namespace

BENCHMARK(BM_RebuildIndex10k)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
