/*
 * Checks how a world book stored in a character card becomes plain text, a file name and finally a
 * book in the knowledge library. The table-driven tests call the WorldBook functions on small JSON
 * literals: one covers the text built from the enabled entries, others the fallback names and the
 * file name with its length limit. The last test runs the whole import through a StorageService
 * and looks at the library, the returned name and the temporary folder. Language and clock are
 * global state, so tests that depend on them set them before the call.
 */
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/VantiError.h"
#include "core/roles/WorldBook.h"
#include "core/storage/StorageService.h"
#include "tests/support/KnowledgeLibraryFiles.h"
#include "tests/core/roles/CardTestSupport.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QDir>

using namespace vanti;
using test::cards::parsed;

namespace {

// Turns a VantiError into a string with the prefix "error: ", so one text column can hold both
// good results and expected failures. Other exception types pass through and fail the test.
QString knowledgeOrError(const Record &book, const QString &character)
{
    try {
        return WorldBook::knowledgeText(book, character);
    } catch (const VantiError &e) {
        return QStringLiteral("error: ") + e.message();
    }
}

// Counts encoded bytes, not QString units: an emoji is 2 UTF-16 units but 4 bytes in UTF-8, and
// the file name limit is in bytes.
qsizetype utf8Bytes(const QString &s)
{
    return s.toUtf8().size();
}

// Without NoDotAndDotDot the list would also hold "." and "..". Callers compare a listing taken
// before an import with one taken after it, so the folder need not be empty at the start.
QStringList leftInTemporaryFolder()
{
    return QDir(AppPaths::temporaryDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

} // namespace

class TestWorldBook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each data row. The tests change the language
    // and fix the clock without setting them back themselves.
    void cleanup() { test::resetGlobals(); }

    void knowledgeText_data()
    {
        QTest::addColumn<QByteArray>("book");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        // The second entry has no "enabled" key and must be skipped, so the expected text holds k1
        // and k2 only.
        const QByteArray example = "{\"entries\":[{\"keys\":[\"k1\",\"k2\"],\"content\":\"x {{char}}\",\"enabled\":true},"
                                   "{\"keys\":[\"k3\"],\"content\":\"no enabled key\"}]}";
        QTest::newRow("example, English") << example << false
                                          << "About k1|k2\nx Ann\n\n===[Vanti]===\n\n";
        QTest::newRow("example, Chinese") << example << true
                                          << "关于 k1|k2\nx Ann\n\n===[Vanti]===\n\n";
        // An enabled entry gives "About", its keys joined with "|", a newline, the content and the
        // separator. The number 1 among the keys is written as "1", and empty content still gets
        // its block, hence three newlines after "1|c".
        QTest::newRow("three entries, one disabled")
            << QByteArray("{\"entries\":[{\"keys\":[\"a\"],\"content\":\"{{char}} and {{char}}\",\"enabled\":true},"
                          "{\"keys\":[\"b\"],\"content\":\"off\",\"enabled\":false},"
                          "{\"keys\":[1,\"c\"],\"content\":\"\",\"enabled\":true}]}")
            << false << "About a\nAnn and Ann\n\n===[Vanti]===\n\nAbout 1|c\n\n\n===[Vanti]===\n\n";
        // The string "true" and the number 1 do not count as enabled. The third entry has
        // malformed keys and content, but no error follows because it is not enabled.
        QTest::newRow("only the boolean true enables")
            << QByteArray("{\"entries\":[{\"keys\":[\"a\"],\"content\":\"x\",\"enabled\":\"true\"},"
                          "{\"keys\":[\"b\"],\"content\":\"y\",\"enabled\":1},{\"keys\":5,\"content\":1}]}")
            << false << "";
        QTest::newRow("no entries") << QByteArray("{\"entries\":[]}") << false << "";
        QTest::newRow("entries not a list") << QByteArray("{\"entries\":{}}") << false
                                            << "error: The world book's entries are not a list";
        QTest::newRow("entries missing") << QByteArray("{\"name\":\"b\"}") << false
                                         << "error: The world book's entries are not a list";
        QTest::newRow("enabled entry, keys not a list")
            << QByteArray("{\"entries\":[{\"keys\":\"k\",\"content\":\"x\",\"enabled\":true}]}") << false
            << "error: World book entry 1: its keys are not a list or its content is not text";
        // The error counts entries from 1 and includes disabled ones: the bad entry is the second
        // in the list though it is the first enabled one.
        QTest::newRow("enabled entry, content not text")
            << QByteArray("{\"entries\":[{\"keys\":[],\"content\":\"x\",\"enabled\":false},"
                          "{\"keys\":[],\"content\":null,\"enabled\":true}]}") << false
            << "error: World book entry 2: its keys are not a list or its content is not text";
    }

    void knowledgeText()
    {
        QFETCH(QByteArray, book);
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        T::setChinese(chinese);
        QCOMPARE(knowledgeOrError(parsed(book.constData()), QStringLiteral("Ann")), text);
        // The UTF-8 bytes written are exactly these.
        if (!text.startsWith(QLatin1String("error")) && chinese)
            QCOMPARE(WorldBook::knowledgeText(parsed(book.constData()), QStringLiteral("Ann")).toUtf8(),
                     QByteArray("\xe5\x85\xb3\xe4\xba\x8e k1|k2\nx Ann\n\n===[Vanti]===\n\n"));
    }

    void names()
    {
        QCOMPARE(WorldBook::bookName(parsed("{\"name\":\"Lore\"}")), QStringLiteral("Lore"));
        // A null name gets the same kind of fallback as a missing one; the fallback text follows
        // the current language.
        QCOMPARE(WorldBook::bookName(parsed("{\"name\":null}")), QStringLiteral("Unnamed world book"));
        T::setChinese(true);
        QCOMPARE(WorldBook::bookName(parsed("{}")), QStringLiteral("未命名世界书"));
        QCOMPARE(WorldBook::characterName(parsed("{\"name\":\"Ann\"}")), QStringLiteral("Ann"));
        // Unlike a book, a character without a name gets no placeholder, just an empty string.
        QCOMPARE(WorldBook::characterName(parsed("{}")), QString());
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Ann" << "Lore" << "Ann-Lore-1700000000000.txt";
        // Slashes and backslashes each become one underscore, so a name cannot introduce a folder
        // level.
        QTest::newRow("slashes") << "A/B" << "x\\y/z" << "A_B-x_y_z-1700000000000.txt";
        QTest::newRow("empty names") << "" << "" << "--1700000000000.txt";
        // The string is joined from parts because a NUL inside a plain C literal would end it
        // early.
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "c"
                             << "a_b-c-1700000000000.txt";
        QTest::newRow("spaces and dots kept") << "Ann Lee." << ".." << "Ann Lee.-..-1700000000000.txt";
    }

    void fileName()
    {
        QFETCH(QString, character);
        QFETCH(QString, book);
        QFETCH(QString, name);
        QCOMPARE(WorldBook::fileName(character, book, 1700000000000), name);
    }

    // Long names are shortened to whole characters so that the UTF-8 name fits in 255 bytes.
    void longFileNames_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("characterStart"); // what is kept of the character name
        QTest::newRow("short character, long book") << "Ann" << QString(300, QLatin1Char('b')) << "Ann";
        // The two dashes, 13 digits and ".txt" take 19 of the 255 bytes, which leaves 236 for both
        // names. "Lore" needs 4, so 232 bytes remain for the character.
        QTest::newRow("long character, short book") << QString(300, QLatin1Char('c')) << "Lore"
                                                    << QString(232, QLatin1Char('c'));
        // When both names are long, each gets about half of the 236 bytes, 118. At 3 bytes a
        // character that is 39 characters, 117 bytes.
        QTest::newRow("both long, CJK") << QString(100, QChar(0x4e2d)) << QString(100, QChar(0x6587))
                                        << QString(39, QChar(0x4e2d));
        // At 4 bytes each, 29 emoji use 116 of the 118 bytes; a 30th would need 120.
        QTest::newRow("emoji pairs not split") << QString(QStringLiteral("😀")).repeated(80)
                                               << QString(QStringLiteral("😀")).repeated(80)
                                               << QString(QStringLiteral("😀")).repeated(29);
    }

    void longFileNames()
    {
        QFETCH(QString, character);
        QFETCH(QString, book);
        QFETCH(QString, characterStart);
        const QString name = WorldBook::fileName(character, book, 1700000000000);
        QVERIFY2(utf8Bytes(name) <= 255, qPrintable(QString::number(utf8Bytes(name))));
        // The bound is below 255 because whole characters may not fill the room exactly: the CJK
        // row ends at 117 + 117 + 19 = 253 bytes.
        QVERIFY(utf8Bytes(name) > 250); // the room is used, not thrown away
        QVERIFY(name.endsWith(QLatin1String("-1700000000000.txt")));
        // The dash right after the expected start shows that exactly this much of the character
        // name was kept, not more.
        QVERIFY2(name.startsWith(characterStart + QLatin1Char('-')), qPrintable(name));
        // Half of a surrogate pair cannot be encoded in UTF-8 and would come back as a different
        // character, so the round trip would differ.
        QVERIFY(!name.isEmpty() && QString::fromUtf8(name.toUtf8()) == name); // no broken pairs
    }

    // The import copies the text into the knowledge books and leaves nothing behind.
    void importBook()
    {
        test::FreshPreferences prefs;
        // The time is part of the file name, so it must be fixed before the import for the name to
        // be predictable.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        StorageService storage;
        const QStringList before = leftInTemporaryFolder();
        const Record data = parsed(
            "{\"name\":\"A/nn\",\"character_book\":{\"name\":\"Lore\\\\1\",\"entries\":["
            "{\"keys\":[\"k\"],\"content\":\"{{char}} 读书\",\"enabled\":true}]}}");
        const auto name = test::wait(WorldBook::importBook(storage, data));
        // This also stops the test on an empty result before the next line dereferences it.
        QCOMPARE(name, std::optional<QString>(QStringLiteral("A_nn-Lore_1-1700000000000.txt")));
        QCOMPARE(test::libraryFiles(), QStringList{*name});
        {
            // The inner block ends this object's life right after the direct read, so the later
            // imports run without it. The text keeps "A/nn" as written; only the file name has the
            // slash replaced.
            const DiskGuard::Allowed preparing("a test's own preparation");
            QCOMPARE(storage.readKnowledgeBookContent(*name),
                     QStringLiteral("About k\nA/nn 读书\n\n===[Vanti]===\n\n"));
        }
        QCOMPARE(json::getString(test::libraryWithMeta().first(), "group"), QString());
        QCOMPARE(leftInTemporaryFolder(), before);

        // Nothing to import: no book, a null book, an empty entry list.
        QCOMPARE(test::wait(WorldBook::importBook(storage, parsed("{\"name\":\"x\"}"))), std::nullopt);
        QCOMPARE(test::wait(WorldBook::importBook(storage, parsed("{\"character_book\":null}"))), std::nullopt);
        // Here knowledgeText would give an empty text; the import returns no name instead of
        // adding an empty book.
        QCOMPARE(test::wait(WorldBook::importBook(storage, parsed("{\"character_book\":{\"entries\":[]}}"))), std::nullopt);
        // A broken book fails without leaving a book or a temporary file.
        try {
            // The entry is enabled but has neither keys nor content, so building its text throws.
            test::wait(WorldBook::importBook(storage, parsed("{\"character_book\":{\"entries\":[{\"enabled\":true}]}}")));
            QFAIL("a broken world book was imported");
        } catch (const VantiError &) {
        }
        try {
            test::wait(WorldBook::importBook(storage, parsed("{\"character_book\":\"text\"}")));
            QFAIL("a world book that is not an object was imported");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("The world book is not an object"));
        }
        // Still only the first book: the three imports with nothing to do and the two failed ones
        // added none.
        QCOMPARE(test::libraryFiles().size(), 1);
        QCOMPARE(leftInTemporaryFolder(), before);
        // A name far too long for one file name still imports.
        const Record longData = Record{{"name", std::string(400, 'n')},
                                       {"character_book", parsed("{\"name\":\"B\",\"entries\":[{\"keys\":[],\"content\":\"c\",\"enabled\":true}]}")}};
        const auto longName = test::wait(WorldBook::importBook(storage, longData));
        // The optional is tested first, so a missing name fails the check instead of being
        // dereferenced.
        QVERIFY(longName && utf8Bytes(*longName) <= 255);
        QCOMPARE(test::libraryFiles().size(), 2);
        QCOMPARE(leftInTemporaryFolder(), before);
    }
};

VANTI_REGISTER_TEST(TestWorldBook)
#include "tst_worldbook.moc"
