/*
 * Holds the process's one Notifier, built on the first call.
 */
#include "core/platform/Notifier.h"

namespace vanti {

Notifier &Notifier::instance()
{
    static Notifier notifier;
    return notifier;
}

} // namespace vanti
