// How long a user's regex rule with catastrophic backtracking runs on a 100 KB reply before
// its step budget stops it, next to an ordinary rule on the same text; and a chat's rules over
// a history: 20 ordinary rules over 200 messages of 4 KB (claim: under 50 ms), and a runaway
// rule before an ordinary one over 200 short messages (claim: under 300 ms).
#include "core/ai/filters/RegexUtils.h"
#include "core/platform/Text.h"
#include "core/prompts/ChatRegexRules.h"

#include <QLoggingCategory>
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

namespace {

vanti::Record chatWithApiRules(const QList<std::pair<const char *, const char *>> &rules)
{
    vanti::Record list = vanti::Record::array();
    int n = 0;
    for (const auto &[find, replace] : rules) {
        const vanti::RegexScript rule{.id = QString::number(++n),
                                      .scriptName = QString::number(n),
                                      .findRegex = QString::fromUtf8(find),
                                      .replaceString = QString::fromUtf8(replace)};
        list.push_back(rule.toJson());
    }
    return vanti::Record{{"id", "bench"},
                         {"api", {{"regexEnabled", "true"}, {"regexSettings", vanti::json::dump(list)}}}};
}

QList<vanti::Record> historyOf(int count, const QString &content)
{
    QList<vanti::Record> history;
    for (int i = 0; i < count; ++i)
        history << vanti::Record{{"role", i % 2 ? "assistant" : "user"}, {"content", vanti::toStd(content)}};
    return history;
}

} // namespace

// The kinds of rules people write for a role-play chat, each over the whole history.
static void BM_ChatRulesOverHistory(benchmark::State &state)
{
    const vanti::ChatRegexRules rules = vanti::ChatRegexRules::load(chatWithApiRules({
        {"<think>.*?</think>", ""},
        {"\\*\\*(.+?)\\*\\*", "$1"},
        {"\\n{3,}", "\n\n"},
        {"(\\w+)-(\\w+)", "$2 $1"},
        {"\"([^\"]*)\"", "\u201c$1\u201d"},
        {"^[ \\t]+|[ \\t]+$", ""},
        {"lol", "haha"},
        {"\\bsmiles\\b", "*smiles*"},
        {"<statusBar>.*?</statusBar>", ""},
        {"\\r\\n?", "\n"},
        {"\\[OOC:.*?\\]", ""},
        {"(\\d{4})-(\\d{2})-(\\d{2})", "$3/$2/$1"},
        {"&nbsp;", " "},
        {" {2,}", " "},
        {"https?://\\S+", "[link]"},
        {"[Ss]orry", "Apologies"},
        {"\u2026", "..."},
        {"^>.*?$", ""},
        {"\\(([^)]*)\\)", "[$1]"},
        {"~+", "~"},
    }));
    QString message;
    while (message.size() < 4096)
        message += QStringLiteral("She said (softly) \"hello-there\" and left on 2024-05-01. "
                                  "**Bold** move, lol. She smiles~~ \u2026\n");
    message.truncate(4096);
    const QList<vanti::Record> history = historyOf(200, message);
    for (auto _ : state)
        benchmark::DoNotOptimize(rules.applyMessagesRegex(history));
}
BENCHMARK(BM_ChatRulesOverHistory)->Unit(benchmark::kMillisecond);

// "(a+)+$" backtracks without end on each of 200 messages of 40 "a" and "!": one step budget
// for its whole pass stops it once; the ordinary rule after it still runs over every message.
static void BM_ChatRunawayRuleOverHistory(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("vanti.ai.warning=false"));
    const vanti::ChatRegexRules rules =
        vanti::ChatRegexRules::load(chatWithApiRules({{"(a+)+$", "x"}, {"!", "?"}}));
    const QList<vanti::Record> history = historyOf(200, QString(40, QLatin1Char('a')) + QLatin1Char('!'));
    for (auto _ : state) {
        const QList<vanti::Record> out = rules.applyMessagesRegex(history);
        if (out.last()["content"].get<std::string>().back() != '?')
            state.SkipWithError("the rule after the runaway one did not apply");
    }
    QLoggingCategory::setFilterRules(QString());
}
BENCHMARK(BM_ChatRunawayRuleOverHistory)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
