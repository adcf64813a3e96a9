// Opening a LivePage: the overlay from its creation to the end of loading a 200 KB page, the
// first time in the process (the engine starts; claim: at most 1.5 s) and again; and the
// environment with the injection for a 2 MB page (claim: at most 20 ms).
// Most of a warm open is the engine's own work on the page (parsing, laying out and shaping its
// text), which depends on the machine far more than the app does. So the warm open is measured
// against the engine's reload of the same document in a warm view, alternating with it in the
// same run: "app_share_ms", the warm open's mean less the reload's (claim: at most 50 ms), is
// what the app adds (the dialog, the environment, the injection, a new view and its profile).
// Run as root, it turns the engine's sandbox off for itself (the sandbox cannot run as root);
// without a GPU, QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu helps.
#include "bench/BenchSupport.h"
#include "bench/WebEngineBenchSupport.h"
#include "bench/WidgetBenchSupport.h"

#include "core/livepages/LivePageBridgeHost.h"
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

// The engine's own work on the same page: the injected document set again in a view that has
// loaded it before (its page process up), from the call to the end of loading.
double reloadOnce(vanti::ui::WebPageView *view, const QString &injected)
{
    bool finished = false;
    const QMetaObject::Connection connection = QObject::connect(
        view, &vanti::ui::WebPageView::loadFinished, view, [&finished](bool) { finished = true; });
    QElapsedTimer timer;
    timer.start();
    view->setDocument(injected, QUrl(QStringLiteral("about:blank")));
    const bool loaded = vanti::bench::waitUntil([&finished] { return finished; }, 120000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);
    return loaded ? seconds : -1;
}

} // namespace

// The engine starts once per process: each iteration opens the page in a fresh copy of this
// bench.
static void BM_OpenPageCold(benchmark::State &state)
{
    const QString html = pageOf(200 * 1024);
    for (auto _ : state) {
        const auto seconds = vanti::bench::secondsOncePerProcess(
            state, QStringLiteral("BM_OpenPageCold"),
            [&html]() -> std::optional<double> {
                const double seconds = openOnce(vanti::bench::benchWindow(), html);
                return seconds < 0 ? std::nullopt : std::optional<double>(seconds);
            },
            "the web engine could not start here");
        if (!seconds)
            break;
    }
}
BENCHMARK(BM_OpenPageCold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_OpenPageWarm(benchmark::State &state)
{
    const QString html = pageOf(200 * 1024);
    QWidget *window = vanti::bench::benchWindow();
    openOnce(window, html); // the engine is up
    // The same document the overlay shows, in a view of the same kind, loaded once already.
    const vanti::Record environment =
        QCoro::waitFor(vanti::LivePageEnvironment::load(QString(), std::nullopt));
    const QString injected = vanti::LivePageInjector::inject(
        html, vanti::Record{{"n", 1}}, environment, vanti::LivePageBridgeHost::script());
    vanti::ui::WebPageView::Options options;
    options.transparentBackground = true;
    std::unique_ptr<vanti::ui::WebPageView> view(vanti::ui::WebPageViewFactory::create(options, window));
    if (!view || reloadOnce(view.get(), injected) < 0) {
        state.SkipWithError("the web engine could not start here");
        return;
    }
    view->show();
    double opens = 0, reloads = 0;
    for (auto _ : state) {
        const double seconds = openOnce(window, html);
        const double reload = reloadOnce(view.get(), injected);
        if (seconds < 0 || reload < 0) {
            state.SkipWithError("the web engine could not start here");
            break;
        }
        state.SetIterationTime(seconds);
        opens += seconds;
        reloads += reload;
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["engine_reload_ms"] = reloads / n * 1000;
        state.counters["app_share_ms"] = (opens - reloads) / n * 1000;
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
