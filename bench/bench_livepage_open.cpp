// Opening a LivePage: the overlay from its creation to the end of loading a 200 KB page, the
// first time in the process (the engine starts; claim: at most 1.5 s) and again (claim: at most
// 300 ms); and the environment with the injection for a 2 MB page (claim: at most 20 ms).
// Run as root, it turns the engine's sandbox off for itself (the sandbox cannot run as root);
// without a GPU, QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu helps.
#include "bench/BenchSupport.h"
#include "bench/WebEngineBenchSupport.h"
#include "bench/WidgetBenchSupport.h"

#include "core/livepages/LivePageEnvironment.h"
#include "core/livepages/LivePageInjector.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/WebPageView.h"
#include "ui/livepages/LivePageOverlayDialog.h"
#include "ui/webview/WebEnginePageView.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSignalSpy>

namespace {

QString pageOf(qsizetype size)
{
    QString html = QStringLiteral("<html><head><style>p{color:#333}</style></head><body>");
    const QString paragraph = QStringLiteral("<p>Row %1: the score is <b>%1</b>, 比分 %1。</p>\n");
    for (int i = 0; html.size() < size; ++i)
        html += paragraph.arg(i);
    return html + QStringLiteral("<script>document.title = 'n=' + window.vantiLivePageData.n;</script>"
                                 "</body></html>");
}

// Opens the overlay over `window` and waits until the page has loaded; answers the time, or
// a negative one when the engine could not start.
double openOnce(QWidget *window, const QString &html)
{
    vanti::ui::LivePageOverlayDialog::Inputs inputs;
    inputs.slug = QStringLiteral("bench");
    inputs.name = QStringLiteral("Bench");
    inputs.htmlCode = html;
    inputs.data = vanti::Record{{"n", 1}};
    QElapsedTimer timer;
    timer.start();
    auto *dialog = vanti::ui::LivePageOverlayDialog::show(inputs, window);
    const bool loaded = vanti::bench::waitUntil([dialog] { return !dialog->isLoading(); }, 120000);
    const double seconds = !loaded || dialog->isShowingNotice() ? -1 : timer.nsecsElapsed() / 1e9;
    dialog->close();
    QCoreApplication::processEvents();
    return seconds;
}

bool s_cold = true;

} // namespace

static void BM_OpenPageCold(benchmark::State &state)
{
    const QString html = pageOf(200 * 1024);
    for (auto _ : state) {
        if (!s_cold) {
            state.SkipWithError("the engine was started before: run this case first, alone");
            break;
        }
        s_cold = false;
        const double seconds = openOnce(vanti::bench::benchWindow(), html);
        if (seconds < 0) {
            state.SkipWithError("the web engine could not start here");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_OpenPageCold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_OpenPageWarm(benchmark::State &state)
{
    const QString html = pageOf(200 * 1024);
    s_cold = false;
    openOnce(vanti::bench::benchWindow(), html); // the engine is up
    for (auto _ : state) {
        const double seconds = openOnce(vanti::bench::benchWindow(), html);
        if (seconds < 0) {
            state.SkipWithError("the web engine could not start here");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_OpenPageWarm)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

static void BM_EnvironmentAndInjection2MB(benchmark::State &state)
{
    const QString html = pageOf(2 * 1024 * 1024);
    const vanti::Record data{{"n", 1}, {"text", "</script> <b>"}};
    const vanti::Record chatEnvironment{{"role", {{"name", "Aria"}, {"avatar", "/x.png"}}}};
    for (auto _ : state) {
        const vanti::Record env = QCoro::waitFor(
            vanti::LivePageEnvironment::load(QStringLiteral("bench-chat"), chatEnvironment));
        benchmark::DoNotOptimize(vanti::LivePageInjector::inject(html, data, env, QString()));
    }
}
BENCHMARK(BM_EnvironmentAndInjection2MB)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    vanti::bench::allowWebEngineAsRoot();
    QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false\nvanti.*.info=false"));
    return vanti::bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) {
        vanti::PathUtils::init();
        vanti::ui::WebEnginePageView::install();
        vanti::StorageService storage;
        QCoro::waitFor(storage.saveLivePageEnvVariables(
            vanti::Record{{"level", "3"}, {"theme", "dark"}, {"ratio", "0.5"}}));
        vanti::bench::fillChat(QStringLiteral("bench-chat"), 200);
    });
}
