// A character card picture from anywhere: its chunks, the card text in them, the card's fields.
#include "fuzz/FuzzSupport.h"

#include "core/platform/VantiError.h"
#include "core/roles/CardReader.h"
#include "core/roles/CharacterCard.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const Record card = CardReader::extractFromPng(fuzz::bytes(data, size));
        CharacterCard::sameNameKey(card);
        CharacterCard::worldBookData(card);
        CharacterCard::toRoleFields(card);
    } catch (const VantiError &) {
        // A picture without a usable card is refused with a message.
    }
    return 0;
}
