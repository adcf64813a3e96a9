// The API config editor's state: starting values, the saved map, the copy and the rule list.
#include "tests/support/TestMain.h"

#include "core/ai/ApiProvider.h"
#include "core/apiconfig/ApiConfigEditorState.h"
#include "core/platform/Text.h"
#include "core/storage/ApiConfigList.h"

using namespace vanti;

namespace {

// Returns the keys in the map's own order. Comparing the result with a list therefore checks the
// order of the saved fields as well as their names.
QStringList keysOf(const Record &map)
{
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys << toQ(it.key());
    return keys;
}

// Reads the expected URL from the provider table, so a change there needs no change here. The
// provider must exist, as the result of find() is dereferenced unchecked.
QString siliconflowUrl()
{
    return json::getString(*ApiProvider::find(QStringLiteral("siliconflow")), "apiBaseUrl");
}

} // namespace

// The tests build an ApiConfigEditorState, from nothing for a new config or from a stored Record
// for an existing one, change it through setText() or its public fields, and judge it by the map
// it would save.
class TestApiConfigState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newConfigSavesThe36KeysWithDefaults()
    {
        ApiConfigEditorState state;
        QVERIFY(!state.isEditing());
        QVERIFY(!state.advancedInitiallyOpen());
        // The blanks are typed on purpose: setText() accepts them, and the saved map has "Mine"
        // and "sk-1" without them.
        state.setText("name", "  Mine ");
        state.setText("apiKey", " sk-1 ");
        const std::optional<Record> map = state.buildSaveMap(true);
        QVERIFY(map);
        QCOMPARE(keysOf(*map), ApiConfigList::keys());
        QCOMPARE(map->size(), std::size_t(36));
        QVERIFY(!map->contains("isActive"));
        // Every value is saved as text, switches and numbers included, so "false" and "0.0" are
        // strings and not JSON values of their own type.
        for (const auto &[key, value] : map->items())
            QVERIFY2(value.is_string(), key.c_str());

        // Only keys with a non-empty default or an entered value are listed. For the others
        // value() returns an empty string, which is what the map must hold.
        const QHash<QString, QString> expected = {{"name", "Mine"},
                                                  {"apiKey", "sk-1"},
                                                  {"apiSpec", "openai"},
                                                  {"apiBaseUrl", siliconflowUrl()},
                                                  {"chatModel", "deepseek-ai/DeepSeek-V3"},
                                                  {"summaryApiSpec", "default"},
                                                  {"temperature", "0.0"},
                                                  {"enableTemperature", "false"},
                                                  {"agentMode", "false"},
                                                  {"regexEnabled", "false"},
                                                  {"regexSettings", "[]"}};
        for (const QString &key : ApiConfigList::keys()) {
            // The id is random for a new config, so it is left out here and checked by its UUID
            // version below.
            if (key == u"id")
                continue;
            QCOMPARE(json::getString(*map, toStd(key)), expected.value(key));
        }
        QVERIFY(QUuid::fromString(json::getString(*map, "id")).version() == QUuid::Random);
    }

    // The id is settled once per editor. If each automatic save drew a new one, a single editing
    // session would yield several configs instead of updating one.
    void everySaveOfOneEditorCarriesTheSameId()
    {
        ApiConfigEditorState state;
        state.setText("name", "n");
        state.setText("apiKey", "k");
        const QString first = json::getString(*state.buildSaveMap(true), "id");
        const QString second = json::getString(*state.buildSaveMap(true), "id");
        const QString final = json::getString(*state.buildSaveMap(false), "id");
        QVERIFY(!first.isEmpty());
        QCOMPARE(second, first);
        QCOMPARE(final, first);

        // An existing config keeps its stored id, whatever its form; "fixed" is not a UUID and is
        // still returned as it is.
        ApiConfigEditorState edited(Record{{"id", "fixed"}, {"name", "x"}, {"apiKey", "k"}});
        QCOMPARE(json::getString(*edited.buildSaveMap(true), "id"), QStringLiteral("fixed"));
    }

    void autoSaveNeedsNameAndKey_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("saved");
        QTest::newRow("both") << "a" << "k" << true;
        // A name or key of blanks counts as missing, because the check applies to the trimmed
        // text.
        QTest::newRow("name of blanks") << "   " << "k" << false;
        QTest::newRow("no key") << "a" << "" << false;
        QTest::newRow("key of blanks") << "a" << " \t" << false;
    }
    void autoSaveNeedsNameAndKey()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(bool, saved);
        ApiConfigEditorState state;
        state.setText("name", name);
        state.setText("apiKey", key);
        // An automatic save yields no map while the name or key is missing, so a half-filled form
        // is not stored. The final save below returns a map for the same input, even with an empty
        // name.
        QCOMPARE(state.buildSaveMap(true).has_value(), saved);
        // The final Save has passed the form's checks (which do not trim): it always saves.
        const std::optional<Record> final = state.buildSaveMap(false);
        QVERIFY(final);
        QCOMPARE(json::getString(*final, "name"), name.trimmed());
    }

    void editingStartsFromStoredValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Record>("stored");
        QTest::addColumn<QString>("saved");
        QTest::newRow("missing summaryApiSpec") << "summaryApiSpec" << Record() << "default";
        QTest::newRow("missing visionApiSpec") << "visionApiSpec" << Record() << "default";
        // An empty spec falls back to "default" just as a missing one does. The temperature
        // differs: missing gives "0.0", but a stored empty text stays empty.
        QTest::newRow("empty visionApiSpec") << "visionApiSpec" << Record("") << "default";
        QTest::newRow("missing temperature") << "temperature" << Record() << "0.0";
        QTest::newRow("empty temperature stays empty") << "temperature" << Record("") << "";
        // Switches are compared with the exact text "true". "True" and a JSON boolean true both
        // read as off, and the next save writes "false".
        QTest::newRow("enableTemperature True") << "enableTemperature" << Record("True") << "false";
        QTest::newRow("enableTemperature boolean") << "enableTemperature" << Record(true) << "false";
        QTest::newRow("agentMode text true") << "agentMode" << Record("true") << "true";
        // An unfamiliar spec is kept and saved again, so opening and saving such a config does not
        // move it to another provider type.
        QTest::newRow("apiSpec outside the five kept") << "apiSpec" << Record("azure") << "azure";
        QTest::newRow("missing apiSpec") << "apiSpec" << Record() << "openai";
        QTest::newRow("chatModel trimmed") << "chatModel" << Record("  gpt-4o ") << "gpt-4o";
        // Here the address stays empty, unlike in a new config, which starts with the siliconflow
        // URL; a default must not appear in a config that was stored without one.
        QTest::newRow("missing apiBaseUrl") << "apiBaseUrl" << Record() << "";
    }
    void editingStartsFromStoredValues()
    {
        QFETCH(QString, key);
        QFETCH(Record, stored);
        QFETCH(QString, saved);
        Record config{{"id", "c1"}, {"name", "n"}, {"apiKey", "k"}};
        // A null stands for "not stored": the key is left out altogether instead of being set to
        // null.
        if (!stored.is_null())
            config[toStd(key)] = stored;
        ApiConfigEditorState state(config);
        QVERIFY(state.isEditing());
        QCOMPARE(json::getString(*state.buildSaveMap(true), toStd(key)), saved);
    }

    void regexSettingsReading_data()
    {
        QTest::addColumn<Record>("stored");
        QTest::addColumn<int>("count");
        const Record rule{{"id", "r1"}, {"scriptName", "s"}, {"findRegex", "a"}, {"replaceString", "b"},
                          {"placement", "to_db"}, {"enabled", false}, {"minDepth", 2}, {"maxDepth", nullptr},
                          {"group", nullptr}};
        QTest::newRow("absent") << Record() << 0;
        QTest::newRow("empty list") << Record("[]") << 0;
        QTest::newRow("not JSON") << Record("[{") << 0;
        QTest::newRow("an object") << Record("{}") << 0;
        QTest::newRow("json null") << Record("null") << 0;
        // The setting must be JSON written as text. A real list in its place is read as no rules,
        // like text that does not parse.
        QTest::newRow("a list value, not text") << Record(Record::array()) << 0;
        QTest::newRow("element not an object") << Record("[1]") << 0;
        QTest::newRow("one rule") << Record(json::dump(Record::array({rule}))) << 1;
        // A copy of the good rule with a number where the pattern text belongs. Paired with the
        // good one it gives 0 rules and not 1: a single unreadable rule rejects the whole list, so
        // a list is never read in part.
        Record bad = rule;
        bad["findRegex"] = 3;
        QTest::newRow("a rule with a wrong type") << Record(json::dump(Record::array({rule, bad}))) << 0;
    }
    void regexSettingsReading()
    {
        QFETCH(Record, stored);
        QFETCH(int, count);
        Record config{{"id", "c"}};
        if (!stored.is_null())
            config["regexSettings"] = stored;
        QCOMPARE(ApiConfigEditorState::readRegexSettings(config).size(), count);
    }

    // The rule has a false switch, a set depth and a null depth, the values most easily lost on
    // the way. The saved text must equal the same serialisation of the original, so key order and
    // the null field have to survive.
    void rulesRoundTripThroughTheSavedText()
    {
        const Record rule{{"id", "r1"}, {"scriptName", "s"}, {"findRegex", "a"}, {"replaceString", "b"},
                          {"placement", "to_db"}, {"enabled", false}, {"minDepth", 2}, {"maxDepth", nullptr},
                          {"group", "g"}};
        Record config{{"id", "c"}, {"name", "n"}, {"apiKey", "k"}, {"regexEnabled", "true"},
                      {"regexSettings", json::dump(Record::array({rule}))}};
        ApiConfigEditorState state(config);
        QVERIFY(state.regexEnabled);
        const Record saved = *state.buildSaveMap(true);
        QCOMPARE(json::getString(saved, "regexSettings"), json::dumpQ(Record::array({rule})));
        QCOMPARE(json::getString(saved, "regexEnabled"), QStringLiteral("true"));
    }

    // A list the editor cannot read is not replaced by "[]" when the config is saved: the
    // text goes back as it was until the user gives the config a list of their own.
    void anUnreadableRuleListSurvivesASave()
    {
        // This is valid JSON, but its second element is no rule. The odd spacing and the final
        // line break would vanish if the text were parsed and written again, so an exact match
        // proves that it was kept as text.
        const std::string unreadable = "[{\"id\":\"r1\",\"findRegex\":\"a\"} , 3]\n";
        // Must be set before the constructor, which reads the rules and logs the warning. The test
        // also fails if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^解析正则设置失败: ")));
        ApiConfigEditorState state(Record{{"id", "c"}, {"name", "n"}, {"apiKey", "k"}, {"regexEnabled", "true"},
                                          {"regexSettings", unreadable}});
        QVERIFY(state.rules.isEmpty());
        state.setText("chatModel", "m");
        // Other fields still change and are saved while the unreadable text is carried along
        // beside them.
        state.regexEnabled = false;
        Record saved = *state.buildSaveMap(true);
        QCOMPARE(saved["regexSettings"].get<std::string>(), unreadable);
        QCOMPARE(json::getString(saved, "regexEnabled"), QStringLiteral("false"));

        const RegexScript added{.id = "n1", .scriptName = "s", .findRegex = "x", .replaceString = "y"};
        // Once the editor holds rules of its own, they replace the kept text, and the saved value
        // is their normal encoding.
        state.rules = {added};
        saved = *state.buildSaveMap(true);
        QCOMPARE(json::getString(saved, "regexSettings"), RegexRuleCodec::encodeRules({added}));
    }

    void advancedOpensForItsElevenKeysOnly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("open");
        // The rows come from the state's own list, so a key added there is covered here without a
        // change.
        for (const QString &key : ApiConfigEditorState::advancedKeys())
            QTest::newRow(qPrintable(key)) << key << true;
        // These keys hold settings too, but a value in them leaves the section closed.
        QTest::newRow("summaryModel") << "summaryModel" << false;
        QTest::newRow("asrModel") << "asrModel" << false;
        QTest::newRow("embeddingApiKey") << "embeddingApiKey" << false;
    }
    void advancedOpensForItsElevenKeysOnly()
    {
        QFETCH(QString, key);
        QFETCH(bool, open);
        // Apart from the id, only the key under test is set, so nothing else can open the section.
        ApiConfigEditorState state(Record{{"id", "c"}, {toStd(key), "x"}});
        QCOMPARE(state.advancedInitiallyOpen(), open);
    }

    // The copy is made from what the editor holds, unsaved edits included, and is trimmed like a
    // save. It leaves out regexEnabled and regexSettings, although the source has its rules
    // switched on, and adds isActive, which a saved map does not have.
    void duplicateRecordHas35KeysAndNoRules()
    {
        ApiConfigEditorState state(Record{{"id", "c"}, {"name", "Main"}, {"apiKey", " k "}, {"regexEnabled", "true"},
                                          {"agentMode", "true"}});
        state.setText("chatModel", " edited ");
        const Record copy = state.duplicateRecord("Main (Copy)");
        QCOMPARE(copy.size(), std::size_t(35));
        QStringList expected = {"id", "name"};
        for (const char *k : {"apiSpec", "apiKey", "apiBaseUrl", "chatModel", "embeddingModel", "embeddingApiUrl",
                              "embeddingApiKey", "summaryModel", "summaryApiSpec", "summaryApiUrl", "summaryApiKey",
                              "speechModel", "speechModelParams", "speechApiUrl", "speechApiKey", "imageModel",
                              "imageModelParams", "imageApiUrl", "imageApiKey", "asrModel", "asrModelParams",
                              "asrApiUrl", "asrApiKey", "visionModel", "visionApiUrl", "visionApiKey",
                              "visionApiSpec", "chatModelParams", "apiSystemPrompt", "enableTemperature",
                              "temperature", "agentMode", "isActive"})
            expected << QLatin1String(k);
        // The key order is part of the check: id and name come first and isActive last.
        QCOMPARE(keysOf(copy), expected);
        // The copy needs an id of its own, or storing it would collide with the config it was made
        // from.
        QVERIFY(json::getString(copy, "id") != u"c");
        QCOMPARE(json::getString(copy, "name"), QStringLiteral("Main (Copy)"));
        QCOMPARE(json::getString(copy, "chatModel"), QStringLiteral("edited"));
        QCOMPARE(json::getString(copy, "apiKey"), QStringLiteral("k"));
        QCOMPARE(json::getString(copy, "agentMode"), QStringLiteral("true"));
        // A copy starts inactive, so duplicating a config does not change which one is in use.
        QCOMPARE(json::getString(copy, "isActive"), QStringLiteral("false"));
    }
};

VANTI_REGISTER_TEST(TestApiConfigState)
#include "tst_apiconfigstate.moc"
