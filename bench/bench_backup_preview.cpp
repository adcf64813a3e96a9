// Previewing the archive of a documents folder (with --full-size 1 GB: 5,000 chats in a 300 MB
// database, 500 MB of JSON files, 200 MB of pictures; a tenth of each by default, see
// BackupBenchSupport.h): every entry read and checked, the JSON files decoded for their
// fields, the database opened for its chats, moments and notepad rows.
#include "bench/BackupBenchSupport.h"
#include "core/backup/BackupService.h"
#include "core/storage/StorageService.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

using namespace vanti;

namespace {

QString g_archive;

void BM_PreviewBackup(benchmark::State &state)
{
    StorageService storage;
    BackupService service(storage);
    double seconds = 0;
    qint64 chats = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const Record preview = QCoro::waitFor(service.getBackupPreview(g_archive, std::nullopt));
        seconds = double(clock.nsecsElapsed()) / 1e9;
        chats = qint64(preview["chats"].size());
    }
    state.counters["seconds"] = seconds;
    state.counters["chats"] = double(chats);
    bench::reportTreeRate(state, seconds);
}
BENCHMARK(BM_PreviewBackup)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    bench::takeFullSizeFlag(argc, argv);
    return bench::runInTemporaryHome(argc, argv, [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false"));
        bench::buildBackupTree();
        StorageService storage;
        BackupService service(storage);
        g_archive = QCoro::waitFor(service.createBackup(QString()));
    });
}
