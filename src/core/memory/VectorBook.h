#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace vanti {

// A knowledge book's vector file (a JSON array of {"content", "embeddings"}) decoded for
// searching: chunk texts, and every vector in one block of single-precision numbers with its
// norm worked out once. Single precision halves the memory of the double form; embedding
// services produce single-precision vectors in the first place.
//
// Decoding never stops at a bad chunk: the file's chunks are all counted, and the first chunk
// without a text "content" or a list of numbers under "embeddings" is remembered, so that a
// search fails there exactly as a search over the decoded file would. Nothing after it is kept.
struct VectorBook
{
    std::vector<std::string> contents;  // UTF-8, one per kept chunk
    std::vector<float> values;          // the kept chunks' vectors, one after the other
    std::vector<std::uint64_t> offsets; // where each kept chunk's vector starts in values
    std::vector<std::uint32_t> dims;    // each kept chunk's vector length
    std::vector<double> norms;          // each kept chunk's Euclidean norm
    qsizetype chunkCount = 0;           // elements of the file's array, bad ones included
    qsizetype firstMalformed = -1;      // index of the first bad chunk, -1 when none

    qsizetype keptChunks() const { return qsizetype(dims.size()); }
    // Bytes held by the decoded form.
    std::size_t bytes() const;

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
