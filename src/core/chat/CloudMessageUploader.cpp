/*
 * Shares a single replaceable factory between setFactory() and create(), so an installation
 * affects later create() calls and leaves existing uploaders alone.
 */
#include "core/chat/CloudMessageUploader.h"

namespace vanti {

namespace {
CloudMessageUploader::Factory &factorySlot()
{
    static CloudMessageUploader::Factory factory;
    return factory;
}
} // namespace

void CloudMessageUploader::setFactory(Factory factory)
{
    factorySlot() = std::move(factory);
}

std::unique_ptr<CloudMessageUploader> CloudMessageUploader::create()
{
    return factorySlot() ? factorySlot()() : nullptr;
}

} // namespace vanti
