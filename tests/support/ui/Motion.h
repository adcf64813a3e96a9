#pragma once

#include <QAbstractAnimation>
#include <QObject>

namespace vanti::test {

// Whether every motion under `root` (a panel growing, a fade, a smooth scroll) has come to its
// end, so that what it moves is in its final state. Endless ones (spinners, a drifting
// background) never end and are not counted. Wait on it with QTRY_VERIFY; shorten the motions
// first (tests/support/ScopedIntervals.h) to keep the wait short.
inline bool motionsEnded(const QObject &root)
{
    for (const QAbstractAnimation *motion : root.findChildren<QAbstractAnimation *>()) {
        if (motion->state() == QAbstractAnimation::Running && motion->totalDuration() >= 0)
            return false;
    }
    return true;
}

} // namespace vanti::test
