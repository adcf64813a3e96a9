/*
 * Pins down the calculator tool's replies: how a number is spelled, which JSON each operation
 * returns and how bad arguments become an error reply. The arithmetic cases go through the handler
 * that ToolService makes and compare its text byte for byte. Wrong types and the Chinese reply
 * call CalculatorTool::run() directly and look into the Record.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/tools/CalculatorTool.h"
#include "core/tools/ToolService.h"

using namespace vanti;

class TestCalculator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // chineseReplies() leaves the language switched, and the other tests expect English messages.
    void cleanup() { test::resetGlobals(); }

    // Numbers get the fewest digits that still read back as the same double, and whole ones in
    // plain form end in ".0". The rows sit on both sides of the change to exponents: 1e20 and 1e-6
    // are written out, 1e21 and 1e-7 are not.
    void numberText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 2.0 << "2.0";
        QTest::newRow("half") << 0.5 << "0.5";
        QTest::newRow("negative") << -3.25 << "-3.25";
        QTest::newRow("zero") << 0.0 << "0.0";
        // In doubles this sum is not the one nearest to 0.3, so all 17 digits are needed; "0.3"
        // would name another number.
        QTest::newRow("shortest") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("big plain") << 1e20 << "100000000000000000000.0";
        // A large exponent carries a plus sign, and the whole mantissa gets no ".0" here.
        QTest::newRow("big exponent") << 1e21 << "1e+21";
        QTest::newRow("small plain") << 1e-6 << "0.000001";
        QTest::newRow("small exponent") << 1e-7 << "1e-7";
        QTest::newRow("mantissa exponent") << 1.5e-10 << "1.5e-10";
        QTest::newRow("third") << 1.0 / 3 << "0.3333333333333333";
    }
    void numberText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(CalculatorTool::numberText(value), text);
    }

    // Since replies are compared as bytes, key order, spacing and number format all count. Integer
    // arguments come back as doubles: 2 and 3 give operands [2.0,3.0] and the expression "2.0 +
    // 3.0".
    void operations_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("add") << QByteArray("{\"operation\":\"add\",\"a\":2,\"b\":3}")
                             << QByteArray("{\"result\":5.0,\"expression\":\"2.0 + 3.0\",\"operation\":\"add\",\"operands\":[2.0,3.0],\"success\":true}");
        QTest::newRow("subtract") << QByteArray("{\"operation\":\"subtract\",\"a\":1.5,\"b\":4}")
                                  << QByteArray("{\"result\":-2.5,\"expression\":\"1.5 - 4.0\",\"operation\":\"subtract\",\"operands\":[1.5,4.0],\"success\":true}");
        QTest::newRow("multiply") << QByteArray("{\"operation\":\"multiply\",\"a\":3,\"b\":0.5}")
                                  << QByteArray("{\"result\":1.5,\"expression\":\"3.0 × 0.5\",\"operation\":\"multiply\",\"operands\":[3.0,0.5],\"success\":true}");
        QTest::newRow("divide") << QByteArray("{\"operation\":\"divide\",\"a\":1,\"b\":4}")
                                << QByteArray("{\"result\":0.25,\"expression\":\"1.0 ÷ 4.0\",\"operation\":\"divide\",\"operands\":[1.0,4.0],\"success\":true}");
        // Zero to the power of zero is 1, as with std::pow, and not an error.
        QTest::newRow("power zero") << QByteArray("{\"operation\":\"power\",\"a\":0,\"b\":0}")
                                    << QByteArray("{\"result\":1.0,\"expression\":\"0.0 ^ 0.0\",\"operation\":\"power\",\"operands\":[0.0,0.0],\"success\":true}");
        // A given b is left out of the expression but still listed among the operands. In the next
        // row b is null and missing from both.
        QTest::newRow("sqrt ignores b") << QByteArray("{\"operation\":\"sqrt\",\"a\":9,\"b\":4}")
                                        << QByteArray("{\"result\":3.0,\"expression\":\"√9.0\",\"operation\":\"sqrt\",\"operands\":[9.0,4.0],\"success\":true}");
        QTest::newRow("sqrt alone") << QByteArray("{\"operation\":\"sqrt\",\"a\":2.25,\"b\":null}")
                                    << QByteArray("{\"result\":1.5,\"expression\":\"√2.25\",\"operation\":\"sqrt\",\"operands\":[2.25],\"success\":true}");
        QTest::newRow("divide by zero") << QByteArray("{\"operation\":\"divide\",\"a\":1,\"b\":0}")
                                        << QByteArray("{\"error\":\"Calculation failed: Invalid argument(s): Divisor cannot be zero\",\"success\":false}");
        // Minus zero compares equal to zero, so it is refused as well and doesn't yield an
        // infinity.
        QTest::newRow("divide by minus zero") << QByteArray("{\"operation\":\"divide\",\"a\":1,\"b\":-0.0}")
                                              << QByteArray("{\"error\":\"Calculation failed: Invalid argument(s): Divisor cannot be zero\",\"success\":false}");
        // Two-number operations name themselves when b is absent, so each has its own message.
        QTest::newRow("add without b") << QByteArray("{\"operation\":\"add\",\"a\":1}")
                                       << QByteArray("{\"error\":\"Calculation failed: Invalid argument(s): Addition requires two numbers\",\"success\":false}");
        QTest::newRow("power without b") << QByteArray("{\"operation\":\"power\",\"a\":1}")
                                         << QByteArray("{\"error\":\"Calculation failed: Invalid argument(s): Power requires two numbers\",\"success\":false}");
        QTest::newRow("negative root") << QByteArray("{\"operation\":\"sqrt\",\"a\":-4}")
                                       << QByteArray("{\"error\":\"Calculation failed: Invalid argument(s): Cannot calculate square root of negative number\",\"success\":false}");
        QTest::newRow("unsupported") << QByteArray("{\"operation\":\"modulo\",\"a\":5,\"b\":2}")
                                     << QByteArray("{\"error\":\"Calculation failed: Invalid argument(s): Unsupported operation: modulo\",\"success\":false}");
    }
    void operations()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QByteArray, reply);
        auto tool = ToolService::instance().createCalculatorTool();
        // The parse result is dereferenced unchecked, so the arguments in a row must be valid
        // JSON. Broken input is not what this table is for.
        QCOMPARE(test::wait(tool.handler(*json::tryParse(arguments))).toUtf8(), reply);
    }

    // These are valid JSON of the wrong shape. Nothing is converted: the text "2" is not read as a
    // number, nor true as 1.
    void wrongTypesFailWithoutThrowing_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::newRow("a as text") << QByteArray("{\"operation\":\"add\",\"a\":\"2\",\"b\":3}");
        QTest::newRow("b as text") << QByteArray("{\"operation\":\"add\",\"a\":2,\"b\":\"3\"}");
        QTest::newRow("no operation") << QByteArray("{\"a\":2,\"b\":3}");
        QTest::newRow("operation number") << QByteArray("{\"operation\":1,\"a\":2}");
        QTest::newRow("not an object") << QByteArray("[1,2]");
        QTest::newRow("bool a") << QByteArray("{\"operation\":\"sqrt\",\"a\":true}");
    }
    void wrongTypesFailWithoutThrowing()
    {
        QFETCH(QByteArray, arguments);
        const Record reply = CalculatorTool::run(*json::tryParse(arguments));
        // Only the prefix is compared, because the rest depends on which field was wrong.
        QVERIFY(json::getString(reply, "error").startsWith(QLatin1String("Calculation failed: ")));
        // The last value must be the success flag and the first key the error, which fixes the
        // order of the reply without comparing its whole text.
        QCOMPARE(reply.back(), Record(false));
        QCOMPARE(reply.begin().key(), std::string("error"));
    }

    void chineseReplies()
    {
        T::setChinese(true);
        // Prefix and reason are translated, while the "Invalid argument(s):" between them stays
        // English.
        const Record reply = CalculatorTool::run(Record{{"operation", "divide"}, {"a", 1}, {"b", 0}});
        QCOMPARE(json::getString(reply, "error"),
                 QStringLiteral("计算失败: Invalid argument(s): 除数不能为零"));
    }
};

VANTI_REGISTER_TEST(TestCalculator)
#include "tst_calculator.moc"
