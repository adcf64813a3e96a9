// The event book library's working state on a temporary documents folder: the search, the
// form's checks, the link rule, importing as a new book, and deleting books whose file name is
// not their id.
#include "core/events/EventBookEditorState.h"
#include "core/events/EventBookLibraryState.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NestedJson.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <functional>

using namespace vanti;

namespace {

// Checks the library of event books against files in the eventbooks folder: listing, search, form
// and link rules, import, editing and deletion. Tests place raw files or call addBook and
// importAsNew, wait for _loadEventBooks, and then look at books(). That list is a snapshot, so it
// is loaded again after a write before the result is compared. Form, link and import reading are
// static functions and need no loaded library. Deletion goes by the listed id, which may differ
// from the file name, so the tests look at the files themselves.
QString folder()
{
    return AppPaths::documentsSubdir(QStringLiteral("eventbooks"));
}

// Writes the bytes directly instead of saving a book through the storage service, which makes it
// possible to create files whose name and id disagree or whose fields have odd types.
void putFile(const QString &path, const QByteArray &bytes)
{
    const DiskGuard::Allowed preparing("a test's own preparation");
    test::writeFile(path, bytes);
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Goes through bookId and not the raw "id" field, so a book without a usable id shows up under the
// id the library gave it.
QStringList listedIds(const EventBookLibraryState &state)
{
    QStringList ids;
    for (const ListedEventBook &listed : state.books())
        ids << EventBookLibraryState::bookId(listed.book);
    return ids;
}

} // namespace

class TestEventBookLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and data row; the tests count the listed books, so files left from
    // before would be counted too.
    void init() { QDir(folder()).removeRecursively(); }
    void cleanup() { test::resetGlobals(); }

    // Name, author and description are searched; the events are not.
    void searchIgnoresEvents()
    {
        // "Dragon" appears here in an event's title alone, while the second book has it in its
        // description. One query can therefore tell the searched fields apart.
        putFile(folder() + "/one.json",
                "{\"id\":\"one\",\"meta\":{\"name\":\"Harbour\",\"author\":\"Ann\",\"desp\":\"\"},"
                "\"events\":[{\"id\":\"e\",\"title\":\"Dragon\"}]}");
        putFile(folder() + "/two.json",
                "{\"id\":\"two\",\"meta\":{\"name\":\"Hills\",\"author\":\"Bo\",\"desp\":\"A "
                "DRAGON sleeps\"},\"events\":[]}");
        EventBookLibraryState state;
        test::wait(state._loadEventBooks());
        QCOMPARE(listedIds(state), QStringList({"one", "two"}));
        // Blanks around the query are dropped and case is ignored, so " dragon " finds "DRAGON".
        state.setQuery(QStringLiteral(" dragon "));
        QCOMPARE(state._getFilteredEventBooks().size(), 1);
        QCOMPARE(EventBookLibraryState::bookId(state._getFilteredEventBooks()[0]),
                 QStringLiteral("two"));
        state.setQuery(QStringLiteral("ann"));
        QCOMPARE(state._getFilteredEventBooks().size(), 1);
        // Bulk actions depend on the books loaded, two here, and not on the single one the filter
        // shows.
        QVERIFY(state.offersBulkActions());
    }

    void formChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("warning");
        const QString link = QStringLiteral("Author link must start with http://, https:// or mailto:");
        QTest::newRow("empty name") << "" << "" << "Event book name cannot be empty";
        // The name is not trimmed before the check, so blanks count as a name. The empty link in
        // this row passes as well: a link is optional.
        QTest::newRow("a name of blanks") << "   " << "" << "";
        QTest::newRow("ftp") << "B" << "ftp://x" << link;
        QTest::newRow("upper-case scheme") << "B" << "HTTP://x" << "";
        QTest::newRow("mailto") << "B" << "mailto:a@b" << "";
        QTest::newRow("no scheme") << "B" << "example.org" << link;
    }
    void formChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, link);
        QFETCH(QString, warning);
        EventBookLibraryState::Form form;
        form.name = name;
        form.authorLink = link;
        QCOMPARE(EventBookLibraryState::checkForm(form), warning);
    }

    void launchTarget_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << "https://x" << "https://x";
        QTest::newRow("mailto") << "mailto:a@b" << "mailto:a@b";
        QTest::newRow("upper case gets the prefix") << "HTTP://x" << "https://HTTP://x";
        QTest::newRow("bare") << "www.x" << "https://www.x";
    }
    void launchTarget()
    {
        QFETCH(QString, link);
        QFETCH(QString, opened);
        QCOMPARE(EventBookLibraryState::launchTarget(link), opened);
    }

    // The same file imported twice gives two books; a nameless file is announced as "未知"
    // and stored under the default name.
    void importAsNew()
    {
        const QByteArray file = "{\"events\":[{\"id\":\"e1\",\"number\":10}]}";
        EventBookLibraryState state;
        for (int round = 0; round < 2; ++round) {
            // The file is read again in each round, because the book is moved out of the source by
            // the import below.
            EventBookLibraryState::ImportSource source = EventBookLibraryState::readImport(file);
            QVERIFY(source.warning.isEmpty());
            QCOMPARE(source.name, QStringLiteral("未知"));
            QCOMPARE(int(source.eventCount), 1);
            QVERIFY(test::wait(state.importAsNew(std::move(source.book))).done);
        }
        test::wait(state._loadEventBooks());
        QCOMPARE(state.books().size(), 2);
        const QStringList ids = listedIds(state);
        // The file has no id, so the two books can be told apart only by ids made during the
        // import.
        QVERIFY(ids[0] != ids[1]);
        QCOMPARE(EventBookLibraryState::bookName(state.books()[0].book),
                 QStringLiteral("Unnamed Event Book"));
    }

    void importWarnings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("count");
        const QString invalid = QStringLiteral("Invalid event book format");
        QTest::newRow("a list") << QByteArray("[]") << invalid << 0;
        QTest::newRow("no events") << QByteArray("{\"name\":\"x\"}") << invalid << 0;
        // "events" has to be a list or null; an object in its place makes the format invalid.
        QTest::newRow("events not a list") << QByteArray("{\"events\":{}}") << invalid << 0;
        // Unlike a merge, which warns about a book without events, an import as a new book accepts
        // an empty or null list and counts it as 0.
        QTest::newRow("empty events") << QByteArray("{\"events\":[]}") << QString() << 0;
        QTest::newRow("null events") << QByteArray("{\"events\":null}") << QString() << 0;
    }
    void importWarnings()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, warning);
        QFETCH(int, count);
        const EventBookLibraryState::ImportSource source = EventBookLibraryState::readImport(file);
        QCOMPARE(source.warning, warning);
        QCOMPARE(int(source.eventCount), count);
    }

    // A file that is not JSON at all is refused in the user's words; what the parser said about
    // it is kept for the log.
    void refusedFilesSayNotAnEventBook_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("message");
        const QString en = QStringLiteral("The file is not a valid event book");
        const QString zh = QStringLiteral("此文件不是有效的事件书");
        QTest::newRow("broken") << QByteArray("{\"events\":[") << false << en;
        QTest::newRow("broken, Chinese") << QByteArray("{\"events\":[") << true << zh;
        // An empty file is no JSON document either and is refused with the same words as a broken
        // one.
        QTest::newRow("empty file") << QByteArray() << false << en;
        // Five levels beyond the parser's limit, plus the enclosing object. The text is
        // well-formed, so the depth alone causes the refusal.
        QTest::newRow("too deep") << ("{\"events\":" + test::nestedArrays(json::kMaxDepth + 5) +
                                      "}")
                                  << false << en;
        QTest::newRow("too deep, Chinese")
            << ("{\"events\":" + test::nestedArrays(json::kMaxDepth + 5) + "}") << true << zh;
    }
    void refusedFilesSayNotAnEventBook()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, chinese);
        QFETCH(QString, message);
        T::setChinese(chinese);
        // Turns the exception into its message. The text returned when nothing is thrown matches
        // no row, so a file accepted by mistake fails the comparison.
        const auto refusal = [](const std::function<void()> &read) {
            try {
                read();
            } catch (const VantiError &e) {
                return e.message();
            }
            return QStringLiteral("(not refused)");
        };
        // Has to exist before the two reads, since the parser's words are logged while they run.
        test::LogCapture log;
        // A new book and a merge into a book read the file alike.
        QCOMPARE(refusal([&] { EventBookLibraryState::readImport(file); }), message);
        QCOMPARE(refusal([&] { EventBookEditorState::readMergeSource(file); }), message);
        T::setChinese(false);
        // The message above holds the user's words, so "parse error" is looked for in the log
        // alone. The captured lines are printed if it is missing.
        QVERIFY2(log.lines().join('\n').contains(QStringLiteral("parse error")),
                 qPrintable(log.lines().join('\n')));
    }

    // A file whose id would lead out of the folder is listed and deleted by its own file; the
    // file beside the folder is untouched.
    void unsafeIdDeletesItsOwnFile()
    {
        putFile(folder() + "/evil.json", "{\"id\":\"../x\",\"meta\":{\"name\":\"Evil\"}}");
        // Appended to the books folder, the id "../x" would name this very file one level up, so a
        // deletion that built its path from the id would remove it.
        const QString decoy = AppPaths::documentsDir() + "/x.json";
        putFile(decoy, "{\"keep\":true}");
        EventBookLibraryState state;
        test::wait(state._loadEventBooks());
        QCOMPARE(listedIds(state), QStringList{"../x"});
        QVERIFY(test::wait(state.deleteBook(QStringLiteral("../x"))).done);
        QVERIFY(!exists(folder() + "/evil.json"));
        QVERIFY(exists(decoy));
    }

    // "a.json" holding the id "b" beside "b.json": deleting it removes a.json only.
    void fileNamedApartFromItsId()
    {
        putFile(folder() + "/a.json", "{\"id\":\"b\",\"meta\":{\"name\":\"A\"}}");
        // This book has another id, "b2", so the id "b" belongs to a.json alone. A deletion that
        // turned the id into a file name would hit this file instead.
        putFile(folder() + "/b.json", "{\"id\":\"b2\",\"meta\":{\"name\":\"B\"}}");
        EventBookLibraryState state;
        test::wait(state._loadEventBooks());
        QVERIFY(test::wait(state.deleteBook(QStringLiteral("b"))).done);
        QVERIFY(!exists(folder() + "/a.json"));
        QVERIFY(exists(folder() + "/b.json"));
    }

    // A book without a text id is listed under its file name; meta values read as text.
    void oddBooksAreListed()
    {
        // The id is a number and not text, so the file name "n" takes its place. The name 12 reads
        // as "12" and the null author as an empty string.
        putFile(folder() + "/n.json", "{\"id\":7,\"meta\":{\"name\":12,\"author\":null}}");
        EventBookLibraryState state;
        test::wait(state._loadEventBooks());
        QCOMPARE(listedIds(state), QStringList{"n"});
        QCOMPARE(EventBookLibraryState::bookName(state.books()[0].book), QStringLiteral("12"));
        QCOMPARE(EventBookLibraryState::metaText(state.books()[0].book, "author"), QString());
        // A single book is not enough for bulk actions.
        QVERIFY(!state.offersBulkActions());
        // The id taken from the file name works for deletion as well as for listing.
        QVERIFY(test::wait(state.deleteBook(QStringLiteral("n"))).done);
        QVERIFY(!exists(folder() + "/n.json"));
    }

    // Add writes a new book; edit keeps the events and the id.
    void addAndEdit()
    {
        EventBookLibraryState state;
        // The braces fill the form by position, so the values must follow the order in which Form
        // declares its fields.
        EventBookLibraryState::Form form{QStringLiteral("Quest"), QStringLiteral("Ann"),
                                         QStringLiteral("https://a"), QStringLiteral("d")};
        QVERIFY(test::wait(state.addBook(form)).done);
        test::wait(state._loadEventBooks());
        QCOMPARE(state.books().size(), 1);
        // A copy, because it is changed below and the next load replaces the list it came from.
        Record book = state.books()[0].book;
        // The stored book has no such event yet. It is added to the record handed to editBook, so
        // finding it after the reload shows that the edit writes that record's events along with
        // the form's fields.
        book["events"] = Record::array({Record{{"id", "e"}}});
        form.name = QStringLiteral("Quest 2");
        QVERIFY(test::wait(state.editBook(book, form)).done);
        test::wait(state._loadEventBooks());
        // Still one book: the edit wrote over the existing file because the id stayed the same.
        QCOMPARE(state.books().size(), 1);
        QCOMPARE(EventBookLibraryState::bookName(state.books()[0].book), QStringLiteral("Quest 2"));
        // QCOMPARE wants both sides of one type, and the record's size is a size_t.
        QCOMPARE(state.books()[0].book["events"].size(), size_t(1));
    }
};

// The generated include below belongs to this class, whose Q_OBJECT macro stands in a source file
// and not in a header.
VANTI_REGISTER_TEST(TestEventBookLibrary)
#include "tst_eventbooklibrary.moc"
