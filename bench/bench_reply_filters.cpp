// The filters that read reply and page text, on the shapes that cost a pattern the square of
// the text's length: many openings that no closing follows. Each runs at 100 and 200 thousand
// characters; the claim is that each ends within a second at both sizes and that doubling the
// text no more than doubles the time (the "chars" counter gives the size).
// - status_bar_fields: a status bar whose fields never close ("<mood>calm" again and again);
//   read at every stored write of a streaming reply and in the event checks.
// - status_bar_blocks: status bars opened and never closed, removed and read.
// - code_fence_lines: a code fence followed by empty lines and no closing fence.
// - think_blocks: thinking blocks opened and never closed (the think filter and the speech
//   text).
// - details_blocks: "<details>" opened and never closed (the chain-of-thought filter).
// - json_braces: opening braces without a closing one (the JSON spans of a reply).
// - brackets: opening brackets without a closing one (the speech text).
// - angle_brackets: "<" without ">" (the full-text index text).
// - role_prefixes: "【" without "】" on one line (a group chat reply's role prefix).
// - live_page_editor: the live page editor's answer with tags opened and never closed.
// - status_bar_stream: the status bar of a 1 MB reply read as it streams in 4 KB frames (the
//   reader the chat page uses at each stored write); "max_read_ms" is the CPU time of the
//   longest read, and the CPU time that of the whole stream. Shapes: short code blocks, a code
//   block left open, status bars opened and never closed. Claim: the whole stream costs what
//   its length costs, not its length times its frames, and no read takes more than a few
//   milliseconds.
// - status_bar_open/1mb: the status bar of a whole 1 MB reply of prose with short code blocks
//   and no status bar, read once as a chat is opened (its stored text, no copy of it).
#include "bench/BenchSupport.h"
#include "core/ai/filters/ContentFilter.h"
#include "core/ai/filters/CotFilter.h"
#include "core/ai/filters/JsonExtractor.h"
#include "core/ai/filters/MarkdownUtils.h"
#include "core/ai/filters/RoleTalkFilter.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/groupchat/GroupTurnRules.h"
#include "core/livepages/LivePageEditorState.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"

#include <QLoggingCategory>

using namespace vanti;

namespace {

QString repeatedTo(const QString &piece, qsizetype length)
{
    return piece.repeated(length / piece.size() + 1).left(length);
}

qsizetype lengthOf(const benchmark::State &state)
{
    return qsizetype(state.range(0)) * 1000;
}

void run(benchmark::State &state, const QString &text, const std::function<void()> &work)
{
    for (auto _ : state)
        work();
    state.counters["chars"] = double(text.size());
}

} // namespace

static void BM_StatusBarFields(benchmark::State &state)
{
    const QString text = QStringLiteral("<statusBar>") +
                         repeatedTo(QStringLiteral("<mood>calm "), lengthOf(state)) +
                         QStringLiteral("</statusBar>");
    run(state, text, [&] { benchmark::DoNotOptimize(StatusBarExtractor::extractFromText(text)); });
}
BENCHMARK(BM_StatusBarFields)
    ->Name("status_bar_fields")
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

static void BM_StatusBarBlocks(benchmark::State &state)
{
    const QString text = repeatedTo(QStringLiteral("<statusBar>"), lengthOf(state));
    run(state, text, [&] {
        benchmark::DoNotOptimize(StatusBarExtractor::removeStatusBarTags(text));
        benchmark::DoNotOptimize(StatusBarExtractor::extractFromText(text));
    });
}
BENCHMARK(BM_StatusBarBlocks)
    ->Name("status_bar_blocks")
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

static void BM_CodeFenceLines(benchmark::State &state)
{
    const QString text = QStringLiteral("```\n") + QString(lengthOf(state), u'\n');
    run(state, text, [&] { benchmark::DoNotOptimize(MarkdownUtils::cleanCodeBlocks(text)); });
}
BENCHMARK(BM_CodeFenceLines)
    ->Name("code_fence_lines")
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

static void BM_ThinkBlocks(benchmark::State &state)
{
    const QString text =
        QStringLiteral("Hi ") + repeatedTo(QStringLiteral("<think>"), lengthOf(state));
    run(state, text, [&] {
        benchmark::DoNotOptimize(ThinkTagFilter::filter(text));
        benchmark::DoNotOptimize(
            RoleTalkFilter::filterByType(text, RoleTalkFilter::OutsideBrackets));
    });
}
BENCHMARK(BM_ThinkBlocks)->Name("think_blocks")->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

static void BM_DetailsBlocks(benchmark::State &state)
{
    const QString text = repeatedTo(QStringLiteral("<details>"), lengthOf(state));
    run(state, text, [&] { benchmark::DoNotOptimize(filterCotDetails(text)); });
}
BENCHMARK(BM_DetailsBlocks)
    ->Name("details_blocks")
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

static void BM_JsonBraces(benchmark::State &state)
{
    const QString text = QString(lengthOf(state), u'{');
    run(state, text, [&] { benchmark::DoNotOptimize(JsonExtractor::extractJson(text)); });
}
BENCHMARK(BM_JsonBraces)->Name("json_braces")->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

static void BM_Brackets(benchmark::State &state)
{
    const QString text = QString(lengthOf(state), u'(');
    run(state, text, [&] {
        benchmark::DoNotOptimize(
            RoleTalkFilter::filterByType(text, RoleTalkFilter::OutsideBrackets));
    });
}
BENCHMARK(BM_Brackets)->Name("brackets")->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

static void BM_AngleBrackets(benchmark::State &state)
{
    const QString text = QString(lengthOf(state), u'<');
    run(state, text, [&] { benchmark::DoNotOptimize(ContentFilter::filterForIndexing(text)); });
}
BENCHMARK(BM_AngleBrackets)
    ->Name("angle_brackets")
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

static void BM_RolePrefixes(benchmark::State &state)
{
    const QString text = QString(lengthOf(state), u'【');
    run(state, text, [&] { benchmark::DoNotOptimize(GroupTurnRules::filterRolePrefix(text)); });
}
BENCHMARK(BM_RolePrefixes)
    ->Name("role_prefixes")
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

static void BM_LivePageEditorAnswer(benchmark::State &state)
{
    const QString text = repeatedTo(QStringLiteral("<VantiLivePageName>"), lengthOf(state));
    LivePageEditorState editor;
    run(state, text, [&] { benchmark::DoNotOptimize(editor.applyAiResponse(text)); });
}
BENCHMARK(BM_LivePageEditorAnswer)
    ->Name("live_page_editor")
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

static void BM_StatusBarStream(benchmark::State &state)
{
    constexpr qsizetype kLength = 1024 * 1024;
    constexpr qsizetype kFrame = 4096;
    QString text;
    switch (state.range(0)) {
    case 0:
        text = repeatedTo(QStringLiteral("Step one:\n\n```js\nlet mood = 'calm';\n```\n\n"), kLength);
        break;
    case 1: // opened once, then only its lines
        text = QStringLiteral("```\n") +
               repeatedTo(QStringLiteral("let mood = 'calm';\n"), kLength - 4);
        break;
    default:
        text = repeatedTo(QStringLiteral("<statusBar><mood>calm"), kLength);
        break;
    }
    const std::string stored = toStd(text); // ASCII: its frames are frames of the text
    double longest = 0;
    for (auto _ : state) {
        StatusBarExtractor::Reader reader;
        for (qsizetype at = kFrame; at < qsizetype(stored.size()) + kFrame; at += kFrame) {
            const std::string_view arrived =
                std::string_view(stored).substr(0, size_t(std::min(at, qsizetype(stored.size()))));
            const qint64 before = bench::cpuNs(CLOCK_THREAD_CPUTIME_ID);
            benchmark::DoNotOptimize(reader.read(arrived));
            longest = std::max(longest, double(bench::cpuNs(CLOCK_THREAD_CPUTIME_ID) - before) / 1e6);
        }
    }
    state.counters["max_read_ms"] = longest;
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_StatusBarStream)
    ->Name("status_bar_stream/1mb")
    ->ArgName("shape")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

static void BM_StatusBarOpen(benchmark::State &state)
{
    const QString paragraph = QStringLiteral(
        "The **night sky** over the valley was clear, and *every star* seemed close enough to "
        "touch. She pointed at [the brightest one](https://example.com/stars).\n\n"
        "- the lantern by the door\n- a map folded in four\n\n");
    const QString code =
        QStringLiteral("```python\ndef step(x):\n    # keep the lantern lit\n    return x * 3\n```\n\n");
    const QString text = repeatedTo(paragraph.repeated(4) + code, 1024 * 1024);
    const std::string stored = toStd(text);
    run(state, text, [&] {
        StatusBarExtractor::Reader reader;
        benchmark::DoNotOptimize(reader.read(stored));
    });
}
BENCHMARK(BM_StatusBarOpen)->Name("status_bar_open/1mb")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false"));
    return bench::runInTemporaryHome(argc, argv);
}
