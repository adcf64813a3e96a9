#include "core/platform/ThinkTagFilter.h"

#include "core/platform/MarkupScan.h"

namespace vanti {

QString ThinkTagFilter::filter(const QString &text, bool replaceNewlines)
{
    if (text.isEmpty())
        return text;
    static constexpr QStringView kOpen = u"<think>";
    QString result = text;
    // Each block ends at the first closing tag after it (<think>.*?</think>); a block left open
    // takes the rest of the text (<think>.*$).
    if (text.contains(kOpen)) {
        result = MarkupScan::removeBlocks(text, MarkupScan::Tags{kOpen, u"</think>"});
        const qsizetype open = result.indexOf(kOpen);
        if (open >= 0)
            result.truncate(open);
    }
    if (replaceNewlines)
        result = result.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
    return result;
}

} // namespace vanti
