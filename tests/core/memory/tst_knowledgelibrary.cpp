// The knowledge book library's state: listing and groups, the global selection, vectorising
// against the loopback embeddings server, the vector preview, and deletion with the role
// clean-up.
#include "core/memory/EmbeddingProgress.h"
#include "core/memory/KnowledgeLibraryState.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>

using namespace vanti;
using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedReply;

namespace {

QString folder()
{
    return AppPaths::documentsDir() + QStringLiteral("/vectorBook");
}

// Plants a book or a vector file without going through the library. The folder is made here
// because init() removes it before each test. An existing file of that name is truncated, and f
// closes on return, so the bytes are written out before the library looks.
void putFile(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(folder());
    QFile f(folder() + QLatin1Char('/') + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker keeps a missing file apart from an empty one, which gives an empty array; editCases()
// uses it to show that a renamed book's old files are gone.
QByteArray fileBytes(const QString &name)
{
    QFile f(folder() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList namesOf(const QList<Record> &books)
{
    QStringList out;
    for (const Record &b : books)
        out << json::getString(b, "fileName");
    return out;
}

// Each text of a request answered with [its number in the whole run, its length].
ScriptedReply numberedVectors(const RecordedRequest &request, int *sent)
{
    // The counter belongs to the test and runs on across requests, while "index" starts from 0 in
    // each one. If a second request follows ten texts, its first item has index 0 but a vector
    // that begins with 10, which shows where in the run each vector came from.
    const Record body = json::parse(request.body);
    Record data = Record::array();
    for (const Record &text : body["input"])
        data.push_back(Record{{"index", data.size()},
                              {"embedding", Record::array({(*sent)++, double(text.size())})}});
    return ScriptedReply::json(json::dumpUtf8(Record{{"data", data}}));
}

// What a run wrote, read as the test's own check.
Record storedVectors(StorageService &storage, const QString &fileName)
{
    // The guard object lives until the function returns, so it spans this one read and is gone
    // before the test goes on to drive the library.
    const DiskGuard::Allowed checking("a test's own check");
    return storage.readVectorizedContent(fileName);
}

// The library's files as storage sees them, asked as the test's own check.
bool vectorFileOf(const QString &fileName)
{
    const DiskGuard::Allowed checking("a test's own check");
    return StorageService().isVectorized(fileName);
}

QStringList libraryFiles()
{
    const DiskGuard::Allowed checking("a test's own check");
    return StorageService().getKnowledgeBooks();
}

QList<Record> libraryWithMeta()
{
    const DiskGuard::Allowed checking("a test's own check");
    return StorageService().getKnowledgeBooksWithMeta();
}

// Saves a list that holds this one config. The fields are laid over the three defaults, so a test
// names just the settings it is about and can replace a default by giving the same key. isActive
// is the string "true", not a boolean.
void activeConfig(StorageService &storage, const Record &fields)
{
    Record config{{"id", "c1"}, {"name", "test"}, {"isActive", "true"}};
    config.update(fields);
    storage.saveApiConfigs({config});
}

} // namespace

// The usual path is to plant files and settings, let KnowledgeLibraryState read them with init(),
// act through the state, and then compare its lists with what StorageService returns and with the
// raw bytes in the folder. test::wait() runs the asynchronous calls to their end, so the checks
// after it see finished results.
class TestKnowledgeLibrary : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;

private Q_SLOTS:
    // Qt Test calls this before each test. Removing the folder keeps books of one test out of the
    // next, and English is set because the expected messages are English; a test that wants
    // Chinese switches to it itself.
    void init()
    {
        m_prefs = std::make_unique<test::FreshPreferences>();
        QDir(folder()).removeRecursively();
        T::setChinese(false);
    }
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
    }

    // Vector files are never listed; a book's vector state comes from the same listing; the
    // group filter falls back to "All" when its last book goes.
    void listingAndGroups()
    {
        StorageService storage;
        putFile("a.txt", "alpha");
        putFile("a.txt.vector.json", "[]");
        putFile("b.md", "beta");
        putFile("c.json", "{}");
        storage.updateKnowledgeBookMeta("a.txt", QStringLiteral("work"));
        storage.updateKnowledgeBookMeta("b.md", QStringLiteral("home"));
        KnowledgeLibraryState state;
        test::wait(state.init());
        QCOMPARE(namesOf(state.books()), (QStringList{"a.txt", "b.md", "c.json"}));
        // c.json has no group and adds no label, so three books give two groups after "All".
        QCOMPARE(state.groups(), (QStringList{"All", "work", "home"}));
        QVERIFY(state.isVectorized("a.txt"));
        QVERIFY(!state.isVectorized("b.md"));

        state.selectGroup("home");
        QCOMPARE(namesOf(state.filteredBooks()), QStringList{"b.md"});
        state.setSelectionMode(true);
        state.toggleTicked("b.md");
        state.selectGroup("work");
        state.toggleTicked("a.txt");
        QCOMPARE(state.ticked(), (QStringList{"b.md", "a.txt"})); // ticks survive the filter
        state.selectGroup("home");
        test::wait(state.deleteBooks({"b.md"}));
        QCOMPARE(state.groups(), (QStringList{"All", "work"}));
        QCOMPARE(state.selectedGroup(), QStringLiteral("All"));
        // Deleting b.md must leave the vector file of another book alone.
        QCOMPARE(fileBytes("a.txt.vector.json"), QByteArray("[]"));
    }

    // A tap on a book without a vector file asks and selects nothing, even once the book has
    // been vectorised after Confirm; the next tap selects it; unselecting needs no vector file.
    void selectingNeedsAVectorFile()
    {
        LoopbackServer server;
        int sent = 0;
        server.route("POST", "/embeddings",
                     [&](const RecordedRequest &r) { return numberedVectors(r, &sent); });
        StorageService storage;
        activeConfig(storage, {{"embeddingModel", "m"}, {"apiBaseUrl", toStd(server.baseUrl().toString())}});
        putFile("a.txt", "Some text.");
        KnowledgeLibraryState state;
        test::wait(state.init());
        QVERIFY(state.embeddingReady());
        using S = KnowledgeLibraryState::SelectionToggle;
        QCOMPARE(test::wait(state.toggleGlobalSelection("a.txt")), S::NeedsVectorizing);
        const auto outcome = test::wait(state.vectorize("a.txt", {}, {}));
        QVERIFY2(outcome.saved, qPrintable(outcome.error));
        QVERIFY(state.globalSelection().isEmpty());
        QVERIFY(storage.getSelectedKnowledgeBooks().isEmpty());
        QCOMPARE(test::wait(state.toggleGlobalSelection("a.txt")), S::Selected);
        QCOMPARE(storage.getSelectedKnowledgeBooks(), QStringList{"a.txt"});
        {
            // The book is removed through storage, without telling the state, so its name is still
            // selected while the book is gone. The block ends the guard's life before the library
            // is used again.
            const DiskGuard::Allowed removing("a test's own preparation");
            storage.deleteKnowledgeBook("a.txt");
        }
        QCOMPARE(test::wait(state.toggleGlobalSelection("a.txt")), S::Unselected);
        QCOMPARE(KnowledgeLibraryState::selectionToast("a.txt", true),
                 QStringLiteral("The knowledge book a.txt has been selected"));
        // The toast is put together in the language set at the time of the call, so switching here
        // is enough.
        T::setChinese(true);
        QCOMPARE(KnowledgeLibraryState::selectionToast("a.txt", false),
                 QStringLiteral("已未选中 a.txt知识库"));
    }

    // Embedding settings fall back to the chat's key and address; the chunks are stored in
    // order with their vectors; the run reports its total and mode first, then its progress.
    void vectorizeWritesTheChunksInOrder()
    {
        LoopbackServer server;
        int sent = 0;
        server.route("POST", "/v1/embeddings",
                     [&](const RecordedRequest &r) { return numberedVectors(r, &sent); });
        StorageService storage;
        // No embeddingApiUrl is given, so the run has to reach the server through apiBaseUrl,
        // whose "/v1" plus "/embeddings" makes the route above. The authorization header checked
        // further down shows which key was sent.
        activeConfig(storage, {{"apiKey", "chat-key"},
                               {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                               {"embeddingApiKey", ""},
                               {"embeddingModel", "embed"}});
        // The marker follows each part, the last one too. Splitting at 12 markers leaves 13 pieces
        // with an empty one at the end, and the expected total of 12 shows that this piece does
        // not become a chunk.
        QString text;
        for (int i = 0; i < 12; ++i)
            text += QStringLiteral("part %1").arg(i) + VectorizationService::chunkMarker();
        putFile("book.txt", text.toUtf8());
        KnowledgeLibraryState state;
        test::wait(state.init());
        qsizetype total = -1;
        bool marker = false;
        QList<int> progress;
        const auto outcome = test::wait(state.vectorize(
            "book.txt",
            [&](qsizetype t, bool m) {
                total = t;
                marker = m;
                QVERIFY(progress.isEmpty());
            },
            [&](int n) { progress << n; }));
        QVERIFY2(outcome.saved, qPrintable(outcome.error));
        QCOMPARE(total, 12);
        QVERIFY(marker);
        // The numbers are running totals, not step sizes: 12 chunks are reported as 10 and then
        // 12, where step sizes would read 10 and 2.
        QCOMPARE(progress, (QList<int>{10, 12}));
        QCOMPARE(server.lastRequest().header("authorization"), QByteArray("Bearer chat-key"));
        const Record stored = storedVectors(storage, "book.txt");
        QCOMPARE(stored.size(), std::size_t(12));
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(json::getString(stored[i], "content"), QStringLiteral("part %1").arg(i));
            // The first number of a vector is the server's running count, so equality with i over
            // all 12 chunks ties each vector to its own text. Chunk 10, the first after the
            // reported step of 10, must hold 10; a mix-up between steps would show here.
            QCOMPARE(stored[i]["embeddings"][0].get<double>(), double(i));
        }
        QVERIFY(state.isVectorized("book.txt"));
        QCOMPARE(KnowledgeLibraryState::completionToast(12, true),
                 QStringLiteral("Vectorizing completed, Use custom separator (===[Vanti]===) for "
                                "segmentation, each segment is up to 3000 characters segmentation, "
                                "total 12 segments"));

        // An empty book: no request, an empty list saved, a total of 0.
        putFile("empty.txt", "");
        const int requests = int(server.requests().size());
        const auto empty = test::wait(state.vectorize("empty.txt", {}, {}));
        QVERIFY(empty.saved);
        QCOMPARE(empty.total, 0);
        QCOMPARE(server.requests().size(), requests);
        QCOMPARE(storedVectors(storage, "empty.txt"), Record::array());
    }

    // A failed run writes nothing: the earlier vector file stays byte for byte.
    void aFailedRunKeepsTheOldFile()
    {
        LoopbackServer server;
        server.route("POST", "/embeddings", ScriptedReply::json("{\"error\":\"down\"}", 503));
        StorageService storage;
        activeConfig(storage, {{"embeddingModel", "m"},
                               {"embeddingApiUrl", toStd(server.baseUrl().toString())}});
        putFile("a.txt", "Some text.");
        // The space after the comma makes these bytes differ from compact JSON, so even a rewrite
        // of equal data in that form would fail the comparison.
        const QByteArray old("[{\"content\":\"old\",\"embeddings\":[1.5, 2]}]");
        putFile("a.txt.vector.json", old);
        KnowledgeLibraryState state;
        test::wait(state.init());
        const auto outcome = test::wait(state.vectorize("a.txt", {}, {}));
        QVERIFY(!outcome.saved);
        QVERIFY2(outcome.error.contains(QStringLiteral("503")), qPrintable(outcome.error));
        QCOMPARE(fileBytes("a.txt.vector.json"), old);
    }

    // A chat key alone does not make embeddings ready. vectorize() may still be called then: it
    // ends normally with saved false and a message to show, and no vector file appears.
    void withoutAnEmbeddingModelNothingRuns()
    {
        StorageService storage;
        activeConfig(storage, {{"apiKey", "k"}, {"embeddingModel", ""}});
        putFile("a.txt", "Some text.");
        KnowledgeLibraryState state;
        test::wait(state.init());
        QVERIFY(!state.embeddingReady());
        const auto outcome = test::wait(state.vectorize("a.txt", {}, {}));
        QVERIFY(!outcome.saved);
        QCOMPARE(outcome.error, QStringLiteral("Please configure embedding model in API settings"));
        QVERIFY(!vectorFileOf("a.txt"));
    }

    // The count covers the whole stored list, while the text holds the first ten entries, c0 to
    // c9. The state needs no init() for this, and a name with nothing stored raises VantiError
    // instead of giving an empty preview.
    void previewOf25Entries()
    {
        StorageService storage;
        putFile("a.txt", "x");
        Record chunks = Record::array();
        for (int i = 0; i < 25; ++i)
            chunks.push_back(Record{{"content", "c" + std::to_string(i)},
                                    {"embeddings", Record::array({i, 1, 2, 3})}});
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            storage.saveVectorizedContent("a.txt", chunks);
        }
        KnowledgeLibraryState state;
        const auto preview = test::wait(state.vectorPreview("a.txt"));
        QCOMPARE(preview.count, 25);
        const Record shown = json::parse(preview.text);
        QCOMPARE(shown.size(), std::size_t(10));
        QCOMPARE(json::getString(shown[9], "content"), QStringLiteral("c9"));
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(state.vectorPreview("none.txt")));
    }

    // Titles become file names; texts and groups are stored as typed, a picked file's group
    // trimmed; a picked file named like a vector file is refused.
    void createAndAdd()
    {
        StorageService storage;
        KnowledgeLibraryState state;
        test::wait(state.init());
        QCOMPARE(test::wait(state.create("My Knowledge Book", "  text  ", " g ")),
                 QStringLiteral("My_Knowledge_Book.txt"));
        QCOMPARE(fileBytes("My_Knowledge_Book.txt"), QByteArray("  text  "));
        QCOMPARE(namesOf(state.books()), QStringList{"My_Knowledge_Book.txt"});
        QCOMPARE(state.groups(), (QStringList{"All", " g "}));
        QVERIFY(state.clashes("My_Knowledge_Book.txt"));
        // The second name is the book's own, so keeping it during an edit is no clash.
        QVERIFY(!state.clashes("My_Knowledge_Book.txt", "My_Knowledge_Book.txt"));
        QVERIFY(!state.clashes("other.txt"));

        const QString dir = AppPaths::temporaryDir() + QStringLiteral("/picked");
        QDir().mkpath(dir);
        // Both files really exist, outside the library folder, so the refusal of the second one
        // comes from its name and not from a failed read.
        for (const char *name : {"notes.md", "x.txt.vector.json"}) {
            QFile f(dir + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("picked");
        }
        test::wait(state.addFromFile(dir + QStringLiteral("/notes.md"), "  work "));
        QCOMPARE(state.groups(), (QStringList{"All", " g ", "work"}));
        // Caught by hand instead of with QVERIFY_THROWS_EXCEPTION because the message is compared
        // too; it gives the bare file name without the folder. QFAIL leaves the test when nothing
        // is thrown.
        try {
            test::wait(state.addFromFile(dir + QStringLiteral("/x.txt.vector.json"), ""));
            QFAIL("a vector file's name must be refused");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid file name: x.txt.vector.json"));
        }
        QCOMPARE(namesOf(state.books()), (QStringList{"My_Knowledge_Book.txt", "notes.md"}));
    }

    // The four edit cases in turn, and a write that fails part-way.
    void editCases()
    {
        StorageService storage;
        // A fixed clock makes creation times comparable. It is moved on by 60000 ms, one minute,
        // before the group edit, so a time written anew differs from the first.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        putFile("a.txt", "one");
        storage.updateKnowledgeBookMeta("a.txt", QStringLiteral("g"));
        const QByteArray vectors("[{\"content\":\"one\",\"embeddings\":[1]}]");
        putFile("a.txt.vector.json", vectors);
        KnowledgeLibraryState state;
        test::wait(state.init());
        auto createdAt = [&](const QString &name) {
            for (const Record &b : libraryWithMeta())
                if (json::getString(b, "fileName") == name)
                    return json::getString(b, "createdAt");
            return QString();
        };
        const QString first = createdAt("a.txt");
        using E = KnowledgeLibraryRules::EditCase;

        // The arguments are the current file name, the title as typed, the text and the group. All
        // of them equal what is stored, hence the case Nothing.
        auto outcome = test::wait(state.saveEdit("a.txt", "a.txt", "one", "g"));
        QCOMPARE(int(outcome.kind), int(E::Nothing));

        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000060000));
        outcome = test::wait(state.saveEdit("a.txt", "a.txt", "one", "h"));
        QCOMPARE(int(outcome.kind), int(E::GroupOnly));
        QCOMPARE(createdAt("a.txt"), first);
        QCOMPARE(fileBytes("a.txt.vector.json"), vectors);
        QCOMPARE(state.groups(), (QStringList{"All", "h"}));

        // The title "b" becomes b.txt. The vectors still fit the text, so their file moves along
        // and no new run is offered, but the book gets a new creation time.
        outcome = test::wait(state.saveEdit("a.txt", "b", "one", "h"));
        QCOMPARE(int(outcome.kind), int(E::Rename));
        QCOMPARE(outcome.fileName, QStringLiteral("b.txt"));
        QVERIFY(!outcome.offerVectorizing);
        QCOMPARE(fileBytes("b.txt.vector.json"), vectors);
        QCOMPARE(fileBytes("a.txt"), QByteArray("<missing>"));
        QCOMPARE(fileBytes("a.txt.vector.json"), QByteArray("<missing>"));
        QVERIFY(createdAt("b.txt") != first);
        QCOMPARE(namesOf(state.books()), QStringList{"b.txt"});

        // New text makes the stored vectors stale: the vector file goes, the state forgets it, and
        // the outcome offers to vectorise again.
        outcome = test::wait(state.saveEdit("b.txt", "b.txt", "two", "h"));
        QCOMPARE(int(outcome.kind), int(E::Content));
        QVERIFY(outcome.offerVectorizing);
        QCOMPARE(fileBytes("b.txt"), QByteArray("two"));
        QVERIFY(!vectorFileOf("b.txt"));
        QVERIFY(!state.isVectorized("b.txt"));

        // The new text cannot be written: the book stays as it was, nothing else is touched.
        // (The preferences are written first, so that the refused write is the book's.)
        QVERIFY(test::written(PreferenceStore::instance().flushAsync()));
        // Affects the next atomic write. The edit changes title and text together, so b.txt has to
        // survive until c.txt is written; removing it first would lose the book here.
        AtomicFile::failNextWriteBeforeCommitForTests();
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(state.saveEdit("b.txt", "c", "three", "h")));
        QCOMPARE(fileBytes("b.txt"), QByteArray("two"));
        QCOMPARE(fileBytes("c.txt"), QByteArray("<missing>"));
        QCOMPARE(libraryFiles(), QStringList{"b.txt"});
    }

    // The clean-up reads the roles again: a role renamed since the question keeps its name;
    // names are trimmed and empty pieces dropped; a role that used none is left as it was.
    void deletionCleansTheRoles()
    {
        StorageService storage;
        storage.saveRoleConfigs({Record{{"id", "1"}, {"name", "Ann"},
                                        {"enabled_knowledge_books", " a.txt , ,b.txt"}},
                                 Record{{"id", "2"}, {"name", "Bob"},
                                        {"enabled_knowledge_books", "a.txt"}},
                                 Record{{"id", "3"}, {"name", "Cy"},
                                        {"enabled_knowledge_books", " c.txt , "}}});
        putFile("a.txt", "x");
        putFile("c.txt", "y");
        storage.toggleKnowledgeBookSelection("a.txt");
        KnowledgeLibraryState state;
        test::wait(state.init());
        QStringList users;
        for (const Record &role : state.rolesUsing({"a.txt"}))
            users << json::getString(role, "name");
        QCOMPARE(users, (QStringList{"Ann", "Bob"}));
        QVERIFY(state.rolesUsing({"nothing.txt"}).isEmpty());

        // Written past the state after its init(), so whatever it read then is out of date when
        // the clean-up starts.
        QList<Record> roles = storage.getRoleConfigs();
        roles[0]["name"] = "Ann renamed"; // saved by the role editor meanwhile
        storage.saveRoleConfigs(roles);
        // True tells that at least one role was changed; the call with zzz.txt below, which no
        // role uses, gives false.
        QVERIFY(test::wait(state.removeBooksFromRoles({"a.txt"})));
        test::wait(state.deleteBooks({"a.txt"}));
        roles = storage.getRoleConfigs();
        QCOMPARE(json::getString(roles[0], "name"), QStringLiteral("Ann renamed"));
        QCOMPARE(json::getString(roles[0], "enabled_knowledge_books"), QStringLiteral("b.txt"));
        // Losing the last book leaves the key in place with an empty text; it is not erased from
        // the role.
        QVERIFY(roles[1].contains("enabled_knowledge_books"));
        QCOMPARE(json::getString(roles[1], "enabled_knowledge_books"), QString());
        QCOMPARE(json::getString(roles[2], "enabled_knowledge_books"), QStringLiteral(" c.txt , "));
        QVERIFY(!test::wait(state.removeBooksFromRoles({"zzz.txt"})));
        QCOMPARE(namesOf(state.books()), QStringList{"c.txt"});
        // Deletion does not touch the global selection, so it may name a book that is gone.
        // Unselecting therefore has to work without any files, as selectingNeedsAVectorFile()
        // checks.
        QCOMPARE(storage.getSelectedKnowledgeBooks(), QStringList{"a.txt"}); // untouched
    }
};

VANTI_REGISTER_TEST(TestKnowledgeLibrary)
#include "tst_knowledgelibrary.moc"
