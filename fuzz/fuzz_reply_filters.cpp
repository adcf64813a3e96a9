// A model's reply through every filter that cleans it: thinking and chain-of-thought blocks,
// status bars, code fences, JSON in the text, the text kept for indexing and for speech, a
// group reply's speaker tags and the live page editor's answer tags.
#include "core/ai/filters/ContentFilter.h"
#include "core/ai/filters/CotFilter.h"
#include "core/ai/filters/JsonExtractor.h"
#include "core/ai/filters/LivePageExtractor.h"
#include "core/ai/filters/MarkdownUtils.h"
#include "core/ai/filters/RoleTalkFilter.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/groupchat/GroupTurnRules.h"
#include "core/livepages/LivePageEditorState.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "fuzz/FuzzSupport.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz::text(data, size);
    ThinkTagFilter::filter(text);
    ThinkTagFilter::filter(text, true);
    filterCotDetails(text);
    StatusBarExtractor::removeStatusBarTags(text);
    StatusBarExtractor::extractFromText(text);
    MarkdownUtils::cleanCodeBlocks(text);
    JsonExtractor::extractJson(text);
    ContentFilter::filterForIndexing(text);
    LivePageExtractor::extractFromContent(text);
    LivePageExtractor::removeLivePageTags(text);
    for (const QString &mode : {RoleTalkFilter::OutsideBrackets, RoleTalkFilter::InsideQuotes,
                                RoleTalkFilter::InsideHalfQuotes, RoleTalkFilter::InsideFullQuotes,
                                RoleTalkFilter::InsideCornerBrackets})
        RoleTalkFilter::filterByType(text, mode);
    GroupTurnRules::filterRolePrefix(text);
    LivePageEditorState::answerTags(text);
    // Read while it grows, in pieces cut where the input's own bytes say (so that a finding
    // replays), the status bar gives at every step what reading the whole text so far gives.
    // A few cuts only: each step reads the whole text again.
    StatusBarExtractor::Reader reader;
    uint32_t cut = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        cut = (cut ^ data[i]) * 16777619u;
    for (qsizetype at = 0; at < text.size();) {
        cut = cut * 1103515245u + 12345u;
        at = std::min(text.size(), at + 1 + qsizetype((cut >> 8) % 64) +
                                       (cut & 1u ? 0 : text.size() / 8));
        if (at < text.size() && text[at - 1].isHighSurrogate())
            ++at; // the reader reads the stored (UTF-8) text, which holds whole characters
        const QString grown = text.left(at);
        fuzz::require(reader.read(toStd(grown)) == StatusBarExtractor::extractFromText(grown),
                      "the status bar of a text read in pieces differs from the whole text's");
    }
    fuzz::require(reader.read(toStd(text)) == StatusBarExtractor::extractFromText(text),
                  "the status bar of a grown text differs from the whole text's");
    return 0;
}
