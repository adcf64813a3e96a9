// Round trip of a chat record through text, as every store and load of a chat does; the cost of
// the reader's checks (the nesting-depth limit and the count of values): a 10 MB shallow file
// parsed by the decoder alone and through json::tryParse, whose difference is the checks (claim:
// under 5 % of the parse, "cost_pct"); and the cost of reading that file in pieces with its
// values bounded, as the backup reads its files, against tryParse of the whole text; an object of
// many members; the heap a parsed file holds.
#include "core/platform/JsonMeasuring.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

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

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Times one parse of the 10 MB file (`parse(true)`) against another (`parse(false)`). Both
// come from the library, built alike, and alternate within one run (each pair in the other
// order than the last), so that load and cache state fall on both the same. The cost is taken
// per pair: "cost_pct" is the median of the pairs, "cost_pct_p25"/"_p75" their spread; the
// medians of each are `measuredName` and `baselineName`.
template <typename Parse>
void timePairs(benchmark::State &state, Parse parse, const char *measuredName,
               const char *baselineName)
{
    std::vector<double> measured;
    std::vector<double> baseline;
    std::vector<double> cost;
    bool measuredFirst = true;
    const auto timed = [&parse](bool which) {
        const auto start = std::chrono::steady_clock::now();
        auto value = parse(which);
        const auto end = std::chrono::steady_clock::now();
        if (!value)
            std::abort();
        benchmark::DoNotOptimize(value);
        return std::chrono::duration<double, std::milli>(end - start).count();
    };
    for (auto _ : state) {
        double one = 0;
        double other = 0;
        if (measuredFirst) {
            one = timed(true);
            other = timed(false);
        } else {
            other = timed(false);
            one = timed(true);
        }
        measuredFirst = !measuredFirst;
        measured.push_back(one);
        baseline.push_back(other);
        cost.push_back(100.0 * (one - other) / other);
    }
    state.counters[measuredName] = percentile(measured, 0.5);
    state.counters[baselineName] = percentile(baseline, 0.5);
    state.counters["cost_pct"] = percentile(cost, 0.5);
    state.counters["cost_pct_p25"] = percentile(cost, 0.25);
    state.counters["cost_pct_p75"] = percentile(cost, 0.75);
    state.SetBytesProcessed(2 * int64_t(state.iterations()) * int64_t(flatFile().size()));
}

} // namespace

// json::tryParse (the decoder with the depth limit and the count of values) against the
// decoder alone.
static void BM_Parse10MBFlat_DepthCheckCost(benchmark::State &state)
{
    const std::string &text = flatFile();
    timePairs(
        state,
        [&text](bool checked) {
            return checked ? vanti::json::tryParse(text)
                           : vanti::json::tryParseWithoutDepthLimitForMeasuring(text);
        },
        "limited_ms", "decoder_ms");
}
BENCHMARK(BM_Parse10MBFlat_DepthCheckCost)->Unit(benchmark::kMillisecond)->Iterations(40);

// tryParseBounded over the text handed out in pieces of 1 MB (as a backup entry is read) against
// tryParse of the whole text.
static void BM_Parse10MBFlat_PiecesBoundedCost(benchmark::State &state)
{
    const std::string &text = flatFile();
    timePairs(
        state,
        [&text](bool inPieces) {
            if (!inPieces)
                return vanti::json::tryParse(text);
            std::size_t at = 0;
            return vanti::json::tryParseBounded(
                [&](char *buffer, qint64 capacity) {
                    const std::size_t n =
                        std::min({std::size_t(capacity), std::size_t(1) << 20, text.size() - at});
                    std::memcpy(buffer, text.data() + at, n);
                    at += n;
                    return qint64(n);
                },
                vanti::json::kMaxValues);
        },
        "pieces_ms", "whole_ms");
}
BENCHMARK(BM_Parse10MBFlat_PiecesBoundedCost)->Unit(benchmark::kMillisecond)->Iterations(40);

// An object of many members from outside (a card, a reply, a backup's index): each member is
// looked for among those before it as it is added. Claim: the time grows with the members (not
// their square), 100,000 in well under a second. "members" gives the size.
static void BM_ParseObjectOfManyMembers(benchmark::State &state)
{
    const auto members = std::size_t(state.range(0));
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i)
        text += (i ? ",\"key-" : "\"key-") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    for (auto _ : state) {
        auto value = vanti::json::tryParse(text);
        if (!value || value->size() != members)
            state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(value);
    }
    state.counters["members"] = double(members);
}
BENCHMARK(BM_ParseObjectOfManyMembers)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The heap the 10 MB file of messages holds once parsed (objects of six members, as most
// records are), in MB and per object: what the object type costs besides the members.
static void BM_Parse10MBFlat_HeapHeld(benchmark::State &state)
{
    const std::string &text = flatFile();
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        auto value = vanti::json::tryParse(text);
        const std::size_t after = mallinfo2().uordblks;
        if (!value)
            std::abort();
        state.counters["heap_mb"] = double(after - before) / 1e6;
        state.counters["bytes_per_message"] = double(after - before) / double(value->size());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_Parse10MBFlat_HeapHeld)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
