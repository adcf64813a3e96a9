// Backing up a 1 GB documents folder (300 MB database, 500 MB JSON, 200 MB pictures): creating
// the archive plain (/0) and encrypted (/1), and extracting the plain archive (BM_Extract).
// Counters: seconds of one run and the growth of the resident set while it runs (MB).
#include "bench/BackupBenchSupport.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZipReader.h"
#include "core/platform/AppPaths.h"
#include "core/storage/StorageService.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

using namespace vanti;

namespace {

QString g_plainArchive;

void BM_CreateBackup(benchmark::State &state)
{
    const QString password = state.range(0) ? QStringLiteral("bench-password") : QString();
    StorageService storage;
    BackupService service(storage);
    double seconds = 0;
    qint64 growth = 0;
    for (auto _ : state) {
        const qint64 before = bench::statusBytes("VmRSS");
        bench::PeakSampler peak;
        QElapsedTimer clock;
        clock.start();
        const QString archive = QCoro::waitFor(service.createBackup(password));
        seconds = double(clock.nsecsElapsed()) / 1e9;
        growth = peak.stop() - before;
        if (password.isEmpty())
            g_plainArchive = archive;
        else
            QFile::remove(archive);
    }
    state.counters["seconds"] = seconds;
    state.counters["peak_growth_MB"] = double(growth) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CreateBackup)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Extract(benchmark::State &state)
{
    const QString folder = AppPaths::temporaryDir() + QStringLiteral("/bench-extract");
    double seconds = 0;
    qint64 growth = 0;
    for (auto _ : state) {
        QDir(folder).removeRecursively();
        const qint64 before = bench::statusBytes("VmRSS");
        bench::PeakSampler peak;
        QElapsedTimer clock;
        clock.start();
        BackupZipReader::extractToDirectory(g_plainArchive, folder, std::nullopt);
        seconds = double(clock.nsecsElapsed()) / 1e9;
        growth = peak.stop() - before;
    }
    QDir(folder).removeRecursively();
    state.counters["seconds"] = seconds;
    state.counters["peak_growth_MB"] = double(growth) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Extract)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv, [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false")); // a line per file
        bench::buildBackupTree();
    });
}
