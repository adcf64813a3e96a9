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
    try {
        QString result = unclosed.remove(complete.remove(text));
        if (replaceNewlines)
            result = result.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
        return result;
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Think filter failed:" << error.message();
        return text;
    }
}

} // namespace vanti
