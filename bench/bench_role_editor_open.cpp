// The first opening of the role editor in a process, where the media library (Qt Multimedia,
// the sound server's and the media back end's libraries) has not been loaded yet: the editor
// asks whether there is a camera. One opening per process, as a user meets it once per run:
// each iteration (and repetition) opens it in a fresh copy of this bench (with --list, in this
// process, once). bench/role_editor_open.sh runs it again and again, each time with those
// libraries evicted from the page cache first (cold), and prints the figures of every run.
//
// Per run: "open_ms", from the call that opens the editor until it is shown and painted;
// "ui_stall_ms", the longest time the UI thread did not run its event loop (a 1 ms probe timer)
// from that call until the media library is loaded and the camera checked; "media_ms", from
// the call until then. On a busy machine the wall times mostly measure the load; what the
// UI thread itself did over that span does not: "ui_disk_reads", its page faults that had to
// read the disk (a library mapped from a cold page cache), and "ui_cpu_ms", its CPU time. With
// --list, it also prints the files the opening mapped into the process and GStreamer's registry
// (what the script evicts).
#include "bench/BenchSupport.h"
#include "bench/WidgetBenchSupport.h"
#include "ui/common/MediaBackend.h"
#include "ui/media/MediaModule.h"
#include "ui/roles/RoleConfigDialog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

bool s_list = false;

struct ThreadUsage
{
    long diskReads = 0;
    double cpuMs = 0;
};

// What this thread has used so far.
ThreadUsage threadUsage()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval &t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return {usage.ru_majflt, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// The files mapped into this process now.
QSet<QString> mappedFiles()
{
    QSet<QString> files;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return files;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0)
            files.insert(QString::fromLocal8Bit(line.mid(slash).trimmed()));
    }
    return files;
}

// The editor whose camera button has been decided: the media hooks are there.
bool cameraChecked()
{
    return vanti::ui::MediaBackend::isLoaded();
}

} // namespace

const char *const kFigures[] = {"open_ms", "media_ms", "ui_stall_ms", "ui_disk_reads", "ui_cpu_ms"};

static void BM_FirstRoleEditorOpen(benchmark::State &state)
{
    if (!s_list && !vanti::bench::inFreshProcess()) {
        for (auto _ : state) {
            const auto figures =
                vanti::bench::freshProcessFigures(state, QStringLiteral("BM_FirstRoleEditorOpen"));
            if (!figures)
                break;
            for (const char *name : kFigures)
                state.counters[name] = figures->value(QLatin1String(name));
        }
        return;
    }
    QWidget *window = vanti::bench::benchWindow();
    window->resize(400, 800);
    for (auto _ : state) {
        const QSet<QString> before = s_list ? mappedFiles() : QSet<QString>();
        // The probe: the longest gap between two of its runs is the longest stall.
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        bool measuring = true;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (measuring)
                longest = std::max(longest, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        probe.start();
        vanti::bench::spinUntil([] { return false; }, 50);

        const ThreadUsage startUsage = threadUsage();
        QElapsedTimer clock;
        clock.start();
        sinceTick.restart();
        vanti::ui::RoleConfigDialog::show(window, std::nullopt, {});
        QWidget *editor = nullptr;
        vanti::bench::spinUntil(
            [&editor] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("RoleConfigDialog") && w->isVisible())
                        editor = w;
                return editor != nullptr;
            },
            60000);
        if (editor) {
            const QPixmap frame = editor->grab();
            benchmark::DoNotOptimize(frame.cacheKey());
        }
        const double openMs = double(clock.nsecsElapsed()) / 1e6;
        const bool checked = vanti::bench::spinUntil(&cameraChecked, 60000);
        const double mediaMs = double(clock.nsecsElapsed()) / 1e6;
        // What the check set going settles within this.
        vanti::bench::spinUntil([] { return false; }, 200);
        measuring = false;
        probe.stop();
        const ThreadUsage endUsage = threadUsage();

        state.counters["open_ms"] = openMs;
        state.counters["media_ms"] = checked ? mediaMs : -1;
        state.counters["ui_stall_ms"] = double(longest) / 1e6;
        state.counters["ui_disk_reads"] = double(endUsage.diskReads - startUsage.diskReads);
        state.counters["ui_cpu_ms"] = endUsage.cpuMs - startUsage.cpuMs;
        if (vanti::bench::inFreshProcess()) {
            QMap<QString, double> figures;
            for (const char *name : kFigures)
                figures.insert(QLatin1String(name), state.counters[name]);
            vanti::bench::reportFromFreshProcess(figures);
        }
        if (s_list) {
            std::printf("mapped: %s\n", qgetenv("GST_REGISTRY_1_0").constData());
            const QSet<QString> after = mappedFiles();
            for (const QString &file : after)
                if (!before.contains(file) && !file.startsWith(QLatin1String("/dev/")) &&
                    !file.startsWith(QLatin1String("/memfd")))
                    std::printf("mapped: %s\n", qPrintable(file));
        }
        if (editor)
            editor->close();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FirstRoleEditorOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // GStreamer keeps its registry of plugins in the user's cache, which the bench's home is
    // not: one file kept for every run, as a user's is, built by the first run (the script's
    // warm listing) and evicted with the rest before each cold one.
    const QByteArray registry = QByteArrayLiteral("/tmp/vanti-bench-gstreamer-registry.bin");
    if (qEnvironmentVariableIsEmpty("GST_REGISTRY_1_0"))
        qputenv("GST_REGISTRY_1_0", registry);
    for (int i = argc - 1; i >= 1; --i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            s_list = true;
            argv[i] = argv[--argc];
        }
    }
#ifdef VANTI_BENCH_MEDIA_LINKED
    vanti::ui::MediaBackend::installLoader(&vanti_media_install);
#else
    // As the app installs it.
    vanti::ui::MediaBackend::installLoader(QStringLiteral(VANTI_BENCH_MEDIA_LIBRARY),
                                           vanti::ui::MediaModule::entryPoint,
                                           vanti::ui::MediaModule::preloadPoint);
#endif
    return vanti::bench::runWidgetsWithDocuments(argc, argv, [](const QString &) {});
}
