/*
 * Turns the time between two moments into a rough phrase in Chinese or English. The one-argument
 * format takes the present from Clock and the language from the app, then calls the other, which
 * clamps the age and adds the word for the past to what body picks. That second form reads no
 * shared state, so the same arguments give the same text.
 */
#include "core/shell/TimeAgoUtils.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"

#include <cmath>

namespace vanti {

namespace {

QString roundedNumber(double value)
{
    // Nearest whole number, halves away from zero.
    return QString::number(qint64(std::round(value)));
}

// The tests run from short to long, and each relies on the earlier ones having failed. Rounding
// comes after a branch is chosen: 90 s is past the one-minute branch, and 1.5 minutes rounds to "2
// minutes", while 23.6 hours is still under 24 and reads "24 hours".
QString body(double seconds, bool zh)
{
    const double minutes = seconds / 60.0;
    const double hours = minutes / 60.0;
    const double days = hours / 24.0;
    const double months = days / 30.0;
    const double years = days / 365.0;
    if (seconds < 45)
        return zh ? QStringLiteral("少于一分钟") : QStringLiteral("a moment");
    if (seconds < 90)
        return zh ? QStringLiteral("约1分钟") : QStringLiteral("a minute");
    if (minutes < 45)
        return zh ? QString(roundedNumber(minutes) + QStringLiteral(" 分"))
                  : QString(roundedNumber(minutes) + QStringLiteral(" minutes"));
    if (minutes < 90)
        return zh ? QStringLiteral("约1小时") : QStringLiteral("about an hour");
    if (hours < 24)
        return zh ? QString(QStringLiteral("约 ") + roundedNumber(hours) + QStringLiteral(" 小时"))
                  : QString(roundedNumber(hours) + QStringLiteral(" hours"));
    if (hours < 48)
        return zh ? QStringLiteral("约1天") : QStringLiteral("a day");
    if (days < 30)
        return zh ? QString(QStringLiteral("约 ") + roundedNumber(days) + QStringLiteral(" 日"))
                  : QString(roundedNumber(days) + QStringLiteral(" days"));
    if (days < 60)
        return zh ? QStringLiteral("约1个月") : QStringLiteral("about a month");
    // Months count 30 days and years 365, so 364 days is 12.13 months and reads "12 months".
    if (days < 365)
        return zh ? QString(QStringLiteral("约 ") + roundedNumber(months) + QStringLiteral(" 月"))
                  : QString(roundedNumber(months) + QStringLiteral(" months"));
    if (years < 2)
        return zh ? QStringLiteral("约1年") : QStringLiteral("about a year");
    return zh ? QString(QStringLiteral("约 ") + roundedNumber(years) + QStringLiteral(" 年"))
              : QString(roundedNumber(years) + QStringLiteral(" years"));
}

} // namespace

QString TimeAgoUtils::getCurrentLocale()
{
    return T::isChinese() ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

QString TimeAgoUtils::format(const QDateTime &time)
{
    return format(time.toMSecsSinceEpoch(), Clock::nowMs(),
                  getCurrentLocale() == QLatin1String("zh_CN"));
}

QString TimeAgoUtils::format(qint64 timeMs, qint64 nowMs, bool chinese)
{
    // A time in the future reads as "a moment".
    const double seconds = std::max(0.0, double(nowMs - timeMs) / 1000.0);
    return body(seconds, chinese) + (chinese ? QStringLiteral(" 前") : QStringLiteral(" ago"));
}

} // namespace vanti
