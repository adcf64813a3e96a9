// The manual prompts of the per-chat picker and the Prompt tab: groups, switches and the
// working id set that keeps the ids of prompts it does not list.
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/prompts/ManualPromptGroups.h"
#include "tests/core/prompts/InjectedPromptFixture.h"
#include "tests/support/TestMain.h"

#include <memory>

using namespace vanti;
using namespace vanti::test::injected;

namespace {

// Ten entries, seven of them with the exact status "manual". The others are global, disabled or
// carry the older Chinese status. Order matters, because groups and ids are expected in the order
// in which they appear here.
const char *const kManualLibrary =
    "[{'id':'g','name':'global one','enableStatus':'global','group':'X'},"
    "{'id':'m1','name':'first','enableStatus':'manual','group':'A'},"
    "{'id':'m2','title':'second by title','enableStatus':'manual'},"
    "{'id':'m3','name':'third','enableStatus':'manual','group':'B'},"
    "{'id':'m4','name':'fourth','enableStatus':'manual','group':'All'},"
    "{'id':'m5','name':'fifth','enableStatus':'manual','group':' '},"
    "{'id':'m6','name':'sixth','enableStatus':'manual','group':'A'},"
    "{'id':'d','name':'disabled one','enableStatus':'disabled','group':'Y'},"
    "{'id':'legacy','name':'legacy manual','enableStatus':'手动启用','group':'L'},"
    "{'id':'odd','name':'manual with a numeric group','enableStatus':'manual','group':5}]";

} // namespace

// ManualPromptGroups is used in two ways: filled by setLibrary with a list as it stands, or by
// loadFromStorage, which migrates first. A chosen group narrows what is listed and switched, and
// each switch reports the complete id set through the callback.
class TestManualPromptGroups : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { m_prefs = std::make_unique<test::FreshPreferences>(); }
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
    }

    void groupsAndMembers()
    {
        // The Prompt tab lists the stored list as it is: the legacy status is not "manual".
        ManualPromptGroups tab;
        tab.setLibrary(quotedList(QString::fromUtf8(kManualLibrary)));
        // The second name is empty because m2 has only a title; namesOf reads the name alone,
        // while displayName falls back to the title.
        QCOMPARE(namesOf(tab.manualPrompts()),
                 QStringList({"first", "", "third", "fourth", "fifth", "sixth",
                              "manual with a numeric group"}));
        QCOMPARE(InjectedPrompt::displayName(tab.manualPrompts()[1]),
                 QStringLiteral("second by title"));
        // A group named like the All label adds no chip; blanks are a group; a number is none.
        QCOMPARE(tab.groups(), QStringList({"All", "A", "B", " "}));
        QVERIFY(tab.showsGroupBar());
        // "All" means every manual prompt, even though m4 has a group of that very name, so that
        // group cannot be picked on its own.
        QCOMPARE(tab.groupIds("All"), QStringList({"m1", "m2", "m3", "m4", "m5", "m6", "odd"}));
        QCOMPARE(tab.groupIds("A"), QStringList({"m1", "m6"}));

        QCOMPARE(tab.selectedGroup(), QStringLiteral("All"));
        QCOMPARE(tab.currentGroupPrompts().size(), 7);
        // The return value tells whether the selection changed, so choosing the same group again
        // gives false.
        QVERIFY(tab.selectGroup("A"));
        QVERIFY(!tab.selectGroup("A"));
        QCOMPARE(namesOf(tab.currentGroupPrompts()), QStringList({"first", "sixth"}));
        tab.selectGroup("X"); // a group of no manual prompt
        QVERIFY(tab.currentGroupPrompts().isEmpty());

        // The picker migrates first, so the legacy manual prompt is listed, in its group.
        storePromptList(m_prefs->store(), QString::fromUtf8(kManualLibrary));
        StorageService storage;
        ManualPromptGroups picker;
        // Migration turns the older status into "manual", so group L now appears, last because its
        // prompt comes after the other groups.
        picker.loadFromStorage(storage);
        QCOMPARE(picker.groups(), QStringList({"All", "A", "B", " ", "L"}));
        QCOMPARE(picker.groupIds("L"), QStringList{"legacy"});
    }

    void noNamedGroupNoGroupBar()
    {
        ManualPromptGroups groups;
        // Group G belongs to a global prompt and does not count. With "All" as the only entry
        // there is nothing to choose between, so no bar is shown.
        groups.setLibrary(quotedList(
            "[{'id':'1','enableStatus':'manual'},{'id':'2','enableStatus':'global','group':'G'}]"));
        QCOMPARE(groups.groups(), QStringList{"All"});
        QVERIFY(!groups.showsGroupBar());

        groups.setLibrary(quotedList("[{'id':'2','enableStatus':'global','group':'G'}]"));
        QVERIFY(groups.manualPrompts().isEmpty());
    }

    void entriesWithoutATextIdAreLeftOut()
    {
        ManualPromptGroups groups;
        // A number, a missing id and a null are all left out, and group N disappears together with
        // its only prompt.
        groups.setLibrary(quotedList("[{'id':7,'name':'number','enableStatus':'manual','group':'N'},"
                                     "{'name':'none','enableStatus':'manual'},"
                                     "{'id':null,'name':'null','enableStatus':'manual'},"
                                     "{'id':'t','name':'text','enableStatus':'manual'}]"));
        QCOMPARE(namesOf(groups.manualPrompts()), QStringList{"text"});
        QCOMPARE(groups.groups(), QStringList{"All"});
        QCOMPARE(groups.groupIds("All"), QStringList{"t"});
    }

    void switchesKeepUnlistedIds()
    {
        QList<QStringList> calls;
        // The starting set mixes three cases: "gone" is in no library, m3 is a listed manual
        // prompt, and g is in the library but not manual. The callback stores every reported set,
        // so both order and number of reports can be checked.
        ManualPromptGroups picker({"gone", "m3", "g"},
                                  [&](const QStringList &ids) { calls << ids; });
        picker.setLibrary(quotedList(QString::fromUtf8(kManualLibrary)));
        QVERIFY(calls.isEmpty()); // loading reports nothing

        picker.setPromptEnabled("m1", true);
        // A newly enabled id goes to the end, and the report holds the whole set, not just the
        // change.
        QCOMPARE(calls.last(), QStringList({"gone", "m3", "g", "m1"}));
        // Off and on again moves the id to the end.
        picker.setPromptEnabled("m3", false);
        picker.setPromptEnabled("m3", true);
        QCOMPARE(calls.last(), QStringList({"gone", "g", "m1", "m3"}));

        picker.selectGroup("A");
        picker.switchWholeGroup(false); // only the group's ids go
        QCOMPARE(calls.last(), QStringList({"gone", "g", "m3"}));
        picker.switchWholeGroup(false); // reported even when nothing changed
        // Three single switches and two group switches make five reports.
        QCOMPARE(calls.size(), 5);
        QCOMPARE(calls.last(), QStringList({"gone", "g", "m3"}));

        picker.selectGroup("All");
        picker.switchWholeGroup(true);
        // Ids already on keep their place, so m3 stays ahead of m1; the missing ones are appended
        // in library order.
        QCOMPARE(calls.last(),
                 QStringList({"gone", "g", "m3", "m1", "m2", "m4", "m5", "m6", "odd"}));
        // Switching everything off removes only listed prompts, so "gone" and g survive.
        picker.switchWholeGroup(false);
        QCOMPARE(calls.last(), QStringList({"gone", "g"}));
        QVERIFY(picker.isEnabled("gone"));
        QVERIFY(!picker.isEnabled("m1"));
    }

    void allLabelFollowsTheLanguage()
    {
        T::setChinese(true);
        ManualPromptGroups picker;
        picker.setLibrary(quotedList("[{'id':'1','enableStatus':'manual','group':'All'}]"));
        // In Chinese the label is 全部, so a group named "All" is an ordinary group with its own
        // entry.
        QCOMPARE(picker.groups(), QStringList({QString::fromUtf8("全部"), "All"}));
        QCOMPARE(picker.selectedGroup(), QString::fromUtf8("全部"));
        QCOMPARE(picker.currentGroupPrompts().size(), 1);
    }

    // Loaded in one language and switched to the other: "All" is the new language's, lists
    // every prompt and switches them all, whether it was chosen before the switch or after.
    void allLabelOfALoadedListFollowsASwitch_data()
    {
        QTest::addColumn<bool>("chosenAfter");
        QTest::newRow("All kept through the switch") << false;
        QTest::newRow("全部 chosen after the switch") << true;
    }
    void allLabelOfALoadedListFollowsASwitch()
    {
        QFETCH(bool, chosenAfter);
        T::setChinese(false);
        QList<QStringList> calls;
        ManualPromptGroups picker({}, [&calls](const QStringList &ids) { calls << ids; });
        picker.setLibrary(quotedList("[{'id':'1','enableStatus':'manual','group':'G'},"
                                     "{'id':'2','enableStatus':'manual'}]"));
        // Moving to G first makes the later choice of 全部 a real change, which selectGroup must
        // confirm with true. The other row never touches the selection made at the start.
        if (chosenAfter)
            picker.selectGroup("G");
        T::setChinese(true);
        if (chosenAfter)
            QVERIFY(picker.selectGroup(QString::fromUtf8("全部")));
        // The library is not set again after the switch, so the label has to be worked out when
        // asked for and not kept from loading.
        QCOMPARE(picker.groups(), QStringList({QString::fromUtf8("全部"), "G"}));
        QCOMPARE(picker.selectedGroup(), QString::fromUtf8("全部"));
        QCOMPARE(picker.currentGroupPrompts().size(), 2);
        QCOMPARE(picker.groupIds(QString::fromUtf8("全部")), QStringList({"1", "2"}));
        picker.switchWholeGroup(true);
        QCOMPARE(calls.last(), QStringList({"1", "2"}));
    }

    void enabledIdsOfAChatRecord_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QStringList>("ids");
        // Values that are not text are turned into text, and a repeated id keeps its first place:
        // '1', 2, '1', true becomes 1, 2, true.
        QTest::newRow("texts and numbers, repeats dropped")
            << "{'config':{'enabledPromptIds':['1',2,'1',true]}}" << QStringList{"1", "2", "true"};
        QTest::newRow("no config") << "{'id':'c'}" << QStringList{};
        QTest::newRow("no list") << "{'config':{'other':1}}" << QStringList{};
        // A lone text is not taken as a list of one; like a missing list it gives no ids and no
        // error.
        QTest::newRow("not a list") << "{'config':{'enabledPromptIds':'1'}}" << QStringList{};
    }
    void enabledIdsOfAChatRecord()
    {
        QFETCH(QString, record);
        QFETCH(QStringList, ids);
        QCOMPARE(ManualPromptGroups::enabledIdsOf(quotedJson(record)), ids);
    }

    void enabledIdsWrittenIntoTheRecord()
    {
        // The new ids replace the old list instead of joining it, so 'x' is gone, while the other
        // settings of the chat stay.
        const Record kept = ManualPromptGroups::withEnabledIds(
            quotedJson("{'id':'c','config':{'other':1,'enabledPromptIds':['x']}}"), {"a", "b"});
        QCOMPARE(kept, quotedJson("{'id':'c','config':{'other':1,'enabledPromptIds':['a','b']}}"));
        // A missing config is created, and an empty set is written as an empty list, not left out.
        const Record made = ManualPromptGroups::withEnabledIds(quotedJson("{'id':'c'}"), {});
        QCOMPARE(made, quotedJson("{'id':'c','config':{'enabledPromptIds':[]}}"));
    }

private:
    std::unique_ptr<test::FreshPreferences> m_prefs;
};

VANTI_REGISTER_TEST(TestManualPromptGroups)
#include "tst_manualpromptgroups.moc"
