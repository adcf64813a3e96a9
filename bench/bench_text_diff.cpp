// The AI role update page's comparison: a difference of the role before and after as indented
// JSON (about 20 KB each; the claim: at most 50 ms for a typical answer), the harder case of
// whole fields written anew, and the worst case of two unrelated 200 KB texts, which the time
// limit of one second cuts short (the claim: a valid difference within 1.2 s).
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/platform/TextDiff.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

using vanti::Record;

namespace {

QString paragraph(QRandomGenerator &random, int words)
{
    static const char *const vocabulary[] = {"the", "quiet", "knight", "speaks", "softly", "and",
                                             "keeps", "her", "promise", "to", "travellers", "who",
                                             "lost", "their", "way", "in", "northern", "forest"};
    QString text;
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            text += i % 14 == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
        text += QLatin1String(vocabulary[random.bounded(int(std::size(vocabulary)))]);
    }
    return text;
}

Record roleCard(quint32 seed)
{
    QRandomGenerator random(seed);
    Record r = Record::object();
    r["name"] = "Aria";
    for (const char *key : {"description", "personality", "scenario", "first_mes", "mes_example",
                            "creator_notes", "system_prompt", "post_history_instructions"})
        r[key] = vanti::toStd(paragraph(random, 380));
    Record greetings = Record::array();
    for (int i = 0; i < 3; ++i)
        greetings.push_back(vanti::toStd(paragraph(random, 60)));
    r["alternate_greetings"] = greetings;
    return r;
}

QString indented(const Record &record)
{
    return vanti::json::dumpPretty(record);
}

// Every third sentence of a text replaced by a new one.
std::string rewriteSentences(const std::string &text, QRandomGenerator &random)
{
    QStringList sentences = vanti::toQ(text).split(QStringLiteral(".\n"));
    for (qsizetype i = 0; i < sentences.size(); i += 3)
        sentences[i] = paragraph(random, 14);
    return vanti::toStd(sentences.join(QStringLiteral(".\n")));
}

void runDiff(benchmark::State &state, const Record &before, const Record &after)
{
    const QString oldText = indented(before);
    const QString newText = indented(after);
    for (auto _ : state) {
        auto runs = vanti::TextDiff::compute(oldText, newText);
        benchmark::DoNotOptimize(runs);
    }
    state.counters["old_kb"] = double(oldText.size()) / 1024.0;
    state.counters["new_kb"] = double(newText.size()) / 1024.0;
}

// A typical answer: sentences rewritten in two fields, one inserted, a key added.
void BM_RoleJsonDiff(benchmark::State &state)
{
    const Record before = roleCard(7);
    Record after = before;
    QRandomGenerator random(11);
    after["personality"] = rewriteSentences(after["personality"].get<std::string>(), random);
    after["scenario"] = rewriteSentences(after["scenario"].get<std::string>(), random);
    std::string first = after["first_mes"].get<std::string>();
    first.insert(first.size() / 2, " Suddenly, a raven lands on the table. ");
    after["first_mes"] = first;
    after["tags"] = Record::array({"fantasy", "knight"});
    runDiff(state, before, after);
}
BENCHMARK(BM_RoleJsonDiff)->Unit(benchmark::kMillisecond);

// A harder answer: two long fields written anew from the same small vocabulary (many short
// accidental matches).
void BM_RoleJsonFieldsRewritten(benchmark::State &state)
{
    const Record before = roleCard(7);
    Record after = before;
    QRandomGenerator random(11);
    after["personality"] = vanti::toStd(paragraph(random, 380));
    after["scenario"] = vanti::toStd(paragraph(random, 200));
    runDiff(state, before, after);
}
BENCHMARK(BM_RoleJsonFieldsRewritten)->Unit(benchmark::kMillisecond);

QString unrelated(quint32 seed)
{
    QRandomGenerator random(seed);
    QString text;
    while (text.size() < 200 * 1024)
        text += QChar(u'a' + random.bounded(26));
    return text;
}

void BM_UnrelatedTexts200K(benchmark::State &state)
{
    const QString oldText = unrelated(1);
    const QString newText = unrelated(2);
    for (auto _ : state) {
        auto runs = vanti::TextDiff::compute(oldText, newText);
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_UnrelatedTexts200K)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
