#include "core/storage/StorageService.h"

#include "core/platform/PreferenceStore.h"
#include "core/storage/DbService.h"

namespace vanti {

// Per-instance state of every area; each area adds its fields here.
struct StorageService::Private
{
    // Database: connection
    std::unique_ptr<DbService> db = std::make_unique<DbService>();
    bool databaseOpened = false;
};

StorageService::StorageService() : d(std::make_unique<Private>()) {}

StorageService::~StorageService() = default;

PreferenceStore &StorageService::prefs() const
{
    return PreferenceStore::instance();
}

// ---- Database: connection ----
// Kept here because they need the per-instance state; the other area files use these two.

DbService &StorageService::dbService() const
{
    return *d->db;
}

QCoro::Task<void> StorageService::ensureDatabaseInitialized()
{
    if (d->databaseOpened)
        co_return;
    co_await d->db->database();
    d->databaseOpened = true;
}

} // namespace vanti
