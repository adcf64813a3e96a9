#include "TestMain.h"

#include "mcp/McpServerConfig.h"
#include "platform/Text.h"

using namespace vanti;

class TestMcpServerConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTripKeepsMicroseconds()
    {
        const Record row{{"id", "0b6c2a3e-8f61-4d3c-9a0e-1f2d3c4b5a69"},
                         {"name", "Files"},
                         {"url", "http://127.0.0.1:8123/mcp"},
                         {"headers", "{\"X-B\":\"2\",\"Authorization\":\"Bearer k\"}"},
                         {"is_active", 1},
                         {"created_at", "2024-03-01T10:20:30.123456"},
                         {"updated_at", "2024-03-02T10:20:30.500"}};
        const McpServerConfig c = McpServerConfig::fromJson(row);
        QVERIFY(c.isActive);
        QVERIFY(c.headers);
        QCOMPARE(c.headers->size(), 2);
        QCOMPARE(c.headers->at(0).first, QStringLiteral("X-B"));
        QCOMPARE(c.createdAtMicros % 1000000, 123456);
        QCOMPARE(c.toJson(), row);
        QCOMPARE(McpServerConfig::fromJson(c.toJson()), c);
    }

    void headersAndFlag_data()
    {
        QTest::addColumn<QString>("headers"); // JSON of the "headers" value
        QTest::addColumn<int>("isActive");
        QTest::addColumn<bool>("hasHeaders");
        QTest::addColumn<QString>("storedHeaders");
        QTest::newRow("null headers") << "null" << 0 << false << "null";
        QTest::newRow("empty map stores null") << "\"{}\"" << 1 << true << "null";
        QTest::newRow("active only for 1") << "null" << 2 << false << "null";
    }
    void headersAndFlag()
    {
        QFETCH(QString, headers);
        QFETCH(int, isActive);
        QFETCH(bool, hasHeaders);
        QFETCH(QString, storedHeaders);
        Record row{{"id", "i"}, {"name", "n"}, {"url", "u"}, {"headers", *json::tryParse(headers)},
                   {"is_active", isActive}, {"created_at", "2024-01-01T00:00:00.000"},
                   {"updated_at", "2024-01-01T00:00:00.000"}};
        const McpServerConfig c = McpServerConfig::fromJson(row);
        QCOMPARE(c.isActive, isActive == 1);
        QCOMPARE(bool(c.headers), hasHeaders);
        QCOMPARE(json::dumpQ(c.toJson()["headers"]), storedHeaders);
    }

    void malformedRowsFail_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON
        QTest::newRow("id missing") << "id" << "<erase>";
        QTest::newRow("name not text") << "name" << "3";
        QTest::newRow("headers not JSON") << "headers" << "\"{\"";
        QTest::newRow("headers a list") << "headers" << "\"[1]\"";
        QTest::newRow("header value not text") << "headers" << "\"{\\\"a\\\":1}\"";
        QTest::newRow("bad time") << "created_at" << "\"yesterday\"";
    }
    void malformedRowsFail()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Record row{{"id", "i"}, {"name", "n"}, {"url", "u"}, {"headers", nullptr},
                   {"is_active", 0}, {"created_at", "2024-01-01T00:00:00.000"},
                   {"updated_at", "2024-01-01T00:00:00.000"}};
        if (value == QLatin1String("<erase>"))
            row.erase(toStd(key));
        else
            row[toStd(key)] = *json::tryParse(value);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, McpServerConfig::fromJson(row));
    }
};

VANTI_TEST_MAIN(TestMcpServerConfig)
#include "tst_mcpserverconfig.moc"
