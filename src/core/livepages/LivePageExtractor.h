#pragma once

#include <QString>

namespace vanti {

// Live page tags in AI replies: <LivePage slug="..."> ... </LivePage>.
class LivePageExtractor
{
public:
    // The text without its live page tags, trimmed; an empty text comes back unchanged.
    static QString removeLivePageTags(const QString &text);
};

} // namespace vanti
