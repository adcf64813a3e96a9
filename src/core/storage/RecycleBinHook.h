#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <functional>

namespace vanti {

// Deleting a chat or a role first hands a copy of it to the recycle bin. The bin belongs to the
// backup feature above storage, so start-up installs it here (RecycleBinService::install). A
// delete without an installed bin is refused: nothing is removed without its copy.
class RecycleBinHook
{
public:
    enum class Kind { Chat, Role };
    // Completes once the copy is safe on disk; throws when it is not.
    using Keeper = std::function<QCoro::Task<void>(Record item, Kind kind)>;

    static void install(Keeper keeper);
    static bool isInstalled();
    // Throws VantiError when no bin is installed or the copy fails.
    static QCoro::Task<void> keep(Record item, Kind kind);
};

} // namespace vanti
