// The web page tool's conversion of a page to Markdown, on the shapes that made the HTML parser
// take gigabytes or hours and on a documentation page as real sites have it. Claim: every page
// up to the fetch limit (5 MB) converts or is refused within 2 s and 256 MB.
// Each case converts one page per iteration and gives
// - "cpu_ms": CPU time of the conversion, the parser's process included;
// - "peak_mb": the most memory it held, at most: "rss_mb", this process's resident growth
//   (sampled), plus "area_mb", the parser's memory area (whose pages this process touches too
//   when it reads the tree, so that the sum counts some twice);
// - "refused": 1 when the page was refused (too complex), 0 when it converted;
// - "mb": the page's size, "md_kchars": the Markdown's length.
// And the crafted pages of the page fuzz harness's seeds, converted as it converts them.
#include "bench/BenchSupport.h"
#include "bench/HtmlPages.h"
#include "core/tools/HtmlToMarkdown.h"

#include <QFile>
#include <QScopeGuard>
#include <benchmark/benchmark.h>
#include <cstring>
#include <sys/resource.h>
#include <vector>

#if __has_include("core/tools/HtmlParse.h")
#define VANTI_BENCH_PARSE_FIGURES 1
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
    double areaMb = 0;
    double growthMb = 0;
    double refused = 0;
    double chars = 0;
    for (auto _ : state) {
        const qint64 baseline = vanti::bench::residentAfterTrim();
        const qint64 cpuStart = vanti::bench::cpuNs(CLOCK_THREAD_CPUTIME_ID) + childrenCpuNs();
        QElapsedTimer wall;
        wall.start();
        vanti::bench::PeakSampler sampler;
        qint64 areaBytes = 0;
        try {
#ifdef VANTI_BENCH_PARSE_FIGURES
            vanti::HtmlToMarkdown::Figures figures;
            const auto keepArea = qScopeGuard([&] { areaBytes = figures.parseBytes; });
            const QString markdown = vanti::HtmlToMarkdown::convert(
                page, style, nullptr, vanti::HtmlParse::Limits{}, &figures);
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
        cpuMs =
            double(vanti::bench::cpuNs(CLOCK_THREAD_CPUTIME_ID) + childrenCpuNs() - cpuStart) / 1e6;
        areaMb = double(areaBytes) / (1024 * 1024);
        growthMb = double(std::max<qint64>(0, peak - baseline)) / (1024 * 1024);
    }
    state.counters["cpu_ms"] = cpuMs;
    state.counters["area_mb"] = areaMb;
    state.counters["rss_mb"] = growthMb;
    state.counters["peak_mb"] = areaMb + growthMb;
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

// A page of 100 KB converted by a process that holds 512 MB, as the app may: the parser's
// process is a copy of it, whose making costs with the memory held ("ms" of the iteration),
// and after which each page the process writes first costs a fault: "rewrite_extra_ms" is how
// much longer rewriting the 512 MB took after the conversion than before it.
static void BM_InALargeProcess(benchmark::State &state)
{
    const size_t held = size_t(state.range(0)) * 1024 * 1024;
    std::vector<char> memory(held);
    const auto rewrite = [&memory](char value) {
        QElapsedTimer timer;
        timer.start();
        std::memset(memory.data(), value, memory.size());
        benchmark::DoNotOptimize(memory.data());
        return double(timer.nsecsElapsed()) / 1e6;
    };
    rewrite(1);
    const QString page = QString::fromUtf8(vanti::bench::documentationPage(100 * 1024));
    const auto style = vanti::HtmlToMarkdown::mainContentStyle();
    double extraMs = 0;
    for (auto _ : state) {
        const double before = rewrite(2);
        QElapsedTimer wall;
        wall.start();
        benchmark::DoNotOptimize(vanti::HtmlToMarkdown::convert(page, style));
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        extraMs = rewrite(3) - before;
    }
    state.counters["rewrite_extra_ms"] = extraMs;
}
BENCHMARK(BM_InALargeProcess)
    ->Name("convert/100kb_in_a_process_holding_mb")
    ->Arg(512)
    ->Iterations(3)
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
