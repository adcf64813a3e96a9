// The nesting bound of a web page before it reaches the HTML parser, on 1 MB of start tags
// that never close (the shapes a hostile page uses to nest deep): every page the web tool
// reads passes it, so a megabyte should take well under 100 ms whatever the tags. The "mb"
// counter gives the page's size.
#include "core/tools/HtmlNestingLimit.h"

#include <benchmark/benchmark.h>

namespace {

void nestedStartTags(benchmark::State &state, const QByteArray &tags)
{
    const QByteArray page = tags.repeated(1024 * 1024 / tags.size());
    for (auto _ : state) {
        int dropped = 0;
        benchmark::DoNotOptimize(vanti::HtmlNestingLimit::apply(page, 256, nullptr, &dropped));
        if (dropped == 0)
            state.SkipWithError("nothing was dropped");
    }
    state.counters["mb"] = double(page.size()) / (1024 * 1024);
}

} // namespace

static void BM_NestedDivs(benchmark::State &state)
{
    nestedStartTags(state, "<div>");
}
BENCHMARK(BM_NestedDivs)->Name("nesting/divs")->Unit(benchmark::kMillisecond);

static void BM_NestedFormatting(benchmark::State &state)
{
    nestedStartTags(state, "<b><i><a href=x>");
}
BENCHMARK(BM_NestedFormatting)->Name("nesting/formatting")->Unit(benchmark::kMillisecond);

static void BM_NestedLists(benchmark::State &state)
{
    nestedStartTags(state, "<li><ul>");
}
BENCHMARK(BM_NestedLists)->Name("nesting/lists")->Unit(benchmark::kMillisecond);

static void BM_NestedTables(benchmark::State &state)
{
    nestedStartTags(state, "<table><tr><td>");
}
BENCHMARK(BM_NestedTables)->Name("nesting/tables")->Unit(benchmark::kMillisecond);

static void BM_NestedUnknownNames(benchmark::State &state)
{
    nestedStartTags(state, "<x-panel><x-row data-a=1>");
}
BENCHMARK(BM_NestedUnknownNames)->Name("nesting/unknown_names")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
