// Round trip of a chat record through text, as every store and load of a chat does.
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

BENCHMARK_MAIN();
