/*
 * Checks how StoryReaderState moves through a story: a test builds a config from a generated
 * story, opens the state, drives it by talk identity and compares the counter, the model rows, the
 * toast and the file on disk. Changes show in the state at once, but the file has to be awaited
 * through saved() before it is read back. Generation is replaced by a recorder set before open(),
 * whose call list shows what the reader asked for. Stories on disk, toasts and the language are
 * shared by the whole process, so they are put back between tests.
 */
#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryData.h"
#include "core/stories/StoryReaderState.h"
#include "core/stories/StoryStore.h"
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace vanti;

namespace {

// Reads the story from disk and not from the state, so a comparison proves what was really
// written. Await saved() first, or the file may still hold the earlier content.
Record storedStory(const QString &id)
{
    return json::parse(test::readFile(test::storyPath(id)));
}

// For a talk with an id the identity is that id, such as "t4". For one without, it changes when
// the text is edited, so fetch it again after an edit and don't keep it.
QString identityAt(StoryReaderState &state, int row)
{
    return state.model()->index(row).data(StoryTalkListModel::IdentityRole).toString();
}

// Generation as a recorder: what the reader hands over.
class RecordingGeneration : public StoryGeneration
{
public:
    // Calls in order of arrival, with the arguments joined into the entry by spaces. One list
    // comparison then checks order, number and arguments together.
    QStringList calls;
    // There is nothing to await here; the co_return is what makes the body a coroutine and so lets
    // it produce the Task.
    QCoro::Task<void> initialize(StoryReaderState &) override
    {
        calls << QStringLiteral("initialize");
        co_return;
    }
    void continueStory(StoryReaderState &) override { calls << QStringLiteral("continue"); }
    void customContinue(StoryReaderState &) override { calls << QStringLiteral("custom"); }
    void rewriteFrom(StoryReaderState &, const QString &identity) override
    {
        calls << QStringLiteral("rewriteFrom ") + identity;
    }
    void rewriteSingle(StoryReaderState &, const Record &talk, const QString &identity) override
    {
        calls << QStringLiteral("rewriteSingle ") + identity + QLatin1Char(' ') +
                     story::talkText(talk);
    }
};

} // namespace

// Qt Test runs init() and cleanup() around each data row as well as each plain test, so the rows
// of a table don't see each other's files or toasts.
class TestStoryReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        test::clearStories();
        // A toast left over from the test before could otherwise satisfy a toastText() comparison
        // in the next one.
        ToastUtils::clearSnackBars();
    }
    // Some tests leave the language on Chinese while the ones after them expect English texts, so
    // it has to be put back in between.
    void cleanup() { test::resetGlobals(); }

    // Deleting a talk that was already read pulls the read position back with it. With 5/5 read,
    // removing row 2 ("t3") gives 4/4, and "t4" moves up into row 2.
    void deleteThirdOfFive()
    {
        StoryReaderState state(test::storyConfig("d", test::storyWithTalks(5)));
        test::wait(state.open());
        QCOMPARE(state.counter(), QStringLiteral("5/5"));
        QVERIFY(state.deleteTalk(identityAt(state, 2)));
        QCOMPARE(test::toastText(), QStringLiteral("Dialogue deleted"));
        QCOMPARE(state.counter(), QStringLiteral("4/4"));
        QCOMPARE(state.model()->rowCount(), 4);
        QCOMPARE(identityAt(state, 2), QStringLiteral("t4"));
        test::wait(state.saved());
        const Record stored = storedStory("d");
        // The stored value counts the talks read and is not the index of the last one: with four
        // talks left it is 4, although the last row is 3.
        QCOMPARE(stored["last_read_index"], Record(4));
        QCOMPARE(stored["talks"].size(), size_t(4));

        // A talk not shown yet leaves the position alone.
        StoryReaderState partly(test::storyConfig("p", test::storyWithTalks(5, 2)));
        test::wait(partly.open());
        // Only two of the five talks are shown, so t4 has no row, yet it is found by its identity.
        // The total drops to 4 and the read count stays at 2.
        QVERIFY(partly.deleteTalk(QStringLiteral("t4")));
        QCOMPARE(partly.counter(), QStringLiteral("2/4"));
        // The identity is gone after the first delete, so the second returns false and raises the
        // toast.
        QVERIFY(!partly.deleteTalk(QStringLiteral("t4")));
        QCOMPARE(test::toastText(), QStringLiteral("Cannot find the dialog to delete"));
    }

    void editText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::addColumn<QString>("toast");
        // Tabs and line breaks count as blank, not just spaces.
        QTest::newRow("blanks") << " \n\t " << QString() << "Dialog content cannot be empty";
        // Only the ends are trimmed; the space between the two words stays.
        QTest::newRow("trimmed") << "  New words \n"
                                 << "New words"
                                 << "Dialogue content updated";
    }
    // An edit takes two steps: acceptedEditText() judges and trims the text without a state, then
    // updateTalkText() applies it. For refused text the second step is skipped, so the toast
    // checked in that row comes from the first.
    void editText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, toast);
        StoryReaderState state(test::storyConfig("e", test::storyWithTalks(3)));
        test::wait(state.open());
        const std::optional<QString> accepted = StoryReaderState::acceptedEditText(typed);
        if (accepted)
            QVERIFY(state.updateTalkText(QStringLiteral("t2"), *accepted));
        QCOMPARE(test::toastText(), toast);
        // value_or() turns a refusal into the empty string that the table uses for it.
        QCOMPARE(accepted.value_or(QString()), stored);
        if (stored.isEmpty())
            return;
        // All three talks are shown, so row 1 of the model and element 1 of the stored array are
        // the same talk, t2.
        QCOMPARE(state.model()->index(1).data().toString(), stored);
        test::wait(state.saved());
        QCOMPARE(json::getString(storedStory("e")["talks"][1], "text"), stored);
    }

    // A talk without an id is identified by something that depends on its text, so editing the
    // text gives it a new identity.
    void editTalkWithoutId()
    {
        Record data = test::storyWithTalks(2);
        data["talks"][0].erase("id");
        StoryReaderState state(test::storyConfig("n", data));
        test::wait(state.open());
        const QString before = identityAt(state, 0);
        QVERIFY(state.toggleMenu(before));
        QVERIFY(state.updateTalkText(before, QStringLiteral("Changed")));
        // It is known by its new text now; its open row stays with it.
        QVERIFY(identityAt(state, 0) != before);
        // The open row is remembered by identity, so the edit has to carry it over to the new one,
        // or the row would close under the user.
        QCOMPARE(state.openMenu(), identityAt(state, 0));
        // The earlier identity no longer finds the talk. Whoever kept it across an edit gets false
        // and a toast.
        QVERIFY(!state.updateTalkText(before, QStringLiteral("x")));
        QCOMPARE(test::toastText(), QStringLiteral("Cannot find the dialog to edit"));
    }

    // Restarting resets how far the story was read and keeps its talks: the model is empty at 0/6,
    // while the file still holds all six.
    void restart()
    {
        auto config = test::storyConfig("r", test::storyWithTalks(6));
        StoryReaderState state(config);
        test::wait(state.open());
        state.restartStory();
        QCOMPARE(state.counter(), QStringLiteral("0/6"));
        QCOMPARE(state.model()->rowCount(), 0);
        test::wait(state.saved());
        const Record stored = storedStory("r");
        QCOMPARE(stored["last_read_index"], Record(0));
        QCOMPARE(stored["talks"].size(), size_t(6));
        // No generation is set and none is needed: while unread talks remain, a tap just shows the
        // next one.
        state.tapContinue();
        QCOMPARE(state.counter(), QStringLiteral("1/6"));
    }

    // A generating id locks the menu of that talk alone, but a single one is enough to lock the
    // main button of the whole reader.
    void busyTalkRefusesItsMenu()
    {
        StoryReaderState state(test::storyConfig("b", test::storyWithTalks(4)));
        test::wait(state.open());
        QVERIFY(state.toggleMenu(QStringLiteral("t2")));
        state.addGeneratingId(QStringLiteral("t2"));
        // Becoming busy closes its row.
        QCOMPARE(state.openMenu(), QString());
        QCOMPARE(state.buttonState(), StoryReaderState::ButtonState::Rewriting);
        QCOMPARE(state.buttonLabel(), QStringLiteral("Rewriting..."));
        QVERIFY(!state.canTap());
        // A refused toggle returns false, says why in a toast and leaves no row open.
        QVERIFY(!state.toggleMenu(QStringLiteral("t2")));
        QCOMPARE(test::toastText(), QStringLiteral("Generating, please wait..."));
        QCOMPARE(state.openMenu(), QString());
        QVERIFY(state.model()->index(1).data(StoryTalkListModel::IsBusyRole).toBool());
        // Other talks still open theirs, one at a time.
        QVERIFY(state.toggleMenu(QStringLiteral("t1")));
        QVERIFY(state.toggleMenu(QStringLiteral("t3")));
        QCOMPARE(state.openMenu(), QStringLiteral("t3"));
        // Toggling the open row closes it and still returns true: the result says whether the
        // toggle was accepted, not whether a row is now open.
        QVERIFY(state.toggleMenu(QStringLiteral("t3")));
        QCOMPARE(state.openMenu(), QString());
        // The lock lasts until the id is removed, so each added id needs its removal, or the talk
        // keeps refusing its menu.
        state.removeGeneratingId(QStringLiteral("t2"));
        QVERIFY(state.toggleMenu(QStringLiteral("t2")));

        // The toast text is chosen when the toast is raised, so a switch on a state already open
        // takes effect.
        T::setChinese(true);
        state.addGeneratingId(QStringLiteral("t1"));
        QVERIFY(!state.toggleMenu(QStringLiteral("t1")));
        QCOMPARE(test::toastText(), QStringLiteral("正在生成中，请稍等..."));
    }

    // Talks are given as raw JSON so that a row can leave a field out or use a type the reader
    // doesn't know.
    void speakers_data()
    {
        QTest::addColumn<QByteArray>("talk");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("main");
        QTest::addColumn<bool>("aside");
        QTest::newRow("main role") << QByteArray(R"({"type":"dialogue","role_id":"r1","text":"a"})")
                                   << "Anna" << true << false;
        // There is no type here at all, and the talk still counts as dialogue.
        QTest::newRow("other role") << QByteArray(R"({"role_id":"r2","text":"a"})") << "Ben"
                                    << false << false;
        QTest::newRow("unknown role id")
            << QByteArray(R"({"type":"dialogue","role_id":"r9","text":"a"})") << "Unknown role"
            << false << false;
        // In a dialogue the narrator id gets the same fallback name as an id that no role has.
        QTest::newRow("narrator as dialogue")
            << QByteArray(R"({"type":"dialogue","role_id":"narrator","text":"a"})")
            << "Unknown role" << false << false;
        QTest::newRow("another type is dialogue")
            << QByteArray(R"({"type":"shout","role_id":"r2","text":"a"})") << "Ben" << false
            << false;
        // The aside type wins over the role: r1 is the main role in the first row, yet here the
        // name is empty and the main flag false.
        QTest::newRow("aside of a named role")
            << QByteArray(R"({"type":"aside","role_id":"r1","text":"a"})") << "" << false << true;
        QTest::newRow("aside of the narrator")
            << QByteArray(R"({"type":"aside","role_id":"narrator","text":"a"})") << "" << false
            << true;
    }
    void speakers()
    {
        QFETCH(QByteArray, talk);
        QFETCH(QString, name);
        QFETCH(bool, main);
        QFETCH(bool, aside);
        Record data = test::storyWithTalks(0);
        // Gives a role a picture, so that the empty avatar expected of asides is not simply due to
        // no role having one.
        data["roles"][0]["base64"] = "rel://a.png";
        data["talks"] = Record::array({json::parse(talk)});
        // The one talk must count as read, or the model would have no row to look at.
        data["last_read_index"] = 1;
        StoryReaderState state(test::storyConfig("w", data));
        test::wait(state.open());
        const QModelIndex index = state.model()->index(0);
        QCOMPARE(index.data(StoryTalkListModel::RoleNameRole).toString(), name);
        QCOMPARE(index.data(StoryTalkListModel::IsMainRole).toBool(), main);
        QCOMPARE(index.data(StoryTalkListModel::IsAsideRole).toBool(), aside);
        if (aside)
            QCOMPARE(index.data(StoryTalkListModel::AvatarRole).toString(), QString());
        QVERIFY(!(state.model()->flags(index) & Qt::ItemIsSelectable));
    }

    // The story has three talks, so a read value of 1 means that some are left and 3 means the
    // end.
    void continueButton_data()
    {
        QTest::addColumn<int>("read");
        QTest::addColumn<bool>("withGeneration");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("canTap");
        QTest::addColumn<bool>("canCustom");
        // Custom continuation stays off while unread talks remain, even with a generation set.
        QTest::newRow("reading") << 1 << true << QStringList() << false << "✦ Continue ✦"
                                 << QString() << true << false;
        // Label and caption are the same with or without a generation; only the two permissions
        // differ.
        QTest::newRow("end, no generation") << 3 << false << QStringList() << false
                                            << "✦ Write ✦" << "6 sentences · Auto" << false
                                            << false;
        QTest::newRow("end, auto roles") << 3 << true << QStringList() << false << "✦ Write ✦"
                                         << "6 sentences · Auto" << true << true;
        // Chosen ids are shown as role names, joined by the same mark in English too.
        QTest::newRow("end, chosen roles")
            << 3 << true << QStringList({"r1", "r2"}) << false << "✦ Write ✦"
            << "6 sentences · Anna、Ben" << true << true;
        QTest::newRow("end, Chinese") << 3 << true << QStringList() << true << "✦ 续写 ✦"
                                      << "6句 · 自动角色" << true << true;
    }
    void continueButton()
    {
        QFETCH(int, read);
        QFETCH(bool, withGeneration);
        QFETCH(QStringList, roles);
        QFETCH(bool, chinese);
        QFETCH(QString, label);
        QFETCH(QString, caption);
        QFETCH(bool, canTap);
        QFETCH(bool, canCustom);
        T::setChinese(chinese);
        StoryReaderState state(test::storyConfig("c", test::storyWithTalks(3, read)));
        auto generation = std::make_shared<RecordingGeneration>();
        // The recorder exists in every row, so its list can be compared even where the reader
        // never gets it; it then stays empty.
        if (withGeneration)
            state.setGeneration(generation);
        test::wait(state.open());
        state.chosenRoleIds = roles;
        QCOMPARE(state.buttonLabel(), label);
        QCOMPARE(state.caption(), caption);
        QCOMPARE(state.canTap(), canTap);
        QCOMPARE(state.canCustomContinue(), canCustom);
        // Both are called even where the row forbids them, to show that the methods refuse by
        // themselves. Their order sets the expected list: at the end with a generation it is
        // initialize, custom, continue.
        state.customContinue();
        state.tapContinue();
        QStringList expected = withGeneration ? QStringList({"initialize"}) : QStringList();
        if (canCustom)
            expected << "custom";
        // With talks left, a tap moves the position from 1 to 2 and asks the generation for
        // nothing, so "continue" is expected only at the end.
        if (canTap && read == 3)
            expected << "continue";
        QCOMPARE(generation->calls, expected);
        if (read < 3)
            QCOMPARE(state.readPosition(), read + 1);
        // Generating overrides the label and both permissions in each row, including the one that
        // still has talks to read.
        state.setGenerating(true);
        QCOMPARE(state.buttonLabel(), chinese ? QStringLiteral("生成中...")
                                              : QStringLiteral("Generating..."));
        QVERIFY(!state.canTap());
        QVERIFY(!state.canCustomContinue());
    }

    // Copying and rewriting a single talk both close the open action row, so the menu is opened
    // anew before the second action.
    void actionRowButtons()
    {
        StoryReaderState state(test::storyConfig("a", test::storyWithTalks(3)));
        auto generation = std::make_shared<RecordingGeneration>();
        state.setGeneration(generation);
        test::wait(state.open());
        QVERIFY(state.toggleMenu(QStringLiteral("t2")));
        state.copyTalk(QStringLiteral("t2"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Line 2"));
        QCOMPARE(test::toastText(), QStringLiteral("Copy to clipboard success"));
        QCOMPARE(state.openMenu(), QString());
        QVERIFY(state.toggleMenu(QStringLiteral("t3")));
        state.rewriteSingle(QStringLiteral("t3"));
        QCOMPARE(state.openMenu(), QString());
        state.rewriteFrom(QStringLiteral("t1"));
        QCOMPARE(generation->calls,
                 QStringList({"initialize", "rewriteSingle t3 Line 3", "rewriteFrom t1"}));
    }

    // The settings page saved while the reader was open: the reader reads the new text.
    void reloadAfterSettings()
    {
        // The same config goes to the reader and to the store, which here plays the part of the
        // settings page.
        auto config = test::storyConfig("s", test::storyWithTalks(4));
        StoryReaderState state(config);
        test::wait(state.open());
        // Attached after open(), so that the one signal counted below belongs to the reload.
        QSignalSpy titles(&state, &StoryReaderState::titleChanged);
        Record changed = story::decode(json::getString(*config, "content"));
        changed["meta"]["name"] = "Renamed";
        // Appended behind the four talks already read, so the position stays at 4 and only the
        // total grows, giving 4/5.
        changed["talks"].push_back(Record{{"id", "t5"}, {"role_id", "r2"}, {"text", "Added"}});
        test::wait(StoryStore::instance().write(config, changed));
        test::wait(state.reload());
        QCOMPARE(state.title(), QStringLiteral("Renamed"));
        QCOMPARE(titles.count(), 1);
        QCOMPARE(state.counter(), QStringLiteral("4/5"));
        // This tap shows t5 and leads to a save by the reader. The name in the file then proves
        // that the save built on the reloaded story and did not write the earlier name back.
        state.tapContinue();
        test::wait(state.saved());
        const Record stored = storedStory("s");
        QCOMPARE(stored["meta"]["name"], Record("Renamed"));
        QCOMPARE(stored["last_read_index"], Record(5));
    }
};

VANTI_REGISTER_TEST(TestStoryReader)
#include "tst_storyreader.moc"
