// How long a user's regex rule with catastrophic backtracking runs on a 100 KB reply before
// its step budget stops it, next to an ordinary rule on the same text.
#include "core/ai/filters/RegexUtils.h"

#include <benchmark/benchmark.h>

static void BM_CatastrophicRuleStopped(benchmark::State &state)
{
    const QString text = QString(100 * 1024, QLatin1Char('a')) + QLatin1Char('!');
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(
                vanti::applySingleRegex(text, QStringLiteral("(a+)+$"), QStringLiteral("x")));
            state.SkipWithError("the rule was not stopped");
        } catch (const vanti::RegexError &) {
        }
    }
}
BENCHMARK(BM_CatastrophicRuleStopped)->Unit(benchmark::kMillisecond);

static void BM_QuadraticRuleStopped(benchmark::State &state)
{
    const QString text = QString(100 * 1024, QLatin1Char('a'));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(vanti::applySingleRegex(
                text, QStringLiteral("(?:a|b)(?:a|b)*(?:c|\\d)"), QStringLiteral("x")));
            state.SkipWithError("the rule was not stopped");
        } catch (const vanti::RegexError &) {
        }
    }
}
BENCHMARK(BM_QuadraticRuleStopped)->Unit(benchmark::kMillisecond);

static void BM_OrdinaryRule(benchmark::State &state)
{
    QString text;
    while (text.size() < 100 * 1024)
        text += QStringLiteral("She said (softly) \"hello-there\" and left.\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(vanti::applySingleRegex(text, QStringLiteral("(\\w+)-(\\w+)"),
                                                         QStringLiteral("$2 $1")));
}
BENCHMARK(BM_OrdinaryRule)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
