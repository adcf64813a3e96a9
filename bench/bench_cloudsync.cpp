// The cloud sync client against the cloud service on loopback: 10,000 messages uploaded in
// batches of 10 (each message encrypted, each batch one request, decrypted and confirmed by the
// service), a download of 100,000 messages decrypted in one reply (with the resident memory it
// adds), and one derivation of the end-to-end key.
#include "bench/BenchSupport.h"
#include "tests/support/FakeCloudService.h"

#include "core/backup/CloudSyncService.h"
#include "core/backup/E2eeKeySetup.h"

#include <malloc.h>

using namespace vanti;

namespace {

std::unique_ptr<CloudSyncService> readyClient(test::FakeCloudService &cloud)
{
    auto client = std::make_unique<CloudSyncService>(cloud.store);
    QCoro::waitFor(client->init());
    return client;
}

void BM_Upload10000InBatchesOf10(benchmark::State &state)
{
    test::FakeCloudService cloud;
    cloud.configure();
    const std::string content(400, 'x');
    QList<QList<Record>> batches;
    for (int b = 0; b < 1000; ++b) {
        QList<Record> batch;
        for (int i = 0; i < 10; ++i) {
            const int n = b * 10 + i;
            batch.append(Record{{"id", std::to_string(n)}, {"uuid", "uuid-" + std::to_string(n)},
                                {"role", n % 2 ? "assistant" : "user"}, {"content", content},
                                {"timestamp", toStd(bench::timestampOf(n))}, {"is_deleted", 0}});
        }
        batches.append(std::move(batch));
    }
    for (auto _ : state) {
        auto client = readyClient(cloud);
        qint64 synced = 0;
        for (const QList<Record> &batch : batches)
            synced += QCoro::waitFor(client->syncMessages(QStringLiteral("bench-chat"), batch));
        if (synced != 10'000)
            state.SkipWithError("not every message was confirmed");
        state.PauseTiming();
        cloud.received.clear();
        cloud.batchSizes.clear();
        state.ResumeTiming();
    }
    state.counters["messages"] = 10'000;
}
BENCHMARK(BM_Upload10000InBatchesOf10)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Download100000(benchmark::State &state)
{
    test::FakeCloudService cloud;
    cloud.configure();
    QList<Record> entries;
    entries.reserve(100'000);
    const QString content(200, QLatin1Char('y'));
    for (int i = 0; i < 100'000; ++i)
        entries.append(cloud.sealedEntry(QStringLiteral("m%1").arg(i), i % 2 ? "assistant" : "user",
                                         content, bench::timestampOf(i)));
    cloud.serveMessages(QStringLiteral("bench-chat"), entries);
    entries.clear();
    entries.squeeze();
    auto client = readyClient(cloud);
    qint64 growth = 0;
    for (auto _ : state) {
        // What the set-up (and the iteration before) freed goes back to the system first, so
        // that the download cannot grow into it unseen.
        state.PauseTiming();
        malloc_trim(0);
        const qint64 before = bench::statusBytes("VmRSS");
        state.ResumeTiming();
        bench::PeakSampler peak;
        const QList<Record> got = QCoro::waitFor(client->downloadMessages(QStringLiteral("bench-chat")));
        growth = std::max(growth, peak.stop() - before);
        if (got.size() != 100'000)
            state.SkipWithError("not every message was decrypted");
    }
    state.counters["resident_growth_MB"] = double(growth) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Download100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KeyDerivation(benchmark::State &state)
{
    const QByteArray password = QStringLiteral("pässwörd 密 ").toUtf8();
    const QByteArray salt = E2eeKeySetup::userSalt(QStringLiteral("42"));
    for (auto _ : state)
        benchmark::DoNotOptimize(E2eeKeySetup::pbkdf2HmacSha256(password, salt));
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
