/*
 * Keeps one process-wide notifier under a mutex; callers get their own shared pointer, so theirs
 * stays valid after install replaces it.
 */
#include "core/moments/MomentsNotifier.h"

#include <QMutex>

namespace vanti {

namespace {
QMutex g_mutex;
std::shared_ptr<MomentsNotifier> g_notifier;
} // namespace

void MomentsNotifier::install(std::shared_ptr<MomentsNotifier> notifier)
{
    QMutexLocker lock(&g_mutex);
    g_notifier = std::move(notifier);
}

std::shared_ptr<MomentsNotifier> MomentsNotifier::installed()
{
    QMutexLocker lock(&g_mutex);
    return g_notifier;
}

} // namespace vanti
