// The recycle bin's store on a temporary documents folder: what a listing shows of whatever
// the folder holds, what a restore hands back (and that it leaves the file), and that no
// operation reaches outside the folder.
#include "core/backup/RecycleBinService.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>

using namespace vanti;

namespace {

// The service is one shared instance, so the tests are kept apart by clearing its folder in init,
// not by creating a new service.
RecycleBinService &bin()
{
    return RecycleBinService::instance();
}

// 2024-03-01 10:00:00 local time plus `seconds`, in milliseconds since the epoch.
qint64 msAt(int seconds)
{
    // Goes through stampAt so that file times and the fixed clock share one base with the stamps
    // written into the JSON. msAt(7) and stampAt(7) name the same moment.
    return isotime::parse(test::stampAt(seconds))->time.toMSecsSinceEpoch();
}

// A bin file described as "name|content|modified": the name inside the bin, its exact
// content, and its modification time as seconds after the table's base time.
void writeSpec(const QString &dir, const QString &spec)
{
    // The content must not contain a '|' itself, or it would be cut there. A spec without a third
    // part gets the base time: "n_1.json|{}" is modified at second 0, "n_1.json|{}|7" at second 7.
    const QStringList parts = spec.split(QLatin1Char('|'));
    test::writeFile(dir + QLatin1Char('/') + parts.at(0), parts.at(1).toUtf8(),
                    msAt(parts.value(2, QStringLiteral("0")).toInt()));
}

// Passing nullopt leaves the deleted_at key out altogether, which is a different case from a key
// holding an unusable value.
QString entry(const char *id, const char *type, std::optional<int> deletedAtSeconds,
              const char *extra = nullptr)
{
    Record r = Record::object();
    r["id"] = id;
    if (extra)
        r["title"] = extra;
    if (deletedAtSeconds)
        r["deleted_at"] = toStd(test::stampAt(*deletedAtSeconds));
    r["type"] = type;
    return json::dumpQ(r);
}

// Turns the outcome into text that can be compared: the message of a VantiError, or "no error"
// when the restore went through. Other exceptions are not caught and fail the test.
QString restoreError(const QString &path, bool role)
{
    try {
        if (role)
            test::wait(bin().restoreRole(path));
        else
            test::wait(bin().restoreConversation(path));
    } catch (const VantiError &e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

} // namespace

// Tests put files into m_dir, either directly or through moveToRecycleBin, then run the service's
// asynchronous calls to their end with test::wait and check the returned records or what is left
// on disk.
class TestRecycleBin : public QObject
{
    Q_OBJECT

    QString m_dir;

private Q_SLOTS:
    // The folder is asked for after the globals are reset, then removed with all its content and
    // made again. Subfolders, links and hidden files of an earlier row go with it.
    void init()
    {
        test::resetGlobals();
        m_dir = bin().recycleBinDir();
        QDir(m_dir).removeRecursively();
        QDir().mkpath(m_dir);
    }

    void listing_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("conversations"); // ids, newest first
        QTest::addColumn<QStringList>("roles");

        // The names mislead on purpose: x_1.json holds a role, and role_9_1.json a conversation.
        // An entry without a type, or with the type "story", shows up in neither list.
        QTest::newRow("kind from the content, never the name")
            << QStringList{QStringLiteral("x_1.json|") + entry("x", "role", 1),
                           QStringLiteral("role_9_1.json|") + entry("role_9", "conversation", 2),
                           QStringLiteral("n_1.json|{\"id\":\"n\",\"deleted_at\":\"2024-03-01T10:00:03.000\"}"),
                           QStringLiteral("s_1.json|") + entry("s", "story", 4)}
            << QStringList{"role_9"} << QStringList{"x"};
        // Covers cut-off JSON as well as valid JSON that is not an object. Even the bare text
        // "conversation" must not pass for an entry.
        QTest::newRow("damaged files are skipped, the others listed")
            << QStringList{QStringLiteral("bad_1.json|{\"id\": \"bad\", "),
                           QStringLiteral("list_1.json|[1, 2]"),
                           QStringLiteral("text_1.json|\"conversation\""),
                           QStringLiteral("good_1.json|") + entry("good", "conversation", 1)}
            << QStringList{"good"} << QStringList{};
        // The suffix match is case-sensitive, so A.JSON stays out. The id "a/b" goes through
        // fileNameFor because its slash would otherwise put the file into a subfolder; the id
        // listed is the one from the content.
        QTest::newRow("only .json files directly inside")
            << QStringList{QStringLiteral("A.JSON|") + entry("upper", "conversation", 1),
                           QStringLiteral("plain_1|") + entry("plain", "conversation", 2),
                           QStringLiteral("sub/c_1.json|") + entry("sub", "conversation", 3),
                           RecycleBinService::fileNameFor(QStringLiteral("a/b")) +
                               QStringLiteral("_1.json|") + entry("a/b", "conversation", 4)}
            << QStringList{"a/b"} << QStringList{};
        // The sort times are nodate 6, t4 4, num 3, soon 2 and t1 1. The files of t4 and t1 are
        // themselves modified at second 0, so a usable deleted_at takes precedence over the file's
        // time.
        QTest::newRow("newest first; missing or bad times sort by the file's time")
            << QStringList{QStringLiteral("t1_1.json|") + entry("t1", "conversation", 1),
                           QStringLiteral("soon_1.json|{\"id\":\"soon\",\"deleted_at\":\"soon\","
                                          "\"type\":\"conversation\"}|2"),
                           QStringLiteral("num_1.json|{\"id\":\"num\",\"deleted_at\":5,"
                                          "\"type\":\"conversation\"}|3"),
                           QStringLiteral("t4_1.json|") + entry("t4", "conversation", 4),
                           QStringLiteral("nodate_1.json|") +
                               entry("nodate", "conversation", std::nullopt) + QStringLiteral("|6"),
                           QStringLiteral("r1_1.json|") + entry("r1", "role", 1),
                           QStringLiteral("r2_1.json|") + entry("r2", "role", 2)}
            << QStringList{"nodate", "t4", "num", "soon", "t1"} << QStringList{"r2", "r1"};
        QTest::newRow("empty bin") << QStringList{} << QStringList{} << QStringList{};
    }
    void listing()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, conversations);
        QFETCH(QStringList, roles);
        for (const QString &spec : files)
            writeSpec(m_dir, spec);

        const QList<Record> chats = test::wait(bin().getDeletedConversations());
        QCOMPARE(test::idsOf(chats), conversations);
        QCOMPARE(test::idsOf(test::wait(bin().getDeletedRoles())), roles);
        for (const Record &chat : chats) {
            // The path hands the entry back; it names the file that holds it.
            const QString path = json::getString(chat, "file_path");
            // Checks the folder separately from the content below, since a copy of the entry
            // elsewhere would have the same id.
            QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(m_dir).absoluteFilePath());
            QCOMPARE(json::getString(json::parse(test::readFile(path)), "id"),
                     json::getString(chat, "id"));
            // Holds for entries whose file has no deleted_at too: the listing fills it in.
            QVERIFY(chat.contains("deleted_at"));
        }
    }

    // The filled-in time is a stamp in the same format as stored ones, so the modification time at
    // second 7 comes back as exactly stampAt(7).
    void missingTimeIsTheFileTime()
    {
        writeSpec(m_dir, QStringLiteral("n_1.json|") + entry("n", "conversation", std::nullopt) +
                             QStringLiteral("|7"));
        const QList<Record> chats = test::wait(bin().getDeletedConversations());
        QCOMPARE(chats.size(), 1);
        QCOMPARE(json::getString(chats.first(), "deleted_at"), test::stampAt(7));
    }

    // Both records carry the id "same", so the second move must not overwrite the first one's
    // file. Moving the fixed clock from second 1 to second 2 makes the order of the listing
    // certain.
    void copiesOfOneChatAreSeparateEntries()
    {
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(msAt(1)));
        const Record chat{{"id", "same"}, {"title", "First"}, {"messages", Record::array({"m"})}};
        test::wait(bin().moveToRecycleBin(chat));
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(msAt(2)));
        test::wait(bin().moveToRecycleBin(Record{{"id", "same"}, {"title", "Second"}}));
        const QList<Record> chats = test::wait(bin().getDeletedConversations());
        QCOMPARE(chats.size(), 2);
        QCOMPARE(json::getString(chats.at(0), "title"), QStringLiteral("Second"));
        QCOMPARE(json::getString(chats.at(1), "title"), QStringLiteral("First"));
        // Neither record was given a type; moveToRecycleBin adds it, and the listing needs it to
        // tell chats from roles.
        QCOMPARE(json::getString(chats.at(0), "type"), QStringLiteral("conversation"));
        // Index 1 is the older copy, the one that was moved with messages.
        QCOMPARE(chats.at(1)["messages"], chat["messages"]);
        // The page's listing leaves the messages out, and only them.
        const QList<Record> cards = test::wait(bin().getDeletedItems(false)).conversations;
        // The short listing must keep the same entries in the same order, so that index 1 below
        // still means "First".
        QCOMPARE(test::idsOf(cards), test::idsOf(chats));
        QVERIFY(!cards.at(1).contains("messages"));
        QCOMPARE(json::getString(cards.at(1), "title"), QStringLiteral("First"));
    }

    void restoreConversation_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedId");
        // A new id is the current time in milliseconds, so second 30 here must agree with the
        // clock that restoreConversation fixes.
        const QString fresh = QString::number(msAt(30));
        QTest::newRow("missing id") << QByteArray(R"({"title":"t","type":"conversation"})") << fresh;
        QTest::newRow("empty id") << QByteArray(R"({"id":"","type":"conversation"})") << fresh;
        QTest::newRow("null id") << QByteArray(R"({"id":null,"type":"conversation"})") << fresh;
        QTest::newRow("kept id") << QByteArray(R"({"id":"c1","type":"conversation"})") << "c1";
        // Ids are text in a restored record: the number 17 becomes "17" and is not treated as
        // missing.
        QTest::newRow("number id as text") << QByteArray(R"({"id":17,"type":"conversation"})")
                                           << "17";
    }
    void restoreConversation()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedId);
        // Has to come before the restore, which takes both a new id and updated_at from the clock.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(msAt(30)));
        // The row's content is extended with the keys that belong to the bin. The file_path stored
        // inside the file points elsewhere, so the restore has to go by the path it is given and
        // drop this one.
        Record stored = json::parse(content);
        stored["deleted_at"] = "2024-03-01T09:00:00.000";
        stored["file_path"] = "/elsewhere/x.json";
        stored["messages"] = Record::array({Record{{"id", "7"}, {"role", "user"},
                                                   {"content", "hi"},
                                                   {"timestamp", "2024-03-01T08:00:00.000"}}});
        const QString path =
            test::writeFile(m_dir + QStringLiteral("/c_1.json"), json::dumpUtf8(stored));

        const Record chat = test::wait(bin().restoreConversation(path));
        QCOMPARE(json::getString(chat, "id"), expectedId);
        QCOMPARE(json::getString(chat, "updated_at"), test::stampAt(30));
        QVERIFY(!chat.contains("deleted_at"));
        QVERIFY(!chat.contains("file_path"));
        QVERIFY(!chat.contains("type"));
        // Messages come back untouched, with their own ids and timestamps; just the conversation
        // itself gets new values.
        QCOMPARE(chat["messages"], stored["messages"]);
        // The file stays until the caller has stored the record.
        QVERIFY(QFile::exists(path));
    }

    // Role values become text: 5 turns into "5", true into "true" and 1.5 into "1.5". The bin's
    // own deleted_at and type are dropped, and the missing id is made from the clock.
    void restoreRoleTurnsValuesIntoText()
    {
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(msAt(40)));
        const QString path = test::writeFile(
            m_dir + QStringLiteral("/role_r_1.json"),
            R"({"name":"x","age":5,"pinned":true,"ratio":1.5,"deleted_at":"2024-03-01T09:00:00.000","type":"role"})");
        const Record role = test::wait(bin().restoreRole(path));
        const Record expected{{"name", "x"}, {"age", "5"}, {"pinned", "true"}, {"ratio", "1.5"},
                              {"id", toStd(QString::number(msAt(40)))}};
        QCOMPARE(json::dumpQ(role), json::dumpQ(expected));
        // As with conversations, restoring a role leaves its file in the bin.
        QVERIFY(QFile::exists(path));
    }

    void strayPathsReachNothing_data()
    {
        QTest::addColumn<QString>("relative"); // to the bin folder
        QTest::newRow("vanished file") << "gone_1.json";
        QTest::newRow("parent folder") << "../elsewhere.json";
        QTest::newRow("subfolder") << "sub/c_1.json";
        // Joined to the folder path, "." resolves to the folder, which exists but is not a bin
        // file.
        QTest::newRow("the bin itself") << ".";
        // The link lies directly inside the bin and has a fitting name, so a check of the path's
        // text alone would let it through; what counts is that it leads out.
        QTest::newRow("link to outside") << "link_1.json";
        QTest::newRow("empty") << "";
    }
    void strayPathsReachNothing()
    {
        QFETCH(QString, relative);
        // Both files hold valid conversations, so a refusal comes from where they lie and not from
        // what they contain.
        const QString outside =
            test::writeFile(QFileInfo(m_dir).absolutePath() + QStringLiteral("/elsewhere.json"),
                            entry("out", "conversation", 1).toUtf8());
        const QString inSub =
            test::writeFile(m_dir + QStringLiteral("/sub/c_1.json"),
                            entry("sub", "conversation", 1).toUtf8());
        QFile::link(outside, m_dir + QStringLiteral("/link_1.json"));
        // An empty row passes an empty path; joining it would give the folder with a trailing
        // slash and repeat the "." case.
        const QString path = relative.isEmpty() ? QString() : m_dir + QLatin1Char('/') + relative;

        // The message repeats the path just as it was passed in, and is the same for every kind of
        // stray path and for both restores.
        const QString expected = QStringLiteral("Recycle bin file not found: ") + path;
        QCOMPARE(restoreError(path, false), expected);
        QCOMPARE(restoreError(path, true), expected);
        // A path without a bin file is no failure for a deletion, and changes nothing.
        test::wait(bin().deletePermanently(path));
        QVERIFY(QFile::exists(outside));
        QVERIFY(QFile::exists(inSub));
        // The deletion neither follows the link nor removes it, so both the link and its target
        // remain.
        QVERIFY(QFileInfo(m_dir + QStringLiteral("/link_1.json")).isSymLink());
        // This file lies beside the bin folder, where the clearing in init does not reach.
        QFile::remove(outside);
    }

    void deletePermanentlyRemovesTheFile()
    {
        const QString path = test::writeFile(m_dir + QStringLiteral("/c_1.json"),
                                             entry("c", "conversation", 1).toUtf8());
        test::wait(bin().deletePermanently(path));
        QVERIFY(!QFile::exists(path));
        QVERIFY(test::wait(bin().getDeletedConversations()).isEmpty());
    }

    // Emptying goes further than listing: uppercase suffixes, other file types and hidden files
    // are removed as well. The content "x" is not JSON, so a file need not be readable to be
    // deleted.
    void emptyingRemovesEveryFileAndKeepsSubfolders()
    {
        for (const char *name : {"c_1.json", "role_r_1.json", "A.JSON", "notes.txt", ".hidden"})
            test::writeFile(m_dir + QLatin1Char('/') + QLatin1String(name), "x");
        const QString kept = test::writeFile(m_dir + QStringLiteral("/sub/c_1.json"), "{}");
        test::wait(bin().emptyRecycleBin());
        // QDir leaves hidden files out unless asked, so without the Hidden flag a leftover .hidden
        // would go unnoticed. The Files filter keeps the surviving subfolder out of the
        // comparison.
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(QFile::exists(kept));

        // A bin whose folder went away is empty, and emptying it again is no failure.
        QDir(m_dir).removeRecursively();
        test::wait(bin().emptyRecycleBin());
        // Listing a missing folder gives an empty list and no error.
        QVERIFY(test::wait(bin().getDeletedRoles()).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestRecycleBin)
#include "tst_recyclebin.moc"
