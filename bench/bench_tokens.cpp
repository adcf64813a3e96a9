// The token counter: loading the cl100k_base vocabulary (target under 200 ms) and counting
// 1 MB of mixed text (target under 100 ms).
#include "core/ai/tokens/Cl100kEncoding.h"

#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <random>

using vanti::Cl100kEncoding;

// Joins whole parts until their UTF-8 size reaches the target, so the text may exceed it by less
// than one part; zero or a negative target gives an empty string.
static QString mixedText(qsizetype bytes)
{
    const QStringList parts = {
        QStringLiteral("The quick brown fox jumps over the lazy dog. "),
        QStringLiteral("你好，世界！今天天气很好，我们去公园散步吧。"),
        QStringLiteral("Zahl 1234567 und 3.14159; "),
        QStringLiteral("    indented code(x) { return x*2; }\n"),
        QStringLiteral("🎉👍🏽 emoji ❤️ "),
        QStringLiteral("\n\n\t  \n"),
        QStringLiteral("Привет, мир! "),
        QStringLiteral("it's THEY'LL we'd "),
        QStringLiteral("<|endoftext|>"),
    };
    QString text;
    // The fixed seed picks the same parts in every run, which keeps timings and token counts
    // comparable.
    std::mt19937 random(7);
    qsizetype size = 0;
    while (size < bytes) {
        const QString &part = parts.at(int(random() % uint32_t(parts.size())));
        text += part;
        // Counted in UTF-8, as QString::size() gives UTF-16 units: "Привет, мир! " is 13 units but
        // 22 bytes.
        size += part.toUtf8().size();
    }
    return text;
}

static void BM_LoadVocabulary(benchmark::State &state)
{
    for (auto _ : state) {
        auto encoding = Cl100kEncoding::loadEmbedded();
        benchmark::DoNotOptimize(encoding);
    }
}
BENCHMARK(BM_LoadVocabulary)->Unit(benchmark::kMillisecond);

static void BM_CountMixedText1MB(benchmark::State &state)
{
    // Loading and text building stay outside the loop, so only counting is timed.
    const auto encoding = Cl100kEncoding::loadEmbedded();
    const QString text = mixedText(1024 * 1024);
    qsizetype tokens = 0;
    for (auto _ : state) {
        tokens = encoding->countTokens(text);
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["tokens"] = double(tokens);
    // Uses the nominal 1 MiB per pass, leaving out the last part's small overshoot.
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_CountMixedText1MB)->Unit(benchmark::kMillisecond);

static void BM_CountLongBlankRun(benchmark::State &state)
{
    const auto encoding = Cl100kEncoding::loadEmbedded();
    // The closing letter matters: cl100k_base's split pattern ends a blank run before the last
    // space when a non-blank follows, so the run cannot match whole.
    const QString text =
        QStringLiteral("a") + QString(100'000, QLatin1Char(' ')) + QStringLiteral("b");
    for (auto _ : state)
        benchmark::DoNotOptimize(encoding->countTokens(text));
}
BENCHMARK(BM_CountLongBlankRun)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
