#include "tests/support/SettleWorkers.h"

#include "core/storage/DbService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

namespace vanti::test {

bool settleWorkers(int timeoutMs)
{
    // A finished job posts its continuation before its thread counts as idle, so one round of
    // events after an idle look runs it, and a job it starts is counted at once.
    constexpr int kIdleRounds = 3;
    const QDeadlineTimer deadline(timeoutMs);
    int idle = 0;
    while (idle < kIdleRounds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool busy = QThreadPool::globalInstance()->activeThreadCount() > 0 ||
                          DbService::workerPool().activeThreadCount() > 0;
        if (!busy) {
            ++idle;
            continue;
        }
        idle = 0;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

} // namespace vanti::test
