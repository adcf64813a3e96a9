/*
 * Cuts reasoning out of a model's reply with two patterns applied in a fixed order, then flattens
 * line breaks on request.
 */
#include "ai/ThinkTagFilter.h"

#include <QRegularExpression>

namespace vanti {

QString ThinkTagFilter::filter(const QString &text, bool replaceNewlines)
{
    if (text.isEmpty())
        return text;
    static const QRegularExpression closed(QStringLiteral("<think>.*?</think>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression unclosed(QStringLiteral("<think>.*"),
                                             QRegularExpression::DotMatchesEverythingOption);
    QString result = text;
    result.remove(closed);
    // Has to come second: this pattern runs to the end of the text, so before the first one it
    // would also take the answer behind a closed block.
    result.remove(unclosed);
    if (replaceNewlines) {
        result = result.trimmed();
        // Goes before the single characters, so that a CRLF becomes one blank instead of two.
        result.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        result.replace(QLatin1Char('\n'), QLatin1Char(' '));
        result.replace(QLatin1Char('\r'), QLatin1Char(' '));
    }
    return result;
}

} // namespace vanti
