// The crop helper's work on a 24-megapixel photo (6000 × 4000 JPEG): what the dialog does to
// open (an upright preview at most 2048 pixels wide) and what Save does on the worker (decode
// upright, cut the frame, scale it into the 3840 × 2160 background box or the 512 × 512 avatar
// box, encode JPEG at quality 100). The claim: the Save step stays within 300 ms. Each step
// reports its wall-clock time ("wall_ms") and the CPU time of every thread of the process
// ("process_cpu_ms": the toolkit may spread a conversion over threads; the benchmark's own CPU
// column counts the calling thread only). The avatar is cut at a frame on a multiple of 8
// pixels and at one that is not, as a user's frame usually is.
#include "bench/BenchSupport.h"
#include "ui/common/CropHelper.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {
// A photo-like picture: smooth gradients with fine grain, so that the JPEG codec has as much
// work as with a real photo.
const QByteArray &photo24mp()
{
    static const QByteArray bytes = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 6000, 4000);
        g.setColorAt(0, QColor(30, 60, 120));
        g.setColorAt(0.5, QColor(230, 150, 100));
        g.setColorAt(1, QColor(40, 30, 60));
        p.fillRect(image.rect(), g);
        p.end();
        QRandomGenerator random(42);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int n = int(random.bounded(24)) - 12;
                const QRgb c = line[x];
                line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                               std::clamp(qBlue(c) + n, 0, 255));
            }
        }
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpg");
        writer.setQuality(90);
        writer.write(image);
        return out;
    }();
    return bytes;
}

// Runs `step` once per iteration and reports its mean wall-clock and process CPU times.
template <typename Step>
void measure(benchmark::State &state, Step step)
{
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
    for (auto _ : state) {
        const qint64 cpuStart = vanti::bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer clock;
        clock.start();
        step();
        wallNs += clock.nsecsElapsed();
        cpuNs += vanti::bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    }
    state.counters["wall_ms"] = double(wallNs) / double(state.iterations()) / 1e6;
    state.counters["process_cpu_ms"] = double(cpuNs) / double(state.iterations()) / 1e6;
}
} // namespace

static void BM_SaveBackgroundFrom24MpJpeg(benchmark::State &state)
{
    const QByteArray &source = photo24mp();
    // The largest 16:9 frame of the photo.
    const QRect frame(0, 312, 6000, 3375);
    measure(state, [&] {
        const auto rendered = vanti::ui::CropHelper::render(source, frame, 3840, 2160, false);
        if (rendered.bytes.isEmpty())
            state.SkipWithError("nothing rendered");
        benchmark::DoNotOptimize(rendered.bytes.data());
    });
    state.counters["source_MB"] = double(source.size()) / 1e6;
}
BENCHMARK(BM_SaveBackgroundFrom24MpJpeg)->Unit(benchmark::kMillisecond)->Iterations(10);

// Argument 0: a frame on multiples of 8 pixels; 1: one that is not.
static void BM_SaveAvatarFrom24MpJpeg(benchmark::State &state)
{
    const QByteArray &source = photo24mp();
    const QRect frame = state.range(0) ? QRect(1003, 7, 3990, 3990) : QRect(1000, 0, 4000, 4000);
    measure(state, [&] {
        const auto rendered = vanti::ui::CropHelper::render(source, frame, 512, 512, false);
        if (rendered.bytes.isEmpty())
            state.SkipWithError("nothing rendered");
        benchmark::DoNotOptimize(rendered.bytes.data());
    });
}
BENCHMARK(BM_SaveAvatarFrom24MpJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_OpenPreviewOf24MpJpeg(benchmark::State &state)
{
    const QByteArray &source = photo24mp();
    measure(state, [&] {
        benchmark::DoNotOptimize(vanti::ui::CropHelper::preview(source, QSize(2048, 2048)));
    });
}
BENCHMARK(BM_OpenPreviewOf24MpJpeg)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
