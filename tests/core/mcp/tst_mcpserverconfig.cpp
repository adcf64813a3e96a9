/*
 * Checks how a stored database row becomes a McpServerConfig and back again, and how a config and
 * a test result are written as JSON. The cases enter through fromRow, which turns text times into
 * microseconds and the headers text into an ordered list of pairs; toRow and toJson then lead out
 * again in two different forms. The data-driven cases start from one valid row and replace or
 * erase single keys in it, so a failure points at the key that was changed.
 */
#include "tests/support/TestMain.h"

#include "core/mcp/McpServerConfig.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"

using namespace vanti;

namespace {

// A row that fromRow accepts as it stands: null headers and a zero flag are valid values here,
// whereas malformedRowsFail shows that a missing is_active is not.
Record plainRow()
{
    return Record{{"id", "i"}, {"name", "n"}, {"url", "u"}, {"headers", nullptr},
                  {"is_active", 0}, {"created_at", "2024-01-01T00:00:00.000"},
                  {"updated_at", "2024-01-01T00:00:00.000"}};
}

} // namespace

class TestMcpServerConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // created_at has six fractional digits and updated_at three. The exact row comparison
    // therefore also pins that toRow writes .123456 with six digits and .500 with three.
    void roundTripKeepsMicroseconds()
    {
        const Record row{{"id", "0b6c2a3e-8f61-4d3c-9a0e-1f2d3c4b5a69"},
                         {"name", "Files"},
                         {"url", "http://127.0.0.1:8123/mcp"},
                         {"headers", "{\"X-B\":\"2\",\"Authorization\":\"Bearer k\"}"},
                         {"is_active", 1},
                         {"created_at", "2024-03-01T10:20:30.123456"},
                         {"updated_at", "2024-03-02T10:20:30.500"}};
        const McpServerConfig c = McpServerConfig::fromRow(row);
        QVERIFY(c.isActive);
        QVERIFY(c.headers);
        QCOMPARE(c.headers->size(), 2);
        // Sorted keys would put Authorization first, so this pins that headers keep the order of
        // the stored text.
        QCOMPARE(c.headers->at(0).first, QStringLiteral("X-B"));
        QCOMPARE(c.createdAtMicros % 1000000, 123456);
        QCOMPARE(c.toRow(), row);
        // Equality goes by id alone, so sameFields is needed to show that nothing else was lost.
        QVERIFY(McpServerConfig::fromRow(c.toRow()).sameFields(c));
    }

    // Quoted braces are a text holding an empty map, while the bare null is no text at all. The
    // two must stay apart through a round trip.
    void headersAndFlag_data()
    {
        QTest::addColumn<QString>("headers"); // JSON of the "headers" value
        QTest::addColumn<int>("isActive");
        QTest::addColumn<bool>("hasHeaders");
        QTest::addColumn<QString>("storedHeaders");
        QTest::newRow("null headers") << "null" << 0 << false << "null";
        QTest::newRow("empty map stays a map") << "\"{}\"" << 1 << true << "\"{}\"";
        QTest::newRow("active only for 1") << "null" << 2 << false << "null";
    }
    void headersAndFlag()
    {
        QFETCH(QString, headers);
        QFETCH(int, isActive);
        QFETCH(bool, hasHeaders);
        QFETCH(QString, storedHeaders);
        Record row = plainRow();
        row["headers"] = *json::tryParse(headers);
        row["is_active"] = isActive;
        const McpServerConfig c = McpServerConfig::fromRow(row);
        QCOMPARE(c.isActive, isActive == 1);
        QCOMPARE(bool(c.headers), hasHeaders);
        QCOMPARE(json::dumpQ(c.toRow()["headers"]), storedHeaders);
    }

    void malformedRowsFail_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON
        // The marker is not JSON: the test removes the key instead of setting it.
        QTest::newRow("id missing") << "id" << "<erase>";
        QTest::newRow("name not text") << "name" << "3";
        QTest::newRow("headers not JSON") << "headers" << "\"{\"";
        QTest::newRow("headers a list") << "headers" << "\"[1]\"";
        // The text null parses as JSON but is not a map, so it is refused, although a real null
        // value is accepted.
        QTest::newRow("headers JSON null") << "headers" << "\"null\"";
        QTest::newRow("header value not text") << "headers" << "\"{\\\"a\\\":1}\"";
        QTest::newRow("is_active missing") << "is_active" << "<erase>";
        QTest::newRow("is_active text") << "is_active" << "\"1\"";
        QTest::newRow("bad time") << "created_at" << "\"yesterday\"";
        QTest::newRow("updated_at missing") << "updated_at" << "<erase>";
    }
    void malformedRowsFail()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Record row = plainRow();
        if (value == QLatin1String("<erase>"))
            row.erase(toStd(key));
        else
            row[toStd(key)] = *json::tryParse(value);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, McpServerConfig::fromRow(row));
    }

    void copyWithAndEquality()
    {
        const McpServerConfig c = McpServerConfig::fromRow(plainRow());
        // The url and the creation time are not passed, so they must carry over.
        const McpServerConfig renamed = c.copyWith(true, c.updatedAtMicros + 7, QStringLiteral("other"));
        QCOMPARE(renamed, c); // same id
        QCOMPARE(renamed.name, QStringLiteral("other"));
        QCOMPARE(renamed.url, c.url);
        QCOMPARE(renamed.createdAtMicros, c.createdAtMicros);
        QCOMPARE(renamed.updatedAtMicros, c.updatedAtMicros + 7);
        QVERIFY(renamed.isActive);
        McpServerConfig twin = c;
        twin.id = QStringLiteral("j");
        QVERIFY(!(twin == c));
        QCOMPARE(c.toString(), QStringLiteral("McpServerConfig(id: i, name: n, url: u, isActive: false)"));
    }

    void jsonFormInMilliseconds()
    {
        McpServerConfig c = McpServerConfig::fromRow(plainRow());
        // Milliseconds are rounded down, not towards zero: -1 microsecond gives -1, where cutting
        // would give 0. The last 999 microseconds of the next value are dropped.
        c.createdAtMicros = -1;
        c.updatedAtMicros = 1'700'000'000'123'999;
        c.headers = McpServerConfig::Headers{{QStringLiteral("A"), QStringLiteral("1")}};
        QCOMPARE(json::dumpQ(c.toJson()),
                 QStringLiteral("{\"id\":\"i\",\"name\":\"n\",\"url\":\"u\",\"headers\":{\"A\":\"1\"},\"isActive\":false,"
                                "\"createdAt\":-1,\"updatedAt\":1700000000123}"));
        McpServerTestResult result{true, QStringLiteral("ok"), std::nullopt, 2500};
        // 2500 microseconds come out as 2, and unset values are written as null rather than left
        // out.
        QCOMPARE(json::dumpQ(result.toJson()),
                 QStringLiteral("{\"success\":true,\"message\":\"ok\",\"availableTools\":null,\"responseTime\":null,\"testedAt\":2}"));
    }
};

VANTI_REGISTER_TEST(TestMcpServerConfig)
#include "tst_mcpserverconfig.moc"
