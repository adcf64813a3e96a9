// Listing a recycle bin of 1,000 files (100 deleted chats of 1,000 messages each and 900
// deleted roles), as the recycle bin page loads it (both lists, chats without their messages):
// the time until both lists are there, and the longest time the UI thread was held meanwhile
// (sampled by a 1 ms timer).
#include "bench/BenchSupport.h"
#include "core/backup/RecycleBinService.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

void fillBin()
{
    const QString dir = RecycleBinService::instance().recycleBinDir();
    // 1,000 messages of 300 characters make each chat file larger than 300 KB, while a role's
    // prompt is 2,000 characters.
    const std::string content(300, 'x');
    for (int c = 0; c < 100; ++c) {
        Record chat{{"id", toStd(QStringLiteral("chat-%1").arg(c))},
                    {"title", "A deleted chat"},
                    {"last_message", "the last words"}};
        Record messages = Record::array();
        for (int m = 0; m < 1000; ++m)
            messages.push_back(Record{{"id", toStd(QString::number(m))},
                                      {"role", m % 2 ? "assistant" : "user"},
                                      {"content", content},
                                      {"timestamp", toStd(bench::timestampOf(m))}});
        chat["messages"] = std::move(messages);
        chat["deleted_at"] = toStd(bench::timestampOf(c));
        chat["type"] = "conversation";
        // The name joins the record's id with a number that differs for each chat: chat 7 becomes
        // chat-7_1007.json. The QFile's destructor closes it at the end of each round, which
        // flushes the data.
        QFile file(dir + QStringLiteral("/chat-%1_%2.json").arg(c).arg(1000 + c));
        file.open(QIODevice::WriteOnly);
        file.write(json::dumpUtf8(chat));
    }
    for (int r = 0; r < 900; ++r) {
        Record role{{"id", toStd(QStringLiteral("role-%1").arg(r))},
                    {"name", "A deleted role"},
                    {"desp", "what the role was about"},
                    {"prompt", std::string(2000, 'p')},
                    {"deleted_at", toStd(bench::timestampOf(r))},
                    {"type", "role"}};
        QFile file(dir + QStringLiteral("/role_role-%1_%2.json").arg(r).arg(1000 + r));
        file.open(QIODevice::WriteOnly);
        file.write(json::dumpUtf8(role));
    }
}

// Reports through references held by the coroutine, so the caller's variables must outlive it.
// done is set last, so found is final once the caller sees done.
QCoro::Task<void> list(int &found, bool &done)
{
    QCoro::Task<RecycleBinService::Listing> reading =
            RecycleBinService::instance().getDeletedItems(false);
        RecycleBinService::Listing listing = co_await reading;
    found = int(listing.conversations.size() + listing.roles.size());
    done = true;
}

void BM_ListRecycleBin(benchmark::State &state)
{
    // Kept across iterations: the stall is the worst gap of the whole run, while totalNs is
    // averaged.
    qint64 maxGapNs = 0;
    qint64 totalNs = 0;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        QTimer sampler;
        // A tick can only run when the UI thread is back in its event loop, so a long gap between
        // ticks shows that the thread was held. An undisturbed run still gives about 1 ms.
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            maxGapNs = std::max(maxGapNs, now - last);
            last = now;
        });
        sampler.start(1);
        int found = 0;
        bool done = false;
        auto task = list(found, done);
        // The listing may need this thread's event loop to resume, so the wait keeps processing
        // events. The sampler's ticks wake it even when nothing else arrives, and done is checked
        // again.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        sampler.stop();
        totalNs += clock.nsecsElapsed();
        ++n;
        if (found != 1000)
            state.SkipWithError("entries missing");
    }
    // Five iterations totalling 50,000,000 ns would give 50,000,000 / 5 / 1e6 = 10 ms.
    state.counters["list_ms"] = double(totalNs) / n / 1e6;
    state.counters["ui_max_stall_ms"] = double(maxGapNs) / 1e6;
}

} // namespace

BENCHMARK(BM_ListRecycleBin)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv, fillBin);
}
