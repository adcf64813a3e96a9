// Trimming a media cache folder of 5,000 files: the step every image caching and every video
// download runs first. Each iteration refills the folder (not timed) and trims it to half its
// size, so the figure covers listing, sizing, sorting by age and deleting half the files.
#include "core/storage/MediaCacheFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
constexpr int kFiles = 5000;
constexpr int kFileSize = 512;

void fill(const QString &dir)
{
    const QByteArray data(kFileSize, 'x');
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 10LL * 24 * 3600 * 1000;
    for (int i = 0; i < kFiles; ++i) {
        QFile f(dir + QStringLiteral("/%1.jpg").arg(i, 64, 16, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return;
        f.flush();
        // Ages in a shuffled order, so the sort has real work.
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(base + (i * 7919 % kFiles) * 1000),
                      QFileDevice::FileModificationTime);
    }
}
} // namespace

static void BM_TrimCacheOf5000Files(benchmark::State &state)
{
    QTemporaryDir dir;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        fill(dir.path());
        state.ResumeTiming();
        const int deleted =
            vanti::MediaCacheFolder::trimToSize(dir.path(), qint64(kFiles) * kFileSize / 2);
        benchmark::DoNotOptimize(deleted);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_TrimCacheOf5000Files)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same folder when it is under its cap: what most calls cost.
static void BM_TrimCacheOf5000FilesUnderCap(benchmark::State &state)
{
    QTemporaryDir dir;
    fill(dir.path());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vanti::MediaCacheFolder::trimToSize(dir.path(), qint64(kFiles) * kFileSize));
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_TrimCacheOf5000FilesUnderCap)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
