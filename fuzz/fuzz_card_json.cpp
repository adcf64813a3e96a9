// Card JSON from a file or the clipboard: the role fields, the world book, and a paste into the
// role editor.
#include "fuzz/FuzzSupport.h"

#include "core/platform/VantiError.h"
#include "core/roles/CardPaste.h"
#include "core/roles/CharacterCard.h"
#include "core/roles/RoleEditorState.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    if (const auto card = json::tryParse(input)) {
        try {
            CharacterCard::sameNameKey(*card);
            CharacterCard::worldBookData(*card);
            CharacterCard::toRoleFields(*card);
        } catch (const VantiError &) {
            // Not a card: refused with a message.
        }
    }
    RoleEditorState state;
    CardPaste::apply(state, QString::fromUtf8(input));
    return 0;
}
