#pragma once

#include "core/platform/Intervals.h"

namespace vanti::test {

// Puts other intervals in force for the app's own timers (toasts, held-back writes, motion,
// pauses) for the life of the object, shortened ones unless told otherwise. Make it before the
// widgets or stores under test: animations read their duration when they are built. Then wait
// for the state that follows with QTRY_*, never for a time.
//
//     test::ScopedIntervals quick;             // every interval shortened
//     Intervals i = Intervals::shortened();
//     i.infoToastMs = 60'000;                  // ...except the one the test is about
//     test::ScopedIntervals custom(i);
class ScopedIntervals
{
public:
    explicit ScopedIntervals(const Intervals &intervals = Intervals::shortened())
        : m_before(Intervals::current())
    {
        Intervals::set(intervals);
    }
    ~ScopedIntervals() { Intervals::set(m_before); }
    ScopedIntervals(const ScopedIntervals &) = delete;
    ScopedIntervals &operator=(const ScopedIntervals &) = delete;

private:
    Intervals m_before;
};

} // namespace vanti::test
