// Backing up a documents folder of a database, JSON files and pictures (1 GB with --full-size:
// 300 MB database, 500 MB JSON, 200 MB pictures; a tenth of each by default, see
// BackupBenchSupport.h): creating the archive plain (/0) and encrypted (/1), and extracting the
// plain archive (BM_Extract); extracting an archive of 10,000 small files
// (BM_ExtractSmallEntries) and restoring the chats of one (BM_RestoreSmallEntries: unpacking,
// putting each file in place, removing what was unpacked).
// Counters: seconds of one run, the growth of the resident set while it runs (MB), and for the
// folder its size and the rate (folder_MB, MB_per_s).
#include "bench/BackupBenchSupport.h"
#include "core/backup/BackupRestore.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZipReader.h"
#include "core/backup/BackupZipWriter.h"
#include "core/backup/RestoreSelection.h"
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
        const qint64 before = bench::residentAfterTrim();
        bench::PeakSampler peak(std::chrono::milliseconds(50));
        QElapsedTimer clock;
        clock.start();
        const QString archive = QCoro::waitFor(service.createBackup(password));
        seconds = double(clock.nsecsElapsed()) / 1e9;
        growth = peak.stop() - before;
        if (password.isEmpty()) {
            if (!g_plainArchive.isEmpty())
                QFile::remove(g_plainArchive); // an earlier repetition's
            g_plainArchive = archive;
        } else {
            QFile::remove(archive);
        }
    }
    state.counters["seconds"] = seconds;
    state.counters["peak_growth_MB"] = double(growth) / (1024.0 * 1024.0);
    bench::reportTreeRate(state, seconds);
}
BENCHMARK(BM_CreateBackup)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Extract(benchmark::State &state)
{
    const QString folder = AppPaths::temporaryDir() + QStringLiteral("/bench-extract");
    double seconds = 0;
    qint64 growth = 0;
    for (auto _ : state) {
        QDir(folder).removeRecursively();
        const qint64 before = bench::residentAfterTrim();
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
    bench::reportTreeRate(state, seconds);
}
BENCHMARK(BM_Extract)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// An archive of 10,000 small files (a long chat history kept as one file per day): each entry
// costs what its own size asks, not a fresh chunk-sized buffer.
void BM_ExtractSmallEntries(benchmark::State &state)
{
    const QString archive = AppPaths::temporaryDir() + QStringLiteral("/bench-small.zip");
    {
        BackupZipWriter writer(archive, QString(), QDateTime::currentDateTime());
        for (int i = 0; i < 10000; ++i)
            writer.addData(QStringLiteral("chats/c/history/%1.json").arg(i),
                           QByteArray("{\"messages\":[]}"));
        writer.finish();
    }
    const QString folder = AppPaths::temporaryDir() + QStringLiteral("/bench-small");
    double seconds = 0;
    for (auto _ : state) {
        QDir(folder).removeRecursively();
        QElapsedTimer clock;
        clock.start();
        BackupZipReader::extractToDirectory(archive, folder, std::nullopt);
        seconds = double(clock.nsecsElapsed()) / 1e9;
    }
    QDir(folder).removeRecursively();
    QFile::remove(archive);
    state.counters["seconds"] = seconds;
}
BENCHMARK(BM_ExtractSmallEntries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RestoreSmallEntries(benchmark::State &state)
{
    const QString temporary = AppPaths::temporaryDir();
    BackupRestore::Plan plan;
    plan.archive = temporary + QStringLiteral("/bench-restore.zip");
    plan.documents = temporary + QStringLiteral("/bench-restore-documents");
    plan.extraction = temporary + QStringLiteral("/bench-restore");
    plan.databasePath = plan.documents + QStringLiteral("/vanti_chat.db");
    plan.options = RestoreSelection::defaultOptions();
    plan.options["chats"] = true;
    {
        Record files = Record::array();
        BackupZipWriter writer(plan.archive, QString(), QDateTime::currentDateTime());
        for (int i = 0; i < 10000; ++i) {
            const QString name = QStringLiteral("chats/chat_%1.json").arg(i);
            files.push_back(name.toStdString());
            writer.addData(name, QStringLiteral("{\"id\":\"chat_%1\",\"title\":\"Day %1\","
                                                "\"messages\":[]}")
                                     .arg(i)
                                     .toUtf8());
        }
        writer.addData(QStringLiteral("index.json"), json::dumpUtf8(Record{{"files", files}}));
        writer.finish();
    }
    double seconds = 0;
    for (auto _ : state) {
        QDir(plan.documents).removeRecursively();
        QElapsedTimer clock;
        clock.start();
        const BackupRestore::Extracted extracted = BackupRestore::extract(plan);
        BackupRestore::restoreFiles(plan, extracted.index);
        BackupRestore::removeExtraction(plan);
        seconds = double(clock.nsecsElapsed()) / 1e9;
    }
    QDir(plan.documents).removeRecursively();
    QFile::remove(plan.archive);
    state.counters["seconds"] = seconds;
}
BENCHMARK(BM_RestoreSmallEntries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    bench::takeFullSizeFlag(argc, argv);
    return bench::runInTemporaryHome(argc, argv, [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false")); // a line per file
        bench::buildBackupTree();
    });
}
