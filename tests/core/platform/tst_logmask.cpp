/*
 * Checks that secrets and private text reach the log only masked or shortened, and that
 * two-language texts follow the chosen language. The masking and excerpt tests call the helpers
 * directly, while contentLinesAreBounded captures the lines logged by the live page code as it
 * runs. That test and the language test change settings of the whole process, so the order of
 * setting, acting and resetting matters in them.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include "core/ai/filters/LivePageExtractor.h"
#include "core/livepages/LivePageInjector.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/LogExcerpt.h"
#include "core/platform/Text.h"

#include <QLoggingCategory>

using namespace vanti;


class TestLogMask : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and data row, also when a check failed and the
    // function returned early.
    void cleanup() { test::resetGlobals(); }

    void masksSecrets_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("masked");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("short") << "abcd" << "a****";
        QTest::newRow("tiny") << "ab" << "****";
        // The key has 23 characters; a quarter is 5, cut to the cap of 4, shown as two at each
        // end.
        QTest::newRow("key") << "sk-1234567890abcdefghij" << "sk****ij";
    }
    void masksSecrets()
    {
        QFETCH(QString, secret);
        QFETCH(QString, masked);
        QCOMPARE(maskSecret(secret), masked);
    }

    void neverShowsMoreThanAQuarterOrFour()
    {
        // The secret is one letter repeated, so counting that letter in the result counts the
        // characters shown. The bound is 0 for lengths up to 3, 3 at length 15 and 4 from 16 on.
        for (int n = 1; n < 64; ++n) {
            const QString secret(n, QLatin1Char('k'));
            const QString masked = maskSecret(secret);
            QVERIFY(masked.count(QLatin1Char('k')) <= qMin(n / 4, 4));
            QVERIFY(masked.contains(QStringLiteral("****")));
        }
    }

    void masksAuthorizationHeaderKeepingScheme()
    {
        QCOMPARE(maskAuthorization(QStringLiteral("Bearer sk-1234567890abcdefghij")),
                 QStringLiteral("Bearer sk****ij"));
    }

    // Text of a chat in a log line: its size and its first characters only, a character
    // never cut in half, line breaks on one line.
    void logExcerpts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << "" << R"(0 characters: "")";
        QTest::newRow("short") << "Hi\nthere" << R"(8 characters: "Hi\nthere")";
        const QString eighty(kLogExcerptLength, u'a');
        QTest::newRow("at the bound") << eighty << "80 characters: \"" + eighty + u'"';
        QTest::newRow("past the bound")
            << eighty + "secret tail" << "91 characters: \"" + eighty + "...\"";
        const QString pair = QString::fromUtf8("\U0001F600");
        // 79 letters, a pair of two units and "b" make 82. A cut at 80 would split the pair, so
        // the excerpt ends after 79.
        QTest::newRow("pair at the cut") << QString(kLogExcerptLength - 1, u'a') + pair + "b"
                                         << "82 characters: \"" +
                                                QString(kLogExcerptLength - 1, u'a') + "...\"";
    }
    void logExcerpts()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QCOMPARE(logExcerpt(text), line);
    }

    // The lines that log what a reply or a page holds carry its excerpt, not the whole: a
    // long reply with a live page in it, and a page's variables as it is injected.
    void contentLinesAreBounded()
    {
        const QString tail = QStringLiteral("the end of a private reply");
        const QString reply = QString(100000, u'x') +
                              QStringLiteral("<LivePage slug=\"p\">{\"note\":\"") +
                              QString(5000, u'y') + QStringLiteral("\"}</LivePage>") + tail;
        // Debug lines are switched on first, as the lines under test may otherwise not be written.
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=true"));
        test::LogCapture log;
        QCOMPARE(LivePageExtractor::extractFromContent(reply).size(), 1);
        Record environment = Record::object();
        environment["note"] = toStd(QString(5000, u'z') + tail);
        LivePageInjector::inject(QStringLiteral("<html><head></head></html>"), Record::object(),
                                 environment, QString());
        // The lines are copied and the rules reset before the checks, because a failed check
        // returns at once and would leave debug output on.
        const QStringList lines = log.lines();
        QLoggingCategory::setFilterRules(QString());
        // Without this the loop would pass when nothing was logged.
        QVERIFY(lines.size() >= 3);
        for (const QString &line : lines) {
            QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
            QVERIFY(!line.contains(tail));
        }
    }

    void bilingualPicksByLanguage()
    {
        T::setChinese(true);
        QCOMPARE(T::pick("保存", "Save"), QStringLiteral("保存"));
        T::setChinese(false);
        QCOMPARE(T::pick("保存", "Save"), QStringLiteral("Save"));
        // Both separators are accepted, the underscore of locale names and the hyphen of language
        // tags.
        QVERIFY(T::isChineseCode(QStringLiteral("zh_CN")));
        QVERIFY(T::isChineseCode(QStringLiteral("zh-Hant")));
        QVERIFY(!T::isChineseCode(QStringLiteral("en")));
    }
};

VANTI_REGISTER_TEST(TestLogMask)
#include "tst_logmask.moc"
