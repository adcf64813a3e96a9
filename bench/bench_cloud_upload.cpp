// A full upload of a chat of 1,000 messages to the cloud service on loopback: the chat, then
// 100 batches of 10 messages, each encrypted message by message, sent, confirmed and marked
// synced. Prints the requests per upload (101) beside the time.
#include "bench/BenchSupport.h"
#include "tests/support/FakeCloudService.h"

#include "core/backup/ChatSyncOperations.h"
#include "core/platform/PreferenceStore.h"

using namespace vanti;

namespace {

const QString kChat = QStringLiteral("bench-cloud");

void BM_FullUpload1000(benchmark::State &state)
{
    test::FakeCloudService cloud;
    cloud.configure();
    bench::fillChat(kChat, 1000);
    qsizetype requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DbService db;
        QCoro::waitFor(db.database())->exec("UPDATE messages SET is_synced = 0");
        const qsizetype before = cloud.server.requests().size();
        auto ops = std::make_shared<ChatSyncOperations>(Record{{"id", toStd(kChat)}}, &cloud.store);
        state.ResumeTiming();
        QCoro::waitFor(ops->performFullUpload());
        state.PauseTiming();
        requests = cloud.server.requests().size() - before;
        if (cloud.received.size() < 1000)
            state.SkipWithError("messages were not uploaded");
        cloud.received.clear();
        state.ResumeTiming();
    }
    state.counters["requests"] = double(requests);
}
BENCHMARK(BM_FullUpload1000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
