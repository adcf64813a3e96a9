#pragma once

#include <QString>
#include <QStringView>
#include <string_view>

namespace vanti {

class MarkdownUtils
{
public:
    // Unwraps Markdown code fences (an optional known language word and the line break after
    // the opening fence are dropped) and trims the result. Linear in the text.
    static QString cleanCodeBlocks(const QString &text);

    // Past the language word a fence names when its opening "```" ends at `from` (`from` when
    // it names none). `settled` tells whether more text after the end could change it.
    static qsizetype fenceLanguageEnd(QStringView text, qsizetype from, bool *settled = nullptr);
    // The same in a stored (UTF-8) text: the words are ASCII, so only their bytes are read.
    static qsizetype fenceLanguageEnd(std::string_view text, qsizetype from,
                                      bool *settled = nullptr);
    // White space as cleanCodeBlocks reads it between an opening fence and its body.
    static bool isFenceBlank(QChar c);
    static bool isFenceBlank(char c);
};

} // namespace vanti
