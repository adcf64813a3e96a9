#pragma once

// What the benchmarks of the web engine set up for themselves before the application object.

#include <QtGlobal>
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

} // namespace vanti::bench
