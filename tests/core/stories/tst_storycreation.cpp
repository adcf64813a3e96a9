/*
 * Creates stories through the form state and checks the JSON file that results. Each test installs
 * a preference store holding the role configs, loads a StoryCreationState from it, ticks roles,
 * calls create and reads back the one file in the stories folder. The store has to be installed
 * before load, and load has to finish before a role is ticked, because the roles are looked up
 * among those the state loaded. Toasts are captured in a log made after loading.
 */
#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryCreationState.h"
#include "tests/core/stories/StoryPreferences.h"
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QTest>

using namespace vanti;

namespace {

Record threeRoles()
{
    Record b = test::roleConfig("b", "Ben");
    // Ben goes without an avatar so that castOrderAndMainRole can check that his stored base64 is
    // an empty string.
    b.erase("avatar");
    return Record{{"role_configs",
                   Record::array({test::roleConfig("a", "Anna"), b, test::roleConfig("c", "Cleo")})}};
}

Record roleById(const StoryCreationState &state, const char *id)
{
    for (const Record &r : state.roleConfigs())
        if (json::getString(r, "id") == QLatin1String(id))
            return r;
    // An id that was not loaded gives a null record instead of a failure, so callers must use ids
    // from threeRoles.
    return {};
}

} // namespace

class TestStoryCreation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The tests take the first file in the folder as the story just created, so a leftover
        // file would be read in its place.
        test::clearStories();
        T::setChinese(false);
    }
    void cleanup() { test::resetGlobals(); }

    void formRules_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("written");
        QTest::newRow("title of spaces") << "   " << "" << "d" << "" << false;
        QTest::newRow("description of spaces") << "T" << "" << " \n " << "" << false;
        QTest::newRow("padded, blank author, blank prompt")
            << "  Dragon tale  " << "   " << " About " << "   " << true;
        QTest::newRow("author and prompt") << "T" << " Ann " << "D" << " Be vivid " << true;
    }
    void formRules()
    {
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(QString, description);
        QFETCH(QString, prompt);
        QFETCH(bool, written);
        test::StoryPreferences prefs(threeRoles());
        StoryCreationState state;
        test::wait(state.load());
        state.setTicked(roleById(state, "a"), true);
        test::ToastLog log;
        QCOMPARE(test::wait(state.create({title, author, description, prompt})), written);
        QVERIFY(log.texts(Toast::Error).isEmpty());
        QCOMPARE(test::storyFiles().size(), written ? 1 : 0);
        if (!written) {
            // A refused form raises no error toast; the reason is in the field errors, so at least
            // one of the two must be non-empty.
            QVERIFY(!StoryCreationState::titleError(title).isEmpty() ||
                    !StoryCreationState::descriptionError(description).isEmpty());
            return;
        }
        QCOMPARE(log.texts(Toast::Info), QStringList{"Story creation success"});
        // Dropping five characters removes ".json" and leaves the id, which must also be the one
        // in meta.
        const QString id = test::storyFiles().first().chopped(5);
        const Record data = json::parse(test::readFile(test::storyPath(id)));
        QStringList keys;
        for (auto it = data.begin(); it != data.end(); ++it)
            keys << toQ(it.key());
        // The order of the keys is compared too, not just their presence.
        QCOMPARE(keys, (QStringList{"meta", "roles", "talks", "system_prompt", "created_at",
                                    "last_read_index"}));
        const Record &meta = data["meta"];
        QCOMPARE(json::getString(meta, "title"), title.trimmed());
        QCOMPARE(json::getString(meta, "name"), title.trimmed());
        QCOMPARE(json::getString(meta, "detail"), description.trimmed());
        QCOMPARE(json::getString(meta, "id"), id);
        QCOMPARE(json::getString(meta, "author"),
                 author.trimmed().isEmpty() ? QStringLiteral("Unknown") : author.trimmed());
        // A blank prompt is stored as null, not as an empty string.
        if (prompt.trimmed().isEmpty())
            QVERIFY(data["system_prompt"].is_null());
        else
            QCOMPARE(json::getString(data, "system_prompt"), prompt.trimmed());
        QVERIFY(data["talks"].empty());
        QCOMPARE(data["last_read_index"].get<int>(), 0);
    }

    void castOrderAndMainRole()
    {
        test::StoryPreferences prefs(threeRoles());
        StoryCreationState state;
        test::wait(state.load());
        // Ticking b, a, c and then unticking b leaves a, c. Ticking b again puts it at the end,
        // and removing c leaves a, b. The cast follows this order, and its first role becomes the
        // main one.
        for (const char *id : {"b", "a", "c"})
            state.setTicked(roleById(state, id), true);
        state.setTicked(roleById(state, "b"), false);
        QVERIFY(!state.isSelected("b"));
        state.setTicked(roleById(state, "b"), true);
        state.removeRole("c");
        QVERIFY(test::wait(state.create({"T", "", "D", ""})));
        const Record data =
            json::parse(test::readFile(test::storiesDir() + "/" + test::storyFiles().first()));
        QStringList cast;
        // The star marks the main role, so one list checks both order and role.
        for (const Record &role : data["roles"])
            cast << json::getString(role, "id") + (role["ismain"].get<bool>() ? "*" : "");
        QCOMPARE(cast, (QStringList{"a*", "b"}));
        QCOMPARE(json::getString(data["roles"][1], "base64"), QString()); // Ben has no avatar
        QVERIFY(data["roles"][1]["isstar"].is_null());
    }

    void noRolesAtAll()
    {
        test::StoryPreferences prefs;
        StoryCreationState state;
        test::wait(state.load());
        QVERIFY(state.loaded());
        QVERIFY(state.roleConfigs().isEmpty());
        test::ToastLog log;
        // Title and description are valid here, so the missing role is the one reason to refuse.
        QVERIFY(!test::wait(state.create({"T", "", "D", ""})));
        QCOMPARE(log.texts(Toast::Error), QStringList{"Please select at least one Role"});
        QVERIFY(test::storyFiles().isEmpty());
        // The same state answers in Chinese now, so the toast text is chosen when create runs.
        T::setChinese(true);
        QVERIFY(!test::wait(state.create({"T", "", "D", ""})));
        QCOMPARE(log.texts(Toast::Error).last(), QStringLiteral("请至少选择一个角色"));
    }
};

VANTI_REGISTER_TEST(TestStoryCreation)
#include "tst_storycreation.moc"
