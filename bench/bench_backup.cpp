// Backing up a documents folder of a database, JSON files and pictures (1 GB with --full-size:
// 300 MB database, 500 MB JSON, 200 MB pictures; a tenth of each by default, see
// BackupBenchSupport.h): creating the archive plain (/0) and encrypted (/1), and extracting the
// plain archive (BM_Extract); extracting an archive of 10,000 small files
// (BM_ExtractSmallEntries) and restoring the chats of one (BM_RestoreSmallEntries: unpacking,
// putting each file in place, removing what was unpacked); unpacking an archive that 7-Zip
// encrypted (AES-256, every entry checked by its authentication code), side by side with `7z x`
// of the same archive on the same cores (BM_Extract7ZipAes).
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
#include <QProcess>
#include <algorithm>
#include <sys/resource.h>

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

// A documents folder as users keep it: 200 pictures (1 MiB, as compressed as photos are), 3,000
// small JSON files and a 92 MB database, 319 MB in all (a tenth of each unless --full-size),
// zipped by 7-Zip as `7z a -tzip -mem=AES256 -mx=1`. Built once per process.
QString sevenZipAesArchive()
{
    static QString archive;
    if (!archive.isEmpty())
        return archive;
    const int divisor = bench::backupTreeDivisor();
    const QString root = AppPaths::temporaryDir() + QStringLiteral("/bench-7z-%1").arg(divisor);
    const QString folder = root + QStringLiteral("/documents");
    archive = root + QStringLiteral("/documents.zip");
    if (QFileInfo::exists(archive))
        return archive; // kept from an earlier run (VANTI_BENCH_HOME)
    QDir(root).removeRecursively();
    QRandomGenerator random(11);
    QByteArray picture(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < 200 / divisor; ++i) {
        for (char &b : picture)
            b = char(random.generate() & 0xFF);
        bench::writeBenchFile(folder + QStringLiteral("/avatars/picture_%1.jpg").arg(i), picture);
    }
    for (int i = 0; i < 3000 / divisor; ++i) {
        const Record chat{
            {"id", toStd(QStringLiteral("chat-%1").arg(i))},
            {"title", toStd(QStringLiteral("Day %1").arg(i))},
            {"messages",
             Record::array(
                 {Record{{"role", "user"}, {"content", bench::wordsOf(random, 4000)}},
                  Record{{"role", "assistant"}, {"content", bench::wordsOf(random, 4000)}}})}};
        bench::writeBenchFile(folder + QStringLiteral("/chats/chat-%1.json").arg(i),
                              json::dumpUtf8(chat));
    }
    {
        const QString db = folder + QStringLiteral("/database/vanti_chat.db");
        QDir().mkpath(QFileInfo(db).absolutePath());
        Database database(db);
        database.exec("CREATE TABLE messages (id INTEGER PRIMARY KEY, chat_id TEXT, content TEXT)");
        Transaction tx(database);
        Statement insert(database, "INSERT INTO messages (chat_id, content) VALUES (?, ?)");
        // Rows of about 1,100 bytes on disk: 92 MB in all.
        const int rows = 92'000'000 / 1100 / divisor;
        for (int m = 0; m < rows; ++m) {
            const std::string content = bench::wordsOf(random, 1000);
            insert.bind(1, QStringLiteral("chat-%1").arg(m % 3000));
            insert.bind(2, std::string_view(content));
            insert.exec();
            insert.reset();
        }
        tx.commit();
    }
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("7z"),
              {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
               QStringLiteral("-mx=1"), QStringLiteral("-pbench-password"), archive,
               QStringLiteral(".")});
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0)
        qFatal("7z a failed: %s", zip.readAllStandardError().constData());
    return archive;
}

qint64 childrenCpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000 +
           (qint64(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

// The app's unpacking of the 7-Zip archive and `7z x` of it, in turns (the order swapped every
// round), on the cores this process may use (7z inherits them: run under `taskset` to pin
// both); the medians of the rounds, wall and CPU, and the app's over 7-Zip's.
void BM_Extract7ZipAes(benchmark::State &state)
{
    const QString archive = sevenZipAesArchive();
    const QString mine = AppPaths::temporaryDir() + QStringLiteral("/bench-7z-mine");
    const QString theirs = AppPaths::temporaryDir() + QStringLiteral("/bench-7z-theirs");
    constexpr int kRounds = 5;
    std::vector<double> appWall, appCpu, zipWall, zipCpu;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool app = (turn == 0) == (round % 2 == 0);
                QDir(mine).removeRecursively();
                QDir(theirs).removeRecursively();
                QElapsedTimer clock;
                if (app) {
                    const qint64 cpu = bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID);
                    clock.start();
                    BackupZipReader::extractToDirectory(archive, mine,
                                                        QStringLiteral("bench-password"));
                    appWall.push_back(double(clock.nsecsElapsed()) / 1e9);
                    appCpu.push_back(double(bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu) / 1e9);
                } else {
                    const qint64 cpu = childrenCpuNs();
                    clock.start();
                    QProcess unzip;
                    unzip.start(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"),
                                                       QStringLiteral("-pbench-password"),
                                                       QStringLiteral("-o") + theirs, archive});
                    if (!unzip.waitForFinished(-1) || unzip.exitCode() != 0)
                        qFatal("7z x failed");
                    zipWall.push_back(double(clock.nsecsElapsed()) / 1e9);
                    zipCpu.push_back(double(childrenCpuNs() - cpu) / 1e9);
                }
            }
        }
    }
    QDir(mine).removeRecursively();
    QDir(theirs).removeRecursively();
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["app_s"] = median(appWall);
    state.counters["app_cpu_s"] = median(appCpu);
    state.counters["7z_s"] = median(zipWall);
    state.counters["7z_cpu_s"] = median(zipCpu);
    state.counters["app_over_7z"] = median(appWall) / median(zipWall);
    state.counters["app_over_7z_cpu"] = median(appCpu) / median(zipCpu);
    state.counters["archive_MB"] = double(QFileInfo(archive).size()) / 1e6;
    state.counters["folder_MB"] = double(bench::folderBytes(QFileInfo(archive).absolutePath() +
                                                            QStringLiteral("/documents"))) /
                                  1e6;
}
BENCHMARK(BM_Extract7ZipAes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    bench::takeFullSizeFlag(argc, argv);
    return bench::runInTemporaryHome(argc, argv, [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false")); // a line per file
        bench::buildBackupTree();
    });
}
