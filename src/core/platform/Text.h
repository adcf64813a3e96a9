#pragma once

#include <QString>
#include <algorithm>
#include <string>
#include <string_view>

namespace vanti {

// The one crossing between UTF-8 (records, files, the database) and QString (what the app
// measures and cuts: UTF-16 code units are the "characters" of budgets and substrings).
inline QString toQ(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

inline std::string toStd(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// The first `units` UTF-16 code units of a text, one fewer when the cut would split a
// character made of two units (a lone half would show as a broken glyph).
inline QString leftUnits(const QString &text, qsizetype units)
{
    if (units >= text.size())
        return text;
    if (units > 0 && text.at(units - 1).isHighSurrogate() && text.at(units).isLowSurrogate())
        --units;
    return text.left(std::max<qsizetype>(units, 0));
}

} // namespace vanti
