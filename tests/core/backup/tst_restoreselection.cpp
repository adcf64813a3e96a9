/*
 * Checks how RestoreSelection turns a backup's category options and per-item maps into filters for
 * a restore, and how it builds item keys and pulls ids out of file names. Most tests are table
 * driven: a _data slot fills rows, and Qt Test then runs the slot of the same name once for each
 * row. Item maps are named by a shape word in the tables and built by mapOf, so an absent map and
 * an empty one stay separate cases. Filter results are flattened to text before comparing, with a
 * marker word standing for "no filter".
 */
#include "core/backup/RestoreSelection.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {

// Per-item maps of the table's columns: absent, empty, nothing chosen, one chosen, and one
// whose value is the text "true" (which chooses nothing).
std::optional<Record> mapOf(const QString &shape)
{
    // An absent map is nullopt, not an empty object; the consumer table expects different results
    // for the two.
    if (shape == QLatin1String("absent"))
        return std::nullopt;
    if (shape == QLatin1String("empty"))
        return Record::object();
    if (shape == QLatin1String("none chosen"))
        return Record{{"c1:First", false}, {"c2:Second", false}};
    if (shape == QLatin1String("one chosen"))
        return Record{{"c1:First", false}, {"c2:Second", true}};
    // Neither value is the boolean true: one is text and the other the number 1, so a reader that
    // converts loosely would choose c1 or c2 and fail the row.
    if (shape == QLatin1String("text true"))
        return Record{{"c1:First", "true"}, {"c2:Second", 1}};
    // A mistyped shape in a table aborts the run here instead of passing as one of the real cases.
    qFatal("unknown shape");
}

// QSet has no defined iteration order, so the ids are sorted before they are joined and compared
// with fixed text.
QStringList sorted(const QSet<QString> &set)
{
    QStringList out(set.begin(), set.end());
    out.sort();
    return out;
}

} // namespace

class TestRestoreSelection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keysInOrder()
    {
        // List comparison is order-sensitive, so these tests pin the order as well as the names.
        // The two orders differ: maskConfigs comes before roleConfigs here and after it among the
        // item categories, which also leave out systemPrompt and customPrompts (13 - 2 = 11).
        QCOMPARE(RestoreSelection::optionKeys(),
                 (QStringList{"apiConfigs", "maskConfigs", "roleConfigs", "systemPrompt",
                              "customPrompts", "chats", "stories", "knowledgeBooks",
                              "injectedPrompts", "eventBooks", "momentsConfigs", "kvdata",
                              "homeSettings"}));
        QCOMPARE(RestoreSelection::itemCategories(),
                 (QStringList{"apiConfigs", "roleConfigs", "maskConfigs", "chats", "stories",
                              "knowledgeBooks", "injectedPrompts", "eventBooks",
                              "momentsConfigs", "kvdata", "homeSettings"}));
        const Record options = RestoreSelection::defaultOptions();
        QCOMPARE(int(options.size()), 13);
        for (const auto &[key, value] : options.items())
            QCOMPARE(value, Record(true));
        const Record detailed = RestoreSelection::emptyDetailedOptions();
        QCOMPARE(int(detailed.size()), 11);
        // Each default map is present but empty, which readers do not treat like an absent one;
        // see the "empty" row of the consumer table.
        for (const auto &[key, value] : detailed.items())
            QCOMPARE(value, Record::object());
    }

    // The consumer table: how each reader treats an absent map, an empty one, one where nothing
    // is chosen, one where one item is, and values that are not exactly true.
    void consumers_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("contentFiles"); // "all" or the ids that pass
        QTest::addColumn<QString>("memoryFiles");  // "all" or the names
        QTest::addColumn<QString>("databaseChats"); // "all" or the ids
        QTest::addColumn<bool>("rowC1Restored");    // notepad row "c1"
        QTest::addColumn<bool>("configC1Merged");   // config {id c1, name First}
        QTest::newRow("absent") << "absent" << "all" << "all" << "all" << true << true;
        // An empty map splits the readers: content files and database chats pass unfiltered, while
        // no memory file passes and no config is merged.
        QTest::newRow("empty") << "empty" << "all" << "" << "all" << true << false;
        // Row c1 is still restored although its own entry is false. It is held back only in the
        // next case, where another item, c2, is chosen.
        QTest::newRow("nothing chosen") << "none chosen" << "" << "" << "" << true << false;
        QTest::newRow("one chosen") << "one chosen" << "c2" << "c2.json" << "c2" << false << false;
        QTest::newRow("the text true") << "text true" << "" << "" << "" << true << false;
    }
    void consumers()
    {
        QFETCH(QString, shape);
        QFETCH(QString, contentFiles);
        QFETCH(QString, memoryFiles);
        QFETCH(QString, databaseChats);
        QFETCH(bool, rowC1Restored);
        QFETCH(bool, configC1Merged);
        const auto map = mapOf(shape);

        const auto files = RestoreSelection::contentFileIds(map);
        // A missing result prints as "all", while a present but empty set joins to "", so "no
        // filter" and "nothing passes" cannot be confused.
        QCOMPARE(files ? sorted(*files).join(',') : QStringLiteral("all"), contentFiles);
        const auto memories = RestoreSelection::memoryFileNames(map);
        QCOMPARE(memories ? memories->join(',') : QStringLiteral("all"), memoryFiles);
        const auto chats = RestoreSelection::databaseChatIds(map);
        QCOMPARE(chats ? chats->join(',') : QStringLiteral("all"), databaseChats);
        QCOMPARE(RestoreSelection::notepadRowChosen(map, QStringLiteral("c1")), rowC1Restored);
        // The id and name together match the map key "c1:First"; the notepad check above passes
        // the id alone.
        QCOMPARE(RestoreSelection::configChosen(map, Record{{"id", "c1"}, {"name", "First"}}),
                 configC1Merged);
    }

    // Media: the role and mask maps together; both absent is an unfiltered copy.
    void mediaIds_data()
    {
        QTest::addColumn<QString>("roles");
        QTest::addColumn<QString>("masks");
        QTest::addColumn<QString>("ids"); // "unfiltered" or the ids (empty: every file passes)
        QTest::newRow("both absent") << "absent" << "absent" << "unfiltered";
        // One present map is enough to switch filtering on, even when it is empty and the other is
        // absent.
        QTest::newRow("roles empty") << "empty" << "absent" << "";
        QTest::newRow("nothing chosen") << "none chosen" << "none chosen" << "";
        QTest::newRow("one role chosen") << "one chosen" << "absent" << "c2";
        // Both maps choose c2, and the set holds it once, so the expected text is "c2" and not
        // "c2,c2".
        QTest::newRow("role and mask") << "one chosen" << "one chosen" << "c2";
    }
    void mediaIds()
    {
        QFETCH(QString, roles);
        QFETCH(QString, masks);
        QFETCH(QString, ids);
        const auto chosen = RestoreSelection::mediaIds(mapOf(roles), mapOf(masks));
        QCOMPARE(chosen ? sorted(*chosen).join(',') : QStringLiteral("unfiltered"), ids);
    }

    void keys_data()
    {
        QTest::addColumn<Record>("item");
        QTest::addColumn<QString>("key");
        // A numeric id is written as text, giving "5:Notes".
        QTest::newRow("id and name") << Record{{"id", 5}, {"name", "Notes"}} << "5:Notes";
        QTest::newRow("title") << Record{{"title", "Trip"}} << ":Trip";
        QTest::newRow("name before title") << Record{{"id", "s"}, {"title", "T"}, {"name", "N"}}
                                           << "s:N";
        QTest::newRow("file name") << Record{{"id", "x"}, {"fileName", "x.txt"}} << "x:x.txt";
        QTest::newRow("nothing") << Record{{"id", "7"}} << "7:unnamed";
        // A null id gives an empty id part, the same as a missing one in the "title" row.
        QTest::newRow("null id") << Record{{"id", nullptr}, {"name", "A"}} << ":A";
        QTest::newRow("colon in the id") << Record{{"id", "a:b"}, {"name", "A"}} << "a:b:A";
    }
    void keys()
    {
        QFETCH(Record, item);
        QFETCH(QString, key);
        QCOMPARE(RestoreSelection::itemKey(item), key);
    }

    void idParts()
    {
        // The cut is at the first colon, so colons in the title do not matter.
        QCOMPARE(RestoreSelection::idPart(QStringLiteral("c1:Title: more")), QStringLiteral("c1"));
        QCOMPARE(RestoreSelection::idPart(QStringLiteral("nocolon")), QStringLiteral("nocolon"));
        // QString() compares equal to any empty string, so this does not tell a null result from
        // an empty one.
        QCOMPARE(RestoreSelection::idPart(QStringLiteral(":Trip")), QString());
        // Config keys take the name only, "unnamed" without one (also for a title).
        QCOMPARE(RestoreSelection::configKey(Record{{"id", "r1"}, {"title", "T"}}),
                 QStringLiteral("r1:unnamed"));
        // A null name counts as no name.
        QCOMPARE(RestoreSelection::configKey(Record{{"id", 5}, {"name", nullptr}}),
                 QStringLiteral("5:unnamed"));
    }

    void categoryOptions()
    {
        const Record options{{"stories", false}, {"chats", true}, {"kvdata", "true"}};
        QVERIFY(RestoreSelection::isCategoryChosen(options, "chats"));
        QVERIFY(!RestoreSelection::isCategoryChosen(options, "stories"));
        QVERIFY(!RestoreSelection::isCategoryChosen(options, "kvdata"));
        QVERIFY(!RestoreSelection::isCategoryChosen(options, "eventBooks")); // absent
        // A value of the wrong type, here an array, yields no map rather than an empty one.
        QVERIFY(!RestoreSelection::itemMap(Record{{"chats", Record::array()}}, "chats"));
    }

    // The id a restore takes from a file name.
    void fileIds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::newRow("plain") << "notes.txt" << "notes";
        QTest::newRow("uuid") << "0a1b2c3d-0000-4000-8000-00000000abcd.json"
                              << "0a1b2c3d-0000-4000-8000-00000000abcd";
        QTest::newRow("digits") << "1700000000000.json" << "1700000000000";
        // With an underscore in the stem, a part that looks like an id is taken: "my_book" gives
        // "my". In "long-name-with-dashes_42" the dashes rule out the first part, so the last one,
        // "42", is used.
        QTest::newRow("first part") << "my_book.txt" << "my";
        QTest::newRow("first part, dashes") << "Report_2024-final.md" << "Report";
        QTest::newRow("last part") << "long-name-with-dashes_42.json" << "42";
        // Only the last extension is removed, so ".vector" stays in the id.
        QTest::newRow("vector file") << "x.txt.vector.json" << "x.txt.vector";
        QTest::newRow("no dot") << "README" << "README";
        QTest::newRow("trailing dot") << "name." << "name.";
        // Both parts contain dashes and neither is a uuid, so the whole stem is kept.
        QTest::newRow("neither part") << "a-b_c-d.json" << "a-b_c-d";
    }
    void fileIds()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QCOMPARE(RestoreSelection::extractIdFromFileName(name), id);
    }

    void looksLikeId_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("id");
        // These two rows fix the limit for plain letters: 16 pass, 17 do not. The 40 digits below
        // show that digits alone may run longer.
        QTest::newRow("16 letters") << "abcdefghijklmnop" << true;
        QTest::newRow("17 letters") << "abcdefghijklmnopq" << false;
        QTest::newRow("40 digits") << QString(40, QLatin1Char('9')) << true;
        QTest::newRow("upper-case uuid") << "0A1B2C3D-0000-4000-8000-00000000ABCD" << false;
        QTest::newRow("uuid") << "0a1b2c3d-0000-4000-8000-00000000abcd" << true;
        QTest::newRow("dash") << "a-b" << false;
        QTest::newRow("empty") << "" << false;
        // Two characters are well within the length limit, so it is the letters themselves that
        // are refused.
        QTest::newRow("non-ASCII letters") << "éé" << false;
    }
    void looksLikeId()
    {
        QFETCH(QString, text);
        QFETCH(bool, id);
        QCOMPARE(RestoreSelection::looksLikeId(text), id);
    }
};

// The .moc include that follows is needed because a Q_OBJECT class is defined in this source file
// and not in a header; it must come after the class.
VANTI_REGISTER_TEST(TestRestoreSelection)
#include "tst_restoreselection.moc"
