// How long the app's UI thread goes without running its event loop, measured inside the running
// app without code of the app's own: a library loaded with LD_PRELOAD starts a 2 ms timer on the
// UI thread as soon as the application object exists, and appends a line for every gap of at
// least VANTI_STALL_PROBE_MIN_MS (default 20) to the file VANTI_STALL_PROBE names:
//   <wall clock, ms since the epoch> <gap in ms>
// A use script notes the wall clock around each step it takes (xdotool clicks, keys) and reads
// the longest gap of each step from the file. Usage (Release build):
//   VANTI_STALL_PROBE=/tmp/stalls.txt LD_PRELOAD=build/release/bench/libvanti_stallprobe.so \
//       build/release/src/app/vanti
// In the sanitizer build, the sanitizer's runtime must come first:
//   LD_PRELOAD="$(gcc -print-file-name=libasan.so) build/test/bench/libvanti_stallprobe.so"
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

void startProbe()
{
    const QByteArray path = qgetenv("VANTI_STALL_PROBE");
    if (path.isEmpty() || !QCoreApplication::instance())
        return;
    bool ok = false;
    int minMs = qEnvironmentVariableIntValue("VANTI_STALL_PROBE_MIN_MS", &ok);
    if (!ok || minMs <= 0)
        minMs = 20;
    std::FILE *out = std::fopen(path.constData(), "a");
    if (!out)
        return;
    std::setvbuf(out, nullptr, _IOLBF, 0);
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(2);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto last = std::make_shared<qint64>(0);
    QObject::connect(timer, &QTimer::timeout, [clock, last, out, minMs] {
        const qint64 now = clock->elapsed();
        const qint64 gap = now - *last;
        *last = now;
        if (gap >= minMs)
            std::fprintf(out, "%lld %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                         static_cast<long long>(gap));
    });
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [out] { std::fclose(out); });
    timer->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
