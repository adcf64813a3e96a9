/*
 * Keeps one factory for the whole process in a function-local static, built on first use; create()
 * calls it, or returns nullptr while it is empty.
 */
#include "core/chat/CloudMessageDownloader.h"

namespace vanti {

namespace {
CloudMessageDownloader::Factory &syncFactorySlot()
{
    static CloudMessageDownloader::Factory factory;
    return factory;
}
} // namespace

void CloudMessageDownloader::setFactory(Factory factory)
{
    syncFactorySlot() = std::move(factory);
}

std::unique_ptr<CloudMessageDownloader> CloudMessageDownloader::create()
{
    return syncFactorySlot() ? syncFactorySlot()() : nullptr;
}

} // namespace vanti
