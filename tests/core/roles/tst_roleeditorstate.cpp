// The role editor's state without widgets: what it reads from a given role config, the config
// it writes (golden maps, key order included), greetings, thresholds, checks of Save and the
// overwrite question.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/roles/RoleEditorState.h"
#include "core/storage/PathUtils.h"
#include "tests/support/TestMain.h"

#include <QRegularExpression>
#include <cmath>

using namespace vanti;

namespace {

// Ends the whole run on bad JSON, since that is a mistake in a row and not in the code under test;
// callers need not check the result.
Record parsed(const QByteArray &text)
{
    const auto value = json::tryParse(text);
    if (!value)
        qFatal("bad JSON in test: %s", text.constData());
    return *value;
}

// Empty text means no config at all, which opens a new role. That differs from a config without an
// id, which counts as editing. The second branch names the optional type because nullopt and a
// Record have no common type.
std::optional<Record> givenConfig(const QByteArray &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<Record>(parsed(text));
}

// Accepts lower-case ids without braces. The third group must start with 4, the version, and the
// fourth with 8, 9, a or b, the variant of a random UUID.
bool isUuid4(const QString &id)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return uuid.match(id).hasMatch();
}

// The written config as compact JSON, its id replaced by "<id>" when the id was drawn.
QByteArray written(const RoleEditorState &state, bool drawnId)
{
    // A drawn id differs on each run, so it is overwritten with a constant. The key already
    // exists, so the assignment keeps its place at the front and the order can still be compared.
    Record config = state.buildConfig();
    if (drawnId)
        config["id"] = "<id>";
    return json::dumpUtf8(config);
}

// The 20 keys of a role written with no edits, from "desp" on, with the given middle part.
QByteArray defaults(const char *threshold = "0.5")
{
    // Rows that differ in one value change this text with replace(). The old text has to match
    // exactly, quotes included, or replace() changes nothing and the row goes on expecting the
    // default.
    return QByteArray("\"desp\":\"\",\"first_message\":\"\",\"language_params\":\"\","
                      "\"personality\":\"\",\"scenario\":\"\",\"mes_example\":\"\","
                      "\"system_prompt\":\"\",\"post_history_instructions\":\"\","
                      "\"alternate_greetings\":\"\",\"creator_notes\":\"\","
                      "\"enabled_knowledge_books\":\"\",\"similarity_threshold\":\"") +
           threshold +
           "\",\"max_recall_count\":\"5\",\"speech_content_filter\":\"outside_brackets\","
           "\"regex_enabled\":\"false\",\"regex_settings_json\":\"[]\",\"is_pinned\":\"false\"";
}

Record book(const char *name, const char *group)
{
    return Record{{"fileName", name}, {"group", group}, {"createdAt", "t"}, {"updatedAt", "t"}};
}

// Keeps the order of the list, so comparing names also tests the order of the books.
QStringList names(const QList<Record> &books)
{
    QStringList out;
    for (const Record &b : books)
        out << json::getString(b, "fileName");
    return out;
}

} // namespace

class TestRoleEditorState : public QObject
{
    Q_OBJECT
    QString m_docs;

private Q_SLOTS:
    // The documents root has to be known before a state is built, as references are made relative
    // to it. m_docs is the same folder, so tests can form paths inside it.
    void initTestCase()
    {
        m_docs = AppPaths::documentsDir();
        PathUtils::setRootsForTests(m_docs, AppPaths::temporaryDir());
    }
    // Some tests switch to Chinese and do not switch back, so each row starts by choosing English.
    void init() { T::setChinese(false); }
    void cleanupTestCase() { PathUtils::resetForTests(); }

    void buildConfig_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("expected");

        // An empty background and empty videos have no key in the result, while the other fields
        // are written even when empty.
        QTest::newRow("new role") << QByteArray()
                                  << "{\"id\":\"<id>\",\"name\":\"\",\"avatar\":\"\"," + defaults() + "}";

        // later stands before id in the input but is written after is_pinned, followed by creator,
        // the background and the videos. Stored text is not tidied: "Mia " keeps its blank, and
        // "07" and the filter "odd" stay as they are. The book list does lose its empty piece, so
        // a.txt,,b.md gives a.txt,b.md.
        QTest::newRow("edited role: own keys, extras after is_pinned, empty extra dropped")
            << QByteArray("{\"later\":\"L\",\"id\":\"r1\",\"name\":\"Mia \",\"avatar\":\"rel://a.jpg\","
                          "\"desp\":\"painter\",\"empty\":\"\",\"is_pinned\":\"true\",\"creator\":\"bob\","
                          "\"background\":\"rel://b.jpg\",\"idle_video\":\"https://v.example/i.mp4\","
                          "\"talking_video\":\"rel://t.mp4\",\"regex_enabled\":\"true\","
                          "\"max_recall_count\":\"07\",\"speech_content_filter\":\"odd\","
                          "\"enabled_knowledge_books\":\"a.txt,,b.md\",\"creator_notes\":\"n\"}")
            << QByteArray("{\"id\":\"r1\",\"name\":\"Mia \",\"avatar\":\"rel://a.jpg\",\"desp\":\"painter\","
                          "\"first_message\":\"\",\"language_params\":\"\",\"personality\":\"\","
                          "\"scenario\":\"\",\"mes_example\":\"\",\"system_prompt\":\"\","
                          "\"post_history_instructions\":\"\",\"alternate_greetings\":\"\","
                          "\"creator_notes\":\"n\",\"enabled_knowledge_books\":\"a.txt,b.md\","
                          "\"similarity_threshold\":\"0.5\",\"max_recall_count\":\"07\","
                          "\"speech_content_filter\":\"odd\",\"regex_enabled\":\"true\","
                          "\"regex_settings_json\":\"[]\",\"is_pinned\":\"true\",\"later\":\"L\","
                          "\"creator\":\"bob\",\"background\":\"rel://b.jpg\","
                          "\"idle_video\":\"https://v.example/i.mp4\",\"talking_video\":\"rel://t.mp4\"}");

        // With imported_image present the stored avatar is opened as empty and the background key
        // is missing from the result. Unknown keys such as note are still carried over.
        QTest::newRow("imported_image: stored media not read, key never written")
            << QByteArray("{\"id\":\"r2\",\"name\":\"N\",\"avatar\":\"rel://a.jpg\",\"background\":\"rel://b.jpg\","
                          "\"imported_image\":\"/tmp/pic.png\",\"note\":\"k\"}")
            << "{\"id\":\"r2\",\"name\":\"N\",\"avatar\":\"\"," + defaults() + ",\"note\":\"k\"}";

        // Written back as stored: the user did not change them.
        QTest::newRow("inline avatar, web background")
            << QByteArray("{\"id\":\"r3\",\"avatar\":\"data:image/png;base64,iVBORw0KGgo=\","
                          "\"background\":\"https://img.example/b.jpg\"}")
            << "{\"id\":\"r3\",\"name\":\"\",\"avatar\":\"data:image/png;base64,iVBORw0KGgo=\"," + defaults() +
                   ",\"background\":\"https://img.example/b.jpg\"}";
        // Neither value can be turned into a reference inside the documents, so both are written
        // back unchanged rather than dropped.
        QTest::newRow("bare path avatar, reference leading out of the documents")
            << QByteArray("{\"id\":\"r4\",\"avatar\":\"/home/u/a.png\",\"background\":\"rel://../x.jpg\"}")
            << "{\"id\":\"r4\",\"name\":\"\",\"avatar\":\"/home/u/a.png\"," + defaults() +
                   ",\"background\":\"rel://../x.jpg\"}";

        // The text is broken JSON inside a valid config. Writing [] in its place on save would
        // lose what was stored, so it passes through as it is.
        QTest::newRow("stored regex text that cannot be read is kept")
            << QByteArray("{\"id\":\"r5\",\"regex_settings_json\":\"[{\\\"broken\\\"\"}")
            << "{\"id\":\"r5\",\"name\":\"\",\"avatar\":\"\"," +
                   defaults().replace("\"regex_settings_json\":\"[]\"",
                                      "\"regex_settings_json\":\"[{\\\"broken\\\"\"") +
                   "}";
        // Numbers and booleans become their JSON text, so 7 gives "7" and true gives "true". An
        // unknown key with null is dropped like an empty one, which is why x is missing.
        QTest::newRow("odd value kinds become text")
            << QByteArray("{\"id\":7,\"name\":\"N\",\"is_pinned\":true,\"max_recall_count\":3,\"x\":null,\"y\":1.5}")
            << "{\"id\":\"7\",\"name\":\"N\",\"avatar\":\"\"," +
                   defaults().replace("\"max_recall_count\":\"5\"", "\"max_recall_count\":\"3\"")
                       .replace("\"is_pinned\":\"false\"", "\"is_pinned\":\"true\"") +
                   ",\"y\":\"1.5\"}";
    }
    void buildConfig()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, expected);
        const RoleEditorState state(givenConfig(given));
        if (given.isEmpty())
            QVERIFY(isUuid4(state.id()));
        QCOMPARE(written(state, given.isEmpty()), expected);
    }

    void fileReferencesAreWrittenRelativeToTheDocuments()
    {
        const Record given{{"id", "r"},
                           {"avatar", toStd("file://" + m_docs + "/avatars/a.jpg")},
                           {"background", "file:///elsewhere/b.jpg"}};
        const RoleEditorState state(given);
        QCOMPARE(state.avatar, QStringLiteral("rel://avatars/a.jpg"));
        QCOMPARE(state.background, QStringLiteral("file:///elsewhere/b.jpg"));
        QVERIFY(state.hasAvatar());
    }

    void storedAvatarInAnyFormCountsAsAvatar_data()
    {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<bool>("counts");
        QTest::newRow("inline data") << "data:image/png;base64,AAAA" << true;
        QTest::newRow("web address") << "https://img.example/a.png" << true;
        QTest::newRow("bare path") << "/home/u/a.png" << true;
        QTest::newRow("none") << "" << false;
    }
    void storedAvatarInAnyFormCountsAsAvatar()
    {
        QFETCH(QString, avatar);
        QFETCH(bool, counts);
        RoleEditorState state(Record{{"id", "r"}, {"name", "Mia"}, {"avatar", toStd(avatar)}});
        QCOMPARE(state.hasAvatar(), counts);
        // The name is set, so the avatar alone decides whether an automatic save is allowed.
        QCOMPARE(state.canAutoSave(), counts);
    }

    void newRoleKeepsOneIdForEveryBuild()
    {
        RoleEditorState state;
        const QString first = json::getString(state.buildConfig(), "id");
        state.setText("name", "Mia");
        // The id is drawn once per state, not per build. With a new id on each build, repeated
        // saves from one session would be stored as different roles.
        QCOMPARE(json::getString(state.buildConfig(), "id"), first);
        QCOMPARE(state.id(), first);
        QVERIFY(RoleEditorState().id() != first);
    }

    void configWithoutIdGetsOneIdToo()
    {
        const RoleEditorState state(Record{{"name", "Imported"}});
        // Being given a config makes this an edit, even when it lacks an id; the missing id is
        // drawn as for a new role.
        QVERIFY(state.isEditing());
        QVERIFY(isUuid4(state.id()));
        QCOMPARE(json::getString(state.buildConfig(), "id"), state.id());
        QCOMPARE(json::getString(state.buildConfig(), "id"), state.id());
    }

    void videos_data()
    {
        // The markers are resolved in the test body: the documents folder is known at run time
        // only, and an empty text must stay distinct from a cleared video.
        QTest::addColumn<QString>("set"); // "<none>": cleared
        QTest::addColumn<QString>("expected"); // "<absent>": key left out
        QTest::newRow("cleared") << "<none>" << "<absent>";
        QTest::newRow("web address as typed") << "http://v.example/a.mp4" << "http://v.example/a.mp4";
        QTest::newRow("picked video reference") << "rel://video_5.mp4" << "rel://video_5.mp4";
        QTest::newRow("path in the documents") << "<docs>/video_6.mp4" << "rel://video_6.mp4";
        QTest::newRow("empty text") << "" << "<absent>";
    }
    void videos()
    {
        QFETCH(QString, set);
        QFETCH(QString, expected);
        RoleEditorState state(Record{{"id", "r"}, {"idle_video", "rel://old.mp4"}, {"talking_video", "rel://t.mp4"}});
        QCOMPARE(state.idleVideo.value_or("<none>"), QStringLiteral("rel://old.mp4"));
        if (set == "<none>")
            state.idleVideo.reset();
        else
            state.idleVideo = QString(set).replace("<docs>", m_docs);
        const Record config = state.buildConfig();
        if (expected == "<absent>")
            QVERIFY(!config.contains("idle_video"));
        else
            QCOMPARE(json::getString(config, "idle_video"), expected);
        QCOMPARE(json::getString(config, "talking_video"), QStringLiteral("rel://t.mp4"));
        QCOMPARE(toQ(config.begin().key()), QStringLiteral("id"));
        QCOMPARE(toQ(std::prev(config.end()).key()), QStringLiteral("talking_video"));
    }

    void thresholds_data()
    {
        QTest::addColumn<QString>("stored"); // "<absent>": no key
        QTest::addColumn<double>("slider");  // NaN: not moved
        QTest::addColumn<double>("opensAt");
        QTest::addColumn<QString>("written");
        // NaN marks a slider that was not moved. It has to be tested with isnan, since NaN does
        // not equal itself.
        const double none = std::nan("");
        QTest::newRow("absent") << "<absent>" << none << 0.5 << "0.5";
        QTest::newRow("stored 0.55") << "0.55" << none << 0.55 << "0.55";
        // The value is read as a double and written again, so the stored "1" changes to "1.0" even
        // without an edit.
        QTest::newRow("stored whole") << "1" << none << 1.0 << "1.0";
        QTest::newRow("not a number") << "abc" << none << 0.5 << "0.5";
        // "nan" can parse as a double, so a check of the parse alone would let it in; it needs a
        // test for finite values.
        QTest::newRow("not finite") << "nan" << none << 0.5 << "0.5";
        QTest::newRow("slider 0.55") << "0.3" << 0.55 << 0.3 << "0.55";
        // 0.55 + 0.05 is not exactly 0.6 in binary, and the full digits are written without
        // rounding.
        QTest::newRow("plus at 0.55") << "0.55" << 0.55 + 0.05 << 0.55 << "0.6000000000000001";
    }
    void thresholds()
    {
        QFETCH(QString, stored);
        QFETCH(double, slider);
        QFETCH(double, opensAt);
        QFETCH(QString, written);
        Record given{{"id", "r"}};
        if (stored != "<absent>")
            given["similarity_threshold"] = toStd(stored);
        RoleEditorState state(given);
        // The threshold is read before the slider moves. QCOMPARE allows a tiny difference between
        // doubles, so the exact digits are tested by the text below.
        QCOMPARE(state.similarityThreshold(), opensAt);
        if (!std::isnan(slider))
            state.setSimilarityThreshold(slider);
        QCOMPARE(json::getString(state.buildConfig(), "similarity_threshold"), written);
    }

    void greetingsOpen_data()
    {
        QTest::addColumn<QString>("stored"); // "<absent>": no key
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("written");
        QTest::newRow("absent") << "<absent>" << QStringList{""} << "";
        QTest::newRow("empty") << "" << QStringList{""} << "";
        // Once ||| occurs in the text it is the separator; the pieces are trimmed and the blank
        // one goes.
        QTest::newRow("blank middle piece") << " a |||   ||| b" << QStringList{"a", "b"} << "a|||b";
        // Without ||| the lines are the greetings. Saving then changes the stored form, since the
        // result is joined with |||.
        QTest::newRow("two lines, no separator") << "hi\n\n  there \n" << QStringList{"hi", "there"}
                                                 << "hi|||there";
        QTest::newRow("single") << "solo" << QStringList{"solo"} << "solo";
        // When no greeting is left, the editor still opens with one empty field, and that field is
        // written as empty text.
        QTest::newRow("only blanks") << " |||  " << QStringList{""} << "";
    }
    void greetingsOpen()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, fields);
        QFETCH(QString, written);
        Record given{{"id", "r"}};
        if (stored != "<absent>")
            given["alternate_greetings"] = toStd(stored);
        const RoleEditorState state(given);
        QCOMPARE(state.greetingFields(), fields);
        QCOMPARE(json::getString(state.buildConfig(), "alternate_greetings"), written);
    }

    void greetingOperations()
    {
        RoleEditorState state;
        QCOMPARE(state.greetingFields(), QStringList{""});
        // Fields keep what was typed, blanks included; trimming and dropping empty ones happens on
        // the way out, in the list, the string and the config.
        state.setGreetingField(0, "  one ");
        state.addAlternateGreeting();
        state.addAlternateGreeting("three");
        QCOMPARE(state.greetingFields(), QStringList({"  one ", "", "three"}));
        QCOMPARE(state.alternateGreetingsAsList(), QStringList({"one", "three"}));
        QCOMPARE(state.alternateGreetingsAsString(), QStringLiteral("one\nthree"));
        QCOMPARE(json::getString(state.buildConfig(), "alternate_greetings"), QStringLiteral("one|||three"));

        // With three fields the valid indexes are 0 to 2; 3 and -1 are ignored.
        state.removeAlternateGreeting(3);
        state.removeAlternateGreeting(-1);
        QCOMPARE(state.greetingFields().size(), 3);
        state.removeAlternateGreeting(1);
        QCOMPARE(state.greetingFields(), QStringList({"  one ", "three"}));

        // Every field deleted: no field at all, and nothing written.
        state.removeAlternateGreeting(0);
        // The first removal moved "three" to index 0, so the same index takes the last field.
        state.removeAlternateGreeting(0);
        QVERIFY(state.greetingFields().isEmpty());
        QCOMPARE(json::getString(state.buildConfig(), "alternate_greetings"), QString());

        state.setAlternateGreetingsFromList({" a ", "   ", "b"});
        QCOMPARE(state.greetingFields(), QStringList({"a", "b"}));
        // Setting a list trims its entries and drops blanks at once, unlike typing into a field. A
        // list with nothing left gives one empty field here, whereas deleting the fields one by
        // one above left none.
        state.setAlternateGreetingsFromList({" ", ""});
        QCOMPARE(state.greetingFields(), QStringList{""});
        state.setAlternateGreetingsFromString("x\n \ny \n");
        QCOMPARE(state.greetingFields(), QStringList({"x", "y"}));
    }

    void validation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("sectionOpen");
        QTest::addColumn<QString>("nameError");
        QTest::addColumn<QString>("countError");
        const QString empty = "Please enter the maximum recall count";
        const QString lessThanOne = "Please enter max recall count value cannot be less than one";
        QTest::newRow("valid") << "Mia" << "5" << true << "" << "";
        QTest::newRow("empty name") << "" << "5" << true << "Please enter role name" << "";
        // Save refuses just the empty name; a name of blanks passes here, although canAutoSave()
        // turns it down.
        QTest::newRow("blank name passes") << "  " << "5" << true << "" << "";
        QTest::newRow("empty count") << "Mia" << "" << true << "" << empty;
        QTest::newRow("zero") << "Mia" << "0" << true << "" << lessThanOne;
        QTest::newRow("negative") << "Mia" << "-2" << true << "" << lessThanOne;
        QTest::newRow("letters") << "Mia" << "abc" << true << "" << lessThanOne;
        // 2.5 is no whole number and gets the message for values below one, as letters do. An
        // empty count has its own message.
        QTest::newRow("fraction") << "Mia" << "2.5" << true << "" << lessThanOne;
        // A closed section's count is not checked, so abc passes. The name is tested in either
        // case, as the next row shows.
        QTest::newRow("section closed: not checked") << "Mia" << "abc" << false << "" << "";
        QTest::newRow("section closed, empty name") << "" << "0" << false << "Please enter role name" << "";
    }
    void validation()
    {
        QFETCH(QString, name);
        QFETCH(QString, count);
        QFETCH(bool, sectionOpen);
        QFETCH(QString, nameError);
        QFETCH(QString, countError);
        RoleEditorState state;
        state.setText("name", name);
        state.setText("max_recall_count", count);
        const auto result = state.validate(sectionOpen);
        QCOMPARE(result.nameError, nameError);
        QCOMPARE(result.maxRecallError, countError);
        QCOMPARE(result.ok(), nameError.isEmpty() && countError.isEmpty());
        // A closed section's value is saved as typed.
        QCOMPARE(json::getString(state.buildConfig(), "max_recall_count"), count);
    }

    void validationMessagesInChinese()
    {
        T::setChinese(true);
        RoleEditorState state;
        state.setText("max_recall_count", "0");
        QCOMPARE(state.validate(true).nameError, QStringLiteral("请输入角色名称"));
        QCOMPARE(state.validate(true).maxRecallError, QStringLiteral("请输入大于0的整数"));
        state.setText("max_recall_count", "");
        QCOMPARE(state.validate(true).maxRecallError, QStringLiteral("请输入最大召回条数"));
    }

    void overwriteQuestion_data()
    {
        QTest::addColumn<QByteArray>("given"); // empty: a new role
        QTest::addColumn<QString>("typedName");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("asks");
        const QByteArray mia = "[{\"id\":\"r1\",\"name\":\"Mia\"},{\"id\":\"r2\",\"name\":\"Bo\"}]";
        QTest::newRow("own id, not renamed") << QByteArray("{\"id\":\"r1\",\"name\":\"Mia\"}") << "Mia" << mia << false;
        // r2 takes the name that r1 already has, so saving would touch another role.
        QTest::newRow("renamed to another role's name") << QByteArray("{\"id\":\"r2\",\"name\":\"Bo\"}") << "Mia"
                                                        << mia << true;
        QTest::newRow("new role, name taken") << QByteArray() << "Mia" << mia << true;
        // The config carries the same name, but without an id nothing ties it to r1; the drawn id
        // differs and the question is asked.
        QTest::newRow("config without id, name taken") << QByteArray("{\"name\":\"Mia\"}") << "Mia" << mia
                                                       << true;
        // A stored role without an id cannot be matched to the edited one, so an equal name is
        // enough to ask.
        QTest::newRow("stored role without id") << QByteArray("{\"id\":\"r9\"}") << "Mia"
                                                << QByteArray("[{\"name\":\"Mia\"}]") << true;
        // Names are compared exactly, with no trimming and no folding of case.
        QTest::newRow("trailing blank differs") << QByteArray() << "Mia " << mia << false;
        QTest::newRow("case differs") << QByteArray() << "mia" << mia << false;
        QTest::newRow("free name") << QByteArray() << "Zed" << mia << false;
    }
    void overwriteQuestion()
    {
        QFETCH(QByteArray, given);
        QFETCH(QString, typedName);
        QFETCH(QByteArray, stored);
        QFETCH(bool, asks);
        RoleEditorState state(givenConfig(given));
        state.setText("name", typedName);
        QList<Record> roles;
        for (const Record &r : parsed(stored))
            roles << r;
        QCOMPARE(state.needsOverwriteQuestion(roles), asks);
    }

    void ownAutoSaveIsNoOtherRole()
    {
        // A new role handed over by an automatic save is stored under the session's id; the
        // final Save must not ask about it.
        RoleEditorState state;
        state.setText("name", "Mia");
        state.avatar = "rel://a.jpg";
        // The stored entry has the state's own id as well as its name, so the equal name alone
        // must not trigger the question.
        const QList<Record> stored = {state.buildConfig()};
        QVERIFY(!state.needsOverwriteQuestion(stored));
    }

    void autoSaveNeedsNameAndAvatar_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("both") << "Mia" << "rel://a.jpg" << true;
        QTest::newRow("blank name") << "   " << "rel://a.jpg" << false;
        QTest::newRow("no avatar") << "Mia" << "" << false;
    }
    void autoSaveNeedsNameAndAvatar()
    {
        QFETCH(QString, name);
        QFETCH(QString, avatar);
        QFETCH(bool, allowed);
        RoleEditorState state;
        state.setText("name", name);
        state.avatar = avatar;
        QCOMPARE(state.canAutoSave(), allowed);
    }

    void usableKnowledgeBooks()
    {
        const QList<Record> books = {book("a.txt", ""), book("b.md", "lore"), book("c.json", "lore"),
                                     book("d.txt", "x")};
        // The result follows the order of the library, so b.md comes before d.txt although it was
        // listed second. a.txt is refused by the predicate, gone.txt is not in the library, and
        // c.json was not enabled.
        const auto usable = RoleEditorState::usableKnowledgeBooks(
            books, {"d.txt", "b.md", "a.txt", "gone.txt"}, [](const QString &name) { return name != "a.txt"; });
        QCOMPARE(names(usable), QStringList({"b.md", "d.txt"}));
    }

    void knowledgeGroupsAndFilter()
    {
        RoleEditorState state(Record{{"id", "r"}, {"enabled_knowledge_books", "b.md,deleted.txt"}});
        QCOMPARE(state.knowledgeGroups(), QStringList{"All"});
        QCOMPARE(state.selectedGroup(), QStringLiteral("All"));

        state.setAvailableKnowledgeBooks({book("a.txt", ""), book("b.md", "lore"), book("c.md", "x"),
                                          book("d.md", "lore")});
        // lore occurs twice but is listed once, and the empty group of a.txt adds no entry; that
        // book shows up under All.
        QCOMPARE(state.knowledgeGroups(), QStringList({"All", "lore", "x"}));
        QCOMPARE(names(state.filteredKnowledgeBooks()), QStringList({"a.txt", "b.md", "c.md", "d.md"}));
        state.setSelectedGroup("lore");
        QCOMPARE(names(state.filteredKnowledgeBooks()), QStringList({"b.md", "d.md"}));

        // Reloaded without that group: back to "All" and the whole list.
        state.setAvailableKnowledgeBooks({book("a.txt", ""), book("c.md", "x")});
        QCOMPARE(state.selectedGroup(), QStringLiteral("All"));
        QCOMPARE(names(state.filteredKnowledgeBooks()), QStringList({"a.txt", "c.md"}));

        // Ticking and unticking; a book that is not available stays enabled.
        state.setKnowledgeBookEnabled("a.txt", true);
        // The second call must not add the name again.
        state.setKnowledgeBookEnabled("a.txt", true);
        state.setKnowledgeBookEnabled("b.md", false);
        // b.md goes on request although the last reload no longer offers it. deleted.txt was in
        // neither list and stays, so a book that is missing for a while is not lost from the role
        // by saving.
        QCOMPARE(state.enabledKnowledgeBooks, QStringList({"deleted.txt", "a.txt"}));
        QCOMPARE(json::getString(state.buildConfig(), "enabled_knowledge_books"),
                 QStringLiteral("deleted.txt,a.txt"));
    }

    void allGroupFollowsTheLanguage()
    {
        T::setChinese(true);
        RoleEditorState state;
        QCOMPARE(state.allGroupLabel(), QStringLiteral("全部"));
        state.setAvailableKnowledgeBooks({book("a.txt", "全部")});
        // A book group named like the label itself merges with it instead of giving a second
        // entry.
        QCOMPARE(state.knowledgeGroups(), QStringList{"全部"});
    }
};

VANTI_REGISTER_TEST(TestRoleEditorState)
#include "tst_roleeditorstate.moc"
