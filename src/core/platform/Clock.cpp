/*
 * Supplies the current time from a replaceable source and converts between times and ISO-8601
 * text. Clock::nowMicros() asks the function kept in source(), or the system clock when none is
 * set, and nowIso() formats its result. In the other direction fieldsOf() splits and checks a
 * text, and both parse() and sortKey() build on its Fields. A text without a zone is taken as
 * local time; one with a zone is converted to local time.
 */
#include "core/platform/Clock.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <chrono>

namespace vanti {

namespace {
// An empty function stands for the system clock. The static is made at first use, so it is ready
// whenever Clock is first called.
std::function<qint64()> &source()
{
    static std::function<qint64()> fn;
    return fn;
}
} // namespace

qint64 Clock::nowMicros()
{
    if (const auto &fn = source())
        return fn();
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QDateTime Clock::now()
{
    return QDateTime::fromMSecsSinceEpoch(nowMs());
}

QString Clock::nowIso()
{
    return isotime::formatMicros(nowMicros());
}

void Clock::setSource(std::function<qint64()> microsSinceEpoch)
{
    source() = std::move(microsSinceEpoch);
}

void Clock::setFixed(const QDateTime &time)
{
    const qint64 us = time.toMSecsSinceEpoch() * 1000;
    // Captures the number, so the clock stands still at this value until another source is set or
    // reset() is called.
    source() = [us] { return us; };
}

void Clock::reset()
{
    source() = nullptr;
}

namespace isotime {

// Local time without an offset. Here micros is the part below the millisecond: .123 with 45
// becomes ".123045", while 0 leaves three digits.
QString format(const QDateTime &time, int micros)
{
    const QDateTime local = time.toLocalTime();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros > 0)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text;
}

QString formatMicros(qint64 microsSinceEpoch)
{
    qint64 ms = microsSinceEpoch / 1000;
    int us = int(microsSinceEpoch % 1000);
    // C++ division rounds towards zero, so times before 1970 leave a negative rest. For -1500 the
    // parts are -1 and -500, which become -2 ms and 500 µs.
    if (us < 0) {
        us += 1000;
        ms -= 1;
    }
    return format(QDateTime::fromMSecsSinceEpoch(ms), us);
}

namespace {

// The parts of an ISO-8601 text, before any time-zone arithmetic.
struct Fields
{
    QDate date;
    QTime tod;          // millisecond precision
    int micros = 0;     // the microseconds below the millisecond
    bool zoned = false; // a "Z" or an offset was given
    int offsetSeconds = 0;
};

std::optional<Fields> fieldsOf(const QString &text)
{
    // The time is optional and counts as midnight when absent; the seconds, the fraction and the
    // zone may be left out too.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2}):?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?)?)"
        R"(\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    QString fraction = m.captured(7);
    // Padded or cut to six digits: "5" becomes 500000, thus 500 ms, and "1234567" becomes 123456,
    // thus 123 ms and 456 µs.
    fraction = fraction.left(6).leftJustified(6, QLatin1Char('0'));
    const int allMicros = fraction.toInt();

    Fields out;
    out.date = QDate(year, month, day);
    out.tod = QTime(hour, minute, second, allMicros / 1000);
    // The pattern only counts digits; this turns down values such as 30 February or hour 24.
    if (!out.date.isValid() || !out.tod.isValid())
        return std::nullopt;
    out.micros = allMicros % 1000;
    const QString zone = m.captured(8);
    if (!zone.isEmpty()) {
        out.zoned = true;
        if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
            const int sign = zone.startsWith(u'-') ? -1 : 1;
            // "+05:30" gives "0530" and 19800 seconds. "-08" has no minute digits, which read as
            // 0, and gives -28800.
            const QString digits = QString(zone.mid(1)).remove(u':');
            out.offsetSeconds =
                sign * (digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60);
        }
    }
    return out;
}

} // namespace

std::optional<Parsed> parse(const QString &text)
{
    const std::optional<Fields> fields = fieldsOf(text);
    if (!fields)
        return std::nullopt;
    Parsed out;
    if (!fields->zoned)
        out.time = QDateTime(fields->date, fields->tod);
    else
        out.time =
            QDateTime(fields->date, fields->tod, QTimeZone(fields->offsetSeconds)).toLocalTime();
    if (!out.time.isValid())
        return std::nullopt;
    // QDateTime stops at milliseconds, so the rest travels beside it; a zone shift does not touch
    // it.
    out.micros = fields->micros;
    return out;
}

std::optional<qint64> sortKey(const QString &text)
{
    std::optional<Fields> fields = fieldsOf(text);
    if (!fields)
        return std::nullopt;
    if (fields->zoned) {
        const QDateTime local =
            QDateTime(fields->date, fields->tod, QTimeZone(fields->offsetSeconds)).toLocalTime();
        if (!local.isValid())
            return std::nullopt;
        // The shift may cross midnight, so the date is taken over along with the time.
        fields->date = local.date();
        fields->tod = local.time();
    }
    constexpr qint64 kMicrosPerDay = 86'400'000'000;
    // Counted from Julian day 0 in local wall-clock time, not from 1970: compare it only with
    // other sort keys. A time of 00:00:01.000002 adds 1,000,002 to its day's start.
    return fields->date.toJulianDay() * kMicrosPerDay +
           qint64(fields->tod.msecsSinceStartOfDay()) * 1000 + fields->micros;
}

} // namespace isotime
} // namespace vanti
