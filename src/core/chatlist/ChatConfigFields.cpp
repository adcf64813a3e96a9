/*
 * Converts between the text of chat settings fields and their numbers: counts are parsed strictly
 * and refused with a message, while a temperature that cannot be read falls back to 0.0.
 */
#include "core/chatlist/ChatConfigFields.h"

#include "core/platform/Bilingual.h"

#include <cmath>

namespace vanti::ChatConfigFields {

std::optional<qint64> parseCount(const QString &text)
{
    // Digits only: the field filters anything else, and a pasted sign or blank is no count.
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Refuses "0" and numbers beyond the range of qint64; leading zeros pass, so "007" gives 7.
    if (!ok || value < 1)
        return std::nullopt;
    return value;
}

QString countError(const QString &text, const QString &hint)
{
    if (text.isEmpty())
        return hint;
    if (!parseCount(text))
        return T::pick("请输入有效的数字", "Please enter a valid number");
    return {};
}

QString temperatureText(double value)
{
    QString text = QString::number(value, 'g', 17);
    // The shortest form that reads back to the same number.
    for (int precision = 1; precision <= 17; ++precision) {
        // For 0.7 one digit already reads back equal, giving "0.7", where 17 digits would show
        // 0.69999999999999996.
        const QString candidate = QString::number(value, 'g', precision);
        if (candidate.toDouble() == value) {
            text = candidate;
            break;
        }
    }
    // Marks a whole number as a decimal: 1 becomes "1.0".
    if (!text.contains(u'.') && !text.contains(u'e') && std::isfinite(value))
        text += QStringLiteral(".0");
    return text;
}

QString sliderTemperatureText(double value)
{
    return QString::number(value, 'f', 1);
}

double temperatureValue(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

} // namespace vanti::ChatConfigFields
