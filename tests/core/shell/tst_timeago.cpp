// Relative time texts at the boundaries of every row, in both languages.
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/shell/LocaleService.h"
#include "core/shell/TimeAgoUtils.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {
constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
// A fixed moment keeps the rows independent of the real clock. All units above are milliseconds,
// matching toMSecsSinceEpoch.
const qint64 kNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0)).toMSecsSinceEpoch();
} // namespace

// The table rows pass the moment and the language in explicitly, while the two later tests go
// through the global clock, the language flag and LocaleService. That global state is why cleanup
// resets after every test.
class TestTimeAgo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    // The column back is the age in milliseconds, subtracted from kNow. Most rows come in pairs,
    // the last value of one wording and the first of the next, so a shifted limit or a changed
    // comparison shows up at once.
    void rows_data()
    {
        QTest::addColumn<qint64>("back");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("now") << qint64(0) << "a moment ago"
                             << "少于一分钟 前";
        QTest::newRow("44 s") << 44 * kSecond << "a moment ago"
                              << "少于一分钟 前";
        QTest::newRow("45 s") << 45 * kSecond << "a minute ago"
                              << "约1分钟 前";
        QTest::newRow("89 s") << 89 * kSecond << "a minute ago"
                              << "约1分钟 前";
        // 90 seconds are 1.5 minutes, which rounds up to 2.
        QTest::newRow("90 s rounds up") << 90 * kSecond << "2 minutes ago"
                                        << "2 分 前";
        QTest::newRow("44 min") << 44 * kMinute << "44 minutes ago"
                                << "44 分 前";
        // The wording is chosen from the unrounded age and the number is rounded afterwards. 44.5
        // minutes is still below the 45 minute limit, so it reads "45 minutes", although a true 45
        // minutes already reads "about an hour".
        QTest::newRow("44.5 min rounds up") << 44 * kMinute + 30 * kSecond << "45 minutes ago"
                                            << "45 分 前";
        QTest::newRow("45 min") << 45 * kMinute << "about an hour ago"
                                << "约1小时 前";
        QTest::newRow("89 min") << 89 * kMinute << "about an hour ago"
                                << "约1小时 前";
        // 90 minutes are 1.5 hours and round up to 2.
        QTest::newRow("90 min") << 90 * kMinute << "2 hours ago"
                                << "约 2 小时 前";
        QTest::newRow("3 h") << 3 * kHour << "3 hours ago"
                             << "约 3 小时 前";
        QTest::newRow("23 h") << 23 * kHour << "23 hours ago"
                              << "约 23 小时 前";
        QTest::newRow("24 h") << 24 * kHour << "a day ago"
                              << "约1天 前";
        // 47 hours are almost two days, yet the single-day wording holds until 48 hours are
        // reached; rounding does not apply to it.
        QTest::newRow("47 h") << 47 * kHour << "a day ago"
                              << "约1天 前";
        QTest::newRow("48 h") << 48 * kHour << "2 days ago"
                              << "约 2 日 前";
        QTest::newRow("29 d") << 29 * kDay << "29 days ago"
                              << "约 29 日 前";
        QTest::newRow("30 d") << 30 * kDay << "about a month ago"
                              << "约1个月 前";
        QTest::newRow("59 d") << 59 * kDay << "about a month ago"
                              << "约1个月 前";
        QTest::newRow("60 d") << 60 * kDay << "2 months ago"
                              << "约 2 月 前";
        // Months are used right up to a full 365 days, so 12 months can appear before "about a
        // year".
        QTest::newRow("364 d") << 364 * kDay << "12 months ago"
                               << "约 12 月 前";
        QTest::newRow("365 d") << 365 * kDay << "about a year ago"
                               << "约1年 前";
        QTest::newRow("729 d") << 729 * kDay << "about a year ago"
                               << "约1年 前";
        QTest::newRow("730 d") << 730 * kDay << "2 years ago"
                               << "约 2 年 前";
        // 1000 / 365 is about 2.74, which rounds to 3.
        QTest::newRow("1000 d") << 1000 * kDay << "3 years ago"
                                << "约 3 年 前";
        // A negative age places the time after kNow. It falls into the first wording instead of
        // producing a negative number.
        QTest::newRow("an hour ahead") << -kHour << "a moment ago"
                                       << "少于一分钟 前";
    }
    void rows()
    {
        QFETCH(qint64, back);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        // This overload takes both now and the language, so the clock source and the app language
        // play no part in the table.
        QCOMPARE(TimeAgoUtils::format(kNow - back, kNow, false), english);
        QCOMPARE(TimeAgoUtils::format(kNow - back, kNow, true), chinese);
    }

    void followsTheAppLanguage()
    {
        // The clock source delivers microseconds, hence the factor of 1000 on the millisecond
        // value. Without it the age would come out wrong in the one-argument format below.
        Clock::setSource([] { return kNow * 1000; });
        const QDateTime threeHoursBack = QDateTime::fromMSecsSinceEpoch(kNow - 3 * kHour);
        T::setChinese(true);
        QCOMPARE(TimeAgoUtils::getCurrentLocale(), QStringLiteral("zh_CN"));
        QCOMPARE(TimeAgoUtils::format(threeHoursBack), QStringLiteral("约 3 小时 前"));
        // The same timestamp is formatted again after the switch, so the language flag is read at
        // each call and not remembered from the first.
        T::setChinese(false);
        QCOMPARE(TimeAgoUtils::getCurrentLocale(), QStringLiteral("en"));
        QCOMPARE(TimeAgoUtils::format(threeHoursBack), QStringLiteral("3 hours ago"));
    }

    void systemChoiceFollowsSystemLanguage()
    {
        LocaleService service;
        LocaleService::setInstance(&service);
        LocaleService::setSystemLanguageOverride(QStringLiteral("zh"));
        service.setLocale(QStringLiteral("system"));
        QCOMPARE(TimeAgoUtils::getCurrentLocale(), QStringLiteral("zh_CN"));
        LocaleService::setSystemLanguageOverride(QStringLiteral("de"));
        // The choice is set to "system" again after the override changes, which makes the service
        // resolve the language anew. German is not Chinese, so the result is the English texts.
        service.setLocale(QStringLiteral("system"));
        QCOMPARE(TimeAgoUtils::getCurrentLocale(), QStringLiteral("en"));
        LocaleService::setSystemLanguageOverride({});
        // The service lives on this stack frame, so the global pointer has to be cleared before
        // the function returns.
        LocaleService::setInstance(nullptr);
    }
};

VANTI_REGISTER_TEST(TestTimeAgo)
#include "tst_timeago.moc"
