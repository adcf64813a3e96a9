#pragma once

#include "core/platform/PreferenceStore.h"

#include <QFuture>
#include <QPointer>
#include <optional>

namespace vanti {

// Writes a preference with `write(value)`, one of the store's batched writes (in memory at
// once, on disk with the next batch, on the store's worker: the UI thread never waits). When
// the store refuses the write, the value held before goes back in memory, or the key goes when
// there was none, so that nothing reads a choice that a restart would lose. Completes, on the
// store's thread, with whether the value reached the disk. `write` must outlive nothing but
// the store.
template <typename T, typename Write>
QFuture<bool> writeOrRestore(PreferenceStore &prefs, const QString &key,
                             const std::optional<T> &previous, const T &value, Write write)
{
    QPointer<PreferenceStore> store(&prefs);
    return write(value).then([store, key, previous, write](bool written) {
        if (written || !store)
            return written;
        if (previous)
            write(*previous);
        else
            store->removeLater(key);
        return false;
    });
}

} // namespace vanti
