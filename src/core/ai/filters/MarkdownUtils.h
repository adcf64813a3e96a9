#pragma once

#include <QString>

namespace vanti {

class MarkdownUtils
{
public:
    // Unwraps Markdown code fences (an optional known language word and the line break after
    // the opening fence are dropped) and trims the result. Falls back to the input on failure.
    static QString cleanCodeBlocks(const QString &text);
};

} // namespace vanti
