#include "tests/support/MemorySecureStore.h"

#include "core/platform/VantiError.h"

namespace vanti::test {

void MemorySecureStore::check() const
{
    if (failing)
        throw VantiError(QStringLiteral("The secure credential store is unavailable"));
}

} // namespace vanti::test
