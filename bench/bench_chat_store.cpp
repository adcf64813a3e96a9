// The chat screen's hot paths on large data: the first page and "load more" of a chat with
// 100,000 messages, one streamed content update on a chat of 5,000 messages, and listing
// 1,000 chats.
#include "bench/BenchSupport.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

// Blocks until the coroutine has finished, with an event loop running meanwhile, and hands back
// its result, so a timed call covers the whole task.
template <typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void run(QCoro::Task<void> task)
{
    QCoro::waitFor(std::move(task));
}

void BM_FirstPageOf100k(benchmark::State &state)
{
    // The library may call a benchmark function several times while it settles the iteration
    // count; the static flag keeps the chat from being filled again on each call.
    static bool filled = false;
    if (!filled) {
        bench::fillChat(QStringLiteral("big"), 100000);
        filled = true;
    }
    StorageService storage;
    for (auto _ : state) {
        auto page = run(storage.getChatMessagesPaginated(QStringLiteral("big"), 100));
        benchmark::DoNotOptimize(page);
    }
}

void BM_LoadMoreOf100k(benchmark::State &state)
{
    // Reads the chat "big" that BM_FirstPageOf100k fills, so that benchmark has to run earlier in
    // the same process; first.first() needs a page that is not empty.
    StorageService storage;
    auto first = run(storage.getChatMessagesPaginated(QStringLiteral("big"), 100));
    // Moves the boundary 50,000 ids back from the first message of the page: an id of 99901 would
    // give 49901. It stays fixed, so each iteration asks for the same page deep in the chat.
    const qint64 before = json::getString(first.first(), "id").toLongLong() - 50000;
    for (auto _ : state) {
        auto page = run(storage.getChatMessagesPaginated(QStringLiteral("big"), 100, before));
        benchmark::DoNotOptimize(page);
    }
}

void BM_StreamedUpdateOn5k(benchmark::State &state)
{
    static bool filled = false;
    if (!filled) {
        bench::fillChat(QStringLiteral("mid"), 5000);
        filled = true;
    }
    auto manager = MessageManager::forChat(QStringLiteral("mid"));
    run(manager->refreshMessages());
    const QString id = json::getString(manager->messages().last(), "id");
    QString content;
    for (auto _ : state) {
        // Each update passes the whole text so far, not just the new piece, so the content grows
        // by 6 characters per iteration.
        content += QStringLiteral("chunk ");
        run(manager->updateMessageContentById(id, content, true, false));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_List1000Chats(benchmark::State &state)
{
    static bool filled = false;
    if (!filled) {
        for (int c = 0; c < 1000; ++c)
            bench::fillChat(QStringLiteral("list-%1").arg(c), 20);
        filled = true;
    }
    StorageService storage;
    for (auto _ : state) {
        auto list = run(storage.getChatConfigs());
        // More than 1,000 is fine, since chats filled by the other benchmarks may be listed too;
        // fewer means the measurement is void.
        if (list.size() < 1000)
            state.SkipWithError("missing chats");
        benchmark::DoNotOptimize(list);
    }
}

} // namespace

BENCHMARK(BM_FirstPageOf100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMoreOf100k)->Unit(benchmark::kMillisecond);
// A fixed count, because the cost depends on the text's length: 500 updates always end at 3,000
// characters.
BENCHMARK(BM_StreamedUpdateOn5k)->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK(BM_List1000Chats)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
