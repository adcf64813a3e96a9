// The share preview's long screenshot: 100 ticked long messages (Markdown, about 1,500
// characters each) captured at pixel ratio 3 into one PNG, painted and compressed strip by
// strip. The claims: within 3 s, and the peak memory grows by at most 300 MB whatever the
// height (the whole picture as one image would need gigabytes).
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
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

QString longMessage(int i)
{
    QString text = QStringLiteral("**Turn %1.** ").arg(i);
    while (text.size() < 1500)
        text += QStringLiteral("*She looks out over the harbour* and the lamps come on one by one; "
                               "> a quiet line of verse\n\nthe ships rock, the gulls settle. ");
    return text;
}

// A size line of /proc/self/status in bytes ("VmRSS": resident now).
qint64 statusBytes(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// The highest resident set seen while it runs, sampled every few milliseconds (the kernel's
// own peak cannot be reset everywhere).
class PeakSampler
{
public:
    PeakSampler()
        : m_thread([this] {
              while (!m_stop.load()) {
                  m_peak = std::max(m_peak.load(), statusBytes("VmRSS"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    qint64 stop()
    {
        m_stop = true;
        m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

} // namespace

static void BM_CaptureHundredLongMessages(benchmark::State &state)
{
    using vanti::ui::LongScreenshot;
    using vanti::ui::SharePreviewCanvas;
    QList<vanti::Record> messages;
    for (int i = 0; i < 100; ++i)
        messages << vanti::Record{{"role", i % 2 ? "assistant" : "user"},
                                  {"content", vanti::toStd(longMessage(i))}};
    SharePreviewCanvas canvas;
    canvas.setMessages(messages, QList<bool>(100, true));
    canvas.setCaptureMode(true);
    canvas.layout(600);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.png"));
    // One capture first, so that fonts, textures and text layouts are in place as on the page.
    // Its growth counts too: later runs reuse the heap it left, so they show less than a first
    // capture in a running app would.
    const qint64 baseline = statusBytes("VmRSS");
    double growth = 0;
    {
        PeakSampler sampler;
        QCoro::waitFor(LongScreenshot::capture(canvas, path, [] { return true; }));
        growth = double(sampler.stop() - baseline);
    }
    double cpu = 0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        const qint64 before = statusBytes("VmRSS");
        PeakSampler sampler;
        const auto start = std::chrono::steady_clock::now();
        const bool written = QCoro::waitFor(LongScreenshot::capture(canvas, path, [] { return true; }));
        const auto end = std::chrono::steady_clock::now();
        cpu += double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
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
