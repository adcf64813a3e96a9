#include "tests/support/TestMain.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"

using namespace vanti;

class TestLogMask : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void masksSecrets_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("masked");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("short") << "abcd" << "a****";
        QTest::newRow("tiny") << "ab" << "****";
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

    void bilingualPicksByLanguage()
    {
        T::setChinese(true);
        QCOMPARE(T::pick("保存", "Save"), QStringLiteral("保存"));
        T::setChinese(false);
        QCOMPARE(T::pick("保存", "Save"), QStringLiteral("Save"));
        QVERIFY(T::isChineseCode(QStringLiteral("zh_CN")));
        QVERIFY(T::isChineseCode(QStringLiteral("zh-Hant")));
        QVERIFY(!T::isChineseCode(QStringLiteral("en")));
    }
};

VANTI_REGISTER_TEST(TestLogMask)
#include "tst_logmask.moc"
