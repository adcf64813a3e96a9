// Deleting a large chat: how long the UI thread is held at a time while the chat is copied to
// the recycle bin and its rows are removed (/0), and, when the user writes in another chat
// meanwhile, how long such a write waits (/1). The UI thread is sampled by a 1 ms timer.
// The chat has 20,000 messages by default and 100,000 with --full-size. Each step of the
// delete and each write commits to the disk: where a sync takes long (a disk shared with
// builds), the writes every 25 ms of /1 alternate with the delete's steps, and a chat of
// 100,000 took minutes per iteration. The rows are removed in steps of the same size either
// way and the copy is made on workers: the stalls and the write's wait do not grow with the
// chat (--full-size shows it).
#include "bench/BenchSupport.h"
#include "core/backup/RecycleBinService.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

int g_messages = 20000;

QCoro::Task<void> deleteChat(StorageService &storage, QString chatId, bool &done)
{
    co_await storage.deleteChatRecord(chatId);
    done = true;
}

// state.range(0): 0 deletes, 1 deletes while the user writes in another chat every 25 ms,
// 2 only writes (the same writes without a delete running, for comparison).
void BM_DeleteLargeChat(benchmark::State &state)
{
    const bool writing = state.range(0) != 0;
    const bool deleting = state.range(0) != 2;
    StorageService storage;
    QCoro::waitFor(storage.ensureDatabaseInitialized());
    Record other{{"id", "other"}, {"title", "still in use"}};
    QCoro::waitFor(storage.saveChatRecord(other));
    qint64 maxGapNs = 0;
    qint64 maxWriteNs = 0;
    qint64 totalNs = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::fillChat(QStringLiteral("big"), g_messages, 300);
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            maxGapNs = std::max(maxGapNs, now - last);
            last = now;
        });
        sampler.start(1);
        // Meanwhile the user writes in another chat now and then.
        int writes = 0;
        QTimer writer;
        QObject::connect(&writer, &QTimer::timeout, [&] {
            QElapsedTimer w;
            w.start();
            QCoro::waitFor(storage.appendChatMessage(
                QStringLiteral("other"), Record{{"role", "user"}, {"content", "typing on"}}));
            maxWriteNs = std::max(maxWriteNs, w.nsecsElapsed());
            ++writes;
        });
        if (writing)
            writer.start(25);
        if (deleting) {
            bool done = false;
            auto task = deleteChat(storage, QStringLiteral("big"), done);
            bench::spinUntil([&done] { return done; });
        } else {
            // The same writes without a delete running, for comparison.
            QElapsedTimer alone;
            alone.start();
            while (alone.elapsed() < 1500)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        sampler.stop();
        writer.stop();
        if (!deleting)
            QCoro::waitFor(storage.deleteChatRecord(QStringLiteral("big")));
        totalNs += clock.nsecsElapsed();
        ++n;
        if (QCoro::waitFor(storage.getChatMessagesCount(QStringLiteral("big"))) != 0)
            state.SkipWithError("rows left");
    }
    state.counters["messages"] = g_messages;
    if (deleting)
        state.counters["delete_ms"] = double(totalNs) / n / 1e6;
    state.counters["ui_max_stall_ms"] = double(maxGapNs) / 1e6;
    if (writing)
        state.counters["other_write_max_ms"] = double(maxWriteNs) / 1e6;
}

} // namespace

BENCHMARK(BM_DeleteLargeChat)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1)->Arg(2);

int main(int argc, char **argv)
{
    if (bench::takeFlag(argc, argv, "--full-size"))
        g_messages = 100000;
    return bench::runInTemporaryHome(argc, argv, [] { RecycleBinService::install(); });
}
