/*
 * Feeds fixed inputs to the count and temperature helpers of the chat settings and compares the
 * returned texts and numbers exactly. The count cases come from a data table, one row per input,
 * while the Chinese wording and the temperature conversions have slots of their own. The error
 * wording follows a global language switch, so both tests that read an error set the switch first.
 */
#include "tests/support/TestMain.h"

#include "core/chatlist/ChatConfigFields.h"
#include "core/platform/Bilingual.h"

using namespace vanti;

class TestChatConfigFields : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countError_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty gives the hint") << "" << "HINT";
        QTest::newRow("zero") << "0" << "Please enter a valid number";
        QTest::newRow("letters") << "abc" << "Please enter a valid number";
        QTest::newRow("largest 64-bit") << "9223372036854775807" << "";
        // Twenty nines exceed the signed 64-bit maximum of the row above, so the text is refused
        // rather than wrapped or clamped.
        QTest::newRow("beyond 64-bit") << "99999999999999999999" << "Please enter a valid number";
        QTest::newRow("one") << "1" << "";
        QTest::newRow("leading zeros") << "007" << "";
        QTest::newRow("sign") << "+5" << "Please enter a valid number";
    }
    void countError()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        T::setChinese(false);
        QCOMPARE(ChatConfigFields::countError(text, QStringLiteral("HINT")), error);
    }

    void chineseError()
    {
        T::setChinese(true);
        QCOMPARE(ChatConfigFields::countError(QStringLiteral("0"), QStringLiteral("H")),
                 QStringLiteral("请输入有效的数字"));
        T::setChinese(false);
    }

    void temperatureTexts()
    {
        QCOMPARE(ChatConfigFields::temperatureText(0.0), QStringLiteral("0.0"));
        QCOMPARE(ChatConfigFields::temperatureText(0.7), QStringLiteral("0.7"));
        QCOMPARE(ChatConfigFields::temperatureText(2.0), QStringLiteral("2.0"));
        QCOMPARE(ChatConfigFields::sliderTemperatureText(0.7000001), QStringLiteral("0.7"));
        QCOMPARE(ChatConfigFields::temperatureValue(QStringLiteral("1.3")), 1.3);
        // Text that is not a number reads as 0.0; the caller gets no error.
        QCOMPARE(ChatConfigFields::temperatureValue(QStringLiteral("x")), 0.0);
    }
};

VANTI_REGISTER_TEST(TestChatConfigFields)
#include "tst_chatconfigfields.moc"
