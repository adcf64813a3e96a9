/*
 * Hands out one shared instance whose set-up step finishes at once and leaves the storage
 * untouched.
 */
#include "core/moments/MomentsDataService.h"

namespace vanti {

MomentsDataService &MomentsDataService::instance()
{
    static MomentsDataService service;
    return service;
}

QCoro::Task<void> MomentsDataService::initialize(StorageService &storage)
{
    Q_UNUSED(storage);
    co_return;
}

} // namespace vanti
