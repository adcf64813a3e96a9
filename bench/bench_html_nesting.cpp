// The nesting bound of a web page before it reaches the HTML parser, on 1 MB of start tags
// that never close (the shapes a hostile page uses to nest deep): every page the web tool
// reads passes it, so a megabyte should take well under 100 ms whatever the tags. The "mb"
// counter gives the page's size. And a page whose formatting the parser opens again, converted;
// and the crafted pages of the page fuzz harness, converted as it converts them.
#include "core/tools/HtmlNestingLimit.h"
#include "core/tools/HtmlToMarkdown.h"

#include <QFile>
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

// A page of formatting elements that a block's end tag closes and the parser opens again at
// the next text, a level deeper each round ("<div>", 63 distinct <b id=...>, "</div>x",
// repeated), converted whole as the web tool does: the bound counts what is opened again, so
// that a megabyte converts in well under a second. "kb" gives the page's size.
static void BM_ReopenedFormattingConverted(benchmark::State &state)
{
    QByteArray round = "<div>";
    for (int i = 0; i < 63; ++i)
        round += "<b id=" + QByteArray::number(i) + ">";
    round += "</div>x";
    const QString page =
        QString::fromLatin1(round.repeated(int(state.range(0)) * 1024 / int(round.size())));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vanti::HtmlToMarkdown::convert(page, vanti::HtmlToMarkdown::mainContentStyle()));
    state.counters["kb"] = double(page.size()) / 1024;
}
BENCHMARK(BM_ReopenedFormattingConverted)
    ->Name("nesting/reopened_formatting_converted")
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond);

// A crafted page of the page fuzz harness's seeds, converted in both styles as the harness does.
// Claim: each well within a second.
static void BM_CraftedPageConverted(benchmark::State &state, const char *seed)
{
    QFile file(QStringLiteral(VANTI_BENCH_SEEDS_DIR "/page_markdown/") + QLatin1String(seed) +
               QStringLiteral(".html"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no seed");
        return;
    }
    const QString page = QString::fromUtf8(file.readAll());
    const auto whole = vanti::HtmlToMarkdown::defaultStyle();
    const auto mainContent = vanti::HtmlToMarkdown::mainContentStyle();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vanti::HtmlToMarkdown::convert(page, whole));
        benchmark::DoNotOptimize(vanti::HtmlToMarkdown::convert(page, mainContent));
    }
    state.counters["kb"] = double(page.size()) / 1024;
}
BENCHMARK_CAPTURE(BM_CraftedPageConverted, formatting_reopened, "crafted-formatting-reopened")
    ->Name("seeds/formatting_reopened")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CraftedPageConverted, kept_by_the_parser, "crafted-kept-by-the-parser")
    ->Name("seeds/kept_by_the_parser")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CraftedPageConverted, divs_20000_deep, "crafted-divs-20000-deep")
    ->Name("seeds/divs_20000_deep")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
