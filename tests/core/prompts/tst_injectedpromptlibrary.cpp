// The injected prompt library's state: filter, cycles, reorder under a filter, multi-select,
// and changes stored by another screen in between.
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/prompts/InjectedPromptLibrary.h"
#include "tests/core/prompts/InjectedPromptFixture.h"
#include "tests/support/TestMain.h"

#include <memory>

using namespace vanti;
using namespace vanti::test::injected;

using ReorderResult = InjectedPromptLibrary::ReorderResult;
// Lets QTest carry the enum in a data column. The macro has to stand at global scope and ahead of
// the first addColumn<ReorderResult>().
Q_DECLARE_METATYPE(ReorderResult)

namespace {

// Five prompts over the groups b, A, an empty group and none.
const char *const kFilterLibrary =
    "[{'id':'1','name':'Alpha','content':'say abc here','group':'b'},"
    "{'id':'2','name':'ABC title','content':'x','group':'A'},"
    "{'id':'3','name':'gamma','content':'nothing','group':''},"
    "{'id':'4','name':'delta','content':'ABCD'},"
    "{'id':'5','name':'eps','content':'abc','group':'b'}]";

// A, x, B, y, C with A, B and C in the group s.
const char *const kReorderLibrary =
    "[{'id':'a','name':'A','group':'s'},{'id':'x','name':'x'},{'id':'b','name':'B','group':'s'},"
    "{'id':'y','name':'y'},{'id':'c','name':'C','group':'s'}]";

// Names as the library holds them in memory. Tests set them beside storedNames(), since the two
// may differ after a change made elsewhere.
QStringList libraryNames(const InjectedPromptLibrary &library)
{
    return namesOf(library.prompts());
}

} // namespace

// Most tests store a list, load a library on it, act, and then compare the library's own list with
// the stored one. The StorageService is declared before the library built on it, so it is
// destroyed after it. A second StorageService plays the other screen.
class TestInjectedPromptLibrary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { m_prefs = std::make_unique<test::FreshPreferences>(); }
    // Some tests fix the Clock or switch the language without undoing it, and leave that to this
    // step.
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
    }

    void filterByGroupAndSearch_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        // "All" is the label of the entry without a group filter, not a group of a prompt, so it
        // also shows prompts 3 and 4, which have no group.
        QTest::newRow("everything")
            << "All"
            << "" << QStringList{"Alpha", "ABC title", "gamma", "delta", "eps"};
        // The query becomes "abc" and is sought in name and content: 1 and 5 match by content, 2
        // by its name and 4 by "ABCD". Only gamma has it in neither.
        QTest::newRow("search trimmed and lower-cased")
            << "All"
            << "  ABC " << QStringList{"Alpha", "ABC title", "delta", "eps"};
        // Both filters must hold: of the four matches above, 2 and 4 are not in group b.
        QTest::newRow("group and search") << "b"
                                          << "  ABC " << QStringList{"Alpha", "eps"};
        QTest::newRow("group exactly") << "A"
                                       << "" << QStringList{"ABC title"};
        // Trimmed to nothing, the query counts as no search; sought literally, three blanks would
        // match none of these prompts.
        QTest::newRow("blanks keep every prompt") << "b"
                                                  << "   " << QStringList{"Alpha", "eps"};
        QTest::newRow("nothing matches") << "b"
                                         << "zzz" << QStringList{};
    }
    void filterByGroupAndSearch()
    {
        QFETCH(QString, group);
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        storePromptList(m_prefs->store(), kFilterLibrary);
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();
        library.setSelectedGroup(group);
        library.setSearchQuery(query);
        QCOMPARE(namesOf(library.filteredPrompts()), shown);
    }

    void searchBeyondAscii_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        // Folding only ASCII letters would leave Ä and ä different and find nothing.
        QTest::newRow("umlaut") << QString::fromUtf8("ärger") << QStringList{QString::fromUtf8("ÄRGER")};
        // The text is in the content, yet the result is listed by name, hence ÄRGER. The outer
        // blanks are trimmed here as well.
        QTest::newRow("greek") << QString::fromUtf8(" ΣοφΙΑ ") << QStringList{QString::fromUtf8("ÄRGER")};
        // The emoji takes two UTF-16 units, and the X behind it must still be lower-cased
        // correctly.
        QTest::newRow("past an emoji") << QString::fromUtf8("😀 x") << QStringList{"plain"};
        QTest::newRow("chinese") << QString::fromUtf8("环境") << QStringList{"plain"};
    }
    void searchBeyondAscii()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        storePromptList(m_prefs->store(),
                        QString::fromUtf8("[{'id':'1','name':'ÄRGER','content':'σοφια'},"
                                          "{'id':'2','name':'plain','content':'😀 X 环境'}]"));
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();
        library.setSearchQuery(query);
        QCOMPARE(namesOf(library.filteredPrompts()), shown);
    }

    void groupsInOrderOfFirstOccurrence()
    {
        storePromptList(m_prefs->store(), kFilterLibrary);
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();
        // b comes from prompt 1 and A from prompt 2. The empty group of 3 and the missing one of 4
        // add no entry, and the second b of prompt 5 is not repeated.
        QCOMPARE(library.groups(), QStringList({"All", "b", "A"}));
        QCOMPARE(library.selectedGroup(), QStringLiteral("All"));

        // Deleting the last prompt of the selected group falls back to All.
        library.setSelectedGroup("A");
        // Prompt 2 is the only one in A. If the selection stayed on A, the page would filter by a
        // group that no longer exists and show nothing.
        library.deletePrompt("2");
        QCOMPARE(library.groups(), QStringList({"All", "b"}));
        QCOMPARE(library.selectedGroup(), QStringLiteral("All"));

        // Hiding the search bar empties the query.
        library.setSearchVisible(true);
        library.setSearchQuery("abc");
        // A query left behind would go on filtering with no visible field to clear it.
        library.setSearchVisible(false);
        QCOMPARE(library.searchQuery(), QString());
    }

    void cycles_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored"); // the prompt's field as JSON, empty for absent
        QTest::addColumn<QString>("next");
        // An absent status counts as global, so the first tap moves on to manual.
        QTest::newRow("status absent") << "enableStatus"
                                       << ""
                                       << "manual";
        QTest::newRow("status global") << "enableStatus"
                                       << "'global'"
                                       << "manual";
        QTest::newRow("status manual") << "enableStatus"
                                       << "'manual'"
                                       << "disabled";
        QTest::newRow("status disabled") << "enableStatus"
                                         << "'disabled'"
                                         << "global";
        // Text that is not in the cycle starts it again at the first value, so 'Global' becomes
        // global and not manual.
        QTest::newRow("status unknown") << "enableStatus"
                                        << "'Global'"
                                        << "global";
        // A number is not read as a status: it takes the default, global, and so steps to manual,
        // unlike unknown text.
        QTest::newRow("status not text") << "enableStatus"
                                         << "3"
                                         << "manual";
        QTest::newRow("role absent") << "role"
                                     << ""
                                     << "user";
        QTest::newRow("role system") << "role"
                                     << "'system'"
                                     << "user";
        QTest::newRow("role user") << "role"
                                   << "'user'"
                                   << "assistant";
        QTest::newRow("role assistant") << "role"
                                        << "'assistant'"
                                        << "system";
        // The same rule for roles: unknown text goes to the first value, system, while an absent
        // role steps from system to user.
        QTest::newRow("role unknown") << "role"
                                      << "'narrator'"
                                      << "system";
    }
    void cycles()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, next);
        // For role and 'user' this gives ,'role':'user' to append to prompt p; an empty cell
        // leaves the key out entirely, which is not the same as an empty text.
        const QString field = stored.isEmpty() ? QString() : ",'" + key + "':" + stored;
        storePromptList(m_prefs->store(),
                        "[{'id':'o','name':'other'},{'id':'p','name':'P'" + field + "}]");
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();
        // Starts after load(), so just the write of the toggle is counted.
        PromptListWrites watch(m_prefs->store());
        const auto failure =
            key == u"role" ? library.toggleRoleType("p") : library.toggleEnableStatus("p");
        // The toggles return an error text, or nothing on success.
        QVERIFY(!failure);
        QCOMPARE(watch.count(), 1);
        // Index 1 is p. The other prompt stands before it, so a change applied to the first entry
        // would be noticed.
        const QList<Record> after = storedPrompts();
        QCOMPARE(json::getString(after[1], toStd(key)), next);
        QVERIFY(
            !after[0].contains(toStd(key))); // a default is written only into the changed prompt
        QCOMPARE(json::getString(library.prompts()[1], toStd(key)), next); // loaded
    }

    void cycleOfAVanishedPromptFails_data()
    {
        QTest::addColumn<bool>("role");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("message");
        // The two actions word the missing prompt differently, in both languages, so the rows
        // compare whole messages and not just their beginnings.
        QTest::newRow("status") << false << false
                                << "Update status failed: Exception: Prompt not found";
        QTest::newRow("role")
            << true << false << "Update role failed: Exception: Prompt with specified ID not found";
        QTest::newRow("status zh")
            << false << true << QString::fromUtf8("更新状态失败: Exception: 找不到提示词");
        QTest::newRow("role zh") << true << true
                                 << QString::fromUtf8(
                                        "更新角色失败: Exception: 找不到指定ID的提示词");
    }
    void cycleOfAVanishedPromptFails()
    {
        QFETCH(bool, role);
        QFETCH(bool, chinese);
        QFETCH(QString, message);
        T::setChinese(chinese);
        storePromptList(m_prefs->store(), "[{'id':'p','name':'P'}]");
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();
        // The deletion goes past the library, which still lists p and finds it gone only when it
        // reads the stored list for the toggle.
        StorageService().deleteInjectedPrompt("p"); // another screen deletes it
        PromptListWrites watch(m_prefs->store());
        const auto failure = role ? library.toggleRoleType("p") : library.toggleEnableStatus("p");
        // A toggle that wrongly succeeded would give an empty text here and fail the comparison.
        QCOMPARE(failure.value_or(QString()), message);
        QCOMPARE(watch.count(), 0);
        // Failure does not reload: P is still listed although the stored list is now empty.
        QCOMPARE(libraryNames(library), QStringList{"P"}); // the list on screen stays
    }

    // Every change starts from the stored list, so what another screen stored in between stays.
    void changesKeepWhatAnotherScreenStored()
    {
        storePromptList(m_prefs->store(), "[{'id':'1','name':'one'},{'id':'2','name':'two'}]");
        StorageService pageStorage;
        InjectedPromptLibrary library(pageStorage);
        library.load();

        StorageService other;
        // New prompts take their id from the clock in milliseconds. Fixing it makes the id known,
        // and the deletion further down names it.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        other.addInjectedPrompt(Record{{"name", "added elsewhere"}});
        // At this point the library has loaded two prompts and the store holds three. Writing the
        // library's own list would lose the third.
        QVERIFY(library.toggleEnableStatus("1") == std::nullopt);
        QCOMPARE(storedNames(), QStringList({"one", "two", "added elsewhere"}));
        QCOMPARE(json::getString(storedPrompts()[0], "enableStatus"), QStringLiteral("manual"));

        // The edit touches prompt 2 and the next toggle prompt 1, so the edited text survives only
        // if the toggle leaves the other entries as stored.
        Record edited = storedPrompts()[1];
        edited["content"] = "edited elsewhere";
        other.updateInjectedPrompt(edited);
        QVERIFY(library.toggleRoleType("1") == std::nullopt);
        QCOMPARE(json::getString(storedPrompts()[1], "content"),
                 QStringLiteral("edited elsewhere"));

        // Now the stored list is shorter than before: the bulk change must not bring the deleted
        // prompt back.
        other.deleteInjectedPrompt("1700000000000");
        library.toggleMultiSelectMode();
        library.togglePromptSelection("2");
        library.bulkChangeEnableStatus("disabled");
        QCOMPARE(storedNames(), QStringList({"one", "two"}));
        QCOMPARE(json::getString(storedPrompts()[1], "enableStatus"), QStringLiteral("disabled"));
        QCOMPARE(json::getString(storedPrompts()[1], "content"),
                 QStringLiteral("edited elsewhere"));
        // The role was absent, so the earlier toggle stepped from system to user; the bulk change
        // of prompt 2 must leave that alone.
        QCOMPARE(json::getString(storedPrompts()[0], "role"), QStringLiteral("user"));
    }

    void reorderUnderAFilter_data()
    {
        QTest::addColumn<QString>("group");
        // Both indexes count shown prompts. The target is the gap before the move, so with three
        // shown it runs from 0 to 3.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<ReorderResult>("result");
        // Shown are A, B, C, and gap 2 lies before C. Moving down puts A right behind B, the shown
        // prompt above the gap, so the hidden y stays between A and C.
        QTest::newRow("A down between B and C")
            << "s" << 0 << 2 << QStringList{"x", "B", "A", "y", "C"} << ReorderResult::Stored;
        // Moving up puts C right before B, the shown prompt below the gap, and not right behind A:
        // the hidden x keeps its place after A.
        QTest::newRow("C up between A and B")
            << "s" << 2 << 1 << QStringList{"A", "x", "C", "B", "y"} << ReorderResult::Stored;
        // A target equal to the number of shown prompts is valid and means behind the last one.
        QTest::newRow("A behind the last shown")
            << "s" << 0 << 3 << QStringList{"x", "B", "y", "C", "A"} << ReorderResult::Stored;
        // Gap 2 is the one directly below B at index 1, so nothing moves, and nothing may be
        // written either.
        QTest::newRow("dropped on its own place")
            << "s" << 1 << 2 << QStringList{"A", "x", "B", "y", "C"} << ReorderResult::Unchanged;
        // Without a filter the shown indexes are those of the stored list: y goes from 3 to 0.
        QTest::newRow("no filter")
            << "All" << 3 << 0 << QStringList{"y", "A", "x", "B", "C"} << ReorderResult::Stored;
    }
    void reorderUnderAFilter()
    {
        QFETCH(QString, group);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, stored);
        QFETCH(ReorderResult, result);
        storePromptList(m_prefs->store(), kReorderLibrary);
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();
        library.setSelectedGroup(group);
        PromptListWrites watch(m_prefs->store());
        QCOMPARE(library.reorderPrompts(from, to), result);
        // The watch starts after loading, so this count belongs to the move alone.
        QCOMPARE(watch.count(), result == ReorderResult::Stored ? 1 : 0);
        QCOMPARE(storedNames(), stored);
        QCOMPARE(libraryNames(library), stored);
    }

    void reorderAfterAnotherScreenChangedTheOrder()
    {
        storePromptList(m_prefs->store(), kReorderLibrary);
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();

        // A content edit keeps the ids in place: the move is stored on the stored entries.
        StorageService other;
        // Index 4 is C, the prompt that is moved next, so its new text shows whether the stored
        // entry or the library's older copy was written.
        Record edited = storedPrompts()[4];
        edited["content"] = "new text";
        other.updateInjectedPrompt(edited);
        // The library has not seen the edit, but its ids are still in the stored order, and that
        // is enough for the move to go through.
        QCOMPARE(library.reorderPrompts(4, 0), ReorderResult::Stored);
        QCOMPARE(storedNames(), QStringList({"C", "A", "x", "B", "y"}));
        QCOMPARE(json::getString(storedPrompts()[0], "content"), QStringLiteral("new text"));

        // An order changed elsewhere is not overwritten: the page reloads instead.
        other.reorderInjectedPrompts({storedPrompts()[1], storedPrompts()[0], storedPrompts()[2],
                                      storedPrompts()[3], storedPrompts()[4]});
        // Starts after the other screen's reorder, so that write is not counted.
        PromptListWrites watch(m_prefs->store());
        // The library holds C, A, x, B, y and the store A, C, x, B, y. Indexes from the old view
        // could move the wrong prompt, so the move is dropped and the result tells the caller that
        // the list was reloaded.
        QCOMPARE(library.reorderPrompts(0, 3), ReorderResult::Reloaded);
        QCOMPARE(watch.count(), 0);
        QCOMPARE(libraryNames(library), QStringList({"A", "C", "x", "B", "y"}));
    }

    void selectionAcrossFilters()
    {
        storePromptList(m_prefs->store(), kFilterLibrary);
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();
        library.toggleMultiSelectMode();
        QVERIFY(library.isMultiSelectMode());

        // Prompt 2 is ticked under group A and then hidden by switching to b; the selection holds
        // ids and does not follow the filter.
        library.setSelectedGroup("A");
        library.togglePromptSelection("2");
        library.setSelectedGroup("b");
        library.setSearchQuery(" EPS");
        library.selectAll(); // only the shown prompt is added, the earlier tick stays
        // The selection is in the order of ticking, which deletion later follows.
        QCOMPARE(library.selection(), QStringList({"2", "5"}));
        library.setSearchQuery(QString());
        library.selectAll();
        // Group b shows 1 and 5. As 5 is already ticked it keeps its place, and 1 is appended.
        QCOMPARE(library.selection(), QStringList({"2", "5", "1"}));
        library.togglePromptSelection("5");
        QCOMPARE(library.selection(), QStringList({"2", "1"}));
        // Listed as in the library, 1 before 2, and not in tick order. Prompt 2 belongs to A and
        // is included although the filter still shows b.
        QCOMPARE(namesOf(library.selectedPrompts()),
                 QStringList({"Alpha", "ABC title"})); // library order

        // The bulk status reaches hidden selected prompts too; selection and mode stay.
        library.bulkChangeEnableStatus("manual");
        QStringList statuses;
        for (const Record &prompt : storedPrompts())
            statuses << InjectedPrompt::enableStatus(prompt);
        // Only 1 and 2 were selected. The other three have no stored status and read as global by
        // default.
        QCOMPARE(statuses, QStringList({"manual", "manual", "global", "global", "global"}));
        QCOMPARE(library.selection(), QStringList({"2", "1"}));
        QVERIFY(library.isMultiSelectMode());

        // Leaving the mode empties the selection.
        library.toggleMultiSelectMode();
        QVERIFY(library.selection().isEmpty());
    }

    void deleteSelectionInTickOrder()
    {
        storePromptList(m_prefs->store(), kFilterLibrary);
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();
        library.toggleMultiSelectMode();

        PromptListWrites watch(m_prefs->store());
        // With an empty selection the call returns false, writes nothing and stays in the mode, so
        // the user can go on ticking.
        QVERIFY(!library.deleteSelectedPrompts()); // nothing ticked: nothing happens
        QCOMPARE(watch.count(), 0);
        QVERIFY(library.isMultiSelectMode());

        // Ticked against the library order, 4 before 1, so that the two orders can be told apart
        // in the writes.
        library.togglePromptSelection("4");
        library.togglePromptSelection("1");
        QVERIFY(library.deleteSelectedPrompts());
        // The prompts are deleted one at a time, with a write for each.
        QCOMPARE(watch.count(), 2);
        // The first write lacks delta, prompt 4, and still has Alpha. Deleting in library order
        // would have removed Alpha first.
        QCOMPARE(namesOf(quotedList(watch.written()[0])),
                 QStringList({"Alpha", "ABC title", "gamma", "eps"}));
        QCOMPARE(namesOf(quotedList(watch.written()[1])),
                 QStringList({"ABC title", "gamma", "eps"}));
        QCOMPARE(libraryNames(library), QStringList({"ABC title", "gamma", "eps"}));
        // After a deletion the mode ends and the selection is emptied, so no ids of deleted
        // prompts stay ticked.
        QVERIFY(!library.isMultiSelectMode());
        QVERIFY(library.selection().isEmpty());
    }

    void addEditDeleteAndClearThroughTheStore()
    {
        StorageService storage;
        InjectedPromptLibrary library(storage);
        library.load();
        // Bulk actions are not offered for an empty list, nor below for a single prompt; they
        // appear with two.
        QVERIFY(!library.offersBulkActions());

        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000001));
        library.addPrompt(Record{{"name", "n"},
                                 {"content", "c"},
                                 {"role", "system"},
                                 {"position", "relative"},
                                 {"depth", 1},
                                 {"enableStatus", "global"},
                                 {"group", ""}});
        // The record was handed in without an id and got the fixed clock's milliseconds as text.
        // The library shows it without another load().
        QCOMPARE(InjectedPrompt::id(library.prompts()[0]), QStringLiteral("1700000000001"));
        QVERIFY(!library.offersBulkActions());

        // An older import stored a number as the id; the edit screen hands back its text.
        storePromptList(m_prefs->store(),
                        "[{'id':42,'name':'old'},{'id':'1700000000001','name':'n'}]");
        // The list was stored behind the library's back, so it has to be loaded again.
        library.load();
        QVERIFY(library.offersBulkActions());
        // Ids are compared as text: "42" finds the entry whose stored id is the number 42. A
        // comparison by JSON type would miss it and leave the name "old".
        library.editPrompt(Record{{"id", "42"}, {"name", "renamed"}});
        QCOMPARE(libraryNames(library), QStringList({"renamed", "n"}));
        library.deletePrompt("42");
        QCOMPARE(libraryNames(library), QStringList({"n"}));

        library.clearPrompts();
        QVERIFY(library.prompts().isEmpty());
        // Clearing has to empty the stored list as well as the one on screen, or the next load
        // would bring the prompts back.
        QVERIFY(storedPrompts().isEmpty());
    }

private:
    std::unique_ptr<test::FreshPreferences> m_prefs;
};

VANTI_REGISTER_TEST(TestInjectedPromptLibrary)
#include "tst_injectedpromptlibrary.moc"
