#include "storage/StorageService.h"

#include "platform/PreferenceStore.h"

namespace vanti {

// Per-instance state of every area; each area adds its fields here.
struct StorageService::Private
{
};

StorageService::StorageService() : d(std::make_unique<Private>()) {}

StorageService::~StorageService() = default;

PreferenceStore &StorageService::prefs() const
{
    return PreferenceStore::instance();
}

} // namespace vanti
