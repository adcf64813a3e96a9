// A live page export file to import.
#include "core/livepages/LivePageImport.h"
#include "fuzz/FuzzSupport.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No try surrounds this call: a refusal has to come back in the error text, because an
    // escaping exception would end the run.
    const LivePageImport::Parsed parsed = LivePageImport::parse(fuzz::bytes(data, size));
    // Equal only when exactly one is set: page without error, or error without page.
    fuzz::require(parsed.page.has_value() == parsed.error.isEmpty(),
                  "a page and an error, or neither");
    if (parsed.page)
        fuzz::require(LivePageManager::isValidSlug(parsed.page->slug), "a slug outside the rule");
    return 0;
}
