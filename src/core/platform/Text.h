#pragma once

#include <QString>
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

} // namespace vanti
