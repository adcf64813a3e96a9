#pragma once

#include <QDateTime>
#include <QString>

namespace vanti {

// Relative time texts ("5 minutes ago", "约 3 小时 前") in the app's language.
class TimeAgoUtils
{
public:
    static QString format(const QDateTime &time);
    // The same at an explicit "now" (milliseconds since the epoch).
    static QString format(qint64 timeMs, qint64 nowMs, bool chinese);
    // "zh_CN" when the app speaks Chinese, "en" otherwise.
    static QString getCurrentLocale();
};

} // namespace vanti
