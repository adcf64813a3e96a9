// A knowledge book's vector file, as a restore brings it in and a search reads it.
#include "core/memory/VectorBook.h"
#include "core/platform/VantiError.h"
#include "fuzz/FuzzSupport.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VectorBook book;
    try {
        book = VectorBook::decode(reinterpret_cast<const char *>(data), size);
    } catch (const VantiError &) {
        return 0; // not a JSON list: refused with the cause
    }
    const auto kept = size_t(book.keptChunks());
    fuzz::require(book.contents.size() == kept && book.offsets.size() == kept &&
                      book.norms.size() == kept && book.cutNorms.size() == kept,
                  "chunk arrays of different lengths");
    fuzz::require(book.firstMalformed < 0 || qsizetype(kept) == book.firstMalformed,
                  "chunks kept past the first malformed one");
    std::uint64_t values = 0;
    for (size_t i = 0; i < kept; ++i) {
        fuzz::require(book.offsets[i] == values, "a vector that does not follow the one before");
        values += book.dims[i];
    }
    fuzz::require(values == book.high.size() && values == book.low.size(),
                  "vector values miscounted");
    return 0;
}
