#pragma once

// What the benchmarks of the web engine set up for themselves before the application object.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <unistd.h>

namespace vanti::bench {

// The engine's sandbox cannot run as root, where the engine would end the whole process. The
// app never turns the sandbox off on its own; a benchmark run as root does so for itself,
// as the web view tests do.
inline void allowWebEngineAsRoot()
{
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// Runs the event loop until done() holds or `limitMs` have passed, sleeping between events as
// the app's own loop does. processEvents with a time limit never sleeps (it drops
// WaitForMoreEvents), and its spinning took a whole core from the page process being timed.
// Answers whether done() held.
inline bool waitUntil(const std::function<bool()> &done, int limitMs)
{
    bool late = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&late] { late = true; });
    limit.start(limitMs);
    while (!done() && !late)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace vanti::bench
