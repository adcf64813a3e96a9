/*
 * Holds one process-wide factory in a function-local static; create() calls it for a new source
 * and returns null while none is set.
 */
#include "core/backup/CloudChatSource.h"

namespace vanti {

namespace {
CloudChatSource::Factory &sourceFactorySlot()
{
    static CloudChatSource::Factory factory;
    return factory;
}
} // namespace

void CloudChatSource::setFactory(Factory factory)
{
    sourceFactorySlot() = std::move(factory);
}

bool CloudChatSource::hasFactory()
{
    return bool(sourceFactorySlot());
}

std::unique_ptr<CloudChatSource> CloudChatSource::create()
{
    return sourceFactorySlot() ? sourceFactorySlot()() : nullptr;
}

} // namespace vanti
