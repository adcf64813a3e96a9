/*
 * Checks how LivePageConfig is read from a database-style record, compared, copied with changes
 * and written back. row() supplies one complete, valid record, and the cases either parse it as it
 * is or alter one key of their own copy first. Results are mostly judged through toJson(), because
 * operator== on two configs looks at the id alone and would miss a lost field.
 */
#include "tests/support/TestMain.h"

#include "core/livepages/LivePageConfig.h"
#include "core/platform/Text.h"

using namespace vanti;

namespace {

// Returned by value, so a test can erase or overwrite keys without touching the next one.
// roundTrip() compares whole records, so a key that toJson() writes must be listed here too.
Record row()
{
    // show_icon is 0 because a missing value reads as true: a parser that skipped the key would be
    // caught. data_define is null and has to come back as a null key, not vanish.
    return Record{{"id", "p"},          {"name", "Page"},       {"slug", "page"},
                  {"icon", "📄"},        {"show_icon", 0},       {"html_code", "<p/>"},
                  {"data_define", nullptr}, {"data_demo", "{}"}, {"note", "n"},
                  {"created_at", 1700000000123}, {"updated_at", 1700000000456}};
}

} // namespace

class TestLivePageConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip()
    {
        const LivePageConfig c = LivePageConfig::fromJson(row());
        QCOMPARE(c.showIcon, false);
        QCOMPARE(c.dataDefine, std::nullopt);
        QCOMPARE(c.createdAt, 1700000000123);
        QCOMPARE(c.toJson(), row());
    }

    void showIcon_data()
    {
        QTest::addColumn<QString>("value"); // JSON, "<erase>" for absent
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("0") << "0" << false;
        // Among the numbers here, 1 alone means on, so 2 reads as false. Null, a missing key and
        // the text "0" are neither number nor boolean, and they fall back to true.
        QTest::newRow("2") << "2" << false;
        QTest::newRow("null") << "null" << true;
        QTest::newRow("absent") << "<erase>" << true;
        QTest::newRow("text") << R"("0")" << true;
    }
    void showIcon()
    {
        QFETCH(QString, value);
        QFETCH(bool, expected);
        Record r = row();
        // The marker is tested first because it is not JSON. The parse result is dereferenced
        // unchecked, so other row values must be valid JSON.
        if (value == QLatin1String("<erase>"))
            r.erase("show_icon");
        else
            r["show_icon"] = *json::tryParse(value);
        QCOMPARE(LivePageConfig::fromJson(r).showIcon, expected);
    }

    void timesDropFractions()
    {
        Record r = row();
        // Rounding would give ...124; the expected ...123 shows that the fraction is cut off.
        r["created_at"] = 1700000000123.9;
        QCOMPARE(LivePageConfig::fromJson(r).toJson()["created_at"], Record(1700000000123));
    }

    void epochRoundTrip()
    {
        Record r = row();
        // Zero is a real time, the epoch, and must not be taken for a missing one.
        r["created_at"] = 0;
        const LivePageConfig c = LivePageConfig::fromJson(r);
        QCOMPARE(c.createdAt, 0);
        QCOMPARE(c.toJson()["created_at"], Record(0));
    }

    void equalityIsById()
    {
        const LivePageConfig a = LivePageConfig::fromJson(row());
        LivePageConfig renamed = a;
        renamed.name = QStringLiteral("Other");
        renamed.htmlCode = QStringLiteral("<div/>");
        QVERIFY(a == renamed);
        LivePageConfig sameFields = a;
        sameFields.id = QStringLiteral("q");
        QVERIFY(!(a == sameFields));
    }

    void copyWith()
    {
        const LivePageConfig c = LivePageConfig::fromJson(row());
        LivePageConfig::Changes changes;
        changes.name = QStringLiteral("Renamed");
        changes.showIcon = true;
        changes.updatedAt = 1800000000000;
        const LivePageConfig copy = c.copyWith(changes);
        // What was not given is kept, optional fields included; id and creation never change.
        Record expected = row();
        expected["name"] = "Renamed";
        expected["show_icon"] = 1;
        expected["updated_at"] = 1800000000000;
        QCOMPARE(copy.toJson(), expected);

        // With nothing set, even updated_at stays as it was: copyWith() does not stamp the current
        // time.
        LivePageConfig::Changes none;
        QCOMPARE(c.copyWith(none).toJson(), row());
    }

    void textForm()
    {
        LivePageConfig c = LivePageConfig::fromJson(row());
        // The %2 must survive as text. Chained QString::arg() calls would take it for a
        // placeholder and put a later value there.
        c.name = QStringLiteral("A %2 name");
        QCOMPARE(c.toString(),
                 QStringLiteral("LivePageConfig(id: p, name: A %2 name, slug: page, showIcon: false)"));
    }

    void malformedRowsFail_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON, "<erase>" for absent
        QTest::newRow("slug missing") << "slug" << "<erase>";
        QTest::newRow("html null") << "html_code" << "null";
        QTest::newRow("id number") << "id" << "7";
        // The note is optional, yet a value of the wrong type is still refused, not read as
        // absent.
        QTest::newRow("note number") << "note" << "7";
        QTest::newRow("time text") << "updated_at" << R"("1700")";
    }
    void malformedRowsFail()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Record r = row();
        if (value == QLatin1String("<erase>"))
            r.erase(toStd(key));
        else
            r[toStd(key)] = *json::tryParse(value);
        // The macro also accepts types derived from std::invalid_argument, but fails on other
        // exceptions or none.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LivePageConfig::fromJson(r));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
VANTI_REGISTER_TEST(TestLivePageConfig)
#include "tst_livepageconfig.moc"
