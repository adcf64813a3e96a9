// A regex rule file to import, and a stored rule list as it is read back.
#include "fuzz/FuzzSupport.h"

#include "core/prompts/RegexRuleCodec.h"
#include "core/prompts/RegexRuleListState.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz::text(data, size);
    RegexRuleListState::readImport(text, {});
    RegexRuleCodec::decodeRules(text);
    return 0;
}
