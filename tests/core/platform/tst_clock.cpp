/*
 * Checks how stored times are written, read and ordered as ISO text, and also the replaceable
 * clock and the UUID generator. A parsed time is a QDateTime, exact to the millisecond, with the
 * microseconds below that millisecond held beside it as a separate number. The tests go from time
 * to text, from text to time, and then compare the order of the sort keys with the order of the
 * parsed times. Texts without a zone are read as local time.
 */
#include "tests/support/TestMain.h"

#include "core/platform/Clock.h"
#include "core/platform/Ids.h"

#include <QRegularExpression>

using namespace vanti;

class TestClock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void formatsMillisAndMicros()
    {
        const QDateTime t(QDate(2024, 1, 15), QTime(10, 30, 5, 7));
        QCOMPARE(isotime::format(t), QStringLiteral("2024-01-15T10:30:05.007"));
        // The microseconds follow the milliseconds as three padded digits: 7 ms and 42 µs give
        // .007042.
        QCOMPARE(isotime::format(t, 42), QStringLiteral("2024-01-15T10:30:05.007042"));
        // The remainder below a millisecond is kept, not rounded: 999 µs after .007 gives .007999,
        // not .008.
        QCOMPARE(isotime::formatMicros(t.toMSecsSinceEpoch() * 1000 + 999),
                 QStringLiteral("2024-01-15T10:30:05.007999"));
    }

    void parsesStoredVariants_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("localIso");
        QTest::addColumn<int>("micros");
        QTest::newRow("millis") << "2024-01-15T10:30:05.007" << "2024-01-15T10:30:05.007" << 0;
        QTest::newRow("micros") << "2024-01-15T10:30:05.007042" << "2024-01-15T10:30:05.007" << 42;
        QTest::newRow("no fraction") << "2024-01-15T10:30:05" << "2024-01-15T10:30:05.000" << 0;
        // The fraction is a decimal part of a second, not a count of milliseconds: .5 means 500
        // ms.
        QTest::newRow("blank separator") << "2024-01-15 10:30:05.5" << "2024-01-15T10:30:05.500" << 0;
        QTest::newRow("no seconds") << "2024-01-15T10:30" << "2024-01-15T10:30:00.000" << 0;
        QTest::newRow("date only") << "2024-01-15" << "2024-01-15T00:00:00.000" << 0;
        // Digits beyond microseconds are dropped: .123456789 gives 123 ms and 456 µs, where
        // rounding would give 457.
        QTest::newRow("nanos cut") << "2024-01-15T10:30:05.123456789" << "2024-01-15T10:30:05.123" << 456;
    }
    void parsesStoredVariants()
    {
        QFETCH(QString, text);
        QFETCH(QString, localIso);
        QFETCH(int, micros);
        auto parsed = isotime::parse(text);
        // A failed check returns from the test here, so an empty result is not dereferenced below.
        QVERIFY(parsed);
        QCOMPARE(isotime::format(parsed->time), localIso);
        QCOMPARE(parsed->micros, micros);
    }

    // Both results are compared in UTC, so the test holds in whatever time zone the machine runs:
    // 10:30:05 at +02:00 is 08:30:05 UTC.
    void parsesOffsetsIntoLocalTime()
    {
        auto utc = isotime::parse(QStringLiteral("2024-01-15T10:30:05.000Z"));
        QVERIFY(utc);
        QCOMPARE(utc->time.toUTC(), QDateTime(QDate(2024, 1, 15), QTime(10, 30, 5), Qt::UTC));
        auto plus = isotime::parse(QStringLiteral("2024-01-15T10:30:05+02:00"));
        QVERIFY(plus);
        QCOMPARE(plus->time.toUTC(), QDateTime(QDate(2024, 1, 15), QTime(8, 30, 5), Qt::UTC));
    }

    void rejectsNonsense_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("words") << "yesterday";
        QTest::newRow("bad month") << "2024-13-01T00:00:00";
        // Well-formed digits are not enough: the date has to exist in the calendar.
        QTest::newRow("bad day") << "2024-02-30T00:00:00";
        QTest::newRow("bad hour") << "2024-01-01T25:00:00";
    }
    void rejectsNonsense()
    {
        QFETCH(QString, text);
        QVERIFY(!isotime::parse(text));
    }

    // The sort key orders every stored form as the parsed times do, zoned ones included, and
    // refuses what parse() refuses.
    void sortKeyOrdersAsTheParsedTimes()
    {
        const QStringList texts{QStringLiteral("2024-01-15T10:30:05.007"),
                                QStringLiteral("2024-01-15T10:30:05.007042"),
                                QStringLiteral("2024-01-15 10:30:05.5"),
                                QStringLiteral("2024-01-15T10:30"),
                                QStringLiteral("2024-01-15"),
                                QStringLiteral("2023-12-31T23:59:59.999999"),
                                QStringLiteral("2024-01-15T10:30:05.000Z"),
                                QStringLiteral("2024-01-15T10:30:05+02:00"),
                                QStringLiteral("2024-07-01T12:00:00-05:30"),
                                QStringLiteral("1999-03-04T05:06:07"),
                                QStringLiteral("2024-01-15T10:30:05.123456789")};
        // All 121 ordered pairs of the 11 texts are compared, each text with itself too. Only the
        // order counts, so the key need not equal the parsed microseconds; but equal times need
        // equal keys, as neither may then be less. A text added to the list must be one that
        // parses, because the results are dereferenced unchecked.
        for (const QString &a : texts) {
            for (const QString &b : texts) {
                const qint64 parsedA = isotime::parse(a)->microsSinceEpoch();
                const qint64 parsedB = isotime::parse(b)->microsSinceEpoch();
                QCOMPARE(*isotime::sortKey(a) < *isotime::sortKey(b), parsedA < parsedB);
            }
        }
        QVERIFY(!isotime::sortKey(QStringLiteral("2024-02-30T00:00:00")));
        QVERIFY(!isotime::sortKey(QStringLiteral("yesterday")));
    }

    void formatRoundTripsAndSortsAsText()
    {
        // The extra microsecond makes a loss of precision show in the round trip. The two texts
        // end in .000001 and .001001, so the third fraction digit decides their order as plain
        // strings.
        const qint64 a = QDateTime(QDate(2024, 5, 1), QTime(9, 0)).toMSecsSinceEpoch() * 1000 + 1;
        const QString ta = isotime::formatMicros(a);
        const QString tb = isotime::formatMicros(a + 1000);
        QVERIFY(ta < tb);
        QCOMPARE(isotime::parse(ta)->microsSinceEpoch(), a);
    }

    void clockCanBeFixed()
    {
        const QDateTime fixed(QDate(2030, 6, 1), QTime(12, 0, 0, 250));
        Clock::setFixed(fixed);
        QCOMPARE(Clock::now(), fixed);
        QCOMPARE(Clock::nowIso(), QStringLiteral("2030-06-01T12:00:00.250"));
        QCOMPARE(Clock::nowMs(), fixed.toMSecsSinceEpoch());
        Clock::reset();
        // Two separate readings of the system clock differ a little; five seconds leaves room for
        // a slow machine.
        QVERIFY(qAbs(Clock::nowMs() - QDateTime::currentMSecsSinceEpoch()) < 5000);
    }

    void uuidsAreLowerCaseVersion4()
    {
        // The third group starts with the version digit 4, the fourth with the variant, one of 8,
        // 9, a or b. The anchors also refuse braces around the id.
        static const QRegularExpression re(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        // A set keeps equal ids once, so it reaches 100 entries only if no id came twice.
        QSet<QString> seen;
        for (int i = 0; i < 100; ++i) {
            const QString id = newUuid();
            QVERIFY2(re.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 100);
    }
};

VANTI_REGISTER_TEST(TestClock)
#include "tst_clock.moc"
