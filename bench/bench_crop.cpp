// The crop helper's work on a 24-megapixel photo (6000 × 4000 JPEG): what the dialog does to
// open (an upright preview at most 2048 pixels wide) and what Save does on the worker (decode
// upright, cut the frame, scale it into the 3840 × 2160 background box or the 512 × 512 avatar
// box, encode JPEG at quality 100). The claim: the Save step stays within 300 ms. Each step
// reports its wall-clock time ("wall_ms") and the CPU time of every thread of the process
// ("process_cpu_ms": the toolkit may spread a conversion over threads; the benchmark's own CPU
// column counts the calling thread only), with the kernel's part of it ("kernel_ms") and the
// page faults taken ("page_faults"). The avatar is cut at a frame on a multiple of 8 pixels
// and at one that is not, as a user's frame usually is.
// The background's Save decodes its frame whole (81 MB): in pages of 4 KB touched for the
// first time, some 20,000 page faults, kernel time in the process's CPU time. BM_FreshMemory
// gives this machine's cost of one ("us_per_fault"): a few microseconds on a desktop, tens on
// some virtual machines, where the faults alone took the Save past its bound. The frame is
// decoded into memory the kernel may back with pages of 2 MB (where it offers them: see
// /sys/kernel/mm/transparent_hugepage/enabled), and "page_faults" shows what remains.
#include "bench/BenchSupport.h"
#include "ui/common/CropHelper.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Runs `step` once per iteration and reports its mean wall-clock and process CPU times, the
// kernel's part of that CPU time and the page faults (memory touched for the first time).
template <typename Step>
void measure(benchmark::State &state, Step step)
{
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
    qint64 systemNs = 0;
    qint64 faults = 0;
    const auto systemTimeNs = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return qint64(usage.ru_stime.tv_sec) * 1000000000 + qint64(usage.ru_stime.tv_usec) * 1000;
    };
    for (auto _ : state) {
        const qint64 cpuStart = vanti::bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        const qint64 systemStart = systemTimeNs();
        const qint64 faultsStart = vanti::bench::minorFaults(RUSAGE_SELF);
        QElapsedTimer clock;
        clock.start();
        step();
        wallNs += clock.nsecsElapsed();
        cpuNs += vanti::bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        systemNs += systemTimeNs() - systemStart;
        faults += vanti::bench::minorFaults(RUSAGE_SELF) - faultsStart;
    }
    const double n = double(state.iterations());
    state.counters["wall_ms"] = double(wallNs) / n / 1e6;
    state.counters["process_cpu_ms"] = double(cpuNs) / n / 1e6;
    state.counters["kernel_ms"] = double(systemNs) / n / 1e6;
    state.counters["page_faults"] = double(faults) / n;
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

// The kernel's cost of touching fresh memory on this machine: 64 MB mapped and written once.
static void BM_FreshMemory(benchmark::State &state)
{
    constexpr size_t kBytes = 64u << 20;
    const long page = sysconf(_SC_PAGESIZE);
    double perFaultUs = 0;
    for (auto _ : state) {
        void *memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        if (memory == MAP_FAILED) {
            state.SkipWithError("no memory");
            break;
        }
        auto *bytes = static_cast<volatile char *>(memory);
        const qint64 faults = vanti::bench::minorFaults(RUSAGE_SELF);
        const qint64 cpuStart = vanti::bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        for (size_t i = 0; i < kBytes; i += size_t(page))
            bytes[i] = 1;
        const qint64 cpu = vanti::bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        perFaultUs = double(cpu) / 1e3 / double(std::max<qint64>(1, vanti::bench::minorFaults(RUSAGE_SELF) - faults));
        munmap(memory, kBytes);
    }
    state.counters["us_per_fault"] = perFaultUs;
}
BENCHMARK(BM_FreshMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
