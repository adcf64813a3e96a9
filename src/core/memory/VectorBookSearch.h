#pragma once

#include "core/memory/VectorizationService.h"

#include <QtGlobal>
#include <optional>
#include <vector>

namespace vanti {

struct VectorBook;

// The similarity search over a decoded vector book, behind VectorizationService::searchBook.
//
// Scores are exact and the same on every machine: the dot product of the query with each
// vector in double precision, in a fixed order of sums. Computing that for every chunk would
// read every vector whole; instead a first pass reads only the vectors' upper halves (half the
// memory traffic, which is what a search of a large book waits for), estimates each chunk's
// score with a proven bound on its error, and keeps the few chunks whose best possible score
// could still place them; only those are then scored exactly. Results are therefore the ones
// scoring every chunk exactly gives, in the same order, to the last bit.
//
// A large book is cut into blocks shared by the calling thread and threads of the global pool.
class VectorBookSearch
{
public:
    struct Hit
    {
        qsizetype chunk;
        double similarity;
    };

    // The at most `keep` chunks at or above the threshold, most similar first, equal ones in
    // chunk order. Every kept chunk's vector must be as long as the query, and the book must
    // hold no bad chunk (VectorizationService::searchBook checks both).
    static std::vector<Hit> best(const VectorBook &book, const Embedding &query, std::size_t keep,
                                 double threshold);

    // See VectorizationService::setVectorUnitsForTests.
    static bool setVectorUnits(std::optional<VectorizationService::VectorUnits> units);
};

} // namespace vanti
