// The turn cycle of a group room against the loopback server:
// - three roles each streaming 2,000 characters in pieces of one character, 2 ms apart: the
//   stored writes of each reply ("max_writes_per_role", claim: at most 668) and the longest
//   time the event loop did not run a 5 ms timer ("max_stall_ms", claim: at most 50; on a
//   loaded machine "max_stall_cpu_ms" tells how much of it was the thread's own work).
// - the context of one role built from 10,000 loaded messages ("BM_GroupContext", claim: at
//   most 2 ms), with the room's default history settings and with every message considered.
#include "bench/BenchSupport.h"
#include "core/chat/MessageManager.h"
#include "core/groupchat/GroupChatSession.h"
#include "core/groupchat/GroupContextBuilder.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/AgentWire.h"
#include "tests/support/LoopbackServer.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <ctime>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

const QString kRoom = QStringLiteral("bench-room");
constexpr int kReplyLength = 2000;
constexpr int kPauseMs = 2;

// One character a piece, each piece its own network chunk, kPauseMs apart.
ScriptedReply longReply()
{
    QStringList pieces;
    for (int i = 0; i < kReplyLength; ++i)
        pieces << QString(QChar(u'a' + i % 26));
    ScriptedReply reply = test::AgentWire(QStringLiteral("openai")).text(pieces, true);
    for (ScriptedReply::Chunk &chunk : reply.chunks)
        chunk.delayMs = kPauseMs;
    return reply;
}

void BM_GroupTurnThreeRoles(benchmark::State &state)
{
    PathUtils::init();
    LoopbackServer server;
    const ScriptedReply reply = longReply();
    server.route("POST", "/v1/chat/completions", reply);
    Record record{{"id", toStd(kRoom)},
                  {"title", "bench"},
                  {"is_group_chat", true},
                  {"roles", Record::array({Record{{"name", "A"}}, Record{{"name", "B"}},
                                           Record{{"name", "C"}}})},
                  {"api",
                   {{"apiKey", "sk-bench"},
                    {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                    {"chatModel", "m"}}}};
    StorageService storage;
    QCoro::waitFor(storage.saveChatRecord(record));
    auto session = std::make_unique<GroupChatSession>(record);
    session->_initServices();
    QCoro::waitFor(session->_loadChatData());

    for (auto _ : state) {
        int maxWrites = 0;
        auto perRole = QObject::connect(session.get(), &GroupChatSession::busyChanged, [&] {
            if (!session->isRequesting()) {
                const auto stats = session->lastStreamWriteStats();
                maxWrites = std::max(maxWrites, stats.writes + stats.finalWrites);
            }
        });
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer sinceTick;
        qint64 maxStallNs = 0;
        qint64 lastCpu = 0;
        qint64 maxBusyNs = 0; // the thread's own CPU time between two ticks
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            maxStallNs = std::max(maxStallNs, sinceTick.nsecsElapsed());
            timespec ts;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            const qint64 cpuNow = qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            if (lastCpu > 0)
                maxBusyNs = std::max(maxBusyNs, cpuNow - lastCpu);
            lastCpu = cpuNow;
            sinceTick.restart();
        });
        sinceTick.start();
        ticker.start();
        QCoro::waitFor(session->sendMessage(QStringLiteral("Tell us a story")));
        ticker.stop();
        QObject::disconnect(perRole);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["max_writes_per_role"] = maxWrites;
        // The timer's own interval is not a stall. On a loaded machine the wall-clock gap also
        // holds the time the thread was not scheduled; the CPU time the thread spent between
        // two ticks is the part the app's own work holds the loop.
        state.counters["max_stall_ms"] = std::max<double>(0.0, double(maxStallNs) / 1e6 - 5.0);
        state.counters["max_stall_cpu_ms"] = double(maxBusyNs) / 1e6;
    }
    session.reset();
    MessageManager::releaseInstance(kRoom);
}
BENCHMARK(BM_GroupTurnThreeRoles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

GroupContextInput contextInput(int historyCount)
{
    GroupContextInput input;
    for (const char *name : {"A", "B", "C"})
        input.roles << Record{
            {"name", name}, {"desp", "a role of the bench"}, {"personality", "calm"}};
    input.role = input.roles.first();
    input.chatRecord = Record{{"id", "bench"}, {"system_prompt", "Be {{char}}."}};
    for (int i = 0; i < 10000; ++i) {
        Record message{
            {"id", std::to_string(i + 1)},
            {"role", i % 4 == 0 ? "user" : "assistant"},
            {"content",
             toStd(QStringLiteral("Message %1 about rivers, hills and the weather").arg(i))}};
        if (i % 4 != 0)
            message["sender"] = i % 4 == 1 ? "A" : i % 4 == 2 ? "B" : "C";
        input.messages << message;
    }
    input.historyCount = historyCount;
    input.maxTokens = 20000;
    input.userName = QStringLiteral("ME");
    input.now = QDateTime(QDate(2024, 5, 1), QTime(12, 0));
    return input;
}

void BM_GroupContext(benchmark::State &state)
{
    const GroupContextInput input = contextInput(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(GroupContextBuilder::build(input));
    state.counters["loaded_messages"] = double(input.messages.size());
}
BENCHMARK(BM_GroupContext)->Arg(20)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The diagnostic lines of every request are not what is measured.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const int result = bench::runInTemporaryHome(argc, argv);
    PreferenceStore::setInstance(nullptr);
    return result;
}
