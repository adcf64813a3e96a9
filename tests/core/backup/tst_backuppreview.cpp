// The backup preview against archives made by the app's own backup and by hand.
//
// The whole preview of the full documents fixture is compared with the golden file
// tests/fixtures/backup/preview_full.json. To refresh it after an intended change, run this
// test with VANTI_REFRESH_GOLDEN=1 (the file is rewritten in place), then review the diff by eye.
#include "core/backup/BackupService.h"
#include "core/backup/BackupZipReader.h"
#include "core/backup/BackupZipWriter.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/VantiError.h"
#include "core/storage/Database.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/BackupFixtures.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QTemporaryDir>

using namespace vanti;

namespace {

using Entries = QMap<QString, QByteArray>;

// A fixed moment, used both as the time handed to the archive writer and as the modification time
// the golden test puts on its archive, so that neither changes from run to run. Built without a
// time zone, it is local time.
const QDateTime kArchiveTime(QDate(2024, 3, 1), QTime(10, 0, 0));

// Each call builds its own storage and backup service, so nothing is carried over from one preview
// to the next in those objects. The wait runs the coroutine to its end, and an error thrown inside
// it comes out here, which previewFailure() and damageNoPasswordHelps() rely on. No password
// (nullopt) is a different argument from an empty one.
Record preview(const QString &archive, const std::optional<QString> &password = std::nullopt)
{
    StorageService storage;
    BackupService service(storage);
    return test::wait(service.getBackupPreview(archive, password));
}

// Gives the error text of a preview that must fail. A preview that succeeds gives an empty string,
// so comparing with a non-empty message also catches a missing error. Exceptions of types not
// derived from VantiError are not caught and reach the test.
QString previewFailure(const QString &archive, const std::optional<QString> &password)
{
    try {
        preview(archive, password);
    } catch (const VantiError &e) {
        return e.message();
    }
    return {};
}

// Returns a fixture database as bytes, ready to be put in an archive as an entry. The shared
// connection has to be closed before the file is read, as an open SQLite database can still keep
// changes outside its main file, and before the temporary folder is deleted on return.
QByteArray fixtureDatabase(test::DbFixture fixture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    test::buildFixture(fixture, path);
    test::closeSharedDatabase(path);
    return test::readFile(path);
}

// The tables a hand-made database starts from; rows append their own INSERT statements to this
// text. Those INSERTs into chats name no columns, so they depend on the order here: id, title,
// created_at, updated_at, data. Changing the order or adding a column means changing them too.
const char *const kCurrentChats =
    "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, "
    "data TEXT);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, "
    "content TEXT, timestamp TEXT, sender TEXT, sender_avatar TEXT, uuid TEXT, is_deleted "
    "INTEGER DEFAULT 0, is_synced INTEGER DEFAULT 0);";

// Writes the entries in the order of the map's keys, which is alphabetical and not the order in
// which a row lists them. With the default empty password the archive can be previewed without
// one. The path is returned so that the call can stand where an archive is expected.
QString writeArchive(const QString &path, const QMap<QString, QByteArray> &entries,
                     const QString &password = {})
{
    // The writer must be finished before the archive is read; until then the file is not complete.
    BackupZipWriter writer(path, password, kArchiveTime);
    for (auto it = entries.begin(); it != entries.end(); ++it)
        writer.addData(it.key(), it.value());
    writer.finish();
    return path;
}

// Makes the bytes of an index.json that names the given files. The names are not checked against
// the entries of the archive, so a row can list a file that is absent or leave out one that is
// present.
QByteArray indexWith(const QStringList &files, const Record &preferences = Record::object())
{
    return json::dumpUtf8(test::backupIndex(preferences, files, std::nullopt));
}

// A list of empty texts one value longer than a backup's JSON file may hold, inside `before`
// and `after`: some 6 MB that would take 150 MB decoded.
QByteArray tooManyValues(const QByteArray &before, const QByteArray &after)
{
    // Each repeated piece is an empty text with its comma, three bytes; the last text has no
    // comma, so the list stays valid JSON. With a bound of 2 the result would be "","","": three
    // values. The count alone can therefore make the reader refuse it, not the syntax.
    return before + QByteArray("\"\",").repeated(json::kMaxValues) + "\"\"" + after;
}

} // namespace

// Most checks are rows of data: a *_data() function fills the table and the function of the same
// name runs once for each row. Qt Test calls init() and cleanup() around every such run, so each
// row starts with fresh preferences and an empty documents folder. Only the temporary folder is
// shared by all of them.
class TestBackupPreview : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // Lives as long as the test object, not just for one row: every row of cases() writes the same
    // case.zip here, in place of the one before.
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Runs before each test function and each data row. The documents folder is cleared here as
    // well as in cleanup(), so files left by a run that was cut short cannot get into a backup.
    void init()
    {
        m_prefs = std::make_unique<test::FreshPreferences>();
        PathUtils::init();
        test::clearDocuments();
    }
    // Qt Test calls this even when the test has failed or was skipped, so a failed row does not
    // pass its documents or preferences on to the next. The documents are cleared while the fresh
    // preferences are still in place.
    void cleanup()
    {
        test::clearDocuments();
        m_prefs.reset();
        test::resetGlobals();
    }

    // Makes a backup of the filled documents folder with the app's own code, previews it, and
    // replaces what depends on the run or the machine (size and temporary path) before comparing
    // the whole text.
    void fullFixtureGolden()
    {
        test::fillDocuments();
        StorageService storage;
        BackupService service(storage);
        const QString archive = test::wait(service.createBackup(QString()));
        // The time is set before the preview, since the archive has just been made and its
        // modification time would differ in each run. QFile can set a file's time only while the
        // file is open.
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(kArchiveTime, QFileDevice::FileModificationTime));
        file.close();

        Record actual = preview(archive);
        // The size is checked against the file itself and then replaced by a fixed text, because
        // the number of compressed bytes may change while the content of the preview stays the
        // same.
        QVERIFY(actual["size"].get<qint64>() > 0);
        QCOMPARE(actual["size"].get<qint64>(), QFileInfo(archive).size());
        actual["size"] = "<size of the archive>";
        // The preview folder never outlives the preview.
        QVERIFY(!QFileInfo::exists(AppPaths::temporaryDir() + QStringLiteral("/preview")));

        // The fixture's picture outside the documents folder lies in this run's temporary folder.
        const QString text = json::dumpPretty(actual).replace(AppPaths::temporaryDir(),
                                                              QStringLiteral("{temp}"));
        const QString golden = test::fixturePath(QStringLiteral("backup/preview_full.json"));
        // The text is written after the size and the temporary path were replaced, so the golden
        // file holds the placeholders too. The skip ends the test here: a run that rewrites the
        // file has compared nothing and should not count as passed.
        if (qEnvironmentVariableIntValue("VANTI_REFRESH_GOLDEN") == 1) {
            QVERIFY(AtomicFile::write(golden, text.toUtf8() + '\n'));
            QSKIP("golden file rewritten");
        }
        // The golden file is parsed and printed again in the same way as the preview, so its
        // spacing and its last line break do not matter. The order of members does, as a Record
        // keeps the order in which they were added.
        const auto expected = json::tryParse(test::readFile(golden));
        QVERIFY2(expected, qPrintable(golden));
        QCOMPARE(text, json::dumpPretty(*expected));
    }

    // Each row writes an archive, previews it, and compares some members of the preview (a
    // null member: absent) or the error.
    void cases_data()
    {
        // writePassword encrypts the archive, and an empty one leaves it plain; password is what
        // the preview is given. An empty error means that the preview must succeed and is compared
        // with expected. Otherwise expected is not looked at, and the error must match in full,
        // except for the word "damaged", which cases() treats as a marker.
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("writePassword");
        QTest::addColumn<std::optional<QString>>("password");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Record>("expected");
        // Qt Test requires each value to have exactly the type of its column. A bare std::nullopt
        // would have a type of its own, hence this typed empty value.
        const std::optional<QString> none;
        // The smallest archive that can be previewed: an index that names no files.
        const QMap<QString, QByteArray> minimal{{"index.json", indexWith({})}};

        // This row and the next two use the same archive, encrypted with "pw", and differ only in
        // the password given: none, a wrong one and the right one. A missing password and a wrong
        // one must give different messages.
        QTest::newRow("encrypted, no password")
            << minimal << "pw" << none << false
            << "This backup is encrypted: a password is needed." << Record();
        QTest::newRow("encrypted, wrong password")
            << minimal << "pw" << std::optional<QString>("other") << false
            << "Incorrect backup password." << Record();
        // Lists with nothing in them are present as empty arrays, not left out.
        QTest::newRow("encrypted, with the password")
            << minimal << "pw" << std::optional<QString>("pw") << false << QString()
            << Record{{"chats", Record::array()}, {"fileChatIds", Record::array()}};
        QTest::newRow("no index")
            << QMap<QString, QByteArray>{{"chats/a.json", "{}"}} << QString() << none << false
            << "Invalid backup file: no index file" << Record();
        QTest::newRow("no index, Chinese")
            << QMap<QString, QByteArray>{{"chats/a.json", "{}"}} << QString() << none << true
            << "无效的备份文件：缺少索引文件" << Record();
        // The index is valid JSON here, only of the wrong kind, so the message differs from that
        // of an index that cannot be parsed.
        QTest::newRow("index not an object")
            << QMap<QString, QByteArray>{{"index.json", "[1]"}} << QString() << none << false
            << "Invalid backup file: the index is not a JSON object" << Record();

        // The same chat is in both places and must appear once, with the database winning: the
        // title is "Row title" and not "From file". Of its three message rows one is marked
        // deleted, so the count is 2, not the 3 of the file. The role name comes from the JSON in
        // the data column. Since c1 has a file, missingChats must be absent.
        QTest::newRow("chat in the database and in a file")
            << QMap<QString, QByteArray>{
                   {"index.json", indexWith({"chats/c1.json", "database/vanti_chat.db"})},
                   {"chats/c1.json", R"({"id":"c1","title":"From file","messages":[1,2,3]})"},
                   {"database/vanti_chat.db",
                    test::databaseBytes(QString::fromLatin1(kCurrentChats) +
                                  "INSERT INTO chats VALUES ('c1', 'Row title', 'a', 'b', "
                                  "'{\"role\":{\"name\":\"Alice\"}}');"
                                  "INSERT INTO messages (chat_id, is_deleted) VALUES "
                                  "('c1', 0), ('c1', 1), ('c1', 0);")}}
            << QString() << none << false << QString()
            << Record{{"hasDatabase", true},
                      {"dbChatCount", 1},
                      {"dbChatIds", Record::array({"c1"})},
                      {"chats", Record::array({Record{{"id", "c1"},
                                                      {"title", "Row title"},
                                                      {"roleName", "Alice"},
                                                      {"messageCount", 2},
                                                      {"fromDatabase", true}}})},
                      {"fileChatIds", Record::array({"c1"})},
                      {"missingChats", nullptr}};
        // NULL in title and data gives the substitute names, in the language in use. No message
        // row belongs to c9, so its count is 0, and since no file under chats/ carries its id, it
        // is listed in missingChats.
        QTest::newRow("database chat without a file")
            << QMap<QString, QByteArray>{
                   {"index.json", indexWith({"database/vanti_chat.db"})},
                   {"database/vanti_chat.db",
                    test::databaseBytes(QString::fromLatin1(kCurrentChats) +
                                  "INSERT INTO chats VALUES ('c9', NULL, 'a', 'b', NULL);")}}
            << QString() << none << true << QString()
            << Record{{"chats", Record::array({Record{{"id", "c9"},
                                                      {"title", "未知聊天"},
                                                      {"roleName", "未知角色"},
                                                      {"messageCount", 0},
                                                      {"fromDatabase", true}}})},
                      {"missingChats", Record::array({"c9"})}};
        // The index names no files here, yet the chats are found: the database is recognised by
        // its entry in the archive and does not have to be listed.
        QTest::newRow("database of version 1: every message counts")
            << QMap<QString, QByteArray>{{"index.json", indexWith({})},
                                         {"database/vanti_chat.db",
                                          fixtureDatabase(test::DbFixture::Version1)}}
            << QString() << none << false << QString()
            << Record{{"dbChatCount", 2},
                      {"chats", Record::array({Record{{"id", "chat-0"},
                                                      {"title", "Chat 0"},
                                                      {"roleName", "Unknown role"},
                                                      {"messageCount", 15},
                                                      {"fromDatabase", true}},
                                               Record{{"id", "chat-1"},
                                                      {"title", "Chat 1"},
                                                      {"roleName", "Unknown role"},
                                                      {"messageCount", 15},
                                                      {"fromDatabase", true}}})},
                      {"kvdata", Record::array()}};
        // A book's vector file goes with its book (the restore takes it with the book): each
        // book is one item, whether it was vectorised or not. A vector file whose book is not in
        // the backup is an item of its own, so that it can still be chosen.
        QTest::newRow("two books, one vectorised")
            << QMap<QString, QByteArray>{
                   {"index.json", indexWith({"vectorBook/x.txt", "vectorBook/x.txt.vector.json",
                                             "vectorBook/y.md"})},
                   {"vectorBook/x.txt", QByteArray(2048, 'a')},
                   {"vectorBook/x.txt.vector.json", "[]"},
                   {"vectorBook/y.md", QByteArray(1024, 'b')}}
            << QString() << none << false << QString()
            << Record{{"knowledgeBooks",
                       Record::array({Record{{"id", "x"},
                                             {"fileName", "x.txt"},
                                             {"type", "txt"},
                                             {"size", "2.00 KB"}},
                                      Record{{"id", "y"},
                                             {"fileName", "y.md"},
                                             {"type", "md"},
                                             {"size", "1.00 KB"}}})}};
        // The id is the file name without its last extension and the type is that extension, so
        // x.txt.vector.json becomes "x.txt.vector" and "json". Sizes are bytes divided by 1024
        // with two decimals: the 2 bytes of "[]" show as 0.00 KB, the 1024 bytes of z.txt as 1.00
        // KB.
        QTest::newRow("a vector file without its book")
            << QMap<QString, QByteArray>{
                   {"index.json", indexWith({"vectorBook/x.txt.vector.json", "vectorBook/z.txt"})},
                   {"vectorBook/x.txt.vector.json", "[]"},
                   {"vectorBook/z.txt", QByteArray(1024, 'z')}}
            << QString() << none << false << QString()
            << Record{{"knowledgeBooks",
                       Record::array({Record{{"id", "x.txt.vector"},
                                             {"fileName", "x.txt.vector.json"},
                                             {"type", "json"},
                                             {"size", "0.00 KB"}},
                                      Record{{"id", "z"},
                                             {"fileName", "z.txt"},
                                             {"type", "txt"},
                                             {"size", "1.00 KB"}}})}};
        // Even with no preferences in the index there is one item for the moments settings, filled
        // with default values.
        QTest::newRow("no moments preferences")
            << minimal << QString() << none << false << QString()
            << Record{{"momentsConfigs", Record::array({Record{{"id", "moments_config"},
                                                               {"name", "Moments Config"},
                                                               {"maxChatRecords", 20},
                                                               {"enableImageGeneration", false},
                                                               {"unsplashAccessKey", ""},
                                                               {"selectedApiId", ""}}})},
                      {"hasDatabase", false}};
        // bad.json breaks off in the middle of a text and is counted; gone.json is listed but not
        // in the archive, and is not counted, so the warning says 1. The warning names three files
        // at most: the next row has four unreadable ones and ends its list with an ellipsis. There
        // "[]" counts as unreadable for a story, though it is valid JSON.
        QTest::newRow("a corrupt chat file is skipped and told")
            << QMap<QString, QByteArray>{{"index.json",
                                          indexWith({"chats/bad.json", "chats/gone.json",
                                                     "chats/good.json"})},
                                         {"chats/bad.json", "{\"id\": \"b"},
                                         {"chats/good.json", R"({"id":"g","role":{"name":"R"}})"}}
            << QString() << none << false << QString()
            << Record{{"chats", Record::array({Record{{"id", "g"},
                                                      {"title", "Unknown Chat"},
                                                      {"roleName", "R"},
                                                      {"messageCount", 0},
                                                      {"fromFile", true}}})},
                      {"fileChatIds", Record::array({"g"})},
                      {"warnings", Record::array({"Files of the backup that are damaged or too "
                                                  "large to read: 1 (chats/bad.json)."})}};
        // Decoded whole, the file would take 150 MB (and one of 255 MB some 5 GB): it is left
        // out where its values pass the bound, and the user is told.
        QTest::newRow("a chat file of too many values is left out and told")
            << QMap<QString, QByteArray>{{"index.json",
                                          indexWith({"chats/big.json", "chats/good.json",
                                                     "stories/s.json", "stories/t.json",
                                                     "memories/m.json"})},
                                         {"chats/big.json",
                                          tooManyValues(R"({"id":"big","messages":[)", "]}")},
                                         {"chats/good.json", R"({"id":"g","messages":[1,2]})"},
                                         {"stories/s.json", "[]"},
                                         {"stories/t.json", "["},
                                         {"memories/m.json", "nope"}}
            << QString() << none << false << QString()
            << Record{{"chats", Record::array({Record{{"id", "g"},
                                                      {"title", "Unknown Chat"},
                                                      {"roleName", "Unknown role"},
                                                      {"messageCount", 2},
                                                      {"fromFile", true}}})},
                      {"warnings", Record::array({"Files of the backup that are damaged or too "
                                                  "large to read: 4 (chats/big.json, "
                                                  "stories/s.json, stories/t.json, …)."})}};
        // The oversized file is the only chat, so the list of chats is empty but still present,
        // and the preview succeeds with a warning.
        QTest::newRow("a chat file of too many values, Chinese")
            << QMap<QString, QByteArray>{{"index.json", indexWith({"chats/big.json"})},
                                         {"chats/big.json", tooManyValues("[", "]")}}
            << QString() << none << true << QString()
            << Record{
                   {"chats", Record::array()},
                   {"warnings",
                    Record::array({"备份中已损坏或过大而无法读取的文件：1 个（chats/big.json）"})}};
        // A chat file beyond the bound is only left out, but without its index the backup cannot
        // be previewed at all, so the same excess here is an error.
        QTest::newRow("an index of too many values")
            << QMap<QString, QByteArray>{{"index.json", tooManyValues(R"({"files":[)", "]}")}}
            << QString() << none << false
            << "The backup file is damaged or too large: its index cannot be read" << Record();
        // This index is a bare array, as in "index not an object", but gets the other message: the
        // bound is reached before the kind of the value is looked at.
        QTest::newRow("an index of too many values, Chinese")
            << QMap<QString, QByteArray>{{"index.json", tooManyValues("[", "]")}} << QString()
            << none << true << "备份文件已损坏或过大：无法读取其索引文件" << Record();
        // Text that breaks off gets the same message as too many values; the user is not told
        // which of the two it was.
        QTest::newRow("an index that is no JSON")
            << QMap<QString, QByteArray>{{"index.json", "{\"files\":"}} << QString() << none
            << false << "The backup file is damaged or too large: its index cannot be read"
            << Record();
        // The entries the restore leaves out are told before the user chooses, and never read.
        QTest::newRow("an entry too deep to restore")
            << QMap<QString, QByteArray>{{"index.json", indexWith({})},
                                         {QStringLiteral("d/").repeated(40) +
                                              QStringLiteral("x.json"),
                                          "{"}}
            << QString() << none << true << QString()
            << Record{
                   {"warnings", Record::array({"未恢复的备份条目：1 个（名称过深或过长：1 个）"})}};
        // With nothing to report the member is missing altogether, rather than being an empty
        // list.
        QTest::newRow("nothing to tell")
            << minimal << QString() << none << false << QString() << Record{{"warnings", nullptr}};
        // The id comes from the file name, up to the underscore if it has one: my_tale.json gives
        // "my", although the file itself says "top". Title, author and description are taken from
        // meta; without meta the title at the top level is used, the author becomes "Unknown
        // Author" and the description stays empty.
        QTest::newRow("stories take the file id and their meta")
            << QMap<QString, QByteArray>{
                   {"index.json", indexWith({"stories/1700000000002.json", "stories/my_tale.json"})},
                   {"stories/1700000000002.json",
                    R"({"meta":{"title":"Voyage","author":"Dana","description":"At sea"}})"},
                   {"stories/my_tale.json", R"({"id":"top","title":"Top title"})"}}
            << QString() << none << false << QString()
            << Record{{"stories", Record::array({Record{{"id", "1700000000002"},
                                                        {"title", "Voyage"},
                                                        {"author", "Dana"},
                                                        {"description", "At sea"}},
                                                 Record{{"id", "my"},
                                                        {"title", "Top title"},
                                                        {"author", "Unknown Author"},
                                                        {"description", ""}}})}};
        // The chat id is the file name without .json, and the title is looked up among the chats
        // of the backup: c1 is found as "Tea", x has no chat and gets the substitute. The count is
        // the length of the array, so [1,2] gives 2, and an object, which is no array, gives 0.
        QTest::newRow("memories derived from the files")
            << QMap<QString, QByteArray>{
                   {"index.json", indexWith({"chats/c1.json", "memories/c1.json", "memories/x.json"})},
                   {"chats/c1.json", R"({"id":"c1","title":"Tea"})"},
                   {"memories/c1.json", "[1,2]"},
                   {"memories/x.json", "{}"}}
            << QString() << none << false << QString()
            << Record{{"memories", Record::array({Record{{"chatId", "c1"},
                                                         {"chatTitle", "Tea"},
                                                         {"fileName", "c1.json"},
                                                         {"count", 2},
                                                         {"path", "memories/c1.json"}},
                                                  Record{{"chatId", "x"},
                                                         {"chatTitle", "Unknown Chat"},
                                                         {"fileName", "x.json"},
                                                         {"count", 0},
                                                         {"path", "memories/x.json"}}})}};
        // The entries are sound; cases() changes a byte of the finished archive when it sees this
        // marker.
        QTest::newRow("a damaged entry fails the preview")
            << QMap<QString, QByteArray>{{"index.json", indexWith({})}} << QString() << none
            << false << "damaged" << Record();
    }
    // Runs one row: a damaged archive, an expected error, or a preview that must succeed. The
    // first two return early, so the checks on the members apply only to successful previews.
    void cases()
    {
        QFETCH(Entries, entries);
        QFETCH(QString, writePassword);
        QFETCH(std::optional<QString>, password);
        QFETCH(bool, chinese);
        QFETCH(QString, error);
        QFETCH(Record, expected);
        // Set in every row, including the English ones, so that no row depends on the language the
        // one before it used.
        T::setChinese(chinese);
        const QString archive = writeArchive(m_dir.filePath(QStringLiteral("case.zip")), entries,
                                             writePassword);
        if (error == QLatin1String("damaged")) {
            // A changed byte inside the index's deflated data.
            QByteArray bytes = test::readFile(archive);
            // A local ZIP header has 30 fixed bytes, followed by the name; "index.json" takes 10,
            // so with no extra field the data begins at byte 40. The index is the only entry, so
            // it comes first. XOR with a mask other than zero changes the byte whatever its value
            // was.
            bytes[40] = char(bytes[40] ^ 0x55);
            test::writeFile(archive, bytes);
            QVERIFY(previewFailure(archive, password).contains(QStringLiteral("damaged")));
            return;
        }
        if (!error.isEmpty()) {
            QCOMPARE(previewFailure(archive, password), error);
            return;
        }
        const Record actual = preview(archive, password);
        // These 17 members open every successful preview, in this order, whatever the backup
        // holds. Members that depend on the content, such as missingChats and warnings, may only
        // follow them, which is why just the first 17 are compared.
        QStringList keys;
        for (const auto &[key, value] : actual.items())
            keys << QString::fromStdString(key);
        QCOMPARE(keys.mid(0, 17),
                 (QStringList{"timestamp", "size", "hasDatabase", "dbChatCount", "dbChatIds",
                              "apiConfigs", "roleConfigs", "maskConfigs", "chats", "stories",
                              "knowledgeBooks", "mediaFiles", "memories", "injectedPrompts",
                              "eventBooks", "kvdata", "homeSettings"}));
        QCOMPARE(actual["mediaFiles"], Record::array());
        // Only the members a row names are compared, so a row can keep to its own subject.
        // Comparing the dumped JSON makes the order of members inside the values count and shows
        // both texts when they differ.
        for (const auto &[key, value] : expected.items()) {
            if (value.is_null()) {
                QVERIFY2(!actual.contains(key), key.c_str());
                continue;
            }
            QVERIFY2(actual.contains(key), key.c_str());
            QCOMPARE(json::dumpQ(actual[key]), json::dumpQ(value));
        }
    }

    // Damage that shows without decrypting anything fails the preview as an archive no
    // password can open: the page tells why instead of asking for a password.
    void damageNoPasswordHelps_data()
    {
        QTest::addColumn<QList<test::RawEntry>>("entries");
        QTest::addColumn<QString>("error");
        // A sound index, so that in the first row only the sizes declared by the other entries can
        // cause the failure. The mode 0100644 is that of a regular file.
        const test::RawEntry index{QStringLiteral("index.json"), indexWith({}), false, 0100644, {}};
        // Two entries of this size add up to 2^64 + 10, which wraps round to 10 in 64 bits. A
        // plain sum would look tiny, so the row checks that the sizes are refused and not just
        // added. Each entry really holds 1 MB of zeros.
        const quint64 half = (quint64(1) << 63) + 5;
        QTest::newRow("entries declare impossible sizes")
            << QList<test::RawEntry>{index,
                                     {QStringLiteral("a.bin"), QByteArray(1 << 20, '\0'), true,
                                      0100644, half},
                                     {QStringLiteral("b.bin"), QByteArray(1 << 20, '\0'), true,
                                      0100644, half}}
            << "The backup file is damaged: its entries declare impossible sizes";
        // cases_data() checks the wording for such an index; here the type of the exception
        // matters as well.
        QTest::newRow("an index of too many values")
            << QList<test::RawEntry>{{QStringLiteral("index.json"),
                                      tooManyValues(R"({"files":[)", "]}"),
                                      true,
                                      0100644,
                                      {}}}
            << "The backup file is damaged or too large: its index cannot be read";
        QTest::newRow("an index that is no object")
            << QList<test::RawEntry>{{QStringLiteral("index.json"), "[]", false, 0100644, {}}}
            << "Invalid backup file: the index is not a JSON object";
    }
    // Only BackupUnreadableError is caught: an error of another type leaves the function and fails
    // the test, even with the right message. If the preview succeeds, told stays empty and the
    // comparison fails.
    void damageNoPasswordHelps()
    {
        QFETCH(QList<test::RawEntry>, entries);
        QFETCH(QString, error);
        T::setChinese(false);
        const QString archive = m_dir.filePath(QStringLiteral("damaged.zip"));
        test::writeRawArchive(archive, entries);
        QString told;
        try {
            preview(archive);
        } catch (const BackupUnreadableError &e) {
            told = e.message();
        }
        QCOMPARE(told, error);
    }

    // A database made to hold its reader: a view named "messages" that never ends, a trigger
    // and views in place of the moments and notepad tables. The preview finishes and counts no
    // view.
    void hostileDatabase()
    {
        // Both recursive views add a row for each row they produce and have no end condition, so
        // counting or sorting one would not return. The rows of the messages view carry the id
        // 'c1' and is_deleted 0, so they would match the chat if the view were read as a table.
        const QByteArray db = test::databaseBytes(
            "CREATE TABLE chats (id TEXT, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);"
            "INSERT INTO chats VALUES ('c1', 'T', 'a', 'b', NULL);"
            "CREATE VIEW messages AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
            "FROM r) SELECT 'c1' AS chat_id, 0 AS is_deleted, x AS id FROM r;"
            "CREATE VIEW moments AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
            "FROM r) SELECT x AS id, 'r' AS role_id, 'n' AS role_name FROM r;"
            "CREATE TABLE log (x);"
            "CREATE TRIGGER t AFTER INSERT ON log BEGIN DELETE FROM chats; END;");
        const QString archive = writeArchive(
            m_dir.filePath(QStringLiteral("hostile.zip")),
            {{"index.json", indexWith({"database/vanti_chat.db"})},
             {"database/vanti_chat.db", db}});
        const Record actual = preview(archive);
        // The chat from the real table is still listed, and its message count is 0 because the
        // view was not counted.
        QCOMPARE(json::dumpQ(actual["chats"]),
                 QStringLiteral(R"([{"id":"c1","title":"T","roleName":"Unknown role","messageCount":0,"fromDatabase":true}])"));
        QCOMPARE(actual["momentsConfigs"].size(), 1u); // the settings item, no statistics
    }

    // The open for outside files: read-only, and a query that would run for ever ends at the
    // step budget.
    void untrustedOpen()
    {
        // The file is written from finished database bytes, with its table and single row already
        // in it, because the connection under test cannot write.
        const QString path = m_dir.filePath(QStringLiteral("outside.db"));
        test::writeFile(path, test::databaseBytes("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
        Database db(path, Database::Access::Untrusted);
        // The budget has to be set before the endless query takes its first step, as that step
        // would otherwise not come back: COUNT(*) has no result until the recursion ends.
        db.setStepBudgetMs(200);
        Statement endless(db, "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
                              "SELECT COUNT(*) FROM r");
        QVERIFY_THROWS_EXCEPTION(DbError, endless.step());
        QVERIFY_THROWS_EXCEPTION(DbError, db.exec("INSERT INTO t VALUES (2)"));
        // The count is still 1, so the refused INSERT left nothing behind. That this query runs at
        // all shows that the connection can be used again after a statement was stopped by the
        // budget.
        Statement read(db, "SELECT COUNT(*) FROM t");
        QVERIFY(read.step());
        QCOMPARE(read.int64(0), 1);
    }
};

// The class with Q_OBJECT is defined in this .cpp file and not in a header, so the code moc
// generates for it has to be included here, after the definition.
VANTI_REGISTER_TEST(TestBackupPreview)
#include "tst_backuppreview.moc"
