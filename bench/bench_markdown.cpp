// The message text renderer's layout: what a chat list pays when a message first appears and
// on each tick of a streaming reply (also past 1 MB, where a tick should cost what it adds).
// The claims, at 600 px:
//   - a 10,000-character message with a table and a code block lays out in at most 8 ms;
//   - after 100 characters are appended to a 50,000-character message, the new layout takes at
//     most 16 ms (one frame).
// And hostile shapes, which must cost time linear in their length: quotes nested 8,000 deep on
// one line, 8,000 quotes one after another (a message of them laid out whole), unclosed "<details>"
// tags split into pieces at 100, 200 and 400 KB, and a message of live page tags between
// short lines laid out at 128, 256 and 512 KB (doubling the text should no more than double
// the time).
// A finished message of about 1 MB (prose, one word, one line, one code block) is laid out
// whole when it first shows: it must stay well under a second.
// Cutting a text into parts is linear in its length: prose whose link reference definitions
// stand first and are used once in the last block, at 0.2, 1 and 2 MB (BM_CutWithDefinitionsFirst,
// doubling the text should no more than double the time). A reply that is one long quote or one
// long list item streams in 4,000-character events to 1 MB: BM_StreamLongBlock1MB gives what
// all of its ticks cost in all (cutting only, and cutting and laying out the part in view), and
// the longest tick. BM_CutAndBuildDeeplyNested cuts 1 MB inside list items nested 4,000, 16,000
// and 64,000 deep and builds every part: the time should not grow with the depth times the length.
// BM_PartsHeld1MB gives the heap the parts of a 1 MB text hold, beside its text.
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/bench/bench_markdown
#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MessageMarkup.h"
#include "ui/bubbles/MarkdownBubbleText.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTextDocument>
#include <benchmark/benchmark.h>
#include <malloc.h>

using vanti::ui::MarkdownBubbleText;

namespace {

const QString kParagraph = QStringLiteral(
    "The **night sky** over the valley was clear, and *every star* seemed close enough to touch. "
    "She pointed at [the brightest one](https://example.com/stars) and said its name twice, "
    "as if `naming` it would keep it there.\n\n");

const QString kList = QStringLiteral(
    "- the lantern by the door\n- a map folded in four\n- two apples and some bread\n\n");

const QString kTable = QStringLiteral(
    "| Star | Constellation | Distance | Magnitude |\n"
    "|:--|:--|--:|--:|\n"
    "| Sirius | Canis Major | 8.6 ly | -1.46 |\n"
    "| Canopus | Carina | 310 ly | -0.74 |\n"
    "| Arcturus | Bootes | 36.7 ly | -0.05 |\n"
    "| Vega | Lyra | 25 ly | 0.03 |\n"
    "| Capella | Auriga | 42.9 ly | 0.08 |\n\n");

QString codeBlock()
{
    QString code = QStringLiteral("```python\n");
    for (int i = 0; i < 30; ++i)
        code += QStringLiteral("def star_%1(brightness):\n    return brightness * %1  # scale\n").arg(i);
    return code + QStringLiteral("```\n\n");
}

// Prose with lists, then a table and a code block in the middle, up to `length` characters.
QString message(qsizetype length)
{
    QString text;
    bool extras = false;
    while (text.size() < length) {
        text += kParagraph;
        if (text.size() % 3 == 0)
            text += kList;
        if (!extras && text.size() > length / 3) {
            text += kTable + codeBlock();
            extras = true;
        }
    }
    return text.left(length);
}

MarkdownBubbleText::Inputs inputsFor(const QString &content)
{
    MarkdownBubbleText::Inputs inputs;
    inputs.content = content;
    inputs.style.textColor = QColor(Qt::white);
    return inputs;
}

} // namespace

static void BM_Layout10kMessageWithTableAndCode(benchmark::State &state)
{
    const QString content = message(10000);
    for (auto _ : state) {
        MarkdownBubbleText text(inputsFor(content));
        benchmark::DoNotOptimize(text.layout(600));
    }
    state.counters["chars"] = double(content.size());
}
BENCHMARK(BM_Layout10kMessageWithTableAndCode)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

static void BM_RelayoutAfterAppending100To50k(benchmark::State &state)
{
    const QString base = message(50000);
    const QString more = kParagraph.left(100);
    for (auto _ : state) {
        state.PauseTiming();
        auto text = std::make_unique<MarkdownBubbleText>(inputsFor(base));
        text->layout(600);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        text->setContent(base + more);
        benchmark::DoNotOptimize(text->layout(600));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        text.reset();
        state.ResumeTiming();
    }
    state.counters["chars"] = double(base.size() + more.size());
}
BENCHMARK(BM_RelayoutAfterAppending100To50k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true);

// A reply streaming in: 100 characters a tick, from 40,000 to 50,000 characters.
static void BM_StreamingTicksAround50k(benchmark::State &state)
{
    const QString full = message(50000);
    MarkdownBubbleText text(inputsFor(full.left(40000)));
    text.layout(600);
    qsizetype length = 40000;
    for (auto _ : state) {
        length = length + 100 > full.size() ? 40000 : length + 100;
        text.setContent(full.left(length));
        benchmark::DoNotOptimize(text.layout(600));
    }
}
BENCHMARK(BM_StreamingTicksAround50k)->Unit(benchmark::kMillisecond)->Iterations(100);

// A reply streaming in past 1 MB, 1,000 characters a tick: prose in paragraphs, and one line
// without a break (opened live page tags). A tick should cost what it adds, not the length of
// the reply.
static void streamingTicksAround1MB(benchmark::State &state, const QString &full)
{
    const qsizetype start = 1024 * 1024;
    MarkdownBubbleText text(inputsFor(full.left(start)));
    text.layout(600);
    qsizetype length = start;
    for (auto _ : state) {
        length = length + 1000 > full.size() ? start : length + 1000;
        text.setContent(full.left(length));
        benchmark::DoNotOptimize(text.layout(600));
    }
}

static void BM_StreamingTicksAround1MB(benchmark::State &state)
{
    streamingTicksAround1MB(state, message(1100 * 1024));
}
BENCHMARK(BM_StreamingTicksAround1MB)->Unit(benchmark::kMillisecond)->Iterations(50);

static void BM_StreamingTicksOneLineAround1MB(benchmark::State &state)
{
    streamingTicksAround1MB(state,
                            QStringLiteral("<LivePage slug=\"a\">").repeated(1100 * 1024 / 19));
}
BENCHMARK(BM_StreamingTicksOneLineAround1MB)->Unit(benchmark::kMillisecond)->Iterations(50);

static void buildOnce(benchmark::State &state, const QString &markdown)
{
    const vanti::MarkdownStyle style = vanti::MarkdownStyle::resolve(
        {}, vanti::ColorScheme::darkFromSeed(QColor(0x67, 0x50, 0xA4)), 14.0,
        QStringLiteral("Noto Sans"));
    for (auto _ : state) {
        QTextDocument doc;
        benchmark::DoNotOptimize(vanti::MarkdownDocumentBuilder::build(doc, markdown, style));
    }
    state.counters["chars"] = double(markdown.size());
}

static void BM_BuildQuotes8000Deep(benchmark::State &state)
{
    buildOnce(state, QString(8000, u'>') + u'x');
}
BENCHMARK(BM_BuildQuotes8000Deep)->Unit(benchmark::kMillisecond);

// A message holds them in small documents (a few dozen quotes each), every quote framed.
static void BM_Build8000QuotesInARow(benchmark::State &state)
{
    const QString content = QStringLiteral("> a\n\n").repeated(8000);
    for (auto _ : state) {
        MarkdownBubbleText text(inputsFor(content));
        benchmark::DoNotOptimize(text.layout(600));
    }
    state.counters["chars"] = double(content.size());
}
BENCHMARK(BM_Build8000QuotesInARow)->Unit(benchmark::kMillisecond);

// One long paragraph that reaches the document in many text runs (each entity is one), at
// doubling sizes: the build should grow linearly with it.
static void BM_BuildParagraphOfManyRuns(benchmark::State &state)
{
    const QString markdown = QStringLiteral("&amp;x").repeated(state.range(0) * 1024 / 6);
    buildOnce(state, markdown);
    state.SetComplexityN(markdown.size());
}
BENCHMARK(BM_BuildParagraphOfManyRuns)->Unit(benchmark::kMillisecond)->Arg(16)->Arg(32)->Arg(64)->Complexity(benchmark::oN);

static void BM_SplitUnclosedDetails(benchmark::State &state)
{
    const QString text = QStringLiteral("<details>").repeated(state.range(0) * 1024 / 9);
    for (auto _ : state)
        benchmark::DoNotOptimize(vanti::MessageMarkup::split(text));
    state.SetComplexityN(text.size());
}
BENCHMARK(BM_SplitUnclosedDetails)->Unit(benchmark::kMillisecond)->Arg(100)->Arg(200)->Arg(400)->Complexity(benchmark::oN);

// Live page tags between short lines of text, as a reply that updates a page again and again
// writes them: each tag a card, each line a Markdown piece of its own.
static void BM_LayoutLivePagesBetweenText(benchmark::State &state)
{
    const QString piece = QStringLiteral("text <LivePage slug=\"a\">{\"k\":1}</LivePage>\n");
    const QString content = piece.repeated(state.range(0) * 1024 / piece.size());
    for (auto _ : state) {
        MarkdownBubbleText text(inputsFor(content));
        benchmark::DoNotOptimize(text.layout(600));
    }
    state.SetComplexityN(content.size());
}
BENCHMARK(BM_LayoutLivePagesBetweenText)
    ->Unit(benchmark::kMillisecond)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Complexity(benchmark::oN);

// A finished message of about 1 MB opened from the history, drawn as its whole text: prose, one
// word, one line of prose and one code block. Each is laid out in one go when it first shows.
static void BM_LayoutFinished1MB(benchmark::State &state)
{
    const qsizetype length = 1024 * 1024;
    QString content;
    switch (state.range(0)) {
    case 0:
        content = message(length);
        break;
    case 1:
        content = QString(length, QLatin1Char('w'));
        break;
    case 2:
        content = QStringLiteral("the night sky over the valley was clear ").repeated(length / 40);
        break;
    default:
        content = QStringLiteral("```\n") +
                  QStringLiteral("def star(brightness): return brightness * 2  # scale\n").repeated(length / 53) +
                  QStringLiteral("```\n");
        break;
    }
    for (auto _ : state) {
        MarkdownBubbleText text(inputsFor(content));
        benchmark::DoNotOptimize(text.layout(600));
    }
    state.counters["chars"] = double(content.size());
}
BENCHMARK(BM_LayoutFinished1MB)->Unit(benchmark::kMillisecond)->DenseRange(0, 3)->Iterations(1);

// The long shapes of a finished reply cut into parts (the parser's own block ends), and the
// costliest part of each built and laid out: the two costs a part coming into view can add.
// 0: 50,000 short fenced code blocks; 1: one word of 1 MB; 2: prose with lists, a table and a
// code block; 3: one code block of 1 MB.
static QString longShape(int shape)
{
    const qsizetype length = 1024 * 1024;
    switch (shape) {
    case 0: {
        QString fences;
        for (int i = 0; fences.size() < length; ++i)
            fences += QStringLiteral("```\nblock %1\n```\n").arg(i % 100000, 5, 10, QLatin1Char('0'));
        return fences.left(length);
    }
    case 1: return QString(length, QLatin1Char('x'));
    case 2: return message(length);
    default:
        return QStringLiteral("```\n") +
               QStringLiteral("def star(brightness): return brightness * 2  # scale\n").repeated(length / 53) +
               QStringLiteral("```\n");
    }
}

static void BM_Cut1MB(benchmark::State &state)
{
    const QString content = longShape(int(state.range(0)));
    qsizetype parts = 0;
    for (auto _ : state)
        parts = vanti::MarkdownBlocks::cut(content).size();
    state.counters["parts"] = double(parts);
}
BENCHMARK(BM_Cut1MB)->Unit(benchmark::kMillisecond)->DenseRange(0, 3)->Iterations(3);

// A paragraph deep inside list items nested `depth` deep (one line of markers, then lines to 1 MB
// that go on with the innermost paragraph), cut and every part built: each part opens
// again the items it lies in, so the work must not grow as the text's length times its depth.
static void BM_CutAndBuildDeeplyNested(benchmark::State &state)
{
    const int depth = int(state.range(0));
    QString content = QStringLiteral("- ").repeated(depth) + QStringLiteral("deep\n");
    while (content.size() < 1024 * 1024)
        content += QStringLiteral("a line of words that goes on with the paragraph inside\n");
    const vanti::MarkdownStyle style = vanti::MarkdownStyle::resolve(
        {}, vanti::ColorScheme::darkFromSeed(QColor(0x67, 0x50, 0xA4)), 14.0,
        QStringLiteral("Noto Sans"));
    qsizetype parts = 0;
    for (auto _ : state) {
        const QList<vanti::MarkdownBlocks::Part> cut = vanti::MarkdownBlocks::cut(content);
        parts = cut.size();
        for (const auto &part : cut) {
            QTextDocument doc;
            benchmark::DoNotOptimize(vanti::MarkdownBlocks::build(doc, part, style));
        }
    }
    state.counters["parts"] = double(parts);
    state.counters["chars"] = double(content.size());
}
BENCHMARK(BM_CutAndBuildDeeplyNested)
    ->Unit(benchmark::kMillisecond)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Iterations(1);

static void BM_BuildCostliestPart1MB(benchmark::State &state)
{
    const QList<vanti::MarkdownBlocks::Part> parts = vanti::MarkdownBlocks::cut(longShape(int(state.range(0))));
    vanti::MarkdownStyle style;
    double worst = 0;
    for (auto _ : state) {
        worst = 0;
        for (const auto &part : parts) {
            QElapsedTimer timer;
            timer.start();
            QTextDocument doc;
            vanti::MarkdownBlocks::build(doc, part, style);
            doc.setTextWidth(600);
            benchmark::DoNotOptimize(doc.size());
            worst = std::max(worst, timer.nsecsElapsed() / 1e6);
        }
    }
    state.counters["worst_part_ms"] = worst;
}
BENCHMARK(BM_BuildCostliestPart1MB)->Unit(benchmark::kMillisecond)->DenseRange(0, 3)->Iterations(1);

// Prose whose reference definitions stand first, used once in its last block.
static QString proseWithDefinitionsFirst(qsizetype length)
{
    QString text = QStringLiteral("[ref]: https://example.com/ref \"The reference\"\n\n");
    while (text.size() < length)
        text += kParagraph;
    return text + QStringLiteral("The last block uses [the reference][ref].\n");
}

static void BM_CutWithDefinitionsFirst(benchmark::State &state)
{
    const QString content = proseWithDefinitionsFirst(state.range(0));
    qsizetype parts = 0;
    qsizetype longest = 0;
    for (auto _ : state) {
        const QList<vanti::MarkdownBlocks::Part> cut = vanti::MarkdownBlocks::cut(content);
        parts = cut.size();
        longest = 0;
        for (const auto &part : cut)
            longest = std::max(longest, part.end - part.start);
    }
    state.counters["parts"] = double(parts);
    state.counters["longest_part"] = double(longest);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CutWithDefinitionsFirst)
    ->Unit(benchmark::kMillisecond)
    ->Arg(200 * 1024)
    ->Arg(1024 * 1024)
    ->Arg(2 * 1024 * 1024)
    ->Iterations(3)
    ->Complexity(benchmark::oN);

// One long quote of paragraphs (0), one long list item (1), 1 MB.
static QString longBlock1MB(int shape)
{
    QString text;
    if (shape == 0) {
        for (int i = 0; text.size() < 1024 * 1024; ++i)
            text += QStringLiteral("> Quoted paragraph %1: the night sky over the valley was clear, "
                                   "and every star seemed close.\n>\n").arg(i);
    } else {
        text = QStringLiteral("1. The one item begins here.\n\n");
        for (int i = 0; text.size() < 1024 * 1024; ++i)
            text += QStringLiteral("   Paragraph %1 of the item: the night sky over the valley was "
                                   "clear, and every star seemed close.\n\n").arg(i);
    }
    return text;
}

// Streams the text in 4,000-character events, 0 to the whole; range(1): 0 cuts only (a
// MarkdownBlocks as a streaming reply has it), 1 cuts and lays out what a view at the bottom
// shows (a MarkdownBubbleText).
static void BM_StreamLongBlock1MB(benchmark::State &state)
{
    const QString full = longBlock1MB(int(state.range(0)));
    const bool layout = state.range(1) != 0;
    double longest = 0;
    double all = 0;
    for (auto _ : state) {
        longest = 0;
        QElapsedTimer total;
        total.start();
        vanti::MarkdownBlocks blocks(vanti::MarkdownBlocks::StreamPartLength);
        MarkdownBubbleText::Inputs inputs = inputsFor(QString());
        inputs.streaming = true;
        MarkdownBubbleText text(inputs);
        for (qsizetype at = 4000;; at += 4000) {
            const QString shown = full.left(std::min(at, full.size()));
            QElapsedTimer tick;
            tick.start();
            if (layout) {
                text.setContent(shown);
                const qreal height = text.layout(600, 0, 0).height();
                benchmark::DoNotOptimize(text.layout(600, height - 800, height));
            } else {
                blocks.update(shown);
                benchmark::DoNotOptimize(blocks.parts().size());
            }
            longest = std::max(longest, double(tick.nsecsElapsed()) / 1e6);
            if (shown.size() == full.size())
                break;
        }
        all = double(total.nsecsElapsed()) / 1e6;
    }
    state.counters["all_ticks_ms"] = all;
    state.counters["longest_tick_ms"] = longest;
}
BENCHMARK(BM_StreamLongBlock1MB)
    ->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"item", "layout"})
    ->Iterations(1);

// The heap the parts of a 1 MB text hold (the cut cache keeps them for long texts), beside the
// text itself: prose with lists, a table and code (0), one long table (1), one code block (2),
// a lazy list of items with code (3).
static void BM_PartsHeld1MB(benchmark::State &state)
{
    QString content;
    switch (state.range(0)) {
    case 0: content = message(1024 * 1024); break;
    case 1:
        content = QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n");
        for (int i = 0; content.size() < 1024 * 1024; ++i)
            content += QStringLiteral("| %1 | cell | %2 | note |\n").arg(i).arg(i * 7);
        break;
    case 2:
        content = QStringLiteral("```\n") +
                  QStringLiteral("def star(brightness): return brightness * 2  # scale\n").repeated(1024 * 1024 / 53) +
                  QStringLiteral("```\n");
        break;
    default:
        for (int i = 0; content.size() < 1024 * 1024; ++i)
            content += QStringLiteral("1. Item %1, with its code:\n\n       let step = run(%1);\n\n").arg(i);
        break;
    }
    double held = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        {
            const QList<vanti::MarkdownBlocks::Part> parts = vanti::MarkdownBlocks::cut(content);
            held = double(mallinfo2().uordblks - before);
            benchmark::DoNotOptimize(parts.size());
        }
    }
    state.counters["held_MiB"] = held / (1024.0 * 1024.0);
    state.counters["text_MiB"] = double(content.size()) * 2 / (1024.0 * 1024.0);
}
BENCHMARK(BM_PartsHeld1MB)->Unit(benchmark::kMillisecond)->DenseRange(0, 3)->Iterations(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The live page extractor writes a diagnostic line per tag; the figure is the layout.
    QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
