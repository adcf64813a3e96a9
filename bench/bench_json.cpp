// Round trip of a chat record through text, as every store and load of a chat does; and the
// cost of the nesting-depth limit: a 10 MB shallow file parsed by the decoder alone and through
// json::tryParse, whose difference is the check (claim: under 5 % of the parse).
#include "core/platform/Json.h"

#include <benchmark/benchmark.h>

using vanti::Record;

static Record makeChatRecord()
{
    Record r = Record::object();
    r["id"] = "6f1c2a8e-9d0b-4c1e-8f3a-2b7d5e4c9a10";
    r["title"] = "A long evening conversation";
    r["created_at"] = "2024-01-15T10:30:05.007";
    r["updated_at"] = "2024-01-15T11:42:17.311042";
    r["role_id"] = "role-1";
    r["system_prompt"] = std::string(4000, 'x');
    r["temperature"] = 0.7;
    r["conversation_max_tokens"] = 8000;
    r["persistent_memory_enabled"] = true;
    Record api = Record::object();
    for (const char *k : {"id", "name", "baseUrl", "apiKey", "model", "provider", "isActive"})
        api[k] = std::string("value-of-") + k;
    r["api"] = api;
    Record events = Record::array();
    for (int i = 0; i < 50; ++i)
        events.push_back({{"eventBookId", "b"}, {"index", i}, {"done", i % 2 == 0}});
    r["event_data"] = events;
    return r;
}

static void BM_RecordRoundTrip(benchmark::State &state)
{
    const Record record = makeChatRecord();
    for (auto _ : state) {
        const std::string text = vanti::json::dump(record);
        auto back = vanti::json::tryParse(text);
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vanti::json::dump(record).size()));
}
BENCHMARK(BM_RecordRoundTrip);

// About 10 MB of chat-like records two levels deep: a list of messages.
static const std::string &flatFile()
{
    static const std::string text = [] {
        Record list = Record::array();
        std::size_t size = 0;
        for (int i = 0; size < 10'000'000; ++i) {
            Record message = {{"id", "message-" + std::to_string(i)},
                              {"role", i % 2 ? "assistant" : "user"},
                              {"content", std::string(120, char('a' + i % 26))},
                              {"timestamp", 1700000000 + i},
                              {"score", 0.25 * i},
                              {"pinned", i % 7 == 0}};
            size += vanti::json::dump(message).size() + 1;
            list.push_back(std::move(message));
        }
        return vanti::json::dump(list);
    }();
    return text;
}

static void BM_Parse10MBFlat_DecoderAlone(benchmark::State &state)
{
    const std::string &text = flatFile();
    for (auto _ : state) {
        Record value = Record::parse(text.begin(), text.end(), nullptr, false);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Parse10MBFlat_DecoderAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_Parse10MBFlat_DepthLimited(benchmark::State &state)
{
    const std::string &text = flatFile();
    for (auto _ : state) {
        auto value = vanti::json::tryParse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Parse10MBFlat_DepthLimited)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
