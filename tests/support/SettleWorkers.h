#pragma once

#include "tests/support/Waits.h"

namespace vanti::test {

// Lets the work that closed pages and disposed sessions left running by themselves end, before
// a test looks at what it left or tears its folders down: runs the event loop until the app's
// worker pools (the shared one and the database's) are idle and stay idle over a few rounds, as
// a step back on this thread often sends the next one to a pool. Answers false when they are
// still busy after `timeoutMs`. Work waiting on a timer is not seen: shorten its interval
// (tests/support/ScopedIntervals.h) and wait for its state instead.
bool settleWorkers(int timeoutMs = kWaitMs);

} // namespace vanti::test
