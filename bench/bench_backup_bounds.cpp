// What one backup archive costs to preview and to restore, as the backup page runs both through
// BackupService: the crafted archives of the backup fuzz harness (a chat file and an index that
// each inflate to 255 MB of "", a topic archive and a memory file that each inflate to 64 MB,
// an index of 40,000 members in 91 KB, one entry 2,000 folders deep, and an 18 MB event book of
// 2,000,000 values in 35 KB, past what the app reads) and the archive of a
// real 100,000-message chat (its rows and a topic archive of all its messages).
// Counters: CPU seconds of the process and growth of its resident set at its peak, for the
// preview and for the restore (into an empty documents folder); whether each succeeded.
// The label tells what the preview listed and what the restore said.
#include "bench/BackupBenchSupport.h"
#include "core/backup/BackupService.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/AppPaths.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

#include <QLoggingCategory>
#include <variant>

using namespace vanti;

namespace {

QString g_home;
QString g_longChatArchive;
constexpr int kLongChatMessages = 100000;

// Points the documents folder at a new empty folder.
void useEmptyDocuments(const QString &name)
{
    bench::useEmptyDocuments(g_home, name);
}

struct Cost
{
    double cpuSeconds = 0;
    double peakGrowthMB = 0;
};

template <typename Work> Cost measured(Work work)
{
    const qint64 before = bench::residentAfterTrim();
    const qint64 cpu = bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID);
    bench::PeakSampler peak(std::chrono::milliseconds(5));
    work();
    Cost cost;
    cost.peakGrowthMB = double(peak.stop() - before) / (1024.0 * 1024.0);
    cost.cpuSeconds = double(bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu) / 1e9;
    return cost;
}

// The preview, or the text of its failure (QCoro::waitFor never returns from a task that
// throws, so the failure is caught inside a task of its own).
QCoro::Task<std::variant<Record, QString>> previewOf(BackupService &service, QString archive)
{
    try {
        co_return co_await service.getBackupPreview(archive, std::nullopt);
    } catch (const std::exception &e) {
        co_return describeError(e);
    }
}

void previewAndRestore(benchmark::State &state, const QString &archive)
{
    QString label;
    Cost preview;
    Cost restore;
    bool previewed = false;
    bool restored = false;
    for (auto _ : state) {
        useEmptyDocuments(QStringLiteral("restored"));
        StorageService storage;
        BackupService service(storage);
        preview = measured([&] {
            const auto outcome = QCoro::waitFor(previewOf(service, archive));
            if (const auto *refused = std::get_if<QString>(&outcome)) {
                label = QStringLiteral("preview refused: ") + *refused;
                return;
            }
            const Record &listed = std::get<Record>(outcome);
            previewed = true;
            qint64 messages = 0;
            for (const Record &chat : listed["chats"])
                messages += json::getInt(chat, "messageCount");
            label = QStringLiteral("preview: %1 chats, %2 messages, %3 warnings")
                        .arg(listed["chats"].size())
                        .arg(messages)
                        .arg(listed.contains("warnings") ? listed["warnings"].size() : 0);
        });
        restore = measured([&] {
            const BackupService::RestoreResult result =
                QCoro::waitFor(service.restoreBackupSelective(
                    archive, RestoreSelection::defaultOptions(),
                    RestoreSelection::emptyDetailedOptions(), std::nullopt));
            restored = result.ok;
            label += QStringLiteral("; restore ") +
                     (result.ok ? QStringLiteral("done") : QStringLiteral("failed")) +
                     QStringLiteral(" ") + result.error + result.notice();
        });
    }
    state.counters["preview_cpu_s"] = preview.cpuSeconds;
    state.counters["preview_peak_MB"] = preview.peakGrowthMB;
    state.counters["restore_cpu_s"] = restore.cpuSeconds;
    state.counters["restore_peak_MB"] = restore.peakGrowthMB;
    state.counters["previewed"] = previewed;
    state.counters["restored"] = restored;
    state.SetLabel(label.left(160).toStdString());
}

void BM_CraftedArchive(benchmark::State &state, const char *seed)
{
    previewAndRestore(state, QStringLiteral(VANTI_BENCH_SEEDS_DIR "/backup_archive/") +
                                 QLatin1String(seed) + QStringLiteral(".zip"));
}
BENCHMARK_CAPTURE(BM_CraftedArchive, chat_inflates, "crafted-chat-inflates")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CraftedArchive, index_inflates, "crafted-index-inflates")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CraftedArchive, topic_inflates, "crafted-topic-inflates")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CraftedArchive, index_40000_members, "crafted-index-40000-members")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CraftedArchive, deep_entry, "crafted-deep-entry")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CraftedArchive, eventbook_past_the_app, "crafted-eventbook-past-the-app")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_LongChat(benchmark::State &state)
{
    previewAndRestore(state, g_longChatArchive);
}
BENCHMARK(BM_LongChat)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The archive of a chat of 100,000 messages of about 300 bytes, also kept whole as one topic
// archive, as the app writes both.
QString buildLongChatArchive()
{
    useEmptyDocuments(QStringLiteral("source"));
    const QString chatId = QStringLiteral("long-chat");
    QRandomGenerator random(5);
    QList<Record> messages;
    messages.reserve(kLongChatMessages);
    std::vector<std::string> contents;
    for (int i = 0; i < kLongChatMessages; ++i)
        contents.push_back(bench::wordsOf(random, 300));
    bench::fillChatWith(chatId, kLongChatMessages, [&](int i) { return contents[size_t(i)]; });
    for (int i = 0; i < kLongChatMessages; ++i)
        messages.append(Record{{"id", std::to_string(i + 1)},
                               {"role", i % 2 ? "assistant" : "user"},
                               {"content", contents[size_t(i)]},
                               {"timestamp", toStd(bench::timestampOf(i))}});
    StorageService storage;
    QCoro::waitFor(storage.saveChatHistory(chatId, messages, QStringLiteral("All of it")));
    BackupService service(storage);
    const QString archive = QCoro::waitFor(service.createBackup(QString()));
    const QString kept = g_home + QStringLiteral("/long-chat.zip");
    QFile::remove(kept);
    if (!QFile::rename(archive, kept))
        qFatal("cannot keep the archive");
    return kept;
}

} // namespace

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv, [] {
        QLoggingCategory::setFilterRules(
            QStringLiteral("vanti.*.debug=false\nvanti.*.warning=false"));
        g_home = QFileInfo(qEnvironmentVariable("XDG_DATA_HOME")).absolutePath();
        g_longChatArchive = buildLongChatArchive();
    });
}
