/*
 * Holds a process-wide atomic flag for the life of a BackupRun object.
 */
#include "core/backup/BackupRun.h"

#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"

#include <atomic>

namespace vanti {

namespace {
std::atomic<bool> g_running = false;
}

BackupRun::BackupRun()
{
    // exchange tests and sets in one step; a refused constructor runs no destructor, so the
    // holder's flag stays set.
    if (g_running.exchange(true))
        throw VantiError(T::pick("已有备份或恢复正在进行，请等它完成后再试。",
                                 "Another backup or restore is running. Please try again when "
                                 "it has finished."));
}

BackupRun::~BackupRun()
{
    g_running = false;
}

bool BackupRun::isRunning()
{
    return g_running;
}

} // namespace vanti
