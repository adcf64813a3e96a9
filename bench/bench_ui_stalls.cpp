// The UI thread while the disk is busy: another process writes and syncs a file in a loop
// (each sync waits behind the other's writes, as on a machine copying or building), and the
// app meanwhile
// - sends a message and streams the reply (200 pieces, 5 ms apart),
// - pins a role (the role list is written),
// - imports a role card's JSON file (with a world book of 400 entries),
// - imports a prompts file (2,000 prompts) in place of the library (which so stays at 2,000
//   prompts from one round to the next, as every send reads it).
// An event-loop latency probe (a 1 ms timer) measures the longest time the UI thread did not
// run it, per step: "<step>_ms" on the wall clock, "<step>_own_ms" less the time the thread
// waited for a CPU held by other processes, "<step>_busy_ms" the thread's CPU time between two
// runs of the probe. "max_own_stall_ms" over all four; claim: at most
// 16 ms. "stall_idle" is the reference: the same probe while the loop has nothing to do.
#include "bench/BenchSupport.h"
#include "core/chat/ChatAfterReply.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "core/platform/AppPaths.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/prompts/InjectedPromptTransfer.h"
#include "core/roles/CardImportFlow.h"
#include "core/roles/RoleList.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/LoopbackServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

const QString kChat = QStringLiteral("bench-stalls");
constexpr int kReplyPieces = 200;
constexpr int kPiecePauseMs = 5;

// The other process: 8 MB written and synced, again and again, until it is killed or its
// parent is gone.
int disturb(const QString &folder)
{
    const QByteArray path = (folder + QStringLiteral("/disturb.bin")).toLocal8Bit();
    const QByteArray block(1 << 20, 'd');
    const pid_t parent = getppid();
    while (getppid() == parent) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return 1;
        for (int i = 0; i < 8; ++i)
            if (::write(fd, block.constData(), size_t(block.size())) < 0)
                break;
        ::fsync(fd);
        ::close(fd);
    }
    return 0;
}

QByteArray chunkOf(const QString &content)
{
    Record choice{{"index", 0}, {"delta", {{"content", toStd(content)}}}, {"finish_reason", nullptr}};
    return "data: " + json::dumpUtf8(Record{{"choices", Record::array({choice})}}) + "\n\n";
}

ScriptedReply streamedReply()
{
    QList<QByteArray> chunks;
    for (int i = 0; i < kReplyPieces; ++i)
        chunks << chunkOf(QStringLiteral("word%1 ").arg(i));
    chunks << QByteArray("data: [DONE]\n\n");
    return ScriptedReply::rawChunks(chunks, kPiecePauseMs);
}

QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = AppPaths::configDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the bench file %s", qPrintable(path));
    return path;
}

QString cardFile()
{
    Record entries = Record::array();
    for (int i = 0; i < 400; ++i)
        entries.push_back(Record{{"keys", Record::array({"river" + std::to_string(i)})},
                                 {"content", std::string(400, 'w')},
                                 {"enabled", true}});
    const Record card{{"spec", "chara_card_v2"},
                      {"spec_version", "2.0"},
                      {"data",
                       {{"name", "Bench Card"},
                        {"description", "A role of the bench"},
                        {"personality", "calm"},
                        {"first_mes", "Hello"},
                        {"character_book", {{"name", "Bench book"}, {"entries", entries}}}}}};
    return writeFile(QStringLiteral("card.json"), json::dumpUtf8(card));
}

QString promptsFile()
{
    Record prompts = Record::array();
    for (int i = 0; i < 2000; ++i)
        prompts.push_back(Record{{"id", "p" + std::to_string(i)},
                                 {"name", "Prompt " + std::to_string(i)},
                                 {"content", std::string(300, 'p')},
                                 {"enabled", true}});
    return writeFile(QStringLiteral("prompts.json"), json::dumpUtf8(Record{{"prompts", prompts}}));
}

struct StallBench
{
    LoopbackServer server;
    std::unique_ptr<ChatSession> session;
    StorageService storage;
    QString card;
    QString prompts;

    StallBench()
    {
        PathUtils::init();
        Record record{
            {"id", toStd(kChat)},
            {"title", "bench"},
            {"pinned_buttons", Record::array()},
            {"role", {{"id", "r1"}, {"name", "Mia"}, {"desp", "{{char}} bakes bread."}}},
            {"api",
             {{"apiKey", "sk-bench"},
              {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
              {"chatModel", "m"}}}};
        bench::fillChat(kChat, 200);
        QCoro::waitFor(storage.saveChatRecord(record));
        QList<Record> roles;
        for (int i = 0; i < 200; ++i)
            roles << Record{{"id", "r" + std::to_string(i)},
                            {"name", "Role " + std::to_string(i)},
                            {"desp", std::string(2000, 'r')}};
        storage.saveRoleConfigs(roles);
        bench::spinUntil([] { return !PreferenceStore::instance().hasPendingWrites(); });
        card = cardFile();
        prompts = promptsFile();
        session = std::make_unique<ChatSession>(record);
        session->afterReply().setEventCheckDelay(std::chrono::milliseconds(0));
        QCoro::waitFor(session->_initServices());
        QCoro::waitFor(session->messageManager()->refreshMessages());
    }

    void send()
    {
        server.enqueue(streamedReply());
        auto turn = session->_sendMessage(QStringLiteral("Tell me about bread"));
        bench::spinUntil([&] { return turn.isReady(); });
    }

    void pinRole(int n)
    {
        const QString id = QStringLiteral("r%1").arg(n % 200);
        auto pinning =
            RoleList::updateStored(storage, id, [](Record &role) { role["is_pinned"] = "true"; });
        bench::spinUntil([&] {
            return pinning.isReady() && !PreferenceStore::instance().hasPendingWrites();
        });
    }

    void importCard()
    {
        CardImportFlow::Hooks hooks;
        hooks.loaded = [] { return true; };
        hooks.roles = [] { return QList<Record>(); };
        hooks.askOverwrite = [](QString) -> QCoro::Task<bool> { co_return true; };
        hooks.askWorldBook = []() -> QCoro::Task<bool> { co_return false; };
        hooks.showWorldBookImported = []() -> QCoro::Task<void> { co_return; };
        bool opened = false;
        hooks.openEditor = [&opened](Record, bool) { opened = true; };
        hooks.storage = [this]() -> StorageService & { return storage; };
        CardImportFlow flow(hooks);
        auto importing = flow.processJsonFile(card);
        bench::spinUntil([&] { return importing.isReady(); });
        if (!opened)
            qFatal("the card was not imported");
    }

    void importPrompts()
    {
        // As the prompts page does: the file read on a worker, then the merge stored.
        auto reading = worker::run([path = prompts] { return InjectedPromptTransfer::readFile(path); });
        bench::spinUntil([&] { return reading.isReady(); });
        const InjectedPromptTransfer::Reading read = QCoro::waitFor(std::move(reading));
        if (!read.ok())
            qFatal("the prompts were not read: %s", qPrintable(read.message));
        auto importing = InjectedPromptTransfer::importPrompts(
            storage, read.prompts, InjectedPromptTransfer::Mode::Replace, QString());
        bench::spinUntil([&] { return importing.isReady(); });
    }
};

void BM_UiStallsWhileTheDiskIsBusy(benchmark::State &state)
{
    StallBench bench;
    QProcess disturber;
    disturber.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--disturb"), AppPaths::configDir()});
    if (!disturber.waitForStarted())
        qFatal("the disturbing process did not start");
    // Let its first writes pile up.
    QThread::msleep(300);
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        double worst = 0;
        // Per step, the wall-clock stall and the app's own (less the time the UI thread waited
        // for a CPU that other processes had): the claim is about the second.
        auto step = [&](const std::string &name, const std::function<void()> &run) {
            bench::StallProbe probe;
            run();
            probe.stop();
            auto keepMax = [&](const std::string &counter, double value) {
                state.counters[counter] = std::max(double(state.counters[counter]), value);
            };
            keepMax(name + "_ms", probe.maxStallMs());
            keepMax(name + "_own_ms", probe.maxOwnStallMs());
            keepMax(name + "_busy_ms", probe.maxBusyMs());
            return probe.maxOwnStallMs();
        };
        // The reference: the event loop with nothing to do for 300 ms. What the machine itself
        // holds the thread back (other processes, the disk) shows here, not in the app's steps.
        step("stall_idle", [&] {
            QElapsedTimer idle;
            idle.start();
            bench::spinUntil([&] { return idle.elapsed() >= 300; });
        });
        worst = std::max(worst, step("stall_send", [&] { bench.send(); }));
        worst = std::max(worst, step("stall_pin", [&] { bench.pinRole(++n); }));
        worst = std::max(worst, step("stall_card", [&] { bench.importCard(); }));
        worst = std::max(worst, step("stall_prompts", [&] { bench.importPrompts(); }));
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["max_own_stall_ms"] =
            std::max(double(state.counters["max_own_stall_ms"]), worst);
    }
    disturber.kill();
    disturber.waitForFinished();
    bench.session.reset();
    MessageManager::releaseInstance(kChat);
}
BENCHMARK(BM_UiStallsWhileTheDiskIsBusy)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--disturb")
        return disturb(QString::fromLocal8Bit(argv[2]));
    // The diagnostic lines of every request are not what is measured.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const int result = bench::runInTemporaryHome(argc, argv);
    PreferenceStore::setInstance(nullptr);
    return result;
}
