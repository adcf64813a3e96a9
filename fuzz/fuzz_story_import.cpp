// A story file to import (from a file, a link or a scanned code), and the readings every story
// page makes of its data.
#include "core/stories/StoryData.h"
#include "fuzz/FuzzSupport.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Record story = story::decode(fuzz::text(data, size));
    if (const std::optional<QString> id = story::importedId(story))
        story::isUsableId(*id);
    story::readerTitle(story);
    story::openingReadPosition(story);
    story::settingsContextCount(story);
    story::readerContextCount(story);
    const Record roles = story::roles(story);
    story::leadingAvatars(roles);
    const Record talks = story::talks(story);
    fuzz::require(story::talkCount(story) == int(talks.size()), "talks miscounted");
    for (const Record &talk : talks) {
        const QString identity = story::talkIdentity(talk);
        const std::optional<int> at = story::indexOfTalk(talks, identity);
        fuzz::require(at.has_value(), "a talk not found by its own identity");
        story::isAside(talk);
        story::talkText(talk);
        story::roleOfTalk(roles, talk);
    }
    return 0;
}
