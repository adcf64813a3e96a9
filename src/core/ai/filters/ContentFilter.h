#pragma once

#include <QString>

namespace vanti {

// Reduces a reply to the words that the full-text index stores.
class ContentFilter
{
public:
    // Markup and tags removed; only CJK ideographs, ASCII letters and digits and white space
    // kept; white space runs collapsed to one blank; trimmed. Falls back to the input on failure.
    static QString filterForIndexing(const QString &text);
};

} // namespace vanti
