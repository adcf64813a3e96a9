#include "tests/support/MemorySecureStore.h"

#include "core/platform/VantiError.h"

namespace vanti::test {

void MemorySecureStore::check(const QString &changed) const
{
    if (failing || (!changed.isNull() && refused.contains(changed)))
        throw VantiError(QStringLiteral("The secure credential store is unavailable"));
}

} // namespace vanti::test
