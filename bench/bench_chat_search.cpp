// The search inside one chat on a chat of 1,000,000 messages: a keyword search (the claim:
// within 1.5 s) and opening the result page's window around a hit near message 500,000 (the
// claim: within 300 ms, the memory growing by at most 50 MB), read by position instead of
// reading the whole chat.
#include "bench/BenchSupport.h"
#include "core/chatlist/ChatSearch.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QCoroTask>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>

using namespace vanti;

namespace {

constexpr int kMessages = 1000000;
constexpr int kPageSize = 100;
constexpr int kTarget = 500000;
const QString kChat = QStringLiteral("huge");

// About 110 characters each; every thousandth message speaks of a lighthouse (1,000 hits).
std::string contentOf(int i)
{
    std::string text = "Message " + std::to_string(i) +
                       ": the harbour lights come on one by one and the ships rock at anchor";
    text += i % 1000 == 0 ? " under the old lighthouse." : " while the gulls settle down.";
    return text;
}

// The row id of the message written as number `i`.
QString messageId(int i)
{
    DbService service;
    auto db = QCoro::waitFor(service.database());
    Statement st(*db, "SELECT id FROM messages WHERE uuid = ?");
    st.bind(1, QStringLiteral("uuid-%1-%2").arg(kChat).arg(i));
    return st.step() ? QString::number(st.int64(0)) : QString();
}

double elapsed(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_KeywordSearchIn1M(benchmark::State &state)
{
    StorageService storage;
    qsizetype found = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ChatSearch::Hits hits =
            QCoro::waitFor(ChatSearch::search(storage, kChat, QStringLiteral("lighthouse")));
        state.SetIterationTime(elapsed(start));
        found = hits.found;
    }
    if (found != kMessages / 1000)
        state.SkipWithError("unexpected number of hits");
    state.counters["hits"] = double(found);
}

void BM_OpenHitNear500k(benchmark::State &state)
{
    StorageService storage;
    const QString target = messageId(kTarget);
    // The first opening, cold, as the result page does it once: its memory growth is the
    // claim (later openings reuse what the first left).
    const qint64 before = bench::statusBytes("VmRSS");
    double growth = 0;
    double coldSeconds = 0;
    {
        bench::PeakSampler sampler;
        const auto start = std::chrono::steady_clock::now();
        const ChatSearchWindow::Opened opened =
            QCoro::waitFor(ChatSearchWindow::open(storage, kChat, target, kPageSize));
        coldSeconds = elapsed(start);
        growth = double(sampler.stop() - before);
        if (!opened.found || opened.messages.size() != kPageSize ||
            json::getString(opened.messages.last(), "id") != target)
            state.SkipWithError("wrong window");
    }
    for (auto _ : state) {
        const qint64 start = bench::residentAfterTrim();
        bench::PeakSampler sampler;
        const auto started = std::chrono::steady_clock::now();
        const ChatSearchWindow::Opened opened =
            QCoro::waitFor(ChatSearchWindow::open(storage, kChat, target, kPageSize));
        state.SetIterationTime(elapsed(started));
        growth = std::max(growth, double(sampler.stop() - start));
        benchmark::DoNotOptimize(opened);
    }
    state.counters["cold_open_ms"] = coldSeconds * 1000;
    state.counters["peak_growth_MB"] = growth / (1 << 20);
}

void BM_LoadMoreAfterHitNear500k(benchmark::State &state)
{
    StorageService storage;
    const QString target = messageId(kTarget);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ChatSearchWindow::Newer newer =
            QCoro::waitFor(ChatSearchWindow::newer(storage, kChat, target, kPageSize));
        state.SetIterationTime(elapsed(start));
        if (newer.outcome != ChatSearchWindow::Outcome::Appended)
            state.SkipWithError("no newer page");
    }
}

} // namespace

BENCHMARK(BM_KeywordSearchIn1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenHitNear500k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LoadMoreAfterHitNear500k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    // The chat is written once per run, in the run's throw-away home.
    return bench::runInTemporaryHome(argc, argv, [] {
        const auto start = std::chrono::steady_clock::now();
        bench::fillChatWith(kChat, kMessages, &contentOf);
        std::printf("filled %d messages in %.1f s\n", kMessages, elapsed(start));
    });
}
