#include "tests/support/TestMain.h"

#include "core/platform/Json.h"
#include "core/platform/Text.h"

using namespace vanti;

class TestJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsInsertionOrder()
    {
        auto parsed = json::tryParse(std::string_view(R"({"zeta":1,"alpha":2,"mid":{"b":1,"a":2}})"));
        QVERIFY(parsed);
        (*parsed)["new"] = true;
        QCOMPARE(json::dumpQ(*parsed), QStringLiteral(R"({"zeta":1,"alpha":2,"mid":{"b":1,"a":2},"new":true})"));
    }

    void numberKinds_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("double one") << "1.0" << "1.0";
        QTest::newRow("integer one") << "1" << "1";
        QTest::newRow("shortest round trip") << "0.1" << "0.1";
        QTest::newRow("temperature") << "0.7" << "0.7";
        QTest::newRow("large integer") << "9007199254740993" << "9007199254740993";
        QTest::newRow("negative double") << "-2.50" << "-2.5";
        QTest::newRow("exponent") << "1e3" << "1000.0";
    }
    void numberKinds()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        auto parsed = json::tryParse(input);
        QVERIFY(parsed);
        QCOMPARE(json::dumpQ(*parsed), output);
    }

    void builtDoublesPrintWithPoint()
    {
        Record r = Record::object();
        r["t"] = 1.0;
        r["n"] = 1;
        QCOMPARE(json::dumpQ(r), QStringLiteral(R"({"t":1.0,"n":1})"));
    }

    void invalidInputGivesNullopt_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << "";
        QTest::newRow("truncated") << R"({"a":)";
        QTest::newRow("trailing garbage") << R"({"a":1} x)";
        QTest::newRow("single quotes") << "{'a':1}";
    }
    void invalidInputGivesNullopt()
    {
        QFETCH(QString, input);
        QVERIFY(!json::tryParse(input));
    }

    void typedReadsTolerateWrongKinds()
    {
        auto r = *json::tryParse(std::string_view(R"({"s":"x","b":true,"i":3,"d":2.5,"l":["a",1,"b"],"n":null})"));
        QCOMPARE(json::getString(r, "s"), QStringLiteral("x"));
        QCOMPARE(json::getString(r, "i", QStringLiteral("fb")), QStringLiteral("fb"));
        QCOMPARE(json::getBool(r, "s", true), true);
        QCOMPARE(json::getBool(r, "b"), true);
        QCOMPARE(json::getInt(r, "i"), 3);
        QCOMPARE(json::getInt(r, "d"), 2);
        QCOMPARE(json::getDouble(r, "i"), 3.0);
        QCOMPARE(json::getStringList(r, "l"), QStringList({"a", "b"}));
        QCOMPARE(json::getString(Record::array(), "s", QStringLiteral("fb")), QStringLiteral("fb"));
        QCOMPARE(json::toText(r["n"]), QString());
        QCOMPARE(json::toText(r["l"]), QStringLiteral(R"(["a",1,"b"])"));
    }

    void utf8RoundTripsThroughQString()
    {
        const QString text = QStringLiteral("你好 😀 café");
        Record r = {{"t", toStd(text)}};
        auto back = json::tryParse(json::dumpQ(r));
        QVERIFY(back);
        QCOMPARE(json::getString(*back, "t"), text);
        // Budgets count UTF-16 code units: the emoji is two.
        QCOMPARE(text.size(), 10);
    }

    void invalidUtf8IsReplacedNotThrown()
    {
        Record r = {{"t", std::string("a\xff" "b")}};
        const QString out = json::dumpQ(r);
        QVERIFY(out.startsWith(QStringLiteral("{\"t\":\"a")));
    }
};

VANTI_REGISTER_TEST(TestJson)
#include "tst_json.moc"
