#pragma once

#include "core/platform/PreferenceStore.h"

#include <optional>

namespace vanti {

// Writes a preference with `write(value)`. When the store refuses the write (the value stays in
// memory then), the value held before goes back in memory, or the key goes when there was
// none, so that nothing reads a choice that a restart would lose. Answers whether the write
// reached the disk.
template <typename T, typename Write>
bool writeOrRestore(PreferenceStore &prefs, const QString &key, const std::optional<T> &previous,
                    const T &value, Write write)
{
    if (write(value))
        return true;
    if (previous)
        write(*previous);
    else
        prefs.remove(key);
    return false;
}

} // namespace vanti
