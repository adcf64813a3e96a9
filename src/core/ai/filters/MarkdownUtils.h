#pragma once

#include <QString>

namespace vanti {

class MarkdownUtils
{
public:
    // Unwraps Markdown code fences (an optional known language word and the line break after
    // the opening fence are dropped) and trims the result. Linear in the text.
    static QString cleanCodeBlocks(const QString &text);
};

} // namespace vanti
