/*
 * Keeps a process-wide count of live holds and waits in a nested event loop for it to reach zero.
 * waitForAll() publishes its loop, and the release that drops the count to zero posts a quit to
 * it; neither variable is locked.
 */
#include "core/platform/QuitHolds.h"

#include "core/platform/Log.h"

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace vanti {

namespace {

int &holds()
{
    static int count = 0;
    return count;
}

// The loop of a running waitForAll(), ended by the last hold to go.
QPointer<QEventLoop> &waiting()
{
    static QPointer<QEventLoop> loop;
    return loop;
}

} // namespace

QuitHolds::Hold::Hold()
{
    ++holds();
}

QuitHolds::Hold::Hold(Hold &&other) noexcept : m_holding(std::exchange(other.m_holding, false)) {}

QuitHolds::Hold &QuitHolds::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        // With both sides holding, the count goes from 2 to 1, never touching zero.
        release();
        m_holding = std::exchange(other.m_holding, false);
    }
    return *this;
}

QuitHolds::Hold::~Hold()
{
    release();
}

void QuitHolds::Hold::release()
{
    // Clearing the flag first keeps a moved-from hold from being counted down twice.
    if (!std::exchange(m_holding, false))
        return;
    if (--holds() == 0 && waiting())
        QMetaObject::invokeMethod(waiting(), &QEventLoop::quit, Qt::QueuedConnection);
}

int QuitHolds::count()
{
    return holds();
}

bool QuitHolds::waitForAll(int waitMs)
{
    if (holds() == 0)
        return true;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(std::max(0, waitMs));
    waiting() = &loop;
    // A new hold may appear before the queued quit arrives, so the count is checked again.
    while (holds() > 0 && bound.isActive())
        loop.exec();
    waiting() = nullptr;
    if (holds() > 0)
        qCWarning(lcStorage) << "Quitting with" << holds() << "writes not ended";
    return holds() == 0;
}

} // namespace vanti
