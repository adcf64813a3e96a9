#pragma once

#include "core/platform/Json.h"

#include <QFuture>
#include <QString>
#include <optional>

namespace vanti {

class PreferenceStore;

// The preference step of a selective restore: brings single preferences from a backup index
// into the preference store. Config lists and prompt maps are merged with what is stored (the
// backup winning by id), plain settings take the backup's value. Every failure is logged with
// the key and swallowed: the preference keeps its value and the restore goes on.
class PreferenceRestore
{
public:
    // Restores the preference `key` from the index's "shared_preferences". `itemMap` is the
    // per-item map of "role_configs" or "mask_configs" (absent otherwise). Writes are batched
    // (the store writes them on a worker): the answer is the future of the write that carries
    // the change, or nothing when nothing was written.
    static std::optional<QFuture<bool>> restorePreferenceItem(
        PreferenceStore &prefs, const Record &index, const QString &key,
        const std::optional<Record> &itemMap = std::nullopt);
};

} // namespace vanti
