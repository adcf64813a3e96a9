/*
 * Turns a reported script error into one line of text; the column counts only together with a
 * line, so column 5 alone adds nothing.
 */
#include "core/livepages/LivePageJsError.h"

namespace vanti {

QString LivePageJsError::format() const
{
    QString text = QLatin1Char('[') + type + QStringLiteral("] ") + message;
    if (source && !source->isEmpty())
        text += QStringLiteral(" @ ") + *source;
    text += QLatin1Char(' ');
    if (line) {
        text += QLatin1Char('(') + QString::number(*line);
        if (column)
            text += QLatin1Char(':') + QString::number(*column);
        text += QLatin1Char(')');
    }
    return text;
}

} // namespace vanti
