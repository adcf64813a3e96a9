// The stored forms of a rule list inside API and role configs: the switch, the list text, what
// an unreadable text reads as and how it is kept.
#include "tests/support/TestMain.h"

#include "core/platform/Text.h"
#include "core/prompts/RegexRuleCodec.h"

using namespace vanti;

namespace {

// A complete rule in the form configs store, with "to_db" as the placement. listRoundTrip()
// compares text, so the keys must stay in the order in which toJson() writes them.
const Record codecRuleObject{{"id", "r1"},           {"scriptName", "s"},    {"findRegex", "a"},
                             {"replaceString", "b"}, {"placement", "to_db"}, {"enabled", false},
                             {"minDepth", 2},        {"maxDepth", nullptr},  {"group", "g"}};

// Builds the compact list text the codec is expected to write. Elements need not be objects:
// listReading_data() passes a plain 1 to get a list that must be refused.
QString listText(std::initializer_list<Record> elements)
{
    // Starts as an array because a default Record is null, and a call without elements would then
    // give "null" instead of "[]".
    Record list = Record::array();
    for (const Record &element : elements)
        list.push_back(element);
    return json::dumpQ(list);
}

} // namespace

// Both holders keep the same kind of list text under different keys. Reading yields a
// RegexRuleList with the rules, a readable flag and the original text. textToStore() needs that
// text later, so that a list nobody could read is not overwritten by an empty one.
class TestRegexRuleCodec : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // These strings are the storage format. If one changes, configs saved under the old key are no
    // longer found.
    void keys()
    {
        QCOMPARE(RegexRuleCodec::switchKey(RegexRuleHolder::apiConfig),
                 std::string("regexEnabled"));
        QCOMPARE(RegexRuleCodec::listKey(RegexRuleHolder::apiConfig), std::string("regexSettings"));
        QCOMPARE(RegexRuleCodec::switchKey(RegexRuleHolder::roleConfig),
                 std::string("regex_enabled"));
        QCOMPARE(RegexRuleCodec::listKey(RegexRuleHolder::roleConfig),
                 std::string("regex_settings_json"));
        QCOMPARE(RegexRuleCodec::enabledText(true), QStringLiteral("true"));
        QCOMPARE(RegexRuleCodec::enabledText(false), QStringLiteral("false"));
    }

    // A switch is on only for the exact text "true" under the holder's own key, so each row checks
    // both holders against the same config.
    void switchReading_data()
    {
        QTest::addColumn<Record>("config");
        QTest::addColumn<bool>("apiOn");
        QTest::addColumn<bool>("roleOn");
        QTest::newRow("missing") << Record::object() << false << false;
        QTest::newRow("API \"true\"") << Record{{"regexEnabled", "true"}} << true << false;
        QTest::newRow("role \"true\"") << Record{{"regex_enabled", "true"}} << false << true;
        QTest::newRow("\"false\"")
            << Record{{"regexEnabled", "false"}, {"regex_enabled", "false"}} << false << false;
        // The editors compare the text exactly; only the chat reads it in any letter case.
        QTest::newRow("\"TRUE\"") << Record{{"regexEnabled", "TRUE"}, {"regex_enabled", "True"}}
                                  << false << false;
        // A JSON true is not the text "true" and therefore reads as off.
        QTest::newRow("a boolean")
            << Record{{"regexEnabled", true}, {"regex_enabled", true}} << false << false;
        // A config that is a plain text has no keys; the reading must answer false for it.
        QTest::newRow("not a map") << Record("true") << false << false;
    }
    void switchReading()
    {
        QFETCH(Record, config);
        QFETCH(bool, apiOn);
        QFETCH(bool, roleOn);
        QCOMPARE(RegexRuleCodec::readEnabled(config, RegexRuleHolder::apiConfig), apiOn);
        QCOMPARE(RegexRuleCodec::readEnabled(config, RegexRuleHolder::roleConfig), roleOn);
    }

    // A missing key, an empty text and "null" all count as a readable empty list. A text is
    // unreadable when it is malformed, is not a list or holds a bad element.
    void listReading_data()
    {
        QTest::addColumn<Record>("stored"); // null: the key is missing
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("readable");
        QTest::newRow("missing") << Record() << 0 << true;
        QTest::newRow("empty text") << Record("") << 0 << true;
        QTest::newRow("\"null\"") << Record("null") << 0 << true;
        QTest::newRow("\"[]\"") << Record("[]") << 0 << true;
        // The list is expected as text. One stored as decoded JSON gives no rules and no warning,
        // and still counts as readable.
        QTest::newRow("a decoded list, not text") << Record::array({codecRuleObject}) << 0 << true;
        QTest::newRow("one rule") << Record(toStd(listText({codecRuleObject}))) << 1 << true;
        QTest::newRow("malformed") << Record("[{\"id\":") << 0 << false;
        QTest::newRow("an object, not a list") << Record("{}") << 0 << false;
        // One bad element refuses the whole list: the count is 0, not 1 for the good rule before
        // it.
        QTest::newRow("an element that is not an object")
            << Record(toStd(listText({codecRuleObject, 1}))) << 0 << false;
        Record bad = codecRuleObject;
        bad["findRegex"] = 3;
        QTest::newRow("a bad element after a good one")
            << Record(toStd(listText({codecRuleObject, bad}))) << 0 << false;
    }
    void listReading()
    {
        QFETCH(Record, stored);
        QFETCH(int, count);
        QFETCH(bool, readable);
        for (const RegexRuleHolder holder :
             {RegexRuleHolder::apiConfig, RegexRuleHolder::roleConfig}) {
            Record config{{"id", "c"}};
            if (!stored.is_null())
                config[RegexRuleCodec::listKey(holder)] = stored;
            // The expected warning must be announced before the call, and Qt Test fails the test
            // if it does not arrive. The final dot in the pattern demands some reason after the
            // prefix.
            if (!readable)
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression(QStringLiteral("^解析正则设置失败: .")));
            const RegexRuleList read = RegexRuleCodec::readRules(config, holder);
            QCOMPARE(read.rules.size(), count);
            QCOMPARE(read.readable, readable);
            // The original text is kept even when it could not be read; a value that is not text
            // leaves it empty.
            QCOMPARE(read.text,
                     stored.is_string() ? toQ(stored.get_ref<const std::string &>()) : QString());
            // The other holder's key is not read.
            const RegexRuleHolder other = holder == RegexRuleHolder::apiConfig
                                              ? RegexRuleHolder::roleConfig
                                              : RegexRuleHolder::apiConfig;
            QVERIFY(RegexRuleCodec::readRules(config, other).rules.isEmpty());
        }
    }

    // Encodes a full and a bare rule, compares the text with the same maps dumped here, and
    // decodes it back to equal rules. An empty list becomes "[]", not an empty text.
    void listRoundTrip()
    {
        const RegexScript full = RegexScript::fromJson(codecRuleObject);
        const RegexScript bare{
            .id = "r2", .scriptName = "n", .findRegex = "x", .replaceString = ""};
        const QString text = RegexRuleCodec::encodeRules({full, bare});
        // Compact JSON of the toJson maps, in list order.
        QCOMPARE(text, listText({codecRuleObject, bare.toJson()}));
        QVERIFY(!text.contains(QLatin1Char('\n')));
        QCOMPARE(RegexRuleCodec::encodeRules({}), QStringLiteral("[]"));

        const RegexRuleList read = RegexRuleCodec::decodeRules(text);
        QVERIFY(read.readable);
        QCOMPARE(read.rules, (QList<RegexScript>{full, bare}));
    }

    void anUnreadableTextIsStoredBackUntilTheListIsReplaced()
    {
        // The numeric id makes the text unreadable. Its odd spacing and trailing blanks would be
        // lost if the text were encoded anew, so the comparison below shows that it is kept
        // character for character.
        const QString unreadable = QStringLiteral("[{\"id\": 1, \"note\": \"hand-edited\"}]  ");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^解析正则设置失败: ")));
        const RegexRuleList read = RegexRuleCodec::decodeRules(unreadable);
        QVERIFY(!read.readable);
        // The list is the same as the one that was read, so the old text goes back untouched.
        QCOMPARE(RegexRuleCodec::textToStore(read, read.rules), unreadable);

        const RegexScript added{
            .id = "new", .scriptName = "n", .findRegex = "x", .replaceString = "y"};
        // Once the rules differ from what was read, the unreadable text is given up for the new
        // list.
        QCOMPARE(RegexRuleCodec::textToStore(read, {added}), RegexRuleCodec::encodeRules({added}));

        // A readable text is written in its canonical form.
        const RegexRuleList readable = RegexRuleCodec::decodeRules(QStringLiteral(" [ ] "));
        QVERIFY(readable.readable);
        QCOMPARE(RegexRuleCodec::textToStore(readable, readable.rules), QStringLiteral("[]"));
    }
};

VANTI_REGISTER_TEST(TestRegexRuleCodec)
#include "tst_regexrulecodec.moc"
