/*
 * Drives StoryListState from the outside: story files are written to a test folder, imported from
 * disk or fetched from a loopback server, and the tests then check the list, the files left on
 * disk and the toasts shown. A typical test writes its input first, builds a Fixture, which loads
 * the list once and answers the duplicate dialog, and waits for each asynchronous call before it
 * looks at results. The story folder, the language and the clock are global state, so init()
 * prepares folder and language before each row and cleanup() resets globals after it. A file
 * written after the Fixture is built is listed only after another load().
 */
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryData.h"
#include "core/stories/StoryListState.h"
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace vanti;

namespace {

// An empty metaId leaves meta.id out altogether instead of storing an empty string, which gives
// the tests a story that names no id in its meta.
Record taleData(const QString &metaId, const QString &name = QStringLiteral("Tale"))
{
    Record data = test::storyWithTalks(3, 1);
    data["meta"] = Record{{"name", toStd(name)}, {"author", "Ann"}, {"detail", "About it"}};
    if (!metaId.isEmpty())
        data["meta"]["id"] = toStd(metaId);
    return data;
}

// Keeps the order of the list, so a comparison with the result checks the sorting as well as the
// content.
QStringList listedIds(const StoryListState &state)
{
    QStringList ids;
    for (const StoryConfigRef &story : state.stories())
        ids << json::getString(*story, "id");
    return ids;
}

// A story without a title still adds an entry, an empty string, so the result has as many items as
// the input.
QStringList titles(const QList<StoryConfigRef> &stories)
{
    QStringList out;
    for (const StoryConfigRef &story : stories)
        out << json::getString(*story, "title");
    return out;
}

// A list state loaded once, with a duplicate dialog that answers `answer` and records what it
// was asked.
struct Fixture
{
    StoryListState state;
    // Pairs of existing and incoming name, one for each time the dialog was opened. Empty means
    // that no question was asked.
    QList<QPair<QString, QString>> asked;
    // Three states: true overwrites, false imports as a new story, no value cancels. It is read
    // when the dialog runs, so a test can set it long after construction.
    std::optional<bool> answer;

    // Passing false leaves the state as it is before any load(), which importBeforeFirstLoad()
    // depends on.
    explicit Fixture(bool loadNow = true)
    {
        // The lambda captures this, so the Fixture has to stay where it was built for as long as
        // the state can open the dialog. Both names are taken by value, so the coroutine holds its
        // own copies.
        state.setDuplicateDialog([this](QString existing, QString incoming)
                                     -> QCoro::Task<std::optional<bool>> {
            asked.append({existing, incoming});
            co_return answer;
        });
        if (loadNow)
            test::wait(state.load());
    }
};

} // namespace

// The answer column of duplicateImport_data() needs this type to be known to Qt's meta-type
// system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<bool>)

class TestStoryList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the stories of the one before. The expected toasts are English, hence the explicit language.
    void init()
    {
        test::clearStories();
        QDir().mkpath(test::storiesDir());
        T::setChinese(false);
    }
    // Runs after each row, also after a failed one. The tests change language and clock without
    // putting them back themselves and leave that to this call.
    void cleanup() { test::resetGlobals(); }

    // Tells the two reasons for an empty list apart: no stories at all, and stories that the
    // search text hides.
    void emptyFolderAndNoMatch()
    {
        Fixture f;
        QVERIFY(f.state.loaded());
        QVERIFY(f.state.filteredStories().isEmpty());
        QCOMPARE(f.state.emptyText(), QStringLiteral("Click top right + to add story"));
        test::writeFile(test::storyPath("1"), json::dumpUtf8(taleData({})));
        test::wait(f.state.load());
        f.state.setSearchText(QStringLiteral("zebra"));
        QVERIFY(f.state.filteredStories().isEmpty());
        QCOMPARE(f.state.emptyText(), QStringLiteral("No matching story"));
        // Only the language changes here, with no new load or search, so emptyText() has to choose
        // its language at the time of the call.
        T::setChinese(true);
        QCOMPARE(f.state.emptyText(), QStringLiteral("没有找到匹配的故事"));
    }

    // Matching ignores case and the blanks around the text. Text of blanks only still counts as a
    // search and drops the untitled story, while truly empty text filters nothing and keeps it.
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("upper case") << "DRAGON" << QStringList{"Dragon tale"};
        QTest::newRow("padded") << "  tale " << QStringList{"Dragon tale", "Sea tale"};
        QTest::newRow("blanks: every titled story")
            << "   " << QStringList{"Dragon tale", "Sea tale"};
        QTest::newRow("empty: every story") << "" << QStringList{"Dragon tale", "Sea tale", ""};
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // The ids 3, 2 and 1 fix the expected order, because the list puts higher numbers first:
        // Dragon tale, Sea tale, then the untitled story.
        test::writeFile(test::storyPath("3"), json::dumpUtf8(taleData({}, "Dragon tale")));
        test::writeFile(test::storyPath("2"), json::dumpUtf8(taleData({}, "Sea tale")));
        Record untitled = taleData({});
        untitled["meta"] = Record::object();
        test::writeFile(test::storyPath("1"), json::dumpUtf8(untitled));
        Fixture f;
        f.state.setSearchText(text);
        QCOMPARE(titles(f.state.filteredStories()), expected);
    }

    // Plain integer ids come first, from high to low, so 250 stands before 100. The id 250_0042 is
    // not an integer and follows them, although it starts with 250.
    void orderByIntegerId()
    {
        for (const char *id : {"100", "250_0042", "250"})
            test::writeFile(test::storyPath(id), json::dumpUtf8(taleData({})));
        Fixture f;
        QCOMPARE(listedIds(f.state), (QStringList{"250", "100", "250_0042"}));
    }

    void duplicateImport_data()
    {
        QTest::addColumn<std::optional<bool>>("answer");
        // Counts the stories that stem from the imported file, without the numbered story 900,
        // which is there in every row. That is why the check below adds 1.
        QTest::addColumn<int>("stories");
        QTest::addColumn<QString>("message");
        QTest::newRow("overwrite") << std::optional<bool>(true) << 1
                                   << "Story overwritten updated";
        QTest::newRow("create new") << std::optional<bool>(false) << 2
                                    << "Story imported as new story";
        QTest::newRow("cancel") << std::optional<bool>() << 1 << "";
    }
    void duplicateImport()
    {
        QFETCH(std::optional<bool>, answer);
        QFETCH(int, stories);
        QFETCH(QString, message);
        // An unrelated story that has to survive every answer. Its numeric id also gives the order
        // check further down a fixed first entry.
        test::writeFile(test::storyPath("900"), json::dumpUtf8(taleData({}, "Numbered")));
        // The process id in the folder name keeps test runs going on at the same time from sharing
        // the file.
        const QString file = test::writeFile(
            QDir::tempPath() + "/vanti-storylist-" + QString::number(QCoreApplication::applicationPid()) +
                "/tale.json",
            json::dumpUtf8(taleData("s1", "Tale v2")));
        Fixture f;
        {
            // This log ends with its block, before the second import starts, so the first success
            // message cannot mix with the messages checked later.
            test::ToastLog log;
            test::wait(f.state.processJsonFile(file));
            QCOMPARE(log.texts(Toast::Info), QStringList{"Story imported success"});
        }
        QVERIFY(f.asked.isEmpty());
        // The user read on: the stored position moves to 3.
        Record stored = json::parse(test::readFile(test::storyPath("s1")));
        // Position and name now differ from the import file, so the checks can tell a kept value
        // from an overwritten one.
        stored["last_read_index"] = 3;
        stored["meta"]["name"] = "Tale";
        test::writeFile(test::storyPath("s1"), json::dumpUtf8(stored));

        f.answer = answer;
        test::ToastLog log;
        test::wait(f.state.processJsonFile(file));
        QCOMPARE(f.asked, (QList<QPair<QString, QString>>{{"Tale", "Tale v2"}}));
        QCOMPARE(log.texts(Toast::Error), QStringList{});
        QCOMPARE(log.texts(Toast::Info), message.isEmpty() ? QStringList{} : QStringList{message});
        QCOMPARE(f.state.stories().size(), stories + 1);
        const Record s1 = json::parse(test::readFile(test::storyPath("s1")));
        // Comparing the optional with true holds only if it contains true; a cancelled dialog
        // compares unequal to both true and false. So cancel and create new both expect the old
        // name.
        QCOMPARE(json::getString(s1["meta"], "name"), answer == true ? "Tale v2" : "Tale");
        // Holds for all three answers: even an overwrite takes the new name but keeps the reader's
        // position.
        QCOMPARE(s1["last_read_index"].get<int>(), 3);
        if (answer == false) {
            QStringList others = listedIds(f.state);
            QCOMPARE(others.takeFirst(), QStringLiteral("900")); // numeric ids come first
            // The order of s1 and the new id is not checked. Removing s1 by value leaves the new
            // one whichever way they are sorted.
            others.removeOne(QStringLiteral("s1"));
            QCOMPARE(others.size(), 1);
            const QString newId = others.first();
            QVERIFY2(QRegularExpression("^\\d+_\\d{4}$").match(newId).hasMatch(), qPrintable(newId));
            const Record copy = json::parse(test::readFile(test::storyPath(newId)));
            // The copy gets a new id as its file name, while its meta still carries s1. Its
            // position is 1, not the 3 stored for the original.
            QCOMPARE(json::getString(copy["meta"], "id"), QStringLiteral("s1"));
            QCOMPARE(copy["last_read_index"].get<int>(), 1);
        }
        QDir(QFileInfo(file).path()).removeRecursively();
    }

    void importWithoutIdTwice()
    {
        qint64 micros = 1'700'000'000'000'000;
        // Each read moves the clock on by 1000 microseconds, which is one millisecond. Generated
        // ids begin with the milliseconds, so two imports cannot end up with the same id by
        // chance.
        Clock::setSource([&micros] { return micros += 1000; });
        const QString file = test::writeFile(QDir::tempPath() + "/vanti-storylist-noid.json",
                                             json::dumpUtf8(taleData({})));
        Fixture f;
        test::wait(f.state.processJsonFile(file));
        test::wait(f.state.processJsonFile(file));
        QVERIFY(f.asked.isEmpty());
        QCOMPARE(test::storyFiles().size(), 2);
        QCOMPARE(f.state.stories().size(), 2);
        QFile::remove(file);
    }

    // The prefix shows which stage refused the file: content that is no JSON object fails while it
    // is processed, a bad meta or id only when the story is saved.
    void refusedFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("array") << QByteArray("[1, 2]") << "Process JSON file error: ";
        // The user reads what is wrong in their words; the parser's own stays in the log.
        QTest::newRow("not JSON") << QByteArray("{\"meta\":")
                                  << "Process JSON file error: the story data is not valid JSON";
        QTest::newRow("meta not an object")
            << QByteArray(R"({"meta": "x", "id": "5"})") << "Save story config error: ";
        QTest::newRow("id leaves the folder")
            << QByteArray(R"({"meta": {"id": "../x", "name": "Escape"}})")
            << "Save story config error: ";
        QTest::newRow("top-level id ..") << QByteArray(R"({"id": ".."})")
                                         << "Save story config error: ";
    }
    void refusedFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, prefix);
        const QString file =
            test::writeFile(QDir::tempPath() + "/vanti-storylist-bad.json", content);
        Fixture f;
        test::ToastLog log;
        test::wait(f.state.processJsonFile(file));
        const QStringList errors = log.texts(Toast::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(prefix), qPrintable(errors.first()));
        QVERIFY(test::storyFiles().isEmpty());
        // The id ../x would resolve to x.json beside the story folder, where storyFiles() would
        // not find it, so that place is checked on its own.
        QVERIFY(!QFileInfo::exists(QFileInfo(test::storiesDir()).path() + "/x.json"));
        QFile::remove(file);
    }

    void deleteStory()
    {
        test::writeFile(test::storyPath("7"), json::dumpUtf8(taleData({})));
        Fixture f;
        test::ToastLog log;
        // An unknown id reports an error and leaves the list as it was; the known id then
        // disappears from both the list and the disk.
        test::wait(f.state.deleteStory("8"));
        QCOMPARE(log.texts(Toast::Error), QStringList{"Delete story failed: not found"});
        QCOMPARE(f.state.stories().size(), 1);
        test::wait(f.state.deleteStory("7"));
        QCOMPARE(log.texts(Toast::Info), QStringList{"Story deleted success"});
        QVERIFY(f.state.stories().isEmpty());
        QVERIFY(test::storyFiles().isEmpty());
    }

    void importBeforeFirstLoad()
    {
        test::LoopbackServer server;
        // The server would deliver this story without trouble, so the refusal can only come from
        // the list not being loaded yet.
        server.route("GET", "/a.json", test::ScriptedReply::json(json::dumpUtf8(taleData("a"))));
        Fixture f(false);
        test::ToastLog log;
        test::wait(f.state.processUrlResources({server.url("/a.json")}));
        QVERIFY(test::storyFiles().isEmpty());
        QCOMPARE(log.texts(Toast::Info), QStringList{});
        QCOMPARE(log.texts(Toast::Error), QStringList{"1 of 1 stories could not be imported"});
    }

    void laterLoadWins()
    {
        Fixture f;
        // The first load starts while the folder is empty and the second after the file exists.
        // The older one is waited for last, and its empty result must not replace the newer list.
        auto first = f.state.load();
        test::writeFile(test::storyPath("1"), json::dumpUtf8(taleData({})));
        auto second = f.state.load();
        test::wait(std::move(second));
        test::wait(std::move(first));
        QCOMPARE(listedIds(f.state), QStringList{"1"});
    }

    void urlBatchWithNotFound()
    {
        test::LoopbackServer server;
        server.route("GET", "/a.json", test::ScriptedReply::json(json::dumpUtf8(taleData("a"))));
        server.route("GET", "/c.json", test::ScriptedReply::json(json::dumpUtf8(taleData("c"))));
        Fixture f;
        test::ToastLog log;
        // No route is set for this path, so the server answers it as not found. It stands between
        // two good ones to show that the batch goes on after a failure.
        const QString missing = server.url("/b.json");
        test::wait(f.state.processUrlResources(
            {server.url("/a.json"), missing, server.url("/c.json")}));
        QCOMPARE(test::storyFiles(), (QStringList{"a.json", "c.json"}));
        // The URL's error, then the batch's: the last toast never says all came.
        const QStringList errors = log.texts(Toast::Error);
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors.first().startsWith("Error processing URL resource: "));
        QVERIFY(errors.first().endsWith(" " + missing));
        QCOMPARE(errors.last(), QStringLiteral("1 of 3 stories could not be imported"));
        QVERIFY(!log.texts(Toast::Info).contains(QStringLiteral("All stories imported")));
        // One request for each URL: the failed one is neither repeated nor does it stop the rest.
        QCOMPARE(server.requests().size(), 3);
        // A batch that all came says so.
        server.route("GET", "/d.json", test::ScriptedReply::json(json::dumpUtf8(taleData("d"))));
        test::wait(f.state.processUrlResources({server.url("/d.json")}));
        QCOMPARE(log.texts(Toast::Info).last(), QStringLiteral("All stories imported"));
        // The log covers both batches, so the count staying at 2 means that the second batch added
        // no error.
        QCOMPARE(log.texts(Toast::Error).size(), 2);
    }

    void urlFailureMovesOn_data()
    {
        QTest::addColumn<test::ScriptedReply>("reply");
        const QByteArray story = json::dumpUtf8(taleData("bad"));
        // The body is a valid story, so only its content type can cause the refusal.
        QTest::newRow("text/plain") << test::ScriptedReply::text(story);
        test::ScriptedReply stalled = test::ScriptedReply::json(story);
        stalled.firstByteDelayMs = 60'000;
        QTest::newRow("stalled") << stalled;
        // The padding alone is 8192 bytes, twice the cap of 4096 that the test sets, while the
        // JSON itself is valid.
        test::ScriptedReply large = test::ScriptedReply::json(
            "{\"meta\":{\"id\":\"big\"},\"pad\":\"" + QByteArray(8 * 1024, 'x') + "\"}");
        QTest::newRow("over the cap") << large;
        QTest::newRow("array") << test::ScriptedReply::json("[]");
    }
    void urlFailureMovesOn()
    {
        QFETCH(test::ScriptedReply, reply);
        test::LoopbackServer server;
        server.route("GET", "/bad.json", reply);
        server.route("GET", "/good.json",
                     test::ScriptedReply::json(json::dumpUtf8(taleData("good"))));
        Fixture f;
        HttpClientOptions options = StoryListState::defaultHttpOptions();
        // Only a stall needs a short idle time-out: beside the others it would race the good
        // story's answer, or the large body, on a busy machine.
        if (reply.firstByteDelayMs > 0)
            options.idleTimeoutMs = 1000;
        options.maxBodyBytes = 4 * 1024;
        f.state.setHttpOptions(options);
        test::ToastLog log;
        test::wait(f.state.processUrlResources({server.url("/bad.json"), server.url("/good.json")}));
        // The good story comes second in the batch, so finding it on disk proves that the failure
        // before it was left behind.
        QCOMPARE(test::storyFiles(), QStringList{"good.json"});
        const QStringList errors = log.texts(Toast::Error);
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.first().startsWith("Error processing URL resource: "),
                 qPrintable(errors.first()));
        QCOMPARE(errors.last(), QStringLiteral("1 of 2 stories could not be imported"));
        QVERIFY(!log.texts(Toast::Info).contains(QStringLiteral("All stories imported")));
    }

    void randomIdForm()
    {
        // The clock counts microseconds: 1718000000000000 divided by 1000 gives the 1718000000000
        // expected at the front of the id.
        Clock::setSource([] { return qint64(1'718'000'000'000'000); });
        const QString id = StoryListState::generateRandomStoryId();
        QVERIFY2(QRegularExpression("^1718000000000_\\d{4}$").match(id).hasMatch(),
                 qPrintable(id));
        // Four digits alone would allow 9999; the number after the underscore may go no higher
        // than 9998.
        QVERIFY(id.section('_', 1).toInt() <= 9998);
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is defined in this source
// file and not in a header.
VANTI_REGISTER_TEST(TestStoryList)
#include "tst_storylist.moc"
