#include "core/backup/CloudSyncService.h"

namespace vanti {

namespace {
CloudSyncService::Factory &syncFactorySlot()
{
    static CloudSyncService::Factory factory;
    return factory;
}
} // namespace

void CloudSyncService::setFactory(Factory factory)
{
    syncFactorySlot() = std::move(factory);
}

std::unique_ptr<CloudSyncService> CloudSyncService::create()
{
    return syncFactorySlot() ? syncFactorySlot()() : nullptr;
}

} // namespace vanti
