// An API config to import: an exported file, a bare data object or a scanned QR text.
#include "fuzz/FuzzSupport.h"

#include "core/apiconfig/ApiConfigEditorState.h"
#include "core/apiconfig/ApiConfigTransfer.h"
#include "core/platform/VantiError.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz::text(data, size);
    ApiConfigEditorState state;
    ApiConfigTransfer::processImportData(text, state);
    try {
        ApiConfigTransfer::parseQrText(text);
    } catch (const VantiError &) {
        // A malformed QR text is refused with a message.
    }
    return 0;
}
