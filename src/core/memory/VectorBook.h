#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace vanti {

// A knowledge book's vector file (a JSON array of {"content", "embeddings"}) decoded for
// searching: chunk texts, and every vector's values as single-precision numbers with each
// vector's norm worked out once. Single precision halves the memory of the double form;
// embedding services produce single-precision vectors in the first place.
//
// Each single-precision value is kept as its two 16-bit halves, in two blocks: `high` alone is
// the value cut to its first 8 significant bits (the bfloat16 form), which is enough for a
// search to rule out nearly every chunk while reading half the memory; with `low` it gives the
// value back exactly. Together they take the memory of the values themselves.
//
// Decoding never stops at a bad chunk: the file's chunks are all counted, and the first chunk
// without a text "content" or a list of numbers under "embeddings" is remembered, so that a
// search fails there exactly as a search over the decoded file would. Nothing after it is kept.
struct VectorBook
{
    std::vector<std::string> contents;  // UTF-8, one per kept chunk
    std::vector<std::uint16_t> high;    // the kept chunks' values' upper halves, one after the other
    std::vector<std::uint16_t> low;     // their lower halves, in the same places
    std::vector<std::uint64_t> offsets; // where each kept chunk's vector starts in high and low
    std::vector<std::uint32_t> dims;    // each kept chunk's vector length
    std::vector<double> norms;          // each kept chunk's Euclidean norm
    std::vector<double> cutNorms;       // the norm of what `high` leaves out of each vector
    qsizetype chunkCount = 0;           // elements of the file's array, bad ones included
    qsizetype firstMalformed = -1;      // index of the first bad chunk, -1 when none

    qsizetype keptChunks() const { return qsizetype(dims.size()); }
    // Bytes held by the decoded form.
    std::size_t bytes() const;

    // Keeps one more chunk (counted, after any before it).
    void append(std::string content, const float *values, std::size_t count);
    // Chunk `chunk`'s vector, exactly as it was kept, into `out` (dims[chunk] values).
    void copyVector(qsizetype chunk, float *out) const;
    // Frees the room kept for more chunks.
    void shrinkToFit();

    // Decodes the file's text. Throws VantiError naming the cause ("invalid JSON", "not a list")
    // when the text is not a JSON array.
    static VectorBook decode(const char *data, std::size_t size);
    static VectorBook decode(const QByteArray &json)
    {
        return decode(json.constData(), std::size_t(json.size()));
    }
    // The same form from an already decoded list of chunks (anything but a list holds none).
    static VectorBook fromChunks(const Record &chunks);
};

} // namespace vanti
