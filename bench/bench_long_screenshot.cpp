// The share preview's long screenshot: 100 ticked long messages (Markdown, about 1,500
// characters each) captured at pixel ratio 3 into one PNG, painted strip by strip on the UI
// thread and compressed on workers. The claims: the UI thread's CPU time within 3 s
// ("ui_thread_cpu_s"), and the peak memory grows by at most 300 MB whatever the height (the
// whole picture as one image would need gigabytes). The wall-clock time is the benchmark's
// time; "process_cpu_s" counts every thread. The first capture of a process also loads what
// stays for the later ones (fonts, textures, text layouts): its growth is a case of its own
// (/first, in a fresh copy of this bench each iteration), and the captures of the main case
// follow one that is not measured, each from a trimmed heap.
#include "bench/BenchSupport.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "ui/common/ShellTheme.h"
#include "ui/share/LongScreenshot.h"
#include "ui/share/SharePreviewCanvas.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>

namespace {

QString longMessage(int i)
{
    QString text = QStringLiteral("**Turn %1.** ").arg(i);
    while (text.size() < 1500)
        text += QStringLiteral("*She looks out over the harbour* and the lamps come on one by one; "
                               "> a quiet line of verse\n\nthe ships rock, the gulls settle. ");
    return text;
}

// The 100 messages laid out as the share preview captures them.
void prepare(vanti::ui::SharePreviewCanvas &canvas)
{
    QList<vanti::Record> messages;
    for (int i = 0; i < 100; ++i)
        messages << vanti::Record{{"role", i % 2 ? "assistant" : "user"},
                                  {"content", vanti::toStd(longMessage(i))}};
    canvas.setMessages(messages, QList<bool>(100, true));
    canvas.setCaptureMode(true);
    canvas.layout(600);
}

} // namespace

// The first capture of a process, with what it loads once.
static void BM_FirstCapture(benchmark::State &state)
{
    using vanti::ui::LongScreenshot;
    for (auto _ : state) {
        if (vanti::bench::inFreshProcess()) {
            vanti::ui::SharePreviewCanvas canvas;
            prepare(canvas);
            QTemporaryDir dir;
            const qint64 before = vanti::bench::residentAfterTrim();
            vanti::bench::PeakSampler sampler;
            const auto start = std::chrono::steady_clock::now();
            const bool written = QCoro::waitFor(LongScreenshot::capture(
                canvas, dir.filePath(QStringLiteral("capture.png")), [] { return true; }));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double growthMb = double(sampler.stop() - before) / (1 << 20);
            if (!written) {
                vanti::bench::failInFreshProcess(state, "nothing captured");
                break;
            }
            vanti::bench::reportFromFreshProcess(
                {{QStringLiteral("seconds"), seconds}, {QStringLiteral("growth"), growthMb}});
            state.SetIterationTime(seconds);
            state.counters["peak_growth_MB"] = growthMb;
            continue;
        }
        const auto figures =
            vanti::bench::freshProcessFigures(state, QStringLiteral("BM_FirstCapture"));
        if (!figures)
            break;
        state.SetIterationTime(figures->value(QStringLiteral("seconds")));
        state.counters["peak_growth_MB"] = figures->value(QStringLiteral("growth"));
    }
}
BENCHMARK(BM_FirstCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_CaptureHundredLongMessages(benchmark::State &state)
{
    using vanti::ui::LongScreenshot;
    using vanti::ui::SharePreviewCanvas;
    SharePreviewCanvas canvas;
    prepare(canvas);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.png"));
    // One capture first, so that fonts, textures and text layouts are in place as on the page
    // (the first capture's own growth is BM_FirstCapture's). Each measured one starts from a
    // trimmed heap, so that it cannot reuse unseen what an earlier one freed.
    QCoro::waitFor(LongScreenshot::capture(canvas, path, [] { return true; }));
    double growth = 0;
    double cpu = 0;
    double uiCpu = 0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        const qint64 uiCpuStart = vanti::bench::cpuNs(CLOCK_THREAD_CPUTIME_ID);
        const qint64 before = vanti::bench::residentAfterTrim();
        vanti::bench::PeakSampler sampler;
        const auto start = std::chrono::steady_clock::now();
        const bool written = QCoro::waitFor(LongScreenshot::capture(canvas, path, [] { return true; }));
        const auto end = std::chrono::steady_clock::now();
        cpu += double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        uiCpu += double(vanti::bench::cpuNs(CLOCK_THREAD_CPUTIME_ID) - uiCpuStart) / 1e9;
        if (!written)
            state.SkipWithError("nothing captured");
        growth = std::max(growth, double(sampler.stop() - before));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["height_px"] = canvas.columnRect().height() * LongScreenshot::kPixelRatio;
    state.counters["file_MB"] = double(QFile(path).size()) / (1 << 20);
    state.counters["peak_growth_MB"] = growth / (1 << 20);
    // Every thread's processor time: on a busy machine the wall time says more about the
    // neighbours than about the capture.
    state.counters["process_cpu_s"] = cpu / double(state.iterations());
    state.counters["ui_thread_cpu_s"] = uiCpu / double(state.iterations());
}
BENCHMARK(BM_CaptureHundredLongMessages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The app's look, as the page paints with it.
    vanti::ui::ShellTheme::apply(vanti::ui::ShellTheme::seed());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
