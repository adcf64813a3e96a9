// An injected prompt file to import, in the app's own form or another app's preset.
#include "fuzz/FuzzSupport.h"

#include "core/prompts/InjectedPromptTransfer.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InjectedPromptTransfer::readText(fuzz::bytes(data, size));
    return 0;
}
