// The event passes before a user turn over a large book: the unlock pass and the activation
// pass over 1,000 events of 10 status conditions each, with a 5 KB last message carrying a
// status bar, live page data and notebook rows (claim: both together at most 10 ms). Half the
// events hold on the values, so the pass tests every condition of those.
#include "core/ai/filters/LivePageExtractor.h"
#include "core/events/EventChecker.h"

#include <QLoggingCategory>
#include <benchmark/benchmark.h>

using vanti::Record;

namespace {

constexpr int kEvents = 1000;
constexpr int kConditions = 10;

struct Story
{
    Record record;
    QList<Record> books;
    QList<Record> messages;
    Record livePages;
    QList<Record> notebook;
};

Story story()
{
    Story s;
    QString bar = QStringLiteral("<statusBar>");
    for (int i = 0; i < kConditions; ++i)
        bar += QStringLiteral("<v%1>%2</v%1>").arg(i).arg(i * 10);
    bar += QStringLiteral("</statusBar>");
    QString text =
        QStringLiteral("<LivePage slug=\"hud\">{\"mood\":\"calm\",\"hp\":40}</LivePage>");
    while (text.size() < 5 * 1024 - bar.size())
        text +=
            QStringLiteral("The road bends north, and the rain keeps falling on the old town. ");
    text += bar;
    s.messages = {Record{{"role", "user"}, {"content", "go on"}},
                  Record{{"role", "assistant"}, {"content", text.toStdString()}}};
    s.livePages = vanti::LivePageExtractor::extractFromMessages(s.messages);
    s.notebook = {Record{{"key", "door"}, {"value", "open"}},
                  Record{{"key", "key"}, {"value", "found"}}};

    Record events = Record::array();
    for (int e = 0; e < kEvents; ++e) {
        Record conditions = Record::array();
        for (int c = 0; c < kConditions; ++c) {
            // Odd events fail on their last condition, after testing the nine before it.
            const bool failing = e % 2 == 1 && c == kConditions - 1;
            conditions.push_back(Record{{"key", "v" + std::to_string(c)},
                                        {"op", failing ? "gt" : "gte"},
                                        {"value", failing ? 1000 : c * 10}});
        }
        events.push_back(Record{{"id", "e" + std::to_string(e)},
                                {"number", kEvents - e},
                                {"title", "Event " + std::to_string(e)},
                                {"unlockType", "status"},
                                {"unlockCondition", conditions.dump()}});
    }
    s.books = {Record{{"id", "book"}, {"events", events}}};
    s.record = Record{{"id", "chat"}, {"eventData", {{"enabled", true}, {"eventBookId", "book"}}}};
    return s;
}

} // namespace

static void BM_UnlockAndActivate1000Events(benchmark::State &state)
{
    const Story s = story();
    for (auto _ : state) {
        const Record unlocked = vanti::EventChecker::autoUnlockEventsSync(
            s.record, s.books, s.livePages, s.messages, s.notebook);
        const Record activated =
            vanti::EventChecker::autoActivateEventSync(unlocked["record"], s.books);
        if (unlocked["unlocked"].size() != kEvents / 2 || activated["activated"] != "e998")
            state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(activated);
    }
    state.counters["events"] = kEvents;
    state.counters["conditions_per_event"] = kConditions;
}
BENCHMARK(BM_UnlockAndActivate1000Events)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The passes write a diagnostic line each; the figure is the rules, not the log.
    QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
