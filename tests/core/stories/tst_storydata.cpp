/*
 * Checks the rules for reading and writing story data: where reading resumes, which title, author
 * and id count, how talks are told apart, and which ids may become file names. The rules are
 * called directly on records, and many are then followed through StoryReaderState and StoryStore
 * to the file on disk. Saves run asynchronously, so a test waits for saved() or write() before it
 * reads the file. The stories folder is emptied before each test because several of them count its
 * files.
 */
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/stories/StoryData.h"
#include "core/stories/StoryReaderState.h"
#include "core/stories/StoryStore.h"
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace vanti;

class TestStoryData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { test::clearStories(); }
    void cleanup() { test::resetGlobals(); }

    void openingPosition_data()
    {
        QTest::addColumn<QByteArray>("index"); // the JSON value, or empty for no key
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("counter");
        QTest::newRow("absent") << QByteArray() << 0 << "0/8";
        QTest::newRow("12 of 8") << QByteArray("12") << 0 << "0/8";
        QTest::newRow("-1") << QByteArray("-1") << 0 << "0/8";
        QTest::newRow("the text 3") << QByteArray("\"3\"") << 0 << "0/8";
        // 3.0 equals a whole number but is stored as a floating-point value in JSON, so it is
        // refused just as the text "3" is.
        QTest::newRow("a real number") << QByteArray("3.0") << 0 << "0/8";
        QTest::newRow("null") << QByteArray("null") << 0 << "0/8";
        QTest::newRow("within") << QByteArray("3") << 3 << "3/8";
        // The position counts the talks shown, so the talk count itself is valid and means that
        // the story is read to its end.
        QTest::newRow("equal to the count") << QByteArray("8") << 8 << "8/8";
    }
    void openingPosition()
    {
        QFETCH(QByteArray, index);
        QFETCH(int, expected);
        QFETCH(QString, counter);
        Record data = test::storyWithTalks(8);
        // storyWithTalks sets the index to 8 here, which would hide the row without a key.
        data.erase("last_read_index");
        if (!index.isEmpty())
            data["last_read_index"] = json::parse(index);
        QCOMPARE(story::openingReadPosition(data), expected);

        StoryReaderState state(test::storyConfig("s", data));
        test::wait(state.open());
        QCOMPARE(state.readPosition(), expected);
        // The model holds just the talks already shown, so its row count equals the read position.
        QCOMPARE(state.model()->rowCount(), expected);
        QCOMPARE(state.counter(), counter);
        // Opening writes nothing.
        QVERIFY(!QFileInfo::exists(test::storyPath("s")));
    }

    void newStoryAuthor_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("blank") << "   " << "Unknown" << false;
        QTest::newRow("blank, Chinese") << "" << "Unknown" << true;
        QTest::newRow("trimmed") << "  Ann " << "Ann" << false;
    }
    void newStoryAuthor()
    {
        QFETCH(QString, author);
        QFETCH(QString, stored);
        QFETCH(bool, chinese);
        T::setChinese(chinese);
        const Record data =
            story::newStoryData("17", "Title", author, "Desc", "  ", Record::array(), "2026");
        QCOMPARE(json::getString(data["meta"], "author"), stored);
        QVERIFY(data["system_prompt"].is_null());
        QCOMPARE(data["last_read_index"], Record(0));
        QCOMPARE(json::getString(data["meta"], "name"), QStringLiteral("Title"));
    }

    void titles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("listed");
        // The list and the reader choose titles differently. Both prefer meta.name. Without it,
        // the reader falls back to meta.title and then to "Unnamed Story", while the list uses the
        // top-level title and ignores meta.title.
        QTest::newRow("name wins") << QByteArray(R"({"meta":{"name":"N","title":"T"}})") << "N"
                                   << "N";
        QTest::newRow("meta.title without a name")
            << QByteArray(R"({"meta":{"title":"T"}})") << "T" << "";
        QTest::newRow("top-level title only")
            << QByteArray(R"({"title":"Top"})") << "Unnamed Story" << "Top";
    }
    void titles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reader);
        QFETCH(QString, listed);
        test::writeFile(test::storyPath("t"), content);
        const QList<Record> configs = test::wait(StoryStore::instance().list());
        QCOMPARE(configs.size(), 1);
        QCOMPARE(json::getString(configs[0], "title"), listed);
        QCOMPARE(story::readerTitle(story::decode(json::getString(configs[0], "content"))),
                 reader);
    }

    void importedIds_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("id");
        // meta.id comes before the top-level id, and a number is turned into text. A null id
        // counts as none.
        QTest::newRow("meta.id 123") << QByteArray(R"({"meta":{"id":123},"id":"top"})") << "123";
        QTest::newRow("top-level id") << QByteArray(R"({"meta":{},"id":"top"})") << "top";
        QTest::newRow("none") << QByteArray(R"({"meta":{"id":null}})") << QString();
    }
    void importedIds()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, id);
        const std::optional<QString> got = story::importedId(json::parse(content));
        // value_or makes a missing id and an empty one look the same, so this test does not tell
        // them apart.
        QCOMPARE(got.value_or(QString()), id);
    }

    void unknownKeysKeptByReaderSave()
    {
        Record data = Record::object();
        data["x_first"] = Record{{"deep", Record::array({1, 2.5})}};
        data["meta"] = Record{{"name", "S"}};
        // Just the talks are taken over, so that the top-level keys and their order are the ones
        // set here.
        data["talks"] = test::storyWithTalks(3)["talks"];
        data["last_read_index"] = 0;
        data["zz_last"] = "kept";
        auto config = test::storyConfig("k", data);
        StoryReaderState state(config);
        test::wait(state.open());
        // One step from position 0 changes last_read_index to 1 and starts the save that must
        // carry the unknown keys along.
        state.showNextTalk();
        test::wait(state.saved());
        const Record stored = json::parse(test::readFile(test::storyPath("k")));
        QCOMPARE(stored["x_first"], data["x_first"]);
        QCOMPARE(stored["zz_last"], Record("kept"));
        QCOMPARE(stored["last_read_index"], Record(1));
        // Keys keep the order they were read in.
        QCOMPARE(QString::fromStdString(stored.begin().key()), QStringLiteral("x_first"));
        // The config follows the save.
        QCOMPARE(json::parse(json::getString(*config, "content")), stored);
    }

    void identityOfTalksWithoutId()
    {
        // Talks 0 and 2 share role and text but differ in mark, and just one has a type. They
        // still get the same identity, so neither of those keys counts. Talk 1 differs by role
        // alone, and talk 3 has an id, which is used as text.
        const Record talks = Record::array({
            Record{{"role_id", "r1"}, {"text", "Same"}, {"type", "dialogue"}, {"mark", "first"}},
            Record{{"role_id", "r2"}, {"text", "Same"}},
            Record{{"role_id", "r1"}, {"text", "Same"}, {"mark", "second"}},
            Record{{"id", 7}, {"role_id", "r1"}, {"text", "Same"}},
        });
        const QString first = story::talkIdentity(talks[0]);
        QCOMPARE(story::talkIdentity(talks[2]), first);
        QVERIFY(story::talkIdentity(talks[1]) != first);
        QCOMPARE(story::talkIdentity(talks[3]), QStringLiteral("7"));
        // The search returns the first match, so the identity of talk 2 leads to index 0.
        QCOMPARE(story::indexOfTalk(talks, story::talkIdentity(talks[2])), std::optional<int>(0));
        QVERIFY(!story::indexOfTalk(talks, QStringLiteral("r9_1")));

        // Deleting the second on screen deletes the first in the list.
        Record data = Record{{"talks", talks}, {"last_read_index", 4}};
        StoryReaderState state(test::storyConfig("same", data));
        test::wait(state.open());
        QVERIFY(state.deleteTalk(story::talkIdentity(state.shownTalk(2))));
        test::wait(state.saved());
        const Record stored = json::parse(test::readFile(test::storyPath("same")));
        QCOMPARE(stored["talks"].size(), size_t(3));
        // With index 0 gone the list is Ben's talk, "second" and the talk with id 7, so "second"
        // has moved from index 2 to index 1.
        QCOMPARE(stored["talks"][1]["mark"], Record("second"));
    }

    // The file is named by adding ".json" to the whole id, giving a.json.json. Listing must take
    // off one suffix only, or the second write would go to a different file and leave two stories.
    void idEndingInJson()
    {
        auto config = test::storyConfig("a.json", Record{{"v", 1}});
        test::wait(StoryStore::instance().write(config, Record{{"v", 1}}));
        QList<Record> listed = test::wait(StoryStore::instance().list());
        QCOMPARE(listed.size(), 1);
        QCOMPARE(json::getString(listed[0], "id"), QStringLiteral("a.json"));
        auto again = std::make_shared<Record>(listed[0]);
        test::wait(StoryStore::instance().write(again, Record{{"v", 2}}));
        QCOMPARE(QDir(test::storiesDir()).entryList(QDir::Files), QStringList({"a.json.json"}));
        listed = test::wait(StoryStore::instance().list());
        QCOMPARE(listed.size(), 1);
        QCOMPARE(json::getString(listed[0], "content"), QStringLiteral(R"({"v":2})"));
    }

    void refusedIds_data()
    {
        QTest::addColumn<QString>("id");
        // As part of a path this id would lead out of the stories folder, to a file starting with
        // x in the documents folder; the test looks for one there.
        QTest::newRow("parent") << "../x";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
    }
    void refusedIds()
    {
        QFETCH(QString, id);
        QVERIFY(!story::isUsableId(id));
        auto config = test::storyConfig(id, Record::object());
        // A refused write must throw and also leave the config in memory as it was, so the content
        // is compared afterwards.
        const QString before = json::getString(*config, "content");
        QVERIFY_THROWS_EXCEPTION(
            VantiError, test::wait(StoryStore::instance().write(config, Record{{"a", 1}})));
        QCOMPARE(json::getString(*config, "content"), before);
        QVERIFY(QDir(AppPaths::documentsDir()).entryList({"x*"}, QDir::Files).isEmpty());
        QVERIFY(QDir(test::storiesDir()).entryList(QDir::Files).isEmpty());
    }

    // Taps in quick succession: each write leaves a whole file behind, the last one the final
    // position, and a write that waits is replaced rather than queued.
    void rapidTaps()
    {
        // Starting at position 0 leaves 200 talks to show, one for each tap.
        StoryReaderState state(test::storyConfig("tap", test::storyWithTalks(200, 0)));
        test::wait(state.open());
        QStringList damaged;
        QList<qint64> positions;
        // The file is read as each write ends, so a half-written one would be caught even if a
        // later write replaced it. Passing the state as context ends the connection when the state
        // is destroyed.
        connect(&StoryStore::instance(), &StoryStore::writeEnded, &state, [&](const QString &id) {
            if (id != QLatin1String("tap"))
                return;
            const auto parsed = json::tryParse(test::readFile(test::storyPath("tap")));
            if (!parsed || !parsed->is_object())
                damaged << QStringLiteral("after write %1").arg(positions.size() + 1);
            else
                positions << json::getInt(*parsed, "last_read_index", -1);
        });
        for (int i = 0; i < 200; ++i)
            state.tapContinue();
        QCOMPARE(state.readPosition(), 200);
        test::wait(state.saved());
        QVERIFY2(damaged.isEmpty(), qPrintable(damaged.join(", ")));
        QVERIFY(!positions.isEmpty());
        // The number of writes may vary, but the last one must hold the final position, or reading
        // progress would be lost.
        QCOMPARE(positions.last(), qint64(200));
        // The first tap's write was under way; later ones replaced the one waiting instead of
        // queueing 200 writes. How many ran depends on when the first one ended, which a busy
        // machine moves.
        QVERIFY2(positions.size() <= 3, qPrintable(QString::number(positions.size())));
        QCOMPARE(json::parse(test::readFile(test::storyPath("tap")))["last_read_index"],
                 Record(200));
    }
};

VANTI_REGISTER_TEST(TestStoryData)
#include "tst_storydata.moc"
