// The memory page's logic without widgets: the filter, the modes, selection by content, the
// reorder index rule, the split of an added text and what an export takes.
#include "core/memory/MemoryPageState.h"
#include "core/platform/AppPaths.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>

using namespace vanti;

namespace {

// The id names both the file that loadedState() writes and the chat its state is built for, so
// load() finds exactly that file.
const QString kPageChat = QStringLiteral("3f2a7c1e-0000-4000-8000-0000000000aa");

// Stores the contents as enabled memories numbered from 0 and answers a loaded state.
std::unique_ptr<MemoryPageState> loadedState(const QStringList &contents)
{
    // The contents go through a real file and load(), so the tests also cover reading from disk.
    // Repeated contents stay separate entries, told apart by their order alone.
    Record array = Record::array();
    qint64 order = 0;
    for (const QString &content : contents)
        array.push_back(MemoryItem{content, true, order++}.toJson());
    test::writeFile(AppPaths::documentsSubdir(QStringLiteral("memories")) + QLatin1Char('/') +
                        kPageChat + QStringLiteral(".json"),
                    json::dumpUtf8(array));
    // The state is built after the file is in place and load() is awaited, so the caller can query
    // it at once.
    auto state = std::make_unique<MemoryPageState>(kPageChat, std::make_shared<MemoryService>());
    test::wait(state->load());
    return state;
}

// Drops the enabled flag and the order number, so comparisons check the texts and their sequence.
QStringList contentsOf(const QList<MemoryItem> &items)
{
    QStringList out;
    for (const MemoryItem &item : items)
        out << item.content;
    return out;
}

} // namespace

class TestMemoryPageState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row too, so the file of one row cannot reach the next.
    void init() { QDir(AppPaths::documentsSubdir(QStringLiteral("memories"))).removeRecursively(); }

    void filter_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("visible");
        // Must list the same texts as filter() loads, because the rows below pick their
        // expectations from it by index.
        const QStringList all{QStringLiteral("likes green tea"), QStringLiteral("Lives in Oslo"),
                              QStringLiteral("teaches piano")};
        QTest::newRow("empty") << QString() << all;
        // Blanks count as no search. Taken literally, three spaces would match none of the texts.
        QTest::newRow("only blanks") << QStringLiteral("   ") << all;
        // The match is on any part of the text: "TEA" finds "tea" in the first and the start of
        // "teaches" in the third.
        QTest::newRow("capitals find lower case")
            << QStringLiteral("TEA") << QStringList{all[0], all[2]};
        // Without trimming, the blanks around "oslo" would keep it from matching, as "Lives in
        // Oslo" ends at the word.
        QTest::newRow("trimmed") << QStringLiteral("  oslo ") << QStringList{all[1]};
        QTest::newRow("nothing") << QStringLiteral("coffee") << QStringList();
    }
    void filter()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, visible);
        auto state = loadedState({QStringLiteral("likes green tea"), QStringLiteral("Lives in Oslo"),
                                  QStringLiteral("teaches piano")});
        state->setSearchText(search);
        QCOMPARE(contentsOf(state->visibleMemories()), visible);
        // Reordering works on the whole list, whatever the search.
        state->toggleReorderMode();
        // In the "nothing" row this goes from no visible memory back to three.
        QCOMPARE(state->visibleMemories().size(), 3);
    }

    // The toggles are used without closeMode() in between, so each must leave the other mode by
    // itself.
    void modesExcludeEachOther()
    {
        auto state = loadedState({QStringLiteral("a"), QStringLiteral("b")});
        QVERIFY(state->offersBatchActions());
        state->toggleMultiSelectMode();
        state->toggleSelection(QStringLiteral("a"));
        QCOMPARE(state->selectedCount(), 1);
        state->toggleReorderMode();
        QCOMPARE(state->mode(), MemoryPageState::Mode::Reorder);
        // Entering reorder mode drops the selection made in multi-select mode, from 1 to 0.
        QCOMPARE(state->selectedCount(), 0);
        state->toggleMultiSelectMode();
        QCOMPARE(state->mode(), MemoryPageState::Mode::MultiSelect);
        state->closeMode();
        QCOMPARE(state->mode(), MemoryPageState::Mode::Normal);
        // A single memory gives nothing to reorder or select in bulk, so the actions are offered
        // for two and not for one.
        QVERIFY(!loadedState({QStringLiteral("only")})->offersBatchActions());
    }

    // Indices count in the list before the move; a drop after the last row is its length.
    void moveRow_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("order");
        // Taking "a" out shifts the later rows up, so target 3 becomes index 2 and "a" ends after
        // "c".
        QTest::newRow("first below the third") << 0 << 3 << QStringList{"b", "c", "a"};
        QTest::newRow("last to the top") << 2 << 0 << QStringList{"c", "a", "b"};
        // "a" goes in front of the row that was at index 2, which is "c". Counting after the
        // removal would give b, c, a instead.
        QTest::newRow("first before the third") << 0 << 2 << QStringList{"b", "a", "c"};
        // A move without effect still answers the full list, since an empty answer stands for a
        // refused move.
        QTest::newRow("onto itself") << 1 << 1 << QStringList{"a", "b", "c"};
        // With three rows, from may be 0 to 2, while to may also be 3, the place after the last
        // row.
        QTest::newRow("out of range") << 3 << 0 << QStringList();
        QTest::newRow("past the end") << 0 << 4 << QStringList();
    }
    void moveRow()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, order);
        auto state = loadedState({"a", "b", "c"});
        QCOMPARE(state->moveRow(from, to), order);
        // A refused move must leave the state's own list as it was, not just answer an empty one.
        const QStringList kept = order.isEmpty() ? QStringList{"a", "b", "c"} : order;
        QCOMPARE(contentsOf(state->memories()), kept);
    }

    void splitAddText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("word, empty, blanks, word")
            << QStringLiteral("tea\n\n   \ncoffee") << QStringList{"tea", "coffee"};
        // Blanks inside a line that has text are kept, and the newline at the end adds no empty
        // entry.
        QTest::newRow("lines kept as typed")
            << QStringLiteral("  likes tea \ncoffee\n") << QStringList{"  likes tea ", "coffee"};
        QTest::newRow("only blanks") << QStringLiteral(" \n\t\n") << QStringList();
    }
    void splitAddText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(MemoryPageState::splitAddText(text), lines);
    }

    // Select All under a search takes the visible rows only, and the export takes the selected
    // visible rows in list order, memories sharing a content together.
    void selectionAndExport()
    {
        auto state = loadedState({"green tea", "oslo", "tea", "green tea"});
        state->toggleMultiSelectMode();
        state->setSearchText(QStringLiteral("tea"));
        state->selectAll();
        // Selection goes by content: three rows match "tea", but two of them share "green tea", so
        // two contents are counted.
        QCOMPARE(state->selectedCount(), 2);
        QVERIFY(!state->isSelected(QStringLiteral("oslo")));
        QCOMPARE(state->exportContents(), (QStringList{"green tea", "tea", "green tea"}));
        // Narrowing the search keeps the selection. "tea" is still selected but no longer visible,
        // so the export leaves it out.
        state->setSearchText(QStringLiteral("green"));
        QCOMPARE(state->exportContents(), (QStringList{"green tea", "green tea"}));
        // Contents are joined by one newline, with none after the last.
        QCOMPARE(MemoryPageState::exportText(state->exportContents()),
                 QByteArray("green tea\ngreen tea"));
        state->deselectAll();
        QVERIFY(state->exportContents().isEmpty());
        // With nothing to export the failure comes out of the awaited task as an exception.
        QVERIFY_THROWS_EXCEPTION(std::exception, test::wait(state->writeExport()));
    }

    // Deleting with nothing selected deletes nothing and still leaves multi-select mode.
    void removingAnEmptySelection()
    {
        auto state = loadedState({"a", "b"});
        state->toggleMultiSelectMode();
        test::wait(state->removeSelected());
        // The mode is checked after the task has finished, as removeSelected() is what closes it.
        QCOMPARE(state->mode(), MemoryPageState::Mode::Normal);
        QCOMPARE(contentsOf(state->memories()), (QStringList{"a", "b"}));
    }
};

VANTI_REGISTER_TEST(TestMemoryPageState)
#include "tst_memorypagestate.moc"
