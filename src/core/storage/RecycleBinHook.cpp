#include "core/storage/RecycleBinHook.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

namespace vanti {

namespace {
RecycleBinHook::Keeper &keeperSlot()
{
    static RecycleBinHook::Keeper keeper;
    return keeper;
}
} // namespace

void RecycleBinHook::install(Keeper keeper)
{
    keeperSlot() = std::move(keeper);
}

bool RecycleBinHook::isInstalled()
{
    return bool(keeperSlot());
}

QCoro::Task<void> RecycleBinHook::keep(Record item, Kind kind)
{
    if (!keeperSlot()) {
        qCWarning(lcStorage) << "RecycleBinHook: no recycle bin installed, delete refused";
        throw VantiError(T::pick("回收站不可用", "The recycle bin is not available"));
    }
    // A copy of the keeper: it may be replaced while the copy is written.
    const Keeper keeper = keeperSlot();
    co_await keeper(std::move(item), kind);
}

} // namespace vanti
