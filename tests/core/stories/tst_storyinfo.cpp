/*
 * Drives StoryInfoState through its whole life: built from a story's config map and meta, loaded,
 * edited, then saved. The tests compare what the state reports with the story file on disk and
 * with the shared config map, which the caller also holds. Loading has to come before saving, and
 * the preferences with the API and role configs are set up before the state is built. Toast texts
 * serve as a second witness of the outcome.
 */
#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryData.h"
#include "core/stories/StoryInfoState.h"
#include "core/stories/StoryStore.h"
#include "tests/core/stories/StoryPreferences.h"
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace vanti;

namespace {

// Only the second config is active, so a default of "a2" shows that the active one was picked and
// not simply the first.
Record twoApis()
{
    return Record::array({test::apiConfig("a1", "First", false),
                          test::apiConfig("a2", "Second", true)});
}

QByteArray twoApisText()
{
    return json::dumpUtf8(twoApis());
}

// Reads the file from disk rather than the config map, so a save that only changed memory would
// not pass.
Record stored(const QString &id)
{
    return json::parse(test::readFile(test::storyPath(id)));
}

// Flattens the cast to names in order, with "*" after a main role. One comparison thus checks
// order, membership and who is main: {"A*", "B"} means A leads.
QStringList castNames(const StoryInfoState &state)
{
    QStringList out;
    for (const Record &role : state.castRoles())
        out << json::getString(role, "name") + (story::isMainRole(role) ? "*" : "");
    return out;
}

} // namespace

class TestStoryInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so neither a story file nor a
    // toast from an earlier run can satisfy a later check.
    void init()
    {
        test::clearStories();
        ToastUtils::clearSnackBars();
    }
    void cleanup() { test::resetGlobals(); }

    void loadedChoices_data()
    {
        // The members come without their braces, and an empty value leaves the story as the helper
        // built it.
        QTest::addColumn<QByteArray>("keys"); // JSON members put into the story
        QTest::addColumn<QByteArray>("apisText");
        QTest::addColumn<int>("context");
        QTest::addColumn<QString>("selected"); // "null" for none
        QTest::newRow("contextCount null") << QByteArray(R"("contextCount":null)") << twoApisText()
                                           << 50 << "a2";
        QTest::newRow("contextCount absent") << QByteArray() << twoApisText() << 50 << "a2";
        QTest::newRow("contextCount stored")
            << QByteArray(R"("contextCount":120,"selectedApiId":"a1")") << twoApisText() << 120
            << "a1";
        // A stored value is kept as it is, not clamped: 900 is loaded and saved as 900.
        QTest::newRow("contextCount outside the slider")
            << QByteArray(R"("contextCount":900)") << twoApisText() << 900 << "a2";
        // A contextCount of the wrong type also drops the stored API choice: "a1" is a known
        // config, yet the result is 50 and the active "a2".
        QTest::newRow("contextCount not an integer")
            << QByteArray(R"("contextCount":"x","selectedApiId":"a1")") << twoApisText() << 50
            << "a2";
        QTest::newRow("selectedApiId null") << QByteArray(R"("selectedApiId":null)") << twoApisText()
                                            << 50 << "a2";
        QTest::newRow("no active config: the first")
            << QByteArray()
            << json::dumpUtf8(Record::array({test::apiConfig("a1", "First", false)})) << 50
            << "a1";
        QTest::newRow("no API configs") << QByteArray() << QByteArray("[]") << 50 << "null";
    }
    void loadedChoices()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, apisText);
        const Record apis = json::parse(apisText);
        QFETCH(int, context);
        QFETCH(QString, selected);
        test::StoryPreferences prefs(Record{{"api_configs", apis}});
        Record data = test::storyWithTalks(2);
        // The braces make the row's text an object, so "contextCount":900 becomes
        // {"contextCount":900}. Its members then replace those of the same name in the story.
        if (!keys.isEmpty()) {
            const Record members = json::parse("{" + keys + "}");
            for (auto it = members.begin(); it != members.end(); ++it)
                data[it.key()] = it.value();
        }
        auto config = test::storyConfig("l", data);
        StoryInfoState state(config, data["meta"]);
        test::wait(state.load());
        QCOMPARE(state.contextSize(), context);
        // The state holds no selection as an empty optional; the table spells that as the text
        // "null".
        QCOMPARE(state.selectedApiId().value_or(QStringLiteral("null")), selected);
        QCOMPARE(state.apiConfigs().size(), qsizetype(apis.size()));
        QVERIFY(test::wait(state.save()));
        const Record saved = stored("l");
        // The table's "null" has to be a real JSON null in the file, not a string. Defaults are
        // written as well: a story without the keys is saved with 50 and "a2".
        QCOMPARE(saved["selectedApiId"],
                 selected == "null" ? Record(nullptr) : Record(toStd(selected)));
        QCOMPARE(saved["contextCount"], Record(context));
    }

    void castRules()
    {
        test::StoryPreferences prefs(Record{
            {"api_configs", twoApis()},
            {"role_configs", Record::array({test::roleConfig("A", "A"), test::roleConfig("B", "B"),
                                            test::roleConfig("C", "C")})}});
        Record data = test::storyWithTalks(0);
        // The cast starts empty so that the first role added is the one that becomes main.
        data["roles"] = Record::array();
        StoryInfoState state(test::storyConfig("c", data), data["meta"]);
        test::wait(state.load());
        const QList<Record> configs = state.allRoleConfigs();
        QCOMPARE(configs.size(), 3);
        QVERIFY(state.addRole(configs[0]));
        QCOMPARE(test::toastText(), QStringLiteral("Role added"));
        QVERIFY(state.addRole(configs[1]));
        QVERIFY(!state.addRole(configs[0])); // already in the story
        QVERIFY(state.isInCast(configs[0]));
        QVERIFY(state.addRole(configs[2]));
        QCOMPARE(castNames(state), QStringList({"A*", "B", "C"}));
        // Comparing the whole dump pins the key order and the values a later role gets: "ismain"
        // is false and "isstar" is null.
        QCOMPARE(json::dumpQ(state.castRoles()[2]),
                 QStringLiteral(R"({"id":"C","name":"C","base64":"rel://avatars/C.png",)"
                                R"("ismain":false,"isstar":null,"desp":"C is here",)"
                                R"("personality":"kind"})"));
        // Takes an index into the cast. The mark moves from A to B while the order stays.
        state.setMainRole(1);
        QCOMPARE(castNames(state), QStringList({"A", "B*", "C"}));
        // Removing C, which was not main, still hands the mark back to the first role: {"A", "B*",
        // "C"} becomes {"A*", "B"}.
        state.removeRole(2);
        QCOMPARE(castNames(state), QStringList({"A*", "B"}));
        QCOMPARE(test::toastText(), QStringLiteral("Role removed"));
        state.updateRoleInfo(1, QStringLiteral("new desp"), QStringLiteral("brave"));
        QCOMPARE(json::getString(state.castRoles()[1], "personality"), QStringLiteral("brave"));
        state.removeRole(0);
        // Index 0 again, because B moved up when A was removed.
        state.removeRole(0);
        QVERIFY(state.castRoles().isEmpty());
        // An emptied cast behaves like a new one: C was an ordinary role before and is main now.
        QVERIFY(state.addRole(configs[2]));
        QCOMPARE(castNames(state), QStringList({"C*"}));
    }

    // Opening the settings decodes nothing on the window's thread: the prompt is known once
    // load() has decoded the story on a worker (a story that is no JSON object has none).
    void promptComesWithTheLoad_data()
    {
        // Empty means that the story's own content is kept.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("story") << QString() << QStringLiteral("Be vivid");
        QTest::newRow("not an object") << QStringLiteral("[1]") << QString();
    }
    void promptComesWithTheLoad()
    {
        QFETCH(QString, content);
        QFETCH(QString, prompt);
        test::StoryPreferences prefs(Record{{"api_configs", twoApis()}});
        const Record data = test::storyWithTalks(2);
        auto config = test::storyConfig("s", data);
        // Replaced before the state is built, so load() meets "[1]": valid JSON, but an array.
        // Loading must still finish, with an empty prompt.
        if (!content.isEmpty())
            (*config)["content"] = toStd(content);
        StoryInfoState state(config, data["meta"]);
        QVERIFY(state.prompt.isEmpty());
        test::wait(state.load());
        QVERIFY(state.isLoaded());
        QCOMPARE(state.prompt, prompt);
    }

    // Save writes the page's keys onto the story as it is when Save is pressed.
    void saveKeepsWhatChangedMeanwhile()
    {
        test::StoryPreferences prefs(Record{{"api_configs", twoApis()}});
        Record data = test::storyWithTalks(3);
        // The title differs from the name, so a save that wrote the new name over it would show.
        data["meta"]["title"] = "Original";
        data["unknown_key"] = Record{{"x", 1}};
        auto config = test::storyConfig("s", data);
        StoryInfoState state(config, data["meta"]);
        // The name comes from the meta given to the constructor, so it is there before load().
        QCOMPARE(state.name, QStringLiteral("The Story"));
        QVERIFY(!state.isLoaded());
        // Not loaded yet: nothing is written.
        QVERIFY(!test::wait(state.save()));
        QVERIFY(!QFileInfo::exists(test::storyPath("s")));
        // The spy must be connected before load(), or the signal would be missed.
        QSignalSpy loaded(&state, &StoryInfoState::loadedChanged);
        test::wait(state.load());
        QCOMPARE(loaded.count(), 1);
        QVERIFY(state.isLoaded());
        QCOMPARE(state.prompt, QStringLiteral("Be vivid"));

        // The reader appends a talk and saves while the page is open.
        Record meanwhile = story::decode(json::getString(*config, "content"));
        meanwhile["talks"].push_back(Record{{"id", "new"}, {"role_id", "r1"}, {"text", "Late"}});
        meanwhile["last_read_index"] = 4;
        // The reader's write is deliberately not waited for here. It is still held when save() is
        // called and is waited for only afterwards, so the file must end up with both sets of
        // changes whichever way the two overlap.
        auto readerWrite = StoryStore::instance().write(config, meanwhile);

        Record savedConfig;
        state.onSave = [&](const Record &c) { savedConfig = c; };
        state.name = QStringLiteral("New name");
        // A null string has to be saved as "", not as JSON null.
        state.author = QString();
        state.detail = QStringLiteral("New detail");
        state.link = QStringLiteral("https://example.org/s");
        state.prompt = QString();
        state.setContextSize(35.0);
        QVERIFY(test::wait(state.save()));
        test::wait(std::move(readerWrite));
        QCOMPARE(test::toastText(), QStringLiteral("Story settings saved"));

        const Record saved = stored("s");
        // Three talks from the start plus the reader's late one.
        QCOMPARE(saved["talks"].size(), size_t(4));
        QCOMPARE(saved["last_read_index"], Record(4));
        QCOMPARE(saved["unknown_key"], data["unknown_key"]);
        QCOMPARE(saved["meta"]["name"], Record("New name"));
        QCOMPARE(saved["meta"]["title"], Record("Original"));
        QCOMPARE(saved["meta"]["author"], Record(""));
        QCOMPARE(saved["meta"]["detail"], Record("New detail"));
        QCOMPARE(saved["meta"]["link"], Record("https://example.org/s"));
        QCOMPARE(saved["system_prompt"], Record(""));
        QCOMPARE(saved["contextCount"], Record(35));
        // The test never picks an API; this is the default that load() chose.
        QCOMPARE(saved["selectedApiId"], Record("a2"));
        QCOMPARE(saved["roles"], data["roles"]);
        // The opener's map is refilled in place.
        QCOMPARE(json::getString(*config, "title"), QStringLiteral("New name"));
        // The map's title follows the meta's name and its description the meta's detail; the
        // meta's own title stays "Original".
        QCOMPARE(json::getString(*config, "description"), QStringLiteral("New detail"));
        QCOMPARE(json::parse(json::getString(*config, "content")), saved);
        QCOMPARE(savedConfig, *config);
    }

    void saveFailureKeepsTheStory()
    {
        test::StoryPreferences prefs(Record{{"api_configs", twoApis()}});
        auto config = test::storyConfig("f", test::storyWithTalks(1));
        StoryInfoState state(config, Record::object());
        // Loading must succeed first, since save() also returns false on a state that is not
        // loaded. The content is broken only after that, so the failure comes from saving.
        test::wait(state.load());
        (*config)["content"] = "{not json";
        // Copied after the content was broken, so the comparison proves that the failed save left
        // even the unreadable text untouched.
        const Record before = *config;
        QVERIFY(!test::wait(state.save()));
        // Only the fixed start is compared, as the error detail follows it.
        QVERIFY(test::toastText().startsWith(QStringLiteral("Story settings save failed: ")));
        QCOMPARE(*config, before);
        QVERIFY(!QFileInfo::exists(test::storyPath("f")));
    }
};

// The moc include below is needed because a class with Q_OBJECT is defined in this .cpp file
// rather than in a header.
VANTI_REGISTER_TEST(TestStoryInfo)
#include "tst_storyinfo.moc"
