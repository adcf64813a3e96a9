// Live page tags in long replies: splitting a 2 MB reply that holds 500 tags into text and
// card parts (claim: at most 20 ms), and looking for a tag in 2 MB without one (claim: at most
// 2 ms). Two more cases measure replies full of opened but never closed tags, the worst input
// for the tag scan: spread through a long text, and back to back.
#include "core/ai/filters/LivePageExtractor.h"

#include <QLoggingCategory>
#include <benchmark/benchmark.h>

namespace {

QString filler(qsizetype size)
{
    const QString line = QStringLiteral("The match went on, and <b>the crowd</b> cheered. 比分变了。\n");
    QString text;
    text.reserve(size + line.size());
    while (text.size() < size)
        text += line;
    return text;
}

QString replyWithTags(int tags, qsizetype size)
{
    const QString between = filler(size / tags);
    QString text;
    for (int i = 0; i < tags; ++i) {
        text += between;
        text += QStringLiteral("<LivePage slug=\"score-%1\">{\"home\": %1, \"away\": 2, "
                               "\"names\": [\"a\", \"b\"]}</LivePage>\n")
                    .arg(i);
    }
    return text;
}

} // namespace

static void BM_SplitReplyWith500Tags(benchmark::State &state)
{
    const QString text = replyWithTags(500, 2 * 1024 * 1024);
    for (auto _ : state) {
        const QList<vanti::Record> parts = vanti::LivePageExtractor::splitContentWithLivePages(text);
        if (parts.size() != 1000)
            state.SkipWithError("wrong number of parts");
        benchmark::DoNotOptimize(parts);
    }
}
BENCHMARK(BM_SplitReplyWith500Tags)->Unit(benchmark::kMillisecond);

static void BM_HasTagWithoutTag(benchmark::State &state)
{
    const QString text = filler(2 * 1024 * 1024);
    for (auto _ : state) {
        const bool found = vanti::LivePageExtractor::hasLivePageTag(text);
        if (found)
            state.SkipWithError("found a tag");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_HasTagWithoutTag)->Unit(benchmark::kMillisecond);

static void BM_SplitUnclosedTags(benchmark::State &state)
{
    QString text = filler(2 * 1024 * 1024);
    for (qsizetype at = 0; at < text.size(); at += text.size() / 500)
        text.insert(at, QStringLiteral("<LivePage slug=\"x\">{"));
    for (auto _ : state)
        benchmark::DoNotOptimize(vanti::LivePageExtractor::splitContentWithLivePages(text));
}
BENCHMARK(BM_SplitUnclosedTags)->Unit(benchmark::kMillisecond);

// Nothing but opened tags, back to back (95, 190 and 570 KB): each opening finds no closing tag
// after it, which a scan that restarts at every opening pays for with the square of the length.
static void BM_BackToBackUnclosedTags(benchmark::State &state)
{
    const QString opening = QStringLiteral("<LivePage slug=\"a\">");
    const QString text = opening.repeated(state.range(0) * 1024 / opening.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(vanti::LivePageExtractor::hasLivePageTag(text));
        benchmark::DoNotOptimize(vanti::LivePageExtractor::extractFromContent(text));
        benchmark::DoNotOptimize(vanti::LivePageExtractor::splitContentWithLivePages(text));
    }
}
BENCHMARK(BM_BackToBackUnclosedTags)->Arg(95)->Arg(190)->Arg(570)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The extractor writes a diagnostic line per tag; the figure is the scan, not the log.
    QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
