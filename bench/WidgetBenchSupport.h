#pragma once

// The main() of the benchmarks that measure pages (offscreen): a throw-away home with a
// preference store of its own and the app's theme.

#include "core/platform/PreferenceStore.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>

namespace vanti::bench {

// `setup` runs before the benchmarks, given the home folder (data to seed, roots to set).
inline int runPagesInTemporaryHome(int argc, char **argv,
                                   const std::function<void(const QTemporaryDir &home)> &setup = {})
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

} // namespace vanti::bench
