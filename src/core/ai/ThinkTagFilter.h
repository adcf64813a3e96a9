#pragma once

#include <QString>

namespace vanti {

// Removes reasoning blocks from a reply: every "<think>" … "</think>" block (shortest match,
// across lines), then an unclosed "<think>" with everything after it.
class ThinkTagFilter
{
public:
    // With replaceNewlines the result is also trimmed and each line break becomes a blank.
    static QString filter(const QString &text, bool replaceNewlines = false);
};

} // namespace vanti
