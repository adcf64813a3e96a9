#pragma once

#include "core/platform/Json.h"

namespace vanti::json {

// Parses what the user imports (a file, a paste, a download). Text that is not JSON throws
// VantiError carrying `notValid`, the user's words for what the text should have been: the
// decoder's description ("parse error at line 1...") means nothing to a user and goes to the
// log only.
Record parseImported(const QByteArray &utf8, const QString &notValid);
Record parseImported(const QString &text, const QString &notValid);

} // namespace vanti::json
