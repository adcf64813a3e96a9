#pragma once

#include <optional>

namespace vanti::test {

// With "--zygote" as the first argument the executable becomes its own zygote: it listens
// in the background for the test starter (tests/support/starter) and forks a child per
// request, and the call answers the exit code for the process CTest started. In a forked
// child, and when not asked to serve, it answers nothing: argc and argv are then the ones to
// run with (in a child, the starter's), and the child goes on exactly as a new process would.
// Must run first in main(), while the process has one thread.
std::optional<int> serveAsZygoteIfAsked(int &argc, char **&argv);

} // namespace vanti::test
