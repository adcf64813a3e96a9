// The share preview's long screenshot: 100 ticked long messages (Markdown, about 1,500
// characters each) captured at pixel ratio 3 into one PNG, painted and compressed strip by
// strip. The claims: within 3 s, and the peak memory grows by at most 300 MB whatever the
// height (the whole picture as one image would need gigabytes).
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "ui/share/LongScreenshot.h"
#include "ui/share/SharePreviewCanvas.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

QString longMessage(int i)
{
    QString text = QStringLiteral("**Turn %1.** ").arg(i);
    while (text.size() < 1500)
        text += QStringLiteral("*She looks out over the harbour* and the lamps come on one by one; "
                               "> a quiet line of verse\n\nthe ships rock, the gulls settle. ");
    return text;
}

// The resident set's peak, in bytes, since the last reset.
qint64 peakRss()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

qint64 currentRss()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Lets VmHWM start again from the current resident set.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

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
    QCoro::waitFor(LongScreenshot::capture(canvas, path, [] { return true; }));
    double growth = 0;
    for (auto _ : state) {
        const qint64 before = currentRss();
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        const bool written = QCoro::waitFor(LongScreenshot::capture(canvas, path, [] { return true; }));
        const auto end = std::chrono::steady_clock::now();
        if (!written)
            state.SkipWithError("nothing captured");
        growth = std::max(growth, double(peakRss() - before));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["height_px"] = canvas.columnRect().height() * LongScreenshot::kPixelRatio;
    state.counters["file_MB"] = double(QFile(path).size()) / (1 << 20);
    state.counters["peak_growth_MB"] = growth / (1 << 20);
}
BENCHMARK(BM_CaptureHundredLongMessages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
