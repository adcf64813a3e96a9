/*
 * Checks how one preference from a backup index is merged into a preference store, mainly through
 * a table whose rows give the stored text, the backup entry, an optional item map and the text
 * expected afterwards. Each row seeds the store, builds an index with a single entry, calls
 * restorePreferenceItem and reads the key back. A restore that writes hands back a future, and one
 * that leaves the store alone hands back nothing. The store is made anew before each row and
 * dropped after it. Two smaller tests cover plain settings and the copy kept of an unreadable
 * list.
 */
#include "core/backup/PreferenceRestore.h"
#include "core/platform/PreferenceStore.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/BackupFixtures.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {

// Not valid JSON, so it can't be mistaken for stored text or for a map. It keeps "no map" apart
// from an empty map, which gives a different result.
const QString kAbsent = QStringLiteral("<absent>");
// Expects two things at once: the restore returns nothing, and the key reads the same as before
// the call.
const QString kUnchanged = QStringLiteral("<unchanged>");

// Unwraps the result without a check, so it is meant for text that has to be valid JSON.
Record parsed(const QString &text)
{
    return json::tryParse(text).value();
}

} // namespace

class TestPrefMerge : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;

private Q_SLOTS:
    // Qt Test calls this before every data row as well as before every plain test, so rows don't
    // build on each other.
    void init() { m_prefs = std::make_unique<test::FreshPreferences>(); }
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
    }

    // One preference restored from a backup index into a store holding `local`.
    void restoreOne_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("local");    // stored text, or <absent>
        QTest::addColumn<QString>("type");     // the backup entry's type
        QTest::addColumn<Record>("value");     // the backup entry's value
        QTest::addColumn<QString>("itemMap");  // JSON of the per-item map, or <absent>
        QTest::addColumn<QString>("expected"); // stored text afterwards (compared as JSON), or
                                               // <unchanged>

        QTest::newRow("ids 1, 2 with 2, 3")
            << "api_configs" << R"([{"id":"1","n":"a"},{"id":"2","n":"b"}])" << "String"
            << Record(R"([{"id":"2","n":"B"},{"id":"3","n":"c"}])") << kAbsent
            << R"([{"id":"1","n":"a"},{"id":"2","n":"B"},{"id":"3","n":"c"}])";
        // Without a map, a backup item that has no id is dropped: "theirs" vanishes, while "mine"
        // keeps its first place and id 1 is replaced where it stands.
        QTest::newRow("id-less local config kept in place")
            << "api_configs" << R"([{"n":"mine"},{"id":"1","n":"a"}])" << "String"
            << Record(R"([{"id":"1","n":"A"},{"n":"theirs"}])") << kAbsent
            << R"([{"n":"mine"},{"id":"1","n":"A"}])";
        QTest::newRow("id-less local prompt kept")
            << "injected_prompts" << R"([{"title":"mine"}])" << "String"
            << Record(R"([{"id":"p1","title":"T"}])") << kAbsent
            << R"([{"title":"mine"},{"id":"p1","title":"T"}])";
        // The map is keyed by "id:name", so it can't name an item without an id. Unlike in the
        // rows without a map, "nb" is taken over and appended.
        QTest::newRow("id-less role kept with a map")
            << "role_configs" << R"([{"name":"loose"}])" << "String"
            << Record(R"([{"id":"r1","name":"A"},{"name":"nb"}])") << R"({"r1:A":true})"
            << R"([{"name":"loose"},{"id":"r1","name":"A"},{"name":"nb"}])";
        // With a map, the number 5 and the text "5" are different ids, so the backup item is added
        // beside the local one instead of replacing it.
        QTest::newRow("5 and \"5\" with a map")
            << "role_configs" << R"([{"id":5,"name":"A"}])" << "String"
            << Record(R"([{"id":"5","name":"A"}])") << R"({"5:A":true})"
            << R"([{"id":5,"name":"A"},{"id":"5","name":"A"}])";
        // Without a map, ids match by their text: 5 and "5" are the same item, and the backup's
        // version, including its text id, wins.
        QTest::newRow("5 and \"5\" without a map")
            << "role_configs" << R"([{"id":5,"name":"A"}])" << "String"
            << Record(R"([{"id":"5","name":"B"}])") << kAbsent << R"([{"id":"5","name":"B"}])";
        // Numbers match by value, but the map key is spelled with the backup's own form of the id,
        // "5.0:B" and not "5:B".
        QTest::newRow("5 and 5.0 are one id with a map")
            << "role_configs" << R"([{"id":5,"name":"A"}])" << "String"
            << Record(R"([{"id":5.0,"name":"B"}])") << R"({"5.0:B":true})"
            << R"([{"id":5.0,"name":"B"}])";
        // Bob is left out by his false entry. Loose has no id, so the map has no say over it and
        // it comes along.
        QTest::newRow("only r1:Alice chosen")
            << "role_configs" << kAbsent << "String"
            << Record(R"([{"id":"r1","name":"Alice"},{"id":"r2","name":"Bob"},{"name":"Loose"}])")
            << R"({"r1:Alice":true,"r2:Bob":false})" << R"([{"id":"r1","name":"Alice"},{"name":"Loose"}])";
        // An empty map selects nothing, whereas no map at all takes everything. The empty list is
        // still written, although the key did not exist before.
        QTest::newRow("empty map, nothing stored")
            << "mask_configs" << kAbsent << "String" << Record(R"([{"id":"m1","name":"M"}])")
            << "{}" << "[]";
        QTest::newRow("custom_prompts order")
            << "custom_prompts" << R"({"a":1,"b":2})" << "String" << Record(R"({"b":3,"c":4})")
            << kAbsent << R"({"a":1,"b":3,"c":4})";
        // This key is not merged by id: the local entry 1 is gone afterwards.
        QTest::newRow("home_api_urls replaced")
            << "home_api_urls" << R"([{"id":"1","url":"mine"}])" << "String"
            << Record(R"([{"id":"2","url":"theirs"}])") << kAbsent
            << R"([{"id":"2","url":"theirs"}])";
        // The value must have the JSON kind its type names. The integer 1 is refused for a double,
        // while setByTypeAndText gets 0.25 through.
        QTest::newRow("double holding 1 not written")
            << "temperature" << kAbsent << "double" << Record(1) << kAbsent << kUnchanged;
        QTest::newRow("int holding text not written")
            << "history_count" << kAbsent << "int" << Record("20") << kAbsent << kUnchanged;
        QTest::newRow("unknown type") << "system_prompt" << kAbsent << "list" << Record("x")
                                      << kAbsent << kUnchanged;
        QTest::newRow("unreadable local replaced")
            << "api_configs" << "{broken" << "String" << Record(R"([{"id":"1"}])") << kAbsent
            << R"([{"id":"1"}])";
        // Nothing of an unreadable backup value can be merged: the user's list stays.
        QTest::newRow("unreadable backup keeps local")
            << "api_configs" << R"([{"id":"1"}])" << "String" << Record("{oops") << kAbsent
            << kUnchanged;
        // Id 2 arrives active from the backup and id 3 is new and active; both are switched off
        // because id 1 was active locally, which leaves one active entry.
        QTest::newRow("two active configs: the local one stays")
            << "api_configs" << R"([{"id":"1","isActive":"true"},{"id":"2","isActive":"false"}])"
            << "String" << Record(R"([{"id":"2","isActive":"true"},{"id":"3","isActive":"true"}])")
            << kAbsent
            << R"([{"id":"1","isActive":"true"},{"id":"2","isActive":"false"},{"id":"3","isActive":"false"}])";
        QTest::newRow("no local active: the first backup one stays")
            << "api_configs" << R"([{"id":"1","isActive":"false"}])" << "String"
            << Record(R"([{"id":"2","isActive":"true"},{"id":"3","isActive":"true"}])") << kAbsent
            << R"([{"id":"1","isActive":"false"},{"id":"2","isActive":"true"},{"id":"3","isActive":"false"}])";
        // The active id counts from before the merge. The backup's copy of id 1 says "false", yet
        // it is set back to "true", and id 2 is switched off.
        QTest::newRow("local active replaced by an inactive backup one stays active")
            << "api_configs" << R"([{"id":"1","isActive":"true"}])" << "String"
            << Record(R"([{"id":"1","isActive":"false"},{"id":"2","isActive":"true"}])") << kAbsent
            << R"([{"id":"1","isActive":"true"},{"id":"2","isActive":"false"}])";
        QTest::newRow("masks with a map: the local active one stays")
            << "mask_configs" << R"([{"id":"m1","name":"A","isActive":"true"}])" << "String"
            << Record(R"([{"id":"m2","name":"B","isActive":"true"}])") << R"({"m2:B":true})"
            << R"([{"id":"m1","name":"A","isActive":"true"},{"id":"m2","name":"B","isActive":"false"}])";
    }
    void restoreOne()
    {
        QFETCH(QString, key);
        QFETCH(QString, local);
        QFETCH(QString, type);
        QFETCH(Record, value);
        QFETCH(QString, itemMap);
        QFETCH(QString, expected);
        PreferenceStore &prefs = m_prefs->store();
        // For an absent value the key is really left out of the store, rather than set to the
        // marker.
        if (local != kAbsent)
            prefs.setStringLater(key, local);
        const QString before = prefs.getString(key).value_or(kAbsent);
        const Record index = test::backupIndex(
            Record{{key.toStdString(), test::prefEntry(type.toUtf8().constData(), value)}}, {});
        // An itemMap of "{}" becomes an engaged optional holding an empty object, so it stays
        // distinct from having no map.
        const std::optional<Record> map =
            itemMap == kAbsent ? std::nullopt : std::optional<Record>(parsed(itemMap));

        const auto written = PreferenceRestore::restorePreferenceItem(prefs, index, key, map);
        if (expected == kUnchanged) {
            QVERIFY(!written);
            QCOMPARE(prefs.getString(key).value_or(kAbsent), before);
            return;
        }
        QVERIFY(written);
        // Both sides are parsed and dumped again, so spacing doesn't matter. The new text is
        // readable here already, before the write's future has been waited for.
        QCOMPARE(json::dumpQ(parsed(prefs.getString(key).value_or(QStringLiteral("null")))),
                 json::dumpQ(parsed(expected)));
        // QTRY_VERIFY keeps the event loop running while it waits; calling result() straight away
        // would block the thread instead.
        QFuture<bool> done = *written;
        QTRY_VERIFY(done.isFinished());
        QVERIFY(done.result());
    }

    // Plain settings take the backup's value by type; a value absent from the backup leaves
    // the stored one alone; with nothing stored, a list is written as the backup's text.
    void setByTypeAndText()
    {
        PreferenceStore &prefs = m_prefs->store();
        prefs.setIntLater("history_count", 5);
        const Record index = test::backupIndex(
            Record{{"history_count", test::prefEntry("int", 30)},
                   {"enable_temperature", test::prefEntry("bool", true)},
                   {"temperature", test::prefEntry("double", 0.25)},
                   {"system_prompt", test::prefEntry("String", "Be brief")},
                   {"api_configs", test::prefEntry("String", R"([ {"id" : "1"} ])")}},
            {});
        // "max_tokens" is the one key the index lacks; it must not come into being through the
        // restore.
        for (const char *key : {"history_count", "enable_temperature", "temperature",
                                "system_prompt", "api_configs", "max_tokens"})
            PreferenceRestore::restorePreferenceItem(prefs, index, QString::fromLatin1(key));
        QCOMPARE(prefs.getInt("history_count"), 30);
        QCOMPARE(prefs.getBool("enable_temperature"), true);
        QCOMPARE(prefs.getDouble("temperature"), 0.25);
        QCOMPARE(prefs.getString("system_prompt"), QStringLiteral("Be brief"));
        QCOMPARE(prefs.getString("api_configs"), QStringLiteral(R"([ {"id" : "1"} ])"));
        QVERIFY(!prefs.contains("max_tokens"));
        // An index without "shared_preferences" writes nothing.
        QVERIFY(!PreferenceRestore::restorePreferenceItem(prefs, Record::object(), "history_count"));
    }

    // An unreadable stored list is kept aside before the backup's replaces it.
    void unreadableLocalKeptAside()
    {
        PreferenceStore &prefs = m_prefs->store();
        prefs.setStringLater("role_configs", "[broken");
        const Record index = test::backupIndex(
            Record{{"role_configs", test::prefEntry("String", R"([{"id":"r1","name":"A"}])")}}, {});
        QVERIFY(PreferenceRestore::restorePreferenceItem(prefs, index, "role_configs"));
        // The broken text is replaced in the store, so the single file set aside is where it can
        // still be found.
        QCOMPARE(m_prefs->asideFiles("role_configs").size(), 1);
    }
};

VANTI_REGISTER_TEST(TestPrefMerge)
#include "tst_prefmerge.moc"
