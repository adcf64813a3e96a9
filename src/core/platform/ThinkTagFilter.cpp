#include "core/platform/ThinkTagFilter.h"

#include "core/platform/Log.h"
#include "core/platform/Regex.h"

namespace vanti {

QString ThinkTagFilter::filter(const QString &text, bool replaceNewlines)
{
    if (text.isEmpty())
        return text;
    static const Regex complete(QStringLiteral("<think>(.*?)</think>"), Regex::DotAll);
    static const Regex unclosed(QStringLiteral("<think>.*$"), Regex::DotAll);
    QString result = text;
    // Both patterns need the opening tag: most texts have none and skip the matching.
    if (text.contains(QLatin1String("<think>"))) {
        try {
            result = unclosed.remove(complete.remove(text));
        } catch (const RegexError &error) {
            qCWarning(lcAi) << "Think filter failed:" << error.message();
            return text;
        }
    }
    if (replaceNewlines)
        result = result.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
    return result;
}

} // namespace vanti
