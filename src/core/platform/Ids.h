#pragma once

#include <QString>

namespace vanti {

// A version-4 UUID as lower-case text without braces.
QString newUuid();

} // namespace vanti
