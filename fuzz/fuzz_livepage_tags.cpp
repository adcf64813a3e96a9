// Live page tags in an AI reply, as the chat reads it while it streams and when it ends.
#include "core/ai/filters/LivePageExtractor.h"
#include "core/platform/Text.h"
#include "fuzz/FuzzSupport.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz::text(data, size);
    const bool hasTag = LivePageExtractor::hasLivePageTag(text);
    // Taking out a tag always changes the text, and nothing else does.
    fuzz::require(hasTag == (LivePageExtractor::removeLivePageTags(text) != text.trimmed()),
                  "a tag found but nothing removed, or text removed without a tag");
    for (const Record &match : LivePageExtractor::extractFromContent(text)) {
        const auto start = qsizetype(match["startIndex"].get<qint64>());
        const auto end = qsizetype(match["endIndex"].get<qint64>());
        fuzz::require(0 <= start && start < end && end <= text.size(), "a tag outside the text");
        const QStringView tag = QStringView(text).mid(start, end - start);
        fuzz::require(tag.startsWith(u"<LivePage") && tag.endsWith(u"</LivePage>"),
                      "a tag that is not one");
        fuzz::require(match["data"].is_object(), "a page whose data is no object");
    }
    for (const Record &part : LivePageExtractor::splitContentWithLivePages(text))
        fuzz::require(!toQ(part["content"].get<std::string>()).isEmpty(), "an empty part");
    LivePageExtractor::extractFromMessages({Record{{"content", toStd(text)}}});
    return 0;
}
