/*
 * Checks the knowledge books on real files: adding and replacing, groups and dates, vector files,
 * selection, deletion and the refusal of bad names. What belongs to a book lies in separate
 * places, which the tests look at one by one: its text in the vectorBook folder, its vectors
 * beside it in a file with .vector.json added to the name, and its metadata and selection in the
 * preferences. init() gives each test fresh preferences and no book folder. Calls that return a
 * task are driven to their end with test::wait(), the others finish before they return.
 */
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/VantiError.h"
#include "core/storage/KnowledgeVectorFiles.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {
QString books()
{
    return AppPaths::documentsDir() + "/vectorBook";
}

// Writes the text to a folder outside the books, so adding it has to bring it over. The file's
// name becomes the book's name, and a second call with the same name replaces the text. The file
// is closed when f goes out of scope, so the content is written by the time the caller uses the
// path.
QString source(const QString &name, const QByteArray &text)
{
    const QString dir = AppPaths::temporaryDir() + "/import";
    QDir().mkpath(dir);
    QFile f(dir + "/" + name);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return f.fileName();
}

// Looks the book up in the full listing, as a page would see it. A name that is not listed gives
// an empty Record.
Record metaOf(StorageService &s, const QString &name)
{
    for (const Record &r : s.getKnowledgeBooksWithMeta())
        if (json::getString(r, "fileName") == name)
            return r;
    return Record();
}

// Pins the clock, from which the books' createdAt and updatedAt are taken, so that a test decides
// when a book is added.
void setNow(qint64 ms)
{
    Clock::setFixed(QDateTime::fromMSecsSinceEpoch(ms));
}
} // namespace

class TestKnowledgeBooks : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // The storage calls under test wait for the disk; they are made on this thread.
    std::optional<DiskGuard::Allowed> m_fileCalls;

private Q_SLOTS:
    void init()
    {
        // Taken first, because the next lines already work on files.
        m_fileCalls.emplace("these tests drive the knowledge books' file reads and writes themselves");
        m_prefs = std::make_unique<test::FreshPreferences>();
        QDir(books()).removeRecursively();
    }
    // Runs in the reverse order of init(): the leave to touch files is given up last, so it still
    // holds while the preferences and globals are put back.
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
        m_fileCalls.reset();
    }

    void addListAndReplace()
    {
        StorageService s;
        // init() removed the folder. A missing folder reads as an empty list, and the folder
        // exists afterwards.
        QVERIFY(s.getKnowledgeBooks().isEmpty());
        QVERIFY(QFileInfo(books()).isDir());

        // With the clock pinned, a new book has equal dates. The replacement below comes 60,000 ms
        // later, so updatedAt differs even if it is kept only to the second.
        setNow(1700000000000);
        test::wait(s.addKnowledgeBook(source("notes.txt", "first"), QString("work")));
        test::wait(s.addKnowledgeBook(source("b.md", "x")));
        // The list is in order of name, not of adding: notes.txt was added first.
        QCOMPARE(s.getKnowledgeBooks(), QStringList({"b.md", "notes.txt"}));
        Record m = metaOf(s, "notes.txt");
        QCOMPARE(json::getString(m, "group"), QStringLiteral("work"));
        QCOMPARE(json::getString(m, "createdAt"), json::getString(m, "updatedAt"));
        const QString created = json::getString(m, "createdAt");

        // Again, without a group: the text is replaced, the group emptied, createdAt kept.
        setNow(1700000060000);
        test::wait(s.addKnowledgeBook(source("notes.txt", "second")));
        QCOMPARE(s.readKnowledgeBookContent("notes.txt"), QStringLiteral("second"));
        m = metaOf(s, "notes.txt");
        QCOMPARE(json::getString(m, "group"), QString());
        QCOMPARE(json::getString(m, "createdAt"), created);
        QVERIFY(json::getString(m, "updatedAt") != created);

        // Changing the group alone.
        s.updateKnowledgeBookMeta("notes.txt", QString("g2"));
        // Without a group this call leaves the stored one alone, so g2 remains. That differs from
        // addKnowledgeBook(), where a missing group empties it.
        s.updateKnowledgeBookMeta("notes.txt");
        QCOMPARE(json::getString(metaOf(s, "notes.txt"), "group"), QStringLiteral("g2"));

        // A file put there by other means has no entry: read answers defaults, stores nothing.
        QFile extra(books() + "/loose.json");
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.close();
        QCOMPARE(json::getString(metaOf(s, "loose.json"), "group"), QString());
        // The listing above answered an empty group for loose.json. The stored text must not have
        // gained an entry by that.
        QVERIFY(!m_prefs->store().getString("knowledge_books_meta")->contains("loose.json"));
        // The replaced text "second" has 6 bytes; the first one had 5.
        QCOMPARE(s.getFileSize("notes.txt"), qint64(6));
    }

    void vectorFiles()
    {
        StorageService s;
        test::wait(s.addKnowledgeBook(source("notes.txt", "text")));
        QVERIFY(!s.isVectorized("notes.txt"));
        // The values are chosen to lose something in a careless round trip: more digits than a
        // double holds, a plain integer, and a number close to the lower end of the range.
        const Record chunks = Record::array(
            {Record{{"content", "a"},
                    {"embeddings", Record::array({0.1234567890123456789, 1, -2.5e-300})}}});
        s.saveVectorizedContent("notes.txt", chunks);
        QVERIFY(s.isVectorized("notes.txt"));
        // The vector file lies in the same folder and is listed like a book of its own.
        QCOMPARE(s.getKnowledgeBooks(), QStringList({"notes.txt", "notes.txt.vector.json"}));
        const Record back = s.readVectorizedContent("notes.txt");
        QCOMPARE(back, chunks); // full double precision, integers stay integers
        // The values come back as doubles whatever their form in the file, so the integer 1 is
        // read as 1.0.
        const auto values = StorageService::embeddingValues(back[0]);
        QVERIFY(values);
        QCOMPARE(values->size(), size_t(3));
        QCOMPARE((*values)[0], 0.1234567890123456789);
        QCOMPARE((*values)[1], 1.0);

        // isVectorized() follows the vector file: after the rename the old name has none and the
        // new name has one.
        s.renameVectorizedFile("notes.txt", "renamed.txt");
        QVERIFY(!s.isVectorized("notes.txt"));
        QVERIFY(s.isVectorized("renamed.txt"));
        s.renameVectorizedFile("nothing.txt", "other.txt"); // no vector file: nothing happens
        QVERIFY(!s.isVectorized("other.txt"));
    }

    void embeddingValuesAcceptAnyNumber_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<int>("count");
        QTest::newRow("doubles") << R"({"embeddings":[0.5,0.25]})" << 2;
        QTest::newRow("integers") << R"({"embeddings":[1,0,-1]})" << 3;
        // This is 2^64 - 1, beyond the signed 64-bit range, so it must be read as unsigned before
        // it becomes a double.
        QTest::newRow("large unsigned") << R"({"embeddings":[18446744073709551615]})" << 1;
        // One element that is no number spoils the whole list; the 0.5 before it is not returned
        // alone.
        QTest::newRow("text element") << R"({"embeddings":[0.5,"x"]})" << -1;
        QTest::newRow("no list") << R"({"embeddings":0.5})" << -1;
        QTest::newRow("missing") << R"({"content":"c"})" << -1;
    }
    void embeddingValuesAcceptAnyNumber()
    {
        QFETCH(QString, chunk);
        QFETCH(int, count);
        const auto values = StorageService::embeddingValues(*json::tryParse(chunk));
        // -1 stands for "no values", which keeps a refused chunk apart from an empty list, whose
        // count would be 0.
        QCOMPARE(values ? int(values->size()) : -1, count);
    }

    void readVectorizedContentFailures()
    {
        StorageService s;
        // The folder is made first, so the failure is about the missing file and not about a
        // missing folder.
        QDir().mkpath(books());
        try {
            s.readVectorizedContent("missing.txt");
            QFAIL("a missing vector file must fail");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("Failed to read vectorized content: Vector file not found"));
        }
        // The same failure again in the other language: both the prefix and the reason have to
        // follow the setting.
        T::setChinese(true);
        try {
            s.readVectorizedContent("missing.txt");
            QFAIL("a missing vector file must fail");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("读取向量化内容失败: 向量化文件不存在"));
        }
        T::setChinese(false);
        QFile broken(books() + "/b.txt.vector.json");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The text stops in the middle of an object. The parse failure must reach the caller as a
        // VantiError.
        broken.write("[{\"content\":");
        broken.close();
        QVERIFY_THROWS_EXCEPTION(VantiError, s.readVectorizedContent("b.txt"));
        QVERIFY_THROWS_EXCEPTION(VantiError, s.readVectorizedContent("../../x"));
    }

    void deleteBooks()
    {
        StorageService s;
        test::wait(s.addKnowledgeBook(source("notes.txt", "x")));
        s.saveVectorizedContent("notes.txt", Record::array());
        s.toggleKnowledgeBookSelection("notes.txt");

        // With true as the second argument the vector file stays, while the text and the metadata
        // entry go.
        s.deleteKnowledgeBook("notes.txt", true);
        QCOMPARE(s.getKnowledgeBooks(), QStringList({"notes.txt.vector.json"}));
        QVERIFY(!m_prefs->store().getString("knowledge_books_meta")->contains("notes.txt"));
        QCOMPARE(s.getSelectedKnowledgeBooks(), QStringList({"notes.txt"})); // selection untouched

        // The book is added again beside the vector file left over from above. Deleting without
        // the second argument then has to remove both, which leaves the folder empty.
        test::wait(s.addKnowledgeBook(source("notes.txt", "x")));
        s.deleteKnowledgeBook("notes.txt");
        QVERIFY(s.getKnowledgeBooks().isEmpty());

        test::wait(s.addKnowledgeBook(source("a.txt", "x")));
        test::wait(s.addKnowledgeBook(source("b.txt", "x")));
        s.saveVectorizedContent("a.txt", Record::array());
        // never.txt does not exist. It must not stop the deletion of the others or raise an error.
        s.deleteKnowledgeBooks({"a.txt", "b.txt", "never.txt"});
        QVERIFY(s.getKnowledgeBooks().isEmpty());
        // A deleted book reads as empty text and size 0, whereas reading a missing vector file
        // throws.
        QCOMPARE(s.readKnowledgeBookContent("a.txt"), QString());
        QCOMPARE(s.getFileSize("a.txt"), qint64(0));
    }

    void selection()
    {
        StorageService s;
        QCOMPARE(s.toggleKnowledgeBookSelection("a"), QStringList({"a"}));
        QCOMPARE(s.toggleKnowledgeBookSelection("b"), QStringList({"a", "b"}));
        QCOMPARE(s.toggleKnowledgeBookSelection("a"), QStringList({"b"}));
        // A book chosen again goes to the end and does not get its old place back: a, b becomes b,
        // then b, a.
        QCOMPARE(s.toggleKnowledgeBookSelection("a"), QStringList({"b", "a"}));
        // Valid JSON, but an object where a list is expected. The selection reports this as an
        // error; the metadata in the next test falls back to empty instead.
        m_prefs->store().setStringLater("selected_knowledge_books", R"({"a":1})");
        QVERIFY_THROWS_EXCEPTION(VantiError, s.getSelectedKnowledgeBooks());
    }

    void unreadableMetaReadsEmptyAndIsKeptAside()
    {
        StorageService s;
        // Also valid JSON, but a list where entries by name are expected. Adding a book starts
        // from empty metadata, and the old text is set aside once so that it is not lost.
        m_prefs->store().setStringLater("knowledge_books_meta", "[\"x\"]");
        test::wait(s.addKnowledgeBook(source("n.txt", "x"), QString("g")));
        QCOMPARE(json::getString(metaOf(s, "n.txt"), "group"), QStringLiteral("g"));
        QCOMPARE(m_prefs->asideFiles("knowledge_books_meta").size(), 1);
    }

    // Every call that makes a path from a book's name refuses one that would leave the folder
    // or that names another book's vector file, with the guard's text, before touching a file.
    void namesGoThroughTheGuard_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("climbs") << "../../secret.txt";
        QTest::newRow("parent") << "../x";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("sub-folder") << "a/b.txt";
        // This name stays inside the folder. It is refused because a book called so would take the
        // place of the vectors of x.txt.
        QTest::newRow("a vector file's name") << "x.txt.vector.json";
    }
    void namesGoThroughTheGuard()
    {
        QFETCH(QString, name);
        StorageService s;
        QDir().mkpath(books());
        // The book whose vectors the last name would replace.
        const QByteArray vectors("[{\"content\":\"x\",\"embeddings\":[1]}]");
        {
            // The inner block closes the file before the calls below run, so the bytes compared at
            // the end are on disk.
            QFile f(books() + "/x.txt.vector.json");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(vectors);
        }
        const QString refusal = QStringLiteral("Invalid file name: ") + name;
        // True only for a VantiError whose message ends with the guard's text. The end is compared
        // because a call may put its own prefix in front, such as "Failed to read vectorized
        // content: ". A call that throws nothing gives false.
        auto refused = [&](const std::function<void()> &call) {
            try {
                call();
            } catch (const VantiError &e) {
                return e.message().endsWith(refusal);
            }
            return false;
        };
        QVERIFY(refused([&] { s.readKnowledgeBookContent(name); }));
        QVERIFY(refused([&] { s.getFileSize(name); }));
        QVERIFY(refused([&] { s.isVectorized(name); }));
        QVERIFY(refused([&] { s.saveVectorizedContent(name, Record::array()); }));
        QVERIFY(refused([&] { test::wait(KnowledgeVectorFiles::save(name, Record::array())); }));
        QVERIFY(refused([&] { s.readVectorizedContent(name); }));
        QVERIFY(refused([&] { test::wait(KnowledgeVectorFiles::read(name)); }));
        QVERIFY(refused([&] { s.vectorizedContentPath(name); }));
        QVERIFY(refused([&] { s.deleteKnowledgeBook(name); }));
        QVERIFY(refused([&] { s.deleteKnowledgeBooks({name}); }));
        // A rename has two names to check: here the target is bad, in the next line the origin.
        QVERIFY(refused([&] { s.renameVectorizedFile("x.txt", name); }));
        QVERIFY(refused([&] { s.renameVectorizedFile(name, "y.txt"); }));
        // A book takes its name from the last part of the source path, so a/b.txt would arrive as
        // b.txt, a good name. Names with a slash are therefore left out here.
        if (!name.contains(u'/'))
            QVERIFY(refused([&] { test::wait(s.addKnowledgeBook(source(name, "new text"))); }));
        // A source whose own name is bad is refused before anything is written.
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(s.addKnowledgeBook(AppPaths::temporaryDir() + "/..")));

        // After all refused calls the folder holds the one file from the start with the same
        // bytes, so none of them wrote, renamed or deleted anything there.
        QCOMPARE(s.getKnowledgeBooks(), QStringList{"x.txt.vector.json"});
        QFile kept(books() + "/x.txt.vector.json");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), vectors);
    }

    // The pages' forms of the vector file calls run on a worker and agree with the direct ones:
    // the list comes back as written, with every number as it was.
    void vectorFilesOnAWorker()
    {
        StorageService s;
        Record chunks = Record::array();
        for (int i = 0; i < 30; ++i)
            chunks.push_back(Record{{"content", "chunk " + std::to_string(i)},
                                    {"embeddings", Record::array({0.1 * i, 1.0 / 3.0, -7e-300, i})}});
        // No text file called notes.txt exists in this test; vectors can be saved and read without
        // it.
        test::wait(KnowledgeVectorFiles::save("notes.txt", chunks));
        QVERIFY(s.isVectorized("notes.txt"));
        // What the worker wrote is read once directly and once through the worker, so both ways
        // must agree on file name and format.
        QCOMPARE(s.readVectorizedContent("notes.txt"), chunks);
        QCOMPARE(test::wait(KnowledgeVectorFiles::read("notes.txt")), chunks);

        // Replaced whole; no temporary file is left beside it.
        test::wait(KnowledgeVectorFiles::save("notes.txt", Record::array()));
        QCOMPARE(test::wait(KnowledgeVectorFiles::read("notes.txt")), Record::array());
        QCOMPARE(QDir(books()).entryList(QDir::Files), QStringList{"notes.txt.vector.json"});

        try {
            test::wait(KnowledgeVectorFiles::read("missing.txt"));
            QFAIL("a missing vector file must fail");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("Failed to read vectorized content: Vector file not found"));
        }
        QFile broken(books() + "/b.txt.vector.json");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // Complete JSON, but a single object. It passes the parser, so the refusal must come from
        // the check that the content is a list, with its own message.
        broken.write("{\"content\":\"a\"}");
        broken.close();
        try {
            test::wait(KnowledgeVectorFiles::read("b.txt"));
            QFAIL("a vector file that is no list must fail");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("Failed to read vectorized content: not a list"));
        }
    }
};

VANTI_REGISTER_TEST(TestKnowledgeBooks)
#include "tst_knowledgebooks.moc"
