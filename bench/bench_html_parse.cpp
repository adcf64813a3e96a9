// The web page tool's conversion of a page to Markdown, on the shapes that made the HTML parser
// take gigabytes or hours and on a documentation page as real sites have it. Claim: every page
// up to the fetch limit (5 MB) converts or is refused within seconds and a bounded memory, and
// an honest page is converted however busy the machine (its CPU time is far below its bound).
// Each case converts one page per iteration and gives
// - "cpu_ms": CPU time of the conversion, its helper processes included;
// - "app_cpu_ms": the part of it spent in the calling thread of this process (the app's);
// - "peak_mb": the most memory it held, at most: this process's resident growth (sampled) plus
//   the parser's memory area (a build that parses in a copy of this process), or plus the
//   converter program's own peak (a build that converts in a program of its own);
// - "refused": 1 when the page was refused (too complex), 0 when it converted;
// - "mb": the page's size, "md_kchars": the Markdown's length.
// Then what another thread of the app sees while a page converts, in a process that holds 100 MB
// or 1 GB; and the crafted pages of the page fuzz harness's seeds.
#include "bench/BenchSupport.h"
#include "bench/HtmlPages.h"
#include "core/tools/HtmlToMarkdown.h"

#include <QFile>
#include <QScopeGuard>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <vector>

#if __has_include("core/tools/HtmlParse.h")
#define VANTI_BENCH_PARSE_AREA 1 // the build that parses in a copy of this process
#elif __has_include("core/tools/PageConvertProtocol.h")
#define VANTI_BENCH_CONVERTER_PROGRAM 1
#endif

namespace {

qint64 childrenCpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000 +
            usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) *
           1000;
}

void convertPage(benchmark::State &state, const QByteArray &bytes)
{
    const QString page = QString::fromUtf8(bytes);
    const auto style = vanti::HtmlToMarkdown::mainContentStyle();
    double cpuMs = 0;
    double appCpuMs = 0;
    double apartMb = 0;
    double growthMb = 0;
    double refused = 0;
    double chars = 0;
    for (auto _ : state) {
        const qint64 baseline = vanti::bench::residentAfterTrim();
        const qint64 threadStart = vanti::bench::cpuNs(CLOCK_THREAD_CPUTIME_ID);
        const qint64 childrenStart = childrenCpuNs();
        QElapsedTimer wall;
        wall.start();
        vanti::bench::PeakSampler sampler;
        qint64 apartBytes = 0;
        try {
#if defined(VANTI_BENCH_PARSE_AREA)
            vanti::HtmlToMarkdown::Figures figures;
            const auto keep = qScopeGuard([&] { apartBytes = figures.parseBytes; });
            const QString markdown = vanti::HtmlToMarkdown::convert(
                page, style, nullptr, vanti::HtmlParse::Limits{}, &figures);
#elif defined(VANTI_BENCH_CONVERTER_PROGRAM)
            vanti::HtmlToMarkdown::Figures figures;
            const auto keep = qScopeGuard([&] { apartBytes = figures.peakRssKb * 1024; });
            const QString markdown = vanti::HtmlToMarkdown::convert(
                page, style, nullptr, vanti::HtmlToMarkdown::defaultLimits(), &figures);
#else
            const QString markdown = vanti::HtmlToMarkdown::convert(page, style);
#endif
            chars = double(markdown.size());
            refused = 0;
        } catch (const std::exception &) {
            refused = 1;
            chars = 0;
        }
        const qint64 peak = sampler.stop();
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        const qint64 threadNs = vanti::bench::cpuNs(CLOCK_THREAD_CPUTIME_ID) - threadStart;
        appCpuMs = double(threadNs) / 1e6;
        cpuMs = double(threadNs + childrenCpuNs() - childrenStart) / 1e6;
        apartMb = double(apartBytes) / (1024 * 1024);
        growthMb = double(std::max<qint64>(0, peak - baseline)) / (1024 * 1024);
    }
    state.counters["cpu_ms"] = cpuMs;
    state.counters["app_cpu_ms"] = appCpuMs;
    state.counters["peak_mb"] = apartMb + growthMb;
    state.counters["refused"] = refused;
    state.counters["mb"] = double(bytes.size()) / (1024 * 1024);
    state.counters["md_kchars"] = chars / 1000;
}

} // namespace

// Item sizes in KB: 100 KB, 1 MB, 5 MB (the fetch limit).
static void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(100)->Arg(1024)->Arg(5120)->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}

static void BM_ClonedFormatting(benchmark::State &state)
{
    convertPage(state, vanti::bench::clonedFormattingPage(state.range(0) * 1024));
}
BENCHMARK(BM_ClonedFormatting)->Name("convert/cloned_formatting")->Apply(sizes);

static void BM_SelfClosedSvg(benchmark::State &state)
{
    convertPage(state, vanti::bench::selfClosedForeignPage("<svg/><xmp><b><iframe></xmp>",
                                                           state.range(0) * 1024));
}
BENCHMARK(BM_SelfClosedSvg)->Name("convert/self_closed_svg")->Apply(sizes);

static void BM_SelfClosedMath(benchmark::State &state)
{
    convertPage(state, vanti::bench::selfClosedForeignPage(
                           "<math/><noframes><ruby><iframe></noframes>", state.range(0) * 1024));
}
BENCHMARK(BM_SelfClosedMath)->Name("convert/self_closed_math")->Apply(sizes);

// A documentation page of 1 to 5 MB.
static void BM_Documentation(benchmark::State &state)
{
    convertPage(state, vanti::bench::documentationPage(state.range(0) * 1024 * 1024));
}
BENCHMARK(BM_Documentation)
    ->Name("convert/documentation_mb")
    ->DenseRange(1, 5)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A 5 MB code block of 2.6 M short lines: cheap to parse, long to write.
static void BM_PreLines(benchmark::State &state)
{
    QByteArray page = "<pre>";
    while (page.size() < 5 * 1024 * 1024 - 8)
        page += "ab\n";
    convertPage(state, page + "</pre>");
}
BENCHMARK(BM_PreLines)
    ->Name("convert/pre_of_short_lines_5mb")
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What another thread of a process that holds 100 MB or 1 GB (as the app may) sees while a page
// of 100 bytes converts: it writes one byte of that memory after another, and "stall_ms" is the
// longest it waited for one write (copying a process's memory map holds it; pages shared with a
// copy cost a fault at their next write), "idle_stall_ms" the same over as long a time without
// a conversion (what the machine's load costs alone), "ms" the conversion's own time.
static void BM_OtherThreadWhileConverting(benchmark::State &state)
{
    const size_t held = size_t(state.range(0)) * 1024 * 1024;
    std::vector<char> memory(held, 1);
    std::atomic<bool> converting{false};
    std::atomic<bool> stop{false};
    std::atomic<qint64> longestNs{0};
    std::atomic<qint64> longestIdleNs{0};
    std::thread writer([&] {
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        size_t at = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            memory[at] = char(memory[at] + 1);
            at = (at + 4096) % memory.size();
            const qint64 now = clock.nsecsElapsed();
            std::atomic<qint64> &longest =
                converting.load(std::memory_order_relaxed) ? longestNs : longestIdleNs;
            if (now - last > longest.load(std::memory_order_relaxed))
                longest.store(now - last, std::memory_order_relaxed);
            last = now;
        }
    });
    const QString page = QStringLiteral("<html><body><h1>Title</h1><p>A short page.</p></body></html>");
    const auto style = vanti::HtmlToMarkdown::mainContentStyle();
    for (auto _ : state) {
        longestIdleNs = 0;
        QElapsedTimer wall;
        wall.start();
        converting = true;
        benchmark::DoNotOptimize(vanti::HtmlToMarkdown::convert(page, style));
        converting = false;
        const qint64 spent = wall.nsecsElapsed();
        state.SetIterationTime(double(spent) / 1e9);
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<qint64>(spent, 20'000'000)));
    }
    stop = true;
    writer.join();
    state.counters["stall_ms"] = double(longestNs.load()) / 1e6;
    state.counters["idle_stall_ms"] = double(longestIdleNs.load()) / 1e6;
}
BENCHMARK(BM_OtherThreadWhileConverting)
    ->Name("convert/other_thread_in_a_process_holding_mb")
    ->Arg(100)
    ->Arg(1024)
    ->Iterations(10)
    ->UseManualTime()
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
        for (const auto *style : {&whole, &mainContent}) {
            try {
                benchmark::DoNotOptimize(vanti::HtmlToMarkdown::convert(page, *style));
            } catch (const std::exception &) {
                // refused: measured all the same
            }
        }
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
BENCHMARK_CAPTURE(BM_CraftedPageConverted, cloned_formatting, "crafted-cloned-formatting")
    ->Name("seeds/cloned_formatting")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CraftedPageConverted, self_closed_svg, "crafted-self-closed-svg")
    ->Name("seeds/self_closed_svg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CraftedPageConverted, self_closed_math, "crafted-self-closed-math")
    ->Name("seeds/self_closed_math")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CraftedPageConverted, code_side_by_side, "crafted-code-side-by-side")
    ->Name("seeds/code_side_by_side")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CraftedPageConverted, emphasis_not_closed, "crafted-emphasis-not-closed")
    ->Name("seeds/emphasis_not_closed")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CraftedPageConverted, wide_table, "crafted-wide-table")
    ->Name("seeds/wide_table")
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
#if defined(VANTI_BENCH_CONVERTER_PROGRAM) && defined(VANTI_BENCH_PAGE_CONVERT)
    vanti::HtmlToMarkdown::setProgram(QStringLiteral(VANTI_BENCH_PAGE_CONVERT));
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
