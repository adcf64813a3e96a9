// The work a chat turn adds around its request on a chat of 100,000 stored messages:
// - the event check before a send (the stored record read again, the event books, the
//   notebook entries, the unlock and activation passes, and the store of the record, which
//   happens before every turn while an event is active), and
// - the user-turn count that decides on the memory extraction after a reply.
// Claim: both together at most 20 ms ("ms_per_turn").
#include "bench/BenchSupport.h"
#include "core/chat/ChatEventChecks.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"

#include <QElapsedTimer>

using namespace vanti;

namespace {

const QString kChat = QStringLiteral("bench-events");
constexpr int kMessages = 100000;
constexpr int kEvents = 50;

struct EventsBench
{
    std::unique_ptr<ChatSession> session;

    EventsBench()
    {
        PathUtils::init();
        bench::fillChat(kChat, kMessages, 200);

        // A book of 50 events, the first unlocked and active, the others waiting for
        // conditions; one notebook entry of the book's category.
        Record events = Record::array();
        Record states = Record::object();
        for (int i = 0; i < kEvents; ++i) {
            const std::string id = "e" + std::to_string(i);
            events.push_back(Record{{"id", id},
                                    {"title", "Event " + std::to_string(i)},
                                    {"number", i},
                                    {"unlockType", i == 0 ? "none" : "keywords"},
                                    {"unlockCondition", "word " + std::to_string(i)},
                                    {"completeType", "status"},
                                    {"compeletCondition", "[{\"key\":\"HP\",\"op\":\"lte\",\"value\":0}]"}});
        }
        states["e0"] = Record{{"is_unlocked", true}, {"is_active", true}};
        Record book{{"id", "book"}, {"events", events}};
        StorageService storage;
        storage.saveEventBook(book);
        DbService db;
        QCoro::waitFor(db.setKvData(kChat, QStringLiteral("eventbook"), QStringLiteral("HP"),
                                    QStringLiteral("10")));

        Record record = *QCoro::waitFor(db.getChatRecordData(kChat));
        record["eventData"] = Record{{"enabled", true},
                                     {"eventBookId", "book"},
                                     {"eventBooks", {{"book", {{"events", states}}}}}};
        QCoro::waitFor(db.saveChatMetaDataFromRecord(record));
        // The fill is moved out of the write-ahead log first, as in a chat written over time.
        QCoro::waitFor(db.database())->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        session = std::make_unique<ChatSession>(record);
        QCoro::waitFor(session->messageManager()->refreshMessages());
    }
};

void BM_EventCheckAndUserTurnCount(benchmark::State &state)
{
    static EventsBench bench;
    int userTurns = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(bench.session->eventChecks()._checkAndUpdateEvents());
        DbService db;
        userTurns = QCoro::waitFor(db.getUserMessagesCount(kChat));
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["stored_messages"] = double(kMessages);
    state.counters["user_turns"] = double(userTurns);
}
BENCHMARK(BM_EventCheckAndUserTurnCount)
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_UserTurnCount(benchmark::State &state)
{
    // The chat of the first benchmark.
    for (auto _ : state) {
        DbService db;
        benchmark::DoNotOptimize(QCoro::waitFor(db.getUserMessagesCount(kChat)));
    }
}
BENCHMARK(BM_UserTurnCount)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
