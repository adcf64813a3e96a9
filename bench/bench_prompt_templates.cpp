// Filling a 100 KB template with 50 variables, as a long role card or story context does.
#include "core/ai/templates/PromptTemplates.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using vanti::PromptTemplates;
using vanti::Record;
using vanti::TemplateValues;

namespace {

constexpr int kKeys = 50;

QString makeTemplate(bool withSections)
{
    QString text;
    int i = 0;
    while (text.size() < 100 * 1024) {
        text += QStringLiteral("Line %1 of the story, where {{key_%2}} meets {{char}} and {{user}} "
                               "under a grey sky; the wind carries the smell of rain.\n")
                    .arg(i)
                    .arg(i % kKeys);
        // Every fortieth line adds a section and its inverted twin. One arg call fills all five %1
        // places with the same key. As i runs 0, 40, 80, 120, 160, the keys are 0, 40, 30, 20, 10,
        // then 0 again.
        if (withSections && i % 40 == 0)
            text += QStringLiteral("{{#key_%1}}A kept section about {{key_%1}}.\n{{/key_%1}}"
                                   "{{^key_%1}}A dropped one.\n{{/key_%1}}")
                        .arg(i % kKeys);
        ++i;
    }
    return text;
}

TemplateValues makeValues(bool valuesHoldPlaceholders)
{
    TemplateValues values;
    // Two places are left for char and user, which makes 48 + 2 = 50 entries.
    for (int k = 0; k < kKeys - 2; ++k) {
        QString value = QStringLiteral("value number %1").arg(k);
        if (valuesHoldPlaceholders)
            value += QStringLiteral(" about {{user}}");
        values.append({QStringLiteral("key_%1").arg(k), value});
    }
    // These come last, so the {{user}} inside nested values names a later key.
    values.append({QStringLiteral("char"), QStringLiteral("Ann")});
    values.append({QStringLiteral("user"), QStringLiteral("Mo")});
    return values;
}

void BM_Eval100KB50Keys(benchmark::State &state)
{
    const QString text = makeTemplate(false);
    const TemplateValues values = makeValues(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(PromptTemplates::eval(text, values));
    // QString stores UTF-16 units of two bytes, hence the 2; the rate counts template input, not
    // output.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_Eval100KB50Keys)->Unit(benchmark::kMicrosecond);

// Values that hold placeholders of later keys (a role card mentioning {{user}}) take the
// key-by-key route.
void BM_Eval100KB50KeysNestedValues(benchmark::State &state)
{
    const QString text = makeTemplate(false);
    const TemplateValues values = makeValues(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(PromptTemplates::eval(text, values));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_Eval100KB50KeysNestedValues)->Unit(benchmark::kMicrosecond);

void BM_EvalWithConditions100KB50Keys(benchmark::State &state)
{
    const QString text = makeTemplate(true);
    Record values = Record::object();
    int k = 0;
    // Even positions get false and odd ones their text, so both truth cases occur: key_0 is false,
    // key_1 is "value number 1", char at position 48 is false and user at 49 is "Mo".
    for (const auto &[key, value] : makeValues(false))
        values[key.toStdString()] = (k++ % 2) ? Record(value.toStdString()) : Record(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(PromptTemplates::evalWithConditions(text, values));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_EvalWithConditions100KB50Keys)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
