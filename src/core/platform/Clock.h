#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

// The time source of the whole app. Tests fix "now" with setSource; everything that stamps or
// compares times reads it here.
class Clock
{
public:
    // Microseconds since the epoch.
    static qint64 nowMicros();
    static qint64 nowMs() { return nowMicros() / 1000; }
    static QDateTime now();
    // "yyyy-MM-ddTHH:mm:ss.mmm" in local time, plus three microsecond digits when not zero.
    static QString nowIso();

    static void setSource(std::function<qint64()> microsSinceEpoch);
    static void setFixed(const QDateTime &time);
    static void reset();
};

namespace isotime {

// Local ISO-8601 text without offset: date, "T", time with milliseconds, and three more digits
// of microseconds when those are not zero. `micros` is the sub-millisecond part (0..999).
QString format(const QDateTime &time, int micros = 0);
QString formatMicros(qint64 microsSinceEpoch);

struct Parsed
{
    QDateTime time;  // local time, millisecond precision
    int micros = 0;  // the microseconds below the millisecond
    qint64 microsSinceEpoch() const { return time.toMSecsSinceEpoch() * 1000 + micros; }
};

// Accepts what stored data can hold: "T" or a blank between date and time, seconds optional,
// a fraction of any length, and a "Z" or "+hh:mm" offset (converted to local time).
std::optional<Parsed> parse(const QString &text);

// A number that orders texts as parse() reads them: the local wall-clock time, in microseconds
// from a fixed day. For ordering only, and without asking the time-zone database for a text
// without an offset, which costs a file check per call: sorting ten thousand chats by their
// change time did ten thousand. Texts in the hour that a change from summer time repeats
// order by their wall clock.
std::optional<qint64> sortKey(const QString &text);

} // namespace isotime
} // namespace vanti
