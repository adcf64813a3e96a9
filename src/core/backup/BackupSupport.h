#pragma once

// Small helpers the backup files share; not part of any interface.

#include "core/platform/Json.h"

#include <QString>

namespace vanti::backup {

// Entries and files are streamed in pieces of this size.
inline constexpr qint64 kChunkBytes = 1 << 20;

// Diagnostic lines of backup, preview and restore (debug output, never shown).
void log(const QString &line);
void warn(const QString &line);

// Throws a VantiError with the text of the user's language, followed by the detail.
[[noreturn]] void raise(const char *zh, const char *en, const QString &detail = {});

// A member that is present and not null, else null.
const Record *present(const Record &object, const char *key);

} // namespace vanti::backup
