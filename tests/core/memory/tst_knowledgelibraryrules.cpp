// The knowledge book library's decisions without storage or window: listing, groups, the size
// question, the vector list and its preview, file names, edit cases and role links.
#include "core/memory/KnowledgeLibraryRules.h"
#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"
#include "tests/support/TestMain.h"

using namespace vanti;
namespace rules = KnowledgeLibraryRules;

namespace {

Record book(const char *name, const char *group)
{
    return Record{{"fileName", name}, {"group", group}};
}

QStringList fileNamesOf(const QList<Record> &books)
{
    QStringList out;
    for (const Record &b : books)
        out << json::getString(b, "fileName");
    return out;
}

} // namespace

// Values go in and come out, so no storage or server is set up. A slot with a _data partner runs
// once for each row added there, and QFETCH must use the column names and types that the partner
// declares.
class TestKnowledgeLibraryRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { T::setChinese(false); }

    // Vector files are never books; groups come in first-seen order after "All", and a filter
    // on a group whose last book went falls back to "All" because the label is no longer there.
    void listingGroupsAndFilter()
    {
        // Vector names appear both beside their book and alone. The lone one carries the group
        // "z", which must not reach the group list either.
        const QList<Record> listed{book("a.txt", "work"),      book("a.txt.vector.json", ""),
                                   book("b.md", ""),           book("c.json", "home"),
                                   book("x.vector.json", "z"), book("d.txt", "work")};
        const QList<Record> books = rules::booksOf(listed);
        QCOMPARE(fileNamesOf(books), (QStringList{"a.txt", "b.md", "c.json", "d.txt"}));
        QCOMPARE(rules::groupSet(books, "All"), (QStringList{"All", "work", "home"}));
        // The last argument is the label that stands for no filter. Passing it as the group gives
        // all four books, while an unknown group gives an empty list: the fallback to "All" is not
        // made in here.
        QCOMPARE(fileNamesOf(rules::filtered(books, "work", "All")),
                 (QStringList{"a.txt", "d.txt"}));
        QCOMPARE(fileNamesOf(rules::filtered(books, "All", "All")).size(), 4);
        QVERIFY(rules::filtered(books, "none", "All").isEmpty());
        // "home" loses its only book: the chip goes.
        QVERIFY(!rules::groupSet({books[0], books[1], books[3]}, "All").contains("home"));
        // Books without groups: "All" alone (no chips shown).
        QCOMPARE(rules::groupSet({book("a.txt", "")}, "全部"), QStringList{"全部"});
    }

    // The limit is inclusive: 10240 bytes, 10 × 1024, ask nothing and one byte more does. The size
    // is divided by 1024 and rounded to two places, so 10241 still reads "10.00", and 12345 / 1024
    // = 12.0557 becomes "12.06". Larger sizes stay in KB.
    void sizeQuestion_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("kb"); // empty: no question
        QTest::newRow("empty") << qint64(0) << QString();
        QTest::newRow("exactly the limit") << qint64(10240) << QString();
        QTest::newRow("one byte over") << qint64(10241) << QStringLiteral("10.00");
        QTest::newRow("a megabyte and a half") << qint64(1572864) << QStringLiteral("1536.00");
        QTest::newRow("rounded") << qint64(12345) << QStringLiteral("12.06");
    }
    void sizeQuestion()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, kb);
        QCOMPARE(rules::sizeQuestionKb(bytes).value_or(QString()), kb);
    }

    // Texts and vectors are paired by position, so two texts with one vector raise VantiError
    // instead of losing a chunk. The result is compared as parsed JSON, where 1 and 1.0 are equal.
    void vectorList()
    {
        QCOMPARE(rules::vectorChunks({}, {}), Record::array());
        const Record list = rules::vectorChunks({"one", "two"}, {{0.5, 1}, {-0.25, 2}});
        QCOMPARE(list, json::parse(QByteArray(
                           "[{\"content\":\"one\",\"embeddings\":[0.5,1.0]},"
                           "{\"content\":\"two\",\"embeddings\":[-0.25,2.0]}]")));
        QVERIFY_THROWS_EXCEPTION(VantiError, rules::vectorChunks({"one", "two"}, {{1}}));
    }

    // The first 10 of 25 entries, texts cut at 50 characters and vectors at 3 numbers.
    void preview()
    {
        // Entry 0 is over both limits: 60 characters become 50 plus "...", and four numbers become
        // three plus "...". Entry 1 has two numbers and gets no mark.
        Record chunks = Record::array();
        for (int i = 0; i < 25; ++i)
            chunks.push_back(Record{{"content", i == 0 ? std::string(60, 'x') : "short"},
                                    {"embeddings", i == 1 ? Record::array({1, 2})
                                                          : Record::array({0.5, 1, 2, 3})}});
        const Record shown = json::parse(rules::vectorPreview(chunks));
        QCOMPARE(shown.size(), std::size_t(10));
        QCOMPARE(shown[0]["content"], Record(std::string(50, 'x') + "..."));
        QCOMPARE(shown[0]["embeddings"], json::parse(QByteArray("[0.5,1,2,\"...\"]")));
        QCOMPARE(shown[1]["embeddings"], json::parse(QByteArray("[1,2]")));
        // Looks at the raw text, because parsing it as above hides the two-space indentation.
        QVERIFY(rules::vectorPreview(chunks).contains(QStringLiteral("\n  {\n    \"content\"")));

        // Both broken entries, 3 and 2, lie within the ten that are shown. The copy is taken
        // afresh for the second case, so each one has a single defect.
        Record broken = chunks;
        broken[3]["embeddings"] = Record::array({1, "x"});
        QVERIFY_THROWS_EXCEPTION(VantiError, rules::vectorPreview(broken));
        broken = chunks;
        broken[2].erase("content");
        QVERIFY_THROWS_EXCEPTION(VantiError, rules::vectorPreview(broken));
    }

    // A title ending in .md is kept; one ending in .json or .TXT gets .txt added after its ending,
    // not in place of it.
    void fileNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("words") << "My Knowledge Book" << "My_Knowledge_Book.txt";
        QTest::newRow("markdown stays") << "notes.md" << "notes.md";
        QTest::newRow("json is not kept") << "a.json" << "a.json.txt";
        QTest::newRow("case-sensitive") << "A.TXT" << "A.TXT.txt";
        QTest::newRow("blanks") << "   " << ".txt"; // "___.txt": the leading run of "_" goes
        QTest::newRow("chinese") << "我的知识库" << "我的知识库.txt";
    }
    void fileNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, fileName);
        QCOMPARE(rules::fileNameForTitle(title), fileName);
    }

    // The three flags say what was changed. Changed text outranks a new name, and a new name
    // outranks a new group. The enum travels as int, which Qt Test can store and print without
    // further declarations.
    void editCases_data()
    {
        QTest::addColumn<bool>("content");
        QTest::addColumn<bool>("name");
        QTest::addColumn<bool>("group");
        QTest::addColumn<int>("expected");
        using E = rules::EditCase;
        QTest::newRow("nothing") << false << false << false << int(E::Nothing);
        QTest::newRow("group only") << false << false << true << int(E::GroupOnly);
        QTest::newRow("rename") << false << true << false << int(E::Rename);
        QTest::newRow("rename and group") << false << true << true << int(E::Rename);
        QTest::newRow("content") << true << false << false << int(E::Content);
        QTest::newRow("content and name") << true << true << true << int(E::Content);
    }
    void editCases()
    {
        QFETCH(bool, content);
        QFETCH(bool, name);
        QFETCH(bool, group);
        QFETCH(int, expected);
        QCOMPARE(int(rules::editCase(content, name, group)), expected);
    }

    // An emptied value and an unchanged one are different results: taking out the last book gives
    // an empty text to be written, while a value that names no removed book stays as it is, stray
    // blanks included. The order of the removed names does not matter.
    void roleLinks_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("after"); // "<unchanged>" when nothing is written
        QTest::newRow("trimmed, empty pieces dropped")
            << " a.txt , ,b.txt" << QStringList{"a.txt"} << "b.txt";
        QTest::newRow("the last book") << "a.txt" << QStringList{"a.txt"} << "";
        QTest::newRow("not used") << " b.txt , ,c.txt" << QStringList{"a.txt"} << "<unchanged>";
        QTest::newRow("several") << "a.txt,b.txt,c.txt" << QStringList{"c.txt", "a.txt"}
                                 << "b.txt";
        QTest::newRow("empty value") << "" << QStringList{"a.txt"} << "<unchanged>";
    }
    void roleLinks()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, removed);
        QFETCH(QString, after);
        QCOMPARE(rules::withoutBooks(value, removed).value_or(QStringLiteral("<unchanged>")), after);
    }

    // The name comes first, then the id, then a fixed word. An empty name counts as a missing one,
    // and a record with neither field is accepted.
    void roleLabels()
    {
        QCOMPARE(rules::roleLabel(Record{{"name", "Ann"}, {"id", "1"}}), QStringLiteral("Ann"));
        QCOMPARE(rules::roleLabel(Record{{"name", ""}, {"id", "1"}}), QStringLiteral("1"));
        QCOMPARE(rules::roleLabel(Record::object()), QStringLiteral("Unknown"));
    }
};

VANTI_REGISTER_TEST(TestKnowledgeLibraryRules)
#include "tst_knowledgelibraryrules.moc"
