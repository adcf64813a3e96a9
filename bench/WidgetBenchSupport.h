#pragma once

// What the benchmarks of pages share: their main() with an offscreen application in a
// throw-away home, the app's look and a preference store of its own.

#include "core/platform/PreferenceStore.h"
#include "core/storage/PathUtils.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <functional>

namespace vanti::bench {

// `setup` runs before the benchmarks, with the home folder (to store what they read).
inline int runWidgetsInTemporaryHome(int argc, char **argv,
                                     const std::function<void(const QTemporaryDir &)> &setup = {})
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::ShellTheme::apply(ui::ShellTheme::seed());
    PreferenceStore prefs(home.filePath(QStringLiteral("prefs.json")));
    PreferenceStore::setInstance(&prefs);
    if (setup)
        setup(home);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PreferenceStore::setInstance(nullptr);
    return 0;
}

// The same with a documents folder in the home (where stored pictures and files go), which
// `setup` receives.
inline int runWidgetsWithDocuments(int argc, char **argv,
                                   const std::function<void(const QString &documents)> &setup)
{
    return runWidgetsInTemporaryHome(argc, argv, [&setup](const QTemporaryDir &home) {
        const QString documents = home.filePath(QStringLiteral("documents"));
        QDir().mkpath(documents);
        PathUtils::setRootsForTests(documents, home.filePath(QStringLiteral("cache")));
        setup(documents);
    });
}

// Shows a page at `size`, waits with `untilLoaded` (when given) and paints its first frame
// offscreen: the span a list page's first-frame bench measures.
inline void showFirstFrame(QWidget &page, QSize size, const std::function<void()> &untilLoaded = {})
{
    page.resize(size);
    page.show();
    if (untilLoaded)
        untilLoaded();
    const QPixmap frame = page.grab();
    benchmark::DoNotOptimize(frame.cacheKey());
}

// Hides a measured page outside the timing, with the events its hiding posts.
inline void hideUntimed(benchmark::State &state, QWidget &page)
{
    state.PauseTiming();
    page.hide();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

// One shown window for the whole run, to open dialogs over (never deleted: it lives as long as
// the application).
inline QWidget *benchWindow()
{
    static QWidget *window = [] {
        auto *w = new QWidget;
        w->resize(1200, 800);
        w->show();
        return w;
    }();
    return window;
}

} // namespace vanti::bench
