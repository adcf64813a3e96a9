// Model parameter texts of an API config ("max_tokens=4096&extra.mode=fast"): they arrive with
// an imported config and are read as a chat starts.
#include "core/ai/AIServiceFactory.h"
#include "core/platform/VantiError.h"
#include "core/voice/SpeechParams.h"
#include "fuzz/FuzzSupport.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz::text(data, size);
    const bool tooDeep = AIServiceFactory::paramsNestTooDeep(text);
    const std::optional<Record> parsed = AIServiceFactory::parseNestedQueryString(text);
    fuzz::require(!(parsed && tooDeep), "a text that nests too deeply was parsed");
    AIServiceFactory::describeParams(parsed);
    try {
        SpeechParams::convertMapValuesToAppropriateTypes(SpeechParams::parse(text));
    } catch (const VantiError &) {
        // Refused with a message.
    }
    return 0;
}
