// The regex rules editor with 500 rules in 20 groups (claim: switching the group takes under
// 16 ms, one frame): each switch selects the next group (or All), and the time runs until the
// editor has laid out and painted the new tiles. Also the editor taking a new list from its
// host (every change does), for comparison.
#include "core/platform/Bilingual.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/ShellTheme.h"
#include "ui/prompts/RegexRulesWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace vanti;
using namespace vanti::ui;

namespace {

QList<RegexScript> rulesIn20Groups()
{
    QList<RegexScript> rules;
    for (int i = 0; i < 500; ++i) {
        RegexScript rule;
        rule.id = QStringLiteral("rule-%1").arg(i);
        rule.scriptName = QStringLiteral("Rule number %1").arg(i);
        rule.findRegex = QStringLiteral("(word%1)\\s+(\\d+)").arg(i);
        rule.replaceString = i % 3 ? QStringLiteral("$2 $1") : QString();
        rule.placement = i % 2 ? RegexPlacement::beforeToApi : RegexPlacement::beforeToDatabase;
        rule.enabled = i % 5 != 0;
        if (i % 4 == 0)
            rule.minDepth = i % 7;
        rule.group = QStringLiteral("Group %1").arg(i % 20, 2, 10, QLatin1Char('0'));
        rules << rule;
    }
    return rules;
}

// The editor as a host embeds it: inside a scrolling form of a window.
struct EditorWindow
{
    QScrollArea window;
    RegexRulesWidget *editor = nullptr;

    EditorWindow()
    {
        editor = new RegexRulesWidget;
        editor->setRegexEnabled(true);
        editor->setRules(rulesIn20Groups());
        window.setWidgetResizable(true);
        window.setWidget(editor);
        window.resize(760, 860);
        window.show();
        settle();
    }

    static void settle()
    {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
};

void BM_SwitchGroupOf500Rules(benchmark::State &state)
{
    EditorWindow host;
    QStringList entries = GroupSelector::sortedEntries(host.editor->state().groupSet());
    int next = 0;
    for (auto _ : state) {
        const QString group = entries.at(next++ % entries.size());
        QElapsedTimer timer;
        timer.start();
        host.editor->selectGroup(group);
        EditorWindow::settle();
        host.window.viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["groups"] = double(entries.size());
}
BENCHMARK(BM_SwitchGroupOf500Rules)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void BM_NewListOf500Rules(benchmark::State &state)
{
    EditorWindow host;
    QList<RegexScript> rules = rulesIn20Groups();
    int flip = 0;
    for (auto _ : state) {
        rules[flip % rules.size()] = rules[flip % rules.size()].copyWith(flip % 2 == 0);
        ++flip;
        QElapsedTimer timer;
        timer.start();
        host.editor->setRules(rules);
        EditorWindow::settle();
        host.window.viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_NewListOf500Rules)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ShellTheme::apply(ShellTheme::seed());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
