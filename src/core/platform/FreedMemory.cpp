/*
 * Returns free heap memory to the system through glibc's malloc_trim; built without glibc,
 * giveBack() does nothing.
 */
#include "core/platform/FreedMemory.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vanti {

namespace {

std::atomic<bool> g_pending = false;

} // namespace

void FreedMemory::giveBack()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void FreedMemory::giveBackSoon()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || g_pending.exchange(true))
        return;
    QTimer::singleShot(0, app, [] {
        QThreadPool::globalInstance()->start([] {
            // Cleared before the trim, so a request arriving while it runs schedules another.
            g_pending = false;
            giveBack();
        });
    });
}

} // namespace vanti
