#pragma once

#include <QString>

namespace vanti {

// Removes reasoning blocks ("<think>" ... "</think>", lower case only) from a reply, including a
// block left open at the end of the reply.
class ThinkTagFilter
{
public:
    // With replaceNewlines the result is trimmed and its line breaks become blanks.
    static QString filter(const QString &text, bool replaceNewlines = false);
};

} // namespace vanti
