// An event book file to import as a new book, and the readings of its events.
#include "core/events/EventBookLibraryState.h"
#include "core/events/EventRecord.h"
#include "fuzz/FuzzSupport.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EventBookLibraryState::ImportSource source;
    try {
        source = EventBookLibraryState::readImport(fuzz::bytes(data, size));
    } catch (const std::exception &) {
        return 0; // not JSON: refused with the decoder's message
    }
    if (!source.warning.isEmpty())
        return 0;
    const auto events = source.book.find("events");
    if (events == source.book.end() || !events->is_array())
        return 0;
    fuzz::require(source.eventCount == qsizetype(events->size()), "events miscounted");
    for (Record event : *events) {
        EventRecord::textId(event);
        EventRecord::unlockType(event);
        EventRecord::unlockCondition(event);
        EventRecord::completeType(event);
        EventRecord::eventNumber(event);
        if (event.is_object())
            EventRecord::normalizeTypes(event);
    }
    EventRecord::_getNextEventNumber(*events);
    return 0;
}
