// The detail page's imports: event books, knowledge books, prompt injections and the card
// download, fetched from the loopback.
#include "core/platform/AppPaths.h"
#include "core/platform/Clock.h"
#include "core/roles/hub/HubResourceImporter.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace vanti;
using vanti::hub::HubResourceImporter;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

// Entries named after their paths on the server.
Record hubEntries(const LoopbackServer &server, const QStringList &names)
{
    // Starts as an array, so no names give [] and not null. An entry "One" points to /r/One, the
    // route a test registers for it.
    Record list = Record::array();
    for (const QString &name : names)
        list.push_back({{"name", toStd(name)}, {"path", toStd(server.url(QStringLiteral("/r/") + name))}});
    return list;
}

// Books are filed under their id, not under the name of their entry, so a test has to know the id
// the import settles on.
QString eventBookFile(const QString &id)
{
    return AppPaths::documentsSubdir(QStringLiteral("eventbooks")) + QLatin1Char('/') + id + QStringLiteral(".json");
}

Record readJsonFile(const QString &path)
{
    return json::tryParse(test::readFile(path)).value_or(Record());
}

// Accepts a random UUID (version 4) in lower case: the third group starts with 4 and the fourth
// with 8, 9, a or b. The type is checked first, because get_ref throws on a value that is no
// string.
bool isUuid(const Record &id)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return id.is_string() && uuid.match(toQ(id.get_ref<const std::string &>())).hasMatch();
}

} // namespace

// Runs the importer against a loopback server and a temporary Downloads folder. The callbacks set
// in makeImporter and the reveal hook set in init write what they receive into the members below,
// which init empties for each data row; a test starts an import, waits for it, and compares those
// lists and the files left on disk.
class TestHubResourceImporter : public QObject
{
    Q_OBJECT
    QStringList m_messages;
    int m_asked = 0;
    std::unique_ptr<QTemporaryDir> m_downloads;
    QStringList m_revealed;

    // `replace` is the answer to each replace question. Needs init to have run, as it reads
    // m_downloads, and the callbacks hold `this`, so the importer must not outlive the test
    // object.
    std::shared_ptr<HubResourceImporter> makeImporter(bool replace = true)
    {
        HubResourceImporter::Options options;
        options.downloadsDir = m_downloads->path();
        auto importer = HubResourceImporter::create(options);
        importer->setNotify([this](HubResourceImporter::Level level, const QString &text) {
            // Level and text go into one string, as in "W: No knowledge book selected", so a
            // single list comparison covers level, wording and order.
            const char *mark = level == HubResourceImporter::Level::Info      ? "I: "
                               : level == HubResourceImporter::Level::Warning ? "W: "
                                                                              : "E: ";
            m_messages << QLatin1String(mark) + text;
        });
        // The coroutine reaches its captures through the lambda object, which has to live until
        // the task is done. It has no co_await, so the answer is ready without a turn of the event
        // loop.
        importer->setConfirmReplace([this, replace](QString) -> QCoro::Task<bool> {
            ++m_asked;
            co_return replace;
        });
        return importer;
    }

private Q_SLOTS:
    void init()
    {
        m_messages.clear();
        m_asked = 0;
        m_revealed.clear();
        m_downloads = std::make_unique<QTemporaryDir>();
        // Books land under the documents folder, which outlasts a test. Leftovers would spoil the
        // file counts and raise replace questions; this also clears the folder that
        // aFailedWriteIsThatBooksFailure puts in a file's place.
        QDir(AppPaths::documentsSubdir(QStringLiteral("eventbooks"))).removeRecursively();
        QDir(AppPaths::documentsSubdir(QStringLiteral("vectorBook"))).removeRecursively();
        StorageService().saveInjectedPrompts({});
        SystemOpenUtils::setRevealHookForTests([this](const QString &path) { m_revealed << path; });
        // Ids made from the clock become predictable: a book without a usable id gets
        // 1700000000000.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
    }
    void cleanup()
    {
        SystemOpenUtils::setRevealHookForTests({});
        test::resetGlobals();
    }

    void promptFiles_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QStringList>("expected"); // each prompt: name|content|role|position|depth|enableStatus
        QTest::addColumn<QStringList>("firstKeys");
        // Keys the file has keep their place and missing ones follow: a has name and content, then
        // gets id, role, position, depth and enableStatus. A prompt's own name wins over that of
        // the entry.
        QTest::newRow("list without ids or roles")
            << ScriptedReply::json(R"({"prompts":[{"name":"a","content":"A"},{"name":"b","content":"B","group":"g"},{"name":"c","content":"C"}]})")
            << QStringList{"a|A|system|relative|1|global", "b|B|system|relative|1|global",
                           "c|C|system|relative|1|global"}
            << QStringList{"name", "content", "id", "role", "position", "depth", "enableStatus"};
        // Without "prompts" the object itself is the prompt and takes the entry's name. A null
        // role is treated as missing and becomes system. The added keys come in another order than
        // for a list, with id last.
        QTest::newRow("content only")
            << ScriptedReply::json(R"({"content":"Hello","role":null})")
            << QStringList{"Entry|Hello|system|relative|1|global"}
            << QStringList{"name", "content", "role", "position", "depth", "enableStatus", "id"};
        // Neither key yields no prompt, yet the import still ends in the success notice checked
        // for each row.
        QTest::newRow("neither") << ScriptedReply::json(R"({"title":"x"})") << QStringList{} << QStringList{};
        // Unlike a null role, a null depth is a value to keep; the default of 1 is for a missing
        // key.
        QTest::newRow("depth null kept")
            << ScriptedReply::json(R"({"prompts":[{"name":"n","content":"x","depth":null,"role":"user"}]})")
            << QStringList{"n|x|user|relative|null|global"}
            << QStringList{"name", "content", "depth", "role", "id", "position", "enableStatus"};
        QTest::newRow("text body holding JSON")
            << ScriptedReply::text(R"({"content":"T"})") << QStringList{"Entry|T|system|relative|1|global"}
            << QStringList{"name", "content", "role", "position", "depth", "enableStatus", "id"};
    }
    void promptFiles()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, firstKeys);
        StorageService storage;
        // Already stored, so the import has to append: this prompt stays at index 0 and the loop
        // over new ones starts at 1.
        storage.saveInjectedPrompts({Record{{"id", "kept"}, {"name", "Old"}, {"content", "o"}}});
        LoopbackServer server;
        server.route("GET", "/r/Entry", reply);
        auto importer = makeImporter();
        test::wait(importer->importPromptInjections(hubEntries(server, {"Entry"}), {"Entry"}));
        const QList<Record> stored = storage.getInjectedPrompts();
        QCOMPARE(stored.size(), expected.size() + 1);
        QCOMPARE(json::getString(stored[0], "id"), QStringLiteral("kept"));
        QStringList got;
        QSet<QString> ids;
        for (qsizetype i = 1; i < stored.size(); ++i) {
            const Record &p = stored[i];
            got << QStringList{json::getString(p, "name"), json::getString(p, "content"), json::getString(p, "role"),
                               json::getString(p, "position"), toQ(json::dump(p["depth"])),
                               json::getString(p, "enableStatus")}
                       .join(QLatin1Char('|'));
            QVERIFY2(isUuid(p["id"]), json::dump(p).c_str());
            ids.insert(json::getString(p, "id"));
        }
        QCOMPARE(got, expected);
        QCOMPARE(ids.size(), expected.size());
        // The row that imports nothing has no stored[1]; its empty list keeps the block from
        // reading past the end.
        if (!firstKeys.isEmpty()) {
            QStringList keys;
            for (auto it = stored[1].begin(); it != stored[1].end(); ++it)
                keys << toQ(it.key());
            QCOMPARE(keys, firstKeys);
        }
        QCOMPARE(m_messages, QStringList({"I: Importing prompt injection, please wait...",
                                          "I: Successfully imported prompt injection: Entry"}));
    }

    void promptFileTwiceAppendsTwice()
    {
        LoopbackServer server;
        server.route("GET", "/r/P", ScriptedReply::json(R"({"prompts":[{"content":"x"},{"content":"y"}]})"));
        auto importer = makeImporter();
        // Waiting between the two imports matters: a second start during the first would be
        // ignored. The same two prompts then come in twice with new ids, 2 + 2 = 4, as equal
        // contents are not merged.
        test::wait(importer->importPromptInjections(hubEntries(server, {"P"}), {"P"}));
        test::wait(importer->importPromptInjections(hubEntries(server, {"P"}), {"P"}));
        const QList<Record> stored = StorageService().getInjectedPrompts();
        QCOMPARE(stored.size(), 4);
        QSet<QString> ids;
        for (const Record &p : stored)
            ids.insert(json::getString(p, "id"));
        QCOMPARE(ids.size(), 4);
    }

    // Prompt files are all or nothing: A is served intact, but B's 404 keeps both out. Event books
    // differ, as secondOfThreeFails keeps the book stored before the 404.
    void failedPromptFileStoresNothing()
    {
        LoopbackServer server;
        server.route("GET", "/r/A", ScriptedReply::json(R"({"content":"a"})"));
        server.route("GET", "/r/B", ScriptedReply::json("{}", 404));
        auto importer = makeImporter();
        test::wait(importer->importPromptInjections(hubEntries(server, {"A", "B"}), {"A", "B"}));
        QVERIFY(StorageService().getInjectedPrompts().isEmpty());
        QCOMPARE(m_messages.last(), QStringLiteral("E: Prompt injection import failed: Exception: HTTP 404"));
        // A failed run has to free its kind as well, or later imports of prompts would be ignored
        // as if one were still running.
        QVERIFY(!importer->isBusy(HubResourceImporter::Kind::PromptInjections));
    }

    void nothingMatchedWarns()
    {
        LoopbackServer server;
        auto importer = makeImporter();
        // Z is not among the entries. The start notice is given before the warning, and no request
        // goes out.
        test::wait(importer->importKnowledgeBooks(hubEntries(server, {"A"}), {"Z"}));
        QCOMPARE(m_messages, QStringList({"I: Importing knowledge book, please wait...",
                                          "W: No knowledge book selected"}));
        QVERIFY(server.requests().isEmpty());
    }

    void eventBookIds_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("metaName");
        // A slash would make the id a path, so a new id is taken from the clock. meta has no name
        // and receives the entry's, "Book".
        QTest::newRow("slash") << QByteArray(R"({"id":"a/b","meta":{"author":"x"},"events":[]})")
                               << "1700000000000" << "Book";
        QTest::newRow("dot dot") << QByteArray(R"({"id":"..","events":[]})") << "1700000000000" << "Book";
        QTest::newRow("missing") << QByteArray(R"({"events":[]})") << "1700000000000" << "Book";
        // A number is not turned into "42"; an id that is no string counts as missing.
        QTest::newRow("number") << QByteArray(R"({"id":42})") << "1700000000000" << "Book";
        QTest::newRow("empty") << QByteArray(R"({"id":""})") << "1700000000000" << "Book";
        QTest::newRow("plain") << QByteArray(R"({"id":"b-1","meta":{"name":"Own"}})") << "b-1" << "Own";
    }
    void eventBookIds()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        QFETCH(QString, metaName);
        LoopbackServer server;
        server.route("GET", "/r/Book", ScriptedReply::json(body));
        auto importer = makeImporter();
        test::wait(importer->importEventBooks(hubEntries(server, {"Book"}), {"Book"}));
        const Record stored = readJsonFile(eventBookFile(id));
        QCOMPARE(json::getString(stored, "id"), id);
        QCOMPARE(json::getString(stored["meta"], "name"), metaName);
        QCOMPARE(QDir(AppPaths::documentsSubdir(QStringLiteral("eventbooks"))).entryList(QDir::Files).size(), 1);
        QCOMPARE(m_messages.last(), QStringLiteral("I: Successfully imported event book: Book"));
        QVERIFY(!QFileInfo::exists(AppPaths::documentsDir() + QStringLiteral("/a")));
    }

    // A fresh id never lands on a stored book: the same book without id imported twice gives two.
    void eventBookWithoutIdTwiceGivesTwo()
    {
        LoopbackServer server;
        server.route("GET", "/r/Book", ScriptedReply::json(R"({"events":[]})"));
        auto importer = makeImporter();
        test::wait(importer->importEventBooks(hubEntries(server, {"Book"}), {"Book"}));
        // The clock stands still, so both runs start from 1700000000000. The second finds that
        // file taken and goes up by one, which is why nobody is asked about replacing.
        test::wait(importer->importEventBooks(hubEntries(server, {"Book"}), {"Book"}));
        QVERIFY(QFileInfo::exists(eventBookFile(QStringLiteral("1700000000000"))));
        QVERIFY(QFileInfo::exists(eventBookFile(QStringLiteral("1700000000001"))));
        QCOMPARE(m_asked, 0);
    }

    void secondOfThreeFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("messages");
        // 204 is a success without a body: Two is reported as failed and the batch goes on to
        // Three.
        QTest::newRow("204") << 204 << QStringList{"e1", "e3"}
                             << QStringList{"I: Importing event book, please wait...",
                                            "I: Successfully imported event book: One",
                                            "E: Download event book failed: Two",
                                            "I: Successfully imported event book: Three"};
        // An HTTP error ends the batch. One stays stored, Three is not even requested.
        QTest::newRow("404") << 404 << QStringList{"e1"}
                             << QStringList{"I: Importing event book, please wait...",
                                            "I: Successfully imported event book: One",
                                            "E: Event book import failed: Exception: HTTP 404"};
    }
    void secondOfThreeFails()
    {
        QFETCH(int, status);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, messages);
        LoopbackServer server;
        server.route("GET", "/r/One", ScriptedReply::json(R"({"id":"e1"})"));
        server.route("GET", "/r/Two", ScriptedReply::json(R"({"id":"e2"})", status));
        server.route("GET", "/r/Three", ScriptedReply::json(R"({"id":"e3"})"));
        auto importer = makeImporter();
        test::wait(importer->importEventBooks(hubEntries(server, {"One", "Two", "Three"}), {"One", "Two", "Three"}));
        QStringList files = QDir(AppPaths::documentsSubdir(QStringLiteral("eventbooks"))).entryList(QDir::Files, QDir::Name);
        for (QString &f : files)
            f.chop(5);
        QCOMPARE(files, stored);
        QCOMPARE(m_messages, messages);
        // 204: two stored plus the empty reply make 3 requests. 404: one stored plus the failing
        // reply make 2, so Three was left alone.
        QCOMPARE(server.requests().size(), stored.size() + 1);
    }

    // A book whose file cannot be written is that book's failure, told with the reason and
    // without a success notice; the books after it are still imported.
    void aFailedWriteIsThatBooksFailure()
    {
        // A folder where the second book's file would go: the write cannot replace it.
        QVERIFY(QDir().mkpath(eventBookFile(QStringLiteral("e2"))));
        LoopbackServer server;
        server.route("GET", "/r/One", ScriptedReply::json("{\"id\":\"e1\"}"));
        server.route("GET", "/r/Two", ScriptedReply::json("{\"id\":\"e2\"}"));
        server.route("GET", "/r/Three", ScriptedReply::json("{\"id\":\"e3\"}"));
        auto importer = makeImporter();
        test::wait(importer->importEventBooks(hubEntries(server, {"One", "Two", "Three"}),
                                              {"One", "Two", "Three"}));
        QVERIFY(QFileInfo::exists(eventBookFile(QStringLiteral("e1"))));
        QVERIFY(QFileInfo::exists(eventBookFile(QStringLiteral("e3"))));
        QCOMPARE(m_messages.size(), 4);
        QCOMPARE(m_messages[1], QStringLiteral("I: Successfully imported event book: One"));
        // The wording of the reason is left open: the prefix is compared, and the next check asks
        // for some text after it.
        QVERIFY2(m_messages[2].startsWith(QStringLiteral("E: Saving event book failed: Two: ")),
                 qPrintable(m_messages[2]));
        QVERIFY(m_messages[2].size() > QStringLiteral("E: Saving event book failed: Two: ").size());
        QCOMPARE(m_messages[3], QStringLiteral("I: Successfully imported event book: Three"));
    }

    // Replacing the user's books is asked once per batch; a "no" keeps them all.
    void replacingAsksOnce_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("replace") << true;
        QTest::newRow("keep") << false;
    }
    void replacingAsksOnce()
    {
        QFETCH(bool, replace);
        // The served books carry no meta name and would take that of their entry, so the name
        // tells whose version is on disk: "Mine" or "One".
        test::writeFile(eventBookFile(QStringLiteral("e1")), R"({"id":"e1","meta":{"name":"Mine"},"events":[]})");
        test::writeFile(eventBookFile(QStringLiteral("e2")), R"({"id":"e2","meta":{"name":"Mine2"},"events":[]})");
        LoopbackServer server;
        server.route("GET", "/r/One", ScriptedReply::json(R"({"id":"e1"})"));
        server.route("GET", "/r/Two", ScriptedReply::json(R"({"id":"e2"})"));
        server.route("GET", "/r/New", ScriptedReply::json(R"({"id":"e9"})"));
        auto importer = makeImporter(replace);
        // One and Two clash with stored books, New between them does not. Two clashes lead to a
        // single question, and its answer covers both.
        test::wait(importer->importEventBooks(hubEntries(server, {"One", "New", "Two"}), {"One", "New", "Two"}));
        QCOMPARE(m_asked, 1);
        QCOMPARE(json::getString(readJsonFile(eventBookFile(QStringLiteral("e1")))["meta"], "name"),
                 replace ? QStringLiteral("One") : QStringLiteral("Mine"));
        QCOMPARE(json::getString(readJsonFile(eventBookFile(QStringLiteral("e2")))["meta"], "name"),
                 replace ? QStringLiteral("Two") : QStringLiteral("Mine2"));
        // A "no" holds for the clashing books; the new one is stored either way.
        QVERIFY(QFileInfo::exists(eventBookFile(QStringLiteral("e9"))));
        QCOMPARE(m_messages.contains(QStringLiteral("I: Successfully imported event book: One")), replace);

        // Knowledge books the same way.
        m_asked = 0;
        const QString folder = AppPaths::documentsSubdir(QStringLiteral("vectorBook"));
        test::writeFile(folder + QStringLiteral("/K.txt"), "mine");
        server.route("GET", "/r/K", ScriptedReply::text("theirs"));
        test::wait(importer->importKnowledgeBooks(hubEntries(server, {"K"}), {"K"}));
        // The same importer asks again: an answer counts for its batch and is not remembered.
        QCOMPARE(m_asked, 1);
        QCOMPARE(test::readFile(folder + QStringLiteral("/K.txt")), replace ? QByteArray("theirs") : QByteArray("mine"));
    }

    void knowledgeBooks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        // The blank becomes "_" and the "!" at the end is dropped. The text itself is stored byte
        // for byte, with its double blank and line end.
        QTest::newRow("name sanitised") << "My Book!" << ScriptedReply::text("plain  text\n") << "My_Book.txt"
                                        << QByteArray("plain  text\n");
        QTest::newRow("JSON compact") << "Lore" << ScriptedReply::json("{ \"a\" : [ 1, 2 ],\n \"b\": \"九\" }")
                                      << "Lore.txt" << QByteArray("{\"a\":[1,2],\"b\":\"九\"}");
    }
    void knowledgeBooks()
    {
        QFETCH(QString, name);
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        LoopbackServer server;
        Record entries = Record::array({{{"name", toStd(name)}, {"path", toStd(server.url("/kb"))}}});
        server.route("GET", "/kb", reply);
        auto importer = makeImporter();
        test::wait(importer->importKnowledgeBooks(entries, {name}));
        const QString folder = AppPaths::documentsSubdir(QStringLiteral("vectorBook"));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({file}));
        QCOMPARE(test::readFile(folder + QLatin1Char('/') + file), content);
        QCOMPARE(m_messages.last(), QStringLiteral("I: Successfully imported knowledge book: ") + name);
    }

    void downloadNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("percent-decoded") << "/files/Alice%20card.png" << "Alice card.png";
        // %2F is decoded after the last path segment was cut off, giving "../x.png". The slash
        // then becomes "_", so the result is a single name inside the folder.
        QTest::newRow("encoded slashes stay in Downloads") << "/files/..%2Fx.png" << ".._x.png";
        QTest::newRow("no dot: the card's name") << "/files/card" << "Alice";
    }
    void downloadNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, fileName);
        LoopbackServer server;
        server.route("GET", path.section(QLatin1Char('?'), 0, 0).toUtf8(), ScriptedReply::text("PNG", 200, "image/png"));
        const Record character{{"name", "Alice"}, {"imageUrl", toStd(server.url(path))}, {"filePath", "files/x"}};
        auto importer = makeImporter();
        const auto first = test::wait(importer->download(character));
        const QString expected = m_downloads->path() + QLatin1Char('/') + fileName;
        QCOMPARE(first.value_or(QString()), expected);
        QCOMPARE(test::readFile(expected), QByteArray("PNG"));
        QCOMPARE(m_revealed, QStringList({expected}));
        // A second download never replaces the first.
        const auto second = test::wait(importer->download(character));
        QVERIFY(second && *second != expected);
        // The number goes to the end of "Alice", giving "Alice (1)", but before an extension,
        // giving "Alice card (1).png".
        QVERIFY(second->endsWith(QStringLiteral(" (1)")) || second->contains(QStringLiteral(" (1).")));
        // ".._x.png" starts with a dot and counts as hidden on Unix, so without QDir::Hidden that
        // row would find no file.
        QCOMPARE(QDir(m_downloads->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        // A download that works is told by revealing the file, not by a notice.
        QVERIFY(m_messages.isEmpty());
    }

    void downloadRefusals_data()
    {
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("imageUrl");
        QTest::addColumn<QString>("message");
        // An address with a scheme in filePath is preferred to imageUrl, and is refused for its
        // scheme without falling back to the http one.
        QTest::newRow("file address")
            << "file:///etc/passwd" << "http://127.0.0.1:1/x.png"
            << "E: Download failed: Exception: Only http and https addresses can be requested, not \"file\"";
        QTest::newRow("no address") << "" << "" << "E: Download failed: Exception: No valid download URL";
        // ".." has a dot and so passes for a file name, but would point out of the folder. The
        // message shows that the name is checked before a connection is tried.
        QTest::newRow("dot dot name") << "" << "http://127.0.0.1:1/.." << "E: Download failed: Exception: Invalid file name: ..";
    }
    void downloadRefusals()
    {
        QFETCH(QString, filePath);
        QFETCH(QString, imageUrl);
        QFETCH(QString, message);
        const Record character{{"name", "Alice"}, {"imageUrl", toStd(imageUrl)}, {"filePath", toStd(filePath)}};
        auto importer = makeImporter();
        QVERIFY(!test::wait(importer->download(character)));
        QCOMPARE(m_messages, QStringList({message}));
        QVERIFY(QDir(m_downloads->path()).entryList(QDir::Files).isEmpty());
        QVERIFY(m_revealed.isEmpty());
    }

    void freePaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<QString>("path");
        QTest::newRow("first") << "a.png" << 0 << "/d/a.png";
        // The number goes before the last dot: "a.b.png" at attempt 2 gives "a.b (2).png". Attempt
        // 0 is the plain name, and the leading dot of ".hidden" starts no extension.
        QTest::newRow("extension") << "a.b.png" << 2 << "/d/a.b (2).png";
        QTest::newRow("no extension") << "Alice" << 1 << "/d/Alice (1)";
        QTest::newRow("leading dot") << ".hidden" << 1 << "/d/.hidden (1)";
    }
    void freePaths()
    {
        QFETCH(QString, name);
        QFETCH(int, attempt);
        QFETCH(QString, path);
        QCOMPARE(HubResourceImporter::freePath(QStringLiteral("/d"), name, attempt), path);
    }

    // One import of a kind at a time: a second start while it runs does nothing at all.
    void secondStartWhileBusyIsIgnored()
    {
        LoopbackServer server;
        ScriptedReply slow = ScriptedReply::json(R"({"id":"s1"})");
        slow.firstByteDelayMs = 200;
        server.route("GET", "/r/S", slow);
        auto importer = makeImporter();
        // The import runs up to its first wait before the call returns, so the kind is busy at
        // once.
        auto first = importer->importEventBooks(hubEntries(server, {"S"}), {"S"});
        QVERIFY(importer->isBusy(HubResourceImporter::Kind::EventBooks));
        test::wait(importer->importEventBooks(hubEntries(server, {"S"}), {"S"}));
        test::wait(std::move(first));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(m_messages.count(QStringLiteral("I: Importing event book, please wait...")), 1);
        QVERIFY(!importer->isBusy(HubResourceImporter::Kind::EventBooks));
    }

    // Pins the defaults, which makeImporter leaves alone apart from the folder: 30 s, 16 MiB for a
    // resource and twice that for a card.
    void limits()
    {
        const HubResourceImporter::Options options;
        QCOMPARE(options.timeoutMs, 30'000);
        QCOMPARE(options.maxResourceBytes, qint64(16 * 1024 * 1024));
        QCOMPARE(options.maxCardBytes, qint64(32 * 1024 * 1024));
    }
};

VANTI_REGISTER_TEST(TestHubResourceImporter)
#include "tst_hubresourceimporter.moc"
