// The regex rule record: its placement texts, the strict JSON reading, the JSON writing with
// explicit nulls, equality over all nine fields, copyWith and the text form.
#include "tests/support/TestMain.h"

#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"
#include "core/prompts/RegexScript.h"

#include <QSet>

using namespace vanti;

namespace {

// A complete rule object as the configs store it, with one key changed, added or removed.
Record ruleObjectWith(const char *key, const std::optional<Record> &value)
{
    // The keys stand in the order toJson writes them. fromJson() compares dumped text, so moving a
    // key here would fail rows whose values are right.
    Record json{{"id", "r1"},
                {"scriptName", "Name"},
                {"findRegex", "(a)"},
                {"replaceString", "$1"},
                {"placement", "to_api"},
                {"enabled", true},
                {"minDepth", nullptr},
                {"maxDepth", nullptr},
                {"group", nullptr}};
    // A null key asks for the untouched object; the second argument is then ignored.
    if (!key)
        return json;
    // An empty optional removes the key, while an optional holding a null Record stores an
    // explicit null. So ruleObjectWith("id", {}) has no id at all, and ruleObjectWith("id",
    // Record()) has "id": null.
    if (value)
        json[key] = *value;
    else
        json.erase(key);
    return json;
}

// Both depths and the group are filled and the placement is not the default one, so a test can
// clear or change any of these and get a rule that differs from this one.
RegexScript sampleScript()
{
    return RegexScript{.id = "r1",
                       .scriptName = "Name",
                       .findRegex = "(a)",
                       .replaceString = "$1",
                       .placement = RegexPlacement::beforeToDatabase,
                       .enabled = true,
                       .minDepth = 1,
                       .maxDepth = 3,
                       .group = QStringLiteral("g")};
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name without the suffix, which then runs once per row and picks up the columns with
// QFETCH.
class TestRegexScript : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void placementTexts()
    {
        const RegexPlacement api = RegexPlacement::beforeToApi;
        const RegexPlacement db = RegexPlacement::beforeToDatabase;
        QCOMPARE(api.storedText(), QStringLiteral("to_api"));
        QCOMPARE(db.storedText(), QStringLiteral("to_db"));
        QCOMPARE(api.name(), QStringLiteral("beforeToApi"));
        QCOMPARE(db.name(), QStringLiteral("beforeToDatabase"));
        QCOMPARE(api.displayName(), QStringLiteral("API Request"));
        QCOMPARE(db.displayName(), QStringLiteral("AI Reply"));
        // Both placements were made before this switch, yet the checks below expect Chinese names
        // from them, so displayName() must look up the language at each call and not keep a text
        // from construction.
        T::setChinese(true);
        QCOMPARE(api.displayName(), QStringLiteral("API请求"));
        QCOMPARE(db.displayName(), QStringLiteral("AI回复"));
    }

    // Stored texts and names are two separate vocabularies: "to_db" is understood only by
    // fromString and "beforeToDatabase" only by fromName. Both match case exactly, so "TO_DB" and
    // "beforetodatabase" give the database placement through neither.
    void placementFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("storedTextIsDb"); // fromString
        QTest::addColumn<bool>("nameIsDb");       // fromName
        QTest::newRow("to_db") << "to_db" << true << false;
        QTest::newRow("to_api") << "to_api" << false << false;
        QTest::newRow("TO_DB") << "TO_DB" << false << false;
        QTest::newRow("beforeToDatabase") << "beforeToDatabase" << false << true;
        QTest::newRow("beforetodatabase") << "beforetodatabase" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void placementFromText()
    {
        QFETCH(QString, text);
        QFETCH(bool, storedTextIsDb);
        QFETCH(bool, nameIsDb);
        // A false column only says that the result is not the database placement. That unknown
        // text becomes the API placement is pinned by the placement rows of fromJson_data().
        QCOMPARE(RegexPlacement::fromString(text) == RegexPlacement::beforeToDatabase,
                 storedTextIsDb);
        QCOMPARE(RegexPlacement::fromName(text) == RegexPlacement::beforeToDatabase, nameIsDb);
    }

    void fromJson_data()
    {
        QTest::addColumn<Record>("json");
        // The rule's toJson when it reads; null when fromJson must fail.
        QTest::addColumn<Record>("expected");
        const Record complete = ruleObjectWith(nullptr, {});
        QTest::newRow("complete") << complete << complete;
        QTest::newRow("no id") << ruleObjectWith("id", {}) << Record();
        // For a required text, null is refused just as a missing key is.
        QTest::newRow("id null") << ruleObjectWith("id", Record()) << Record();
        QTest::newRow("numeric scriptName") << ruleObjectWith("scriptName", 7) << Record();
        QTest::newRow("no findRegex") << ruleObjectWith("findRegex", {}) << Record();
        QTest::newRow("replaceString empty")
            << ruleObjectWith("replaceString", "") << ruleObjectWith("replaceString", "");
        QTest::newRow("placement to_db")
            << ruleObjectWith("placement", "to_db") << ruleObjectWith("placement", "to_db");
        // Unknown text is not an error: it falls back to to_api, which is what the complete object
        // holds. A missing or non-text placement does throw, as the rows further down show.
        QTest::newRow("placement TO_DB") << ruleObjectWith("placement", "TO_DB") << complete;
        QTest::newRow("placement beforeToDatabase")
            << ruleObjectWith("placement", "beforeToDatabase") << complete;
        QTest::newRow("placement absent") << ruleObjectWith("placement", {}) << Record();
        QTest::newRow("placement a number") << ruleObjectWith("placement", 1) << Record();
        // Missing and null both read as true. The false row below is needed to prove that the
        // stored flag is read at all.
        QTest::newRow("enabled absent") << ruleObjectWith("enabled", {}) << complete;
        QTest::newRow("enabled null") << ruleObjectWith("enabled", Record()) << complete;
        QTest::newRow("enabled false")
            << ruleObjectWith("enabled", false) << ruleObjectWith("enabled", false);
        // Text is never converted to a flag, not even "true".
        QTest::newRow("enabled the text false") << ruleObjectWith("enabled", "false") << Record();
        QTest::newRow("enabled the text true") << ruleObjectWith("enabled", "true") << Record();
        QTest::newRow("minDepth 2")
            << ruleObjectWith("minDepth", 2) << ruleObjectWith("minDepth", 2);
        // A depth must be stored as an integer; 2.0 is a floating-point value and is refused
        // although it is whole.
        QTest::newRow("minDepth 2.0") << ruleObjectWith("minDepth", 2.0) << Record();
        QTest::newRow("maxDepth 2.5") << ruleObjectWith("maxDepth", 2.5) << Record();
        QTest::newRow("minDepth null") << ruleObjectWith("minDepth", Record()) << complete;
        // An absent depth comes back from toJson as an explicit null, so the expected object is
        // the complete one.
        QTest::newRow("minDepth absent") << ruleObjectWith("minDepth", {}) << complete;
        QTest::newRow("minDepth the text 2") << ruleObjectWith("minDepth", "2") << Record();
        QTest::newRow("maxDepth -1 kept")
            << ruleObjectWith("maxDepth", -1) << ruleObjectWith("maxDepth", -1);
        // 1 << 63 is 9223372036854775808, one more than a signed 64-bit integer can hold. It must
        // throw and not wrap round to a negative depth, which would pass because -1 is accepted
        // above.
        QTest::newRow("maxDepth past 64 bits")
            << ruleObjectWith("maxDepth", std::uint64_t(1) << 63) << Record();
        // An empty group is a value of its own and must not turn into null.
        QTest::newRow("group empty stays empty")
            << ruleObjectWith("group", "") << ruleObjectWith("group", "");
        QTest::newRow("group null") << ruleObjectWith("group", Record()) << complete;
        QTest::newRow("group a number") << ruleObjectWith("group", 3) << Record();
        Record extra = complete;
        extra["note"] = "ignored";
        QTest::newRow("unknown key ignored") << extra << complete;
        QTest::newRow("a list, not an object") << Record::array({complete}) << Record();
    }
    void fromJson()
    {
        QFETCH(Record, json);
        QFETCH(Record, expected);
        // Null can mark the failing rows because a rule that reads always writes an object. The
        // return keeps such a row from reaching the comparison below.
        if (expected.is_null()) {
            QVERIFY_THROWS_EXCEPTION(VantiError, RegexScript::fromJson(json));
            return;
        }
        // Comparing the dumped text also checks key order and how numbers are written. The local
        // variable json does not get in the way of json::dumpQ, since a name before :: is looked
        // up only among namespaces and types.
        QCOMPARE(json::dumpQ(RegexScript::fromJson(json).toJson()), json::dumpQ(expected));
    }

    void toJsonWritesEveryKeyInOrderWithNulls()
    {
        // Placement, enabled, the depths and the group are left out, so the expected text also
        // pins their defaults: to_api, true and three nulls.
        const RegexScript bare{.id = "i", .scriptName = "n", .findRegex = "f", .replaceString = ""};
        QCOMPARE(
            json::dumpQ(bare.toJson()),
            QStringLiteral(
                "{\"id\":\"i\",\"scriptName\":\"n\",\"findRegex\":\"f\",\"replaceString\":\"\","
                "\"placement\":\"to_api\",\"enabled\":true,\"minDepth\":null,"
                "\"maxDepth\":null,\"group\":null}"));
        QCOMPARE(
            json::dumpQ(sampleScript().toJson()),
            QStringLiteral(
                "{\"id\":\"r1\",\"scriptName\":\"Name\",\"findRegex\":\"(a)\",\"replaceString\":"
                "\"$1\",\"placement\":\"to_db\",\"enabled\":true,\"minDepth\":1,"
                "\"maxDepth\":3,\"group\":\"g\"}"));
        // Reading back what was written must give an equal rule, here with every optional field
        // filled.
        QCOMPARE(RegexScript::fromJson(sampleScript().toJson()), sampleScript());
    }

    void equalityCoversEveryField_data()
    {
        QTest::addColumn<RegexScript>("other");
        QTest::addColumn<bool>("equal");
        const RegexScript base = sampleScript();
        QTest::newRow("same values") << sampleScript() << true;
        // Each row alters one field of a fresh copy, so an unequal result can only come from that
        // field.
        auto changed = [&base](auto change) {
            RegexScript copy = base;
            change(copy);
            return copy;
        };
        QTest::newRow("id") << changed([](RegexScript &s) { s.id = "r2"; }) << false;
        QTest::newRow("scriptName")
            << changed([](RegexScript &s) { s.scriptName = "Other"; }) << false;
        QTest::newRow("findRegex") << changed([](RegexScript &s) { s.findRegex = "(b)"; }) << false;
        QTest::newRow("replaceString")
            << changed([](RegexScript &s) { s.replaceString = "$0"; }) << false;
        QTest::newRow("placement")
            << changed([](RegexScript &s) { s.placement = RegexPlacement::beforeToApi; }) << false;
        QTest::newRow("enabled") << changed([](RegexScript &s) { s.enabled = false; }) << false;
        QTest::newRow("minDepth absent")
            << changed([](RegexScript &s) { s.minDepth.reset(); }) << false;
        QTest::newRow("maxDepth") << changed([](RegexScript &s) { s.maxDepth = 4; }) << false;
        // QString() still leaves the optional holding a value, unlike the reset in the next row;
        // both must differ from "g".
        QTest::newRow("group empty")
            << changed([](RegexScript &s) { s.group = QString(); }) << false;
        QTest::newRow("group absent") << changed([](RegexScript &s) { s.group.reset(); }) << false;
    }
    void equalityCoversEveryField()
    {
        QFETCH(RegexScript, other);
        QFETCH(bool, equal);
        QCOMPARE(sampleScript() == other, equal);
        QCOMPARE(other == sampleScript(), equal);
        // Equal rules must hash alike or a QSet would keep both. Unequal rules may share a hash,
        // so nothing is asked of them here.
        if (equal)
            QCOMPARE(qHash(other), qHash(sampleScript()));
        // A set told the two apart, or kept one of them.
        QCOMPARE(QSet<RegexScript>({sampleScript(), other}).size(), equal ? 1 : 2);
    }

    // A missing depth and a depth of 0 are different settings. The hash has to take in whether a
    // value is present, since hashing an absent depth as 0 would make these two collide.
    void absentAndZeroDepthsDiffer()
    {
        const RegexScript none{.id = "i"};
        const RegexScript zero{.id = "i", .minDepth = 0};
        QVERIFY(none != zero);
        QVERIFY(qHash(none) != qHash(zero));
    }

    void copyWithChangesOnlyEnabled()
    {
        const RegexScript rule = sampleScript();
        QCOMPARE(rule.copyWith(true), rule);
        const RegexScript off = rule.copyWith(false);
        QVERIFY(off != rule);
        QVERIFY(!off.enabled);
        // Switching off and on again gives back an equal rule, which shows that the other eight
        // fields survived both copies.
        QCOMPARE(off.copyWith(true), rule);
        QVERIFY(rule.enabled); // the original is untouched
    }

    // The text gives the placement in its stored form, to_db, and leaves out the pattern, the
    // replacement, the depths and the group.
    void textForm()
    {
        QCOMPARE(sampleScript().toString(),
                 QStringLiteral(
                     "RegexScript(id: r1, scriptName: Name, placement: to_db, enabled: true)"));
        QCOMPARE(sampleScript().copyWith(false).toString(),
                 QStringLiteral(
                     "RegexScript(id: r1, scriptName: Name, placement: to_db, enabled: false)"));
    }
};

VANTI_REGISTER_TEST(TestRegexScript)
#include "tst_regexscript.moc"
