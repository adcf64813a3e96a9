// The per-chat picker of manual injected prompts and its page for a chat id, on a real
// preference store and database.
#include "tests/core/prompts/InjectedPromptFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/LanguageSwitch.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/prompts/PromptPagesSupport.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/prompts/EnabledPromptIdsStore.h"
#include "core/prompts/ManualPromptGroups.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/PageTitleBar.h"
#include "ui/prompts/InjectedPromptListModel.h"
#include "ui/prompts/InjectedPromptsManager.h"
#include "ui/prompts/InjectedPromptsManagerPage.h"
#include "ui/prompts/PromptPages.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::injected;
using namespace vanti::test::promptpages;

namespace pickertest {

// Library shared by most tests, in which the picker's rows 0 to 3 are m1, m2, m3 and m4. The
// global g1 and the disabled d1 carry groups of their own, X and Y, so a group leaking in from a
// non-manual prompt would show up as a chip. m2 has a title but neither name nor group, hence the
// "" among the expected names.
const char *const kPickerLibrary =
    "[{'id':'g1','name':'global','enableStatus':'global','group':'X'},"
    "{'id':'m1','name':'first','content':'one','enableStatus':'manual','group':'b'},"
    "{'id':'m2','title':'by title','role':'user','position':'chat_history','enableStatus':'manual'},"
    "{'id':'m3','name':'third','enableStatus':'manual','group':'A'},"
    "{'id':'m4','name':'fourth','enableStatus':'manual','group':'b'},"
    "{'id':'d1','name':'disabled','enableStatus':'disabled','group':'Y'}]";

// Triggers the action directly instead of opening the menu, so aboutToShow is not emitted here.
// QFAIL leaves just this helper: the calling test is marked failed but runs on.
void triggerGroupMenu(InjectedPromptsManager &picker, const QString &label)
{
    for (QAction *action : picker.groupMenuButton()->menu()->actions())
        if (action->text() == label) {
            action->trigger();
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no entry ") + label));
}

// Reads through a storage service of its own, so the result comes from the database and not from
// the picker's state. A chat without a record gives an empty Record.
Record storedChatRecord(const QString &id)
{
    StorageService storage;
    const auto data = test::wait(storage.dbService().getChatRecordData(id));
    return data ? *data : Record();
}

} // namespace pickertest

using namespace pickertest;

class TestInjectedPromptsManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // One entry per report of a picker made by openPicker(), each holding the full list of enabled
    // ids. Tests check its size too, to prove that an action reported nothing.
    QList<QStringList> m_calls;

    // The library must be stored before the picker is built, since the picker loads it by itself.
    // It is then shown, loaded and settled, because the mouse helpers need visible rows with a
    // final layout. The callback holds `this`, so the picker must not outlive the test object.
    std::unique_ptr<InjectedPromptsManager> openPicker(const char *library, const QStringList &ids)
    {
        storePromptList(m_prefs->store(), QString::fromUtf8(library));
        auto picker = std::make_unique<InjectedPromptsManager>(
            ids, [this](const QStringList &enabled) { m_calls << enabled; });
        picker->resize(700, 700);
        picker->show();
        test::wait(picker->waitUntilLoaded());
        settle();
        return picker;
    }

private Q_SLOTS:
    void init()
    {
        test::useLanguage(false);
        m_prefs = std::make_unique<test::FreshPreferences>();
        m_calls.clear();
    }
    void cleanup()
    {
        // Pending deletions and events are delivered while the preference store still exists; the
        // store goes afterwards.
        settle();
        m_prefs.reset();
        ChatMetaManager::resetForTests();
        test::resetGlobals();
    }

    void noManualPromptsShowOnlyTheEmptyText()
    {
        // Both prompts have a group, yet neither is manual, so no chip or group menu may come from
        // them.
        auto picker = openPicker("[{'id':'g','name':'g','enableStatus':'global','group':'G'},"
                                 "{'id':'d','name':'d','enableStatus':'disabled','group':'H'}]",
                                 {});
        QVERIFY(picker->emptyLabel()->isVisible());
        QCOMPARE(picker->emptyLabel()->text(), QStringLiteral("No available manual prompts"));
        QVERIFY(!picker->listView()->isVisible());
        QVERIFY(!picker->groupBar()->isVisible() || picker->groupBar()->chips().isEmpty());
        QVERIFY(!picker->groupMenuButton()->isVisible());
    }

    void chipsKeepTheOrderOfFirstOccurrence()
    {
        // Plain sorting would put A before b; the expected order follows m1 (b) and then m3 (A).
        // m2, having no group, adds no chip and is listed under All but not under b.
        auto picker = openPicker(kPickerLibrary, {});
        QCOMPARE(chipTexts(picker->groupBar()), (QStringList{"All", "b", "A"}));
        QCOMPARE(namesOf(picker->model()->prompts()), (QStringList{"first", "", "third", "fourth"}));
        QVERIFY(picker->groupMenuButton()->isVisible());
        picker->groupBar()->chips().at(1)->click();
        QCOMPARE(namesOf(picker->model()->prompts()), (QStringList{"first", "fourth"}));
        QVERIFY(m_calls.isEmpty()); // choosing a group reports nothing
    }

    void enableAllUnderAllAndDisableAllUnderAGroup()
    {
        // "gone" matches no prompt in the library and must survive both whole-group switches.
        auto picker = openPicker(kPickerLibrary, {"gone", "m3"});
        triggerGroupMenu(*picker, "Enable all");
        // Ids already enabled keep their places and the missing ones are appended in list order:
        // gone, m3, then m1, m2, m4.
        QCOMPARE(m_calls.last(), (QStringList{"gone", "m3", "m1", "m2", "m4"}));
        picker->groupBar()->chips().at(1)->click(); // b
        triggerGroupMenu(*picker, "Disable all");
        // Under b just m1 and m4 are taken out. m2 and m3 stay on because they lie outside the
        // group.
        QCOMPARE(m_calls.last(), (QStringList{"gone", "m3", "m2"}));
        // Two reports for two menu entries: the chip click in between added none.
        QCOMPARE(m_calls.size(), 2);
    }

    // A switch of the language while the picker is open (under a chat, with the floating
    // panel's settings page on top): the All chip and the group menu follow, the list stays,
    // and under "全部" the whole-group switch still switches every prompt.
    void languageSwitchKeepsTheGroups()
    {
        auto picker = openPicker(kPickerLibrary, {"gone"});
        // A real group is selected before the switch, so the test also shows that the selection
        // and its filtered list outlast the change of language.
        picker->groupBar()->chips().at(1)->click(); // b
        test::switchLanguage(true);
        QCOMPARE(chipTexts(picker->groupBar()), (QStringList{"全部", "b", "A"}));
        QCOMPARE(namesOf(picker->model()->prompts()), (QStringList{"first", "fourth"}));
        QCOMPARE(menuTexts(picker->groupMenuButton()->menu()), (QStringList{"全部启用", "全部停用"}));
        picker->groupBar()->chips().at(0)->click();
        // The selected group is held as the translated label itself, so the state has to follow
        // the language for the whole-list case to be recognised.
        QCOMPARE(picker->state().selectedGroup(), QStringLiteral("全部"));
        QCOMPARE(namesOf(picker->model()->prompts()), (QStringList{"first", "", "third", "fourth"}));
        triggerGroupMenu(*picker, "全部启用");
        QCOMPARE(m_calls.last(), (QStringList{"gone", "m1", "m2", "m3", "m4"}));
    }

    void switchesReportTheWholeSetWithUnlistedIds()
    {
        // g1 is in the library but global, so it has no row here; like the deleted id it must be
        // passed through untouched.
        auto picker = openPicker(kPickerLibrary, {"deleted-long-ago", "g1"});
        clickPart(picker->listView(), 0, PromptRowPart::Switch);
        QCOMPARE(m_calls.last(), (QStringList{"deleted-long-ago", "g1", "m1"}));
        clickPart(picker->listView(), 2, PromptRowPart::Switch);
        QCOMPARE(m_calls.last(), (QStringList{"deleted-long-ago", "g1", "m1", "m3"}));
        clickPart(picker->listView(), 0, PromptRowPart::Switch);
        // Switching m1 off closes the gap without reordering the rest: m3 moves up behind g1.
        QCOMPARE(m_calls.last(), (QStringList{"deleted-long-ago", "g1", "m3"}));
        // Space on the current tile switches it too.
        picker->listView()->setCurrentIndex(picker->model()->index(3, 0));
        QTest::keyClick(picker->listView(), Qt::Key_Space);
        QCOMPARE(m_calls.last(), (QStringList{"deleted-long-ago", "g1", "m3", "m4"}));
        QCOMPARE(m_calls.size(), 4);

        // A click on the tile unfolds it and reports nothing.
        clickPart(picker->listView(), 0, PromptRowPart::Row);
        QVERIFY(picker->state().isExpanded("m1"));
        QCOMPARE(m_calls.size(), 4);
    }

    void aLegacyPositionIsRewrittenAndStoredOnce()
    {
        storePromptList(m_prefs->store(),
                        "[{'id':'m','name':'m','enableStatus':'manual','position':'聊天历史'},"
                        "{'id':'g','name':'g','enableStatus':'global','position':'相对'}]");
        // Counting starts after the library is stored, so the test's own write is not included.
        PromptListWrites writes(m_prefs->store());
        InjectedPromptsManager picker({}, {});
        test::wait(picker.waitUntilLoaded());
        // Two prompts need rewriting, one of them not even manual, but the whole list goes out in
        // a single write.
        QCOMPARE(writes.count(), 1);
        const QList<Record> stored = storedPrompts();
        QCOMPARE(InjectedPrompt::position(stored[0]), QStringLiteral("chat_history"));
        QCOMPARE(InjectedPrompt::position(stored[1]), QStringLiteral("relative"));
        // The picker's own copy must carry the new value as well, not just the stored list.
        QCOMPARE(InjectedPrompt::position(picker.state().manualPrompts()[0]),
                 QStringLiteral("chat_history"));

        // A second opening finds nothing to rewrite.
        InjectedPromptsManager again({}, {});
        test::wait(again.waitUntilLoaded());
        QCOMPARE(writes.count(), 1);
    }

    void aPickerClosedBeforeItsLoadStillStoresTheMigration()
    {
        storePromptList(m_prefs->store(),
                        "[{'id':'m','name':'m','enableStatus':'手动启用'}]");
        PromptListWrites writes(m_prefs->store());
        {
            // Destroyed at once, with no wait for the load, so the migration has to finish without
            // its widget.
            InjectedPromptsManager picker({}, {});
        }
        // Nothing is left to await, so this runs the event loop until the write arrives or the
        // time runs out.
        QTRY_COMPARE(writes.count(), 1);
        QCOMPARE(InjectedPrompt::enableStatus(storedPrompts()[0]), QStringLiteral("manual"));
    }

    void theRoutePageWritesTheChatRecord()
    {
        storePromptList(m_prefs->store(), QString::fromUtf8(kPickerLibrary));
        {
            StorageService storage;
            auto db = test::wait(storage.dbService().database());
            {
                // The permission is scoped to the raw DELETE; the record below is saved through
                // the storage service after it has ended.
                const DiskGuard::Allowed preparing("a test's own preparation");
                db->exec("DELETE FROM chats");
            }
            Record chat{{"id", "chat-1"},
                        {"title", "Chat"},
                        {"config", {{"enabledPromptIds", {"m4", 17}}, {"other", "kept"}}}};
            test::wait(storage.saveChatRecord(chat));
        }
        AppNavigator navigator;
        navigator.resize(700, 700);
        // Gives the back button something to return to, which is why the depth is 1 after leaving.
        navigator.push(new QWidget); // the home page below
        navigator.show();
        installPromptPages();
        auto *page = qobject_cast<InjectedPromptsManagerPage *>(navigator.pushNamed(
            QStringLiteral("/chat/injected_prompts"), {{QStringLiteral("chatId"), "chat-1"}}));
        QVERIFY(page);
        QCOMPARE(page->titleBar()->title(), QStringLiteral("Injected prompts manager"));
        test::wait(page->waitUntilReady());
        InjectedPromptsManager *picker = page->manager();
        // The number 17 in the record is read as the string "17".
        QCOMPARE(picker->state().enabledIds(), (QStringList{"m4", "17"}));
        settle();

        // Starting from m4, 17, the clicks give m4, 17, m3, then m4, 17, m3, m1, and finally 17,
        // m3, m1.
        clickPart(picker->listView(), 2, PromptRowPart::Switch); // m3
        clickPart(picker->listView(), 0, PromptRowPart::Switch); // m1
        clickPart(picker->listView(), 3, PromptRowPart::Switch); // m4 off
        // The clicks do not wait for their writes, so the chat's queue must be idle before the
        // record is read.
        test::wait(EnabledPromptIdsStore::instance().whenIdle("chat-1"));
        const Record record = storedChatRecord("chat-1");
        QCOMPARE(ManualPromptGroups::enabledIdsOf(record), (QStringList{"17", "m3", "m1"}));
        // Writing the ids must leave the other keys of the chat's config alone.
        QCOMPARE(json::getString(record["config"], "other"), QStringLiteral("kept"));

        // Leaving by the back button, and opening again, shows the stored set.
        page->titleBar()->backButton()->click();
        QCOMPARE(navigator.depth(), 1);
        auto *again = qobject_cast<InjectedPromptsManagerPage *>(navigator.pushNamed(
            QStringLiteral("/chat/injected_prompts"), {{QStringLiteral("chatId"), "chat-1"}}));
        test::wait(again->waitUntilReady());
        // The new page reads the ids back in their stored order, so the order in which prompts
        // were enabled survives reopening.
        QCOMPARE(again->manager()->state().enabledIds(), (QStringList{"17", "m3", "m1"}));
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // Replaces the language chosen in init(), and has to come before the page is built.
        test::useLanguage(chinese);
        storePromptList(
            m_prefs->store(),
            "[{'id':'1','name':'Remember the user','content':'Mention what the user said before.',"
            "'role':'user','position':'chat_history','depth':4,'enableStatus':'manual','group':'Memory'},"
            "{'id':'2','name':'Narrator voice','content':'Describe the scene in the third person.',"
            "'role':'system','position':'relative','enableStatus':'manual','group':'Style'},"
            "{'id':'3','name':'Tavern main','content':'Be helpful.','role':'system',"
            "'position':'chat_history','enableStatus':'manual','group':'Tavern Preset_7'},"
            "{'id':'4','name':'No group','content':'Plain.','role':'assistant',"
            "'position':'absolute','enableStatus':'manual'}]");
        // Built from a fixed id list and an empty callback instead of a chat id, so no chat record
        // is needed. Prompts 1 and 3 appear switched on, 2 and 4 off.
        InjectedPromptsManagerPage page(QStringList{"1", "3"}, [](const QStringList &) {});
        page.resize(720, 640);
        page.show();
        test::wait(page.waitUntilReady());
        // Unfolds one tile so that the picture covers both the folded and the unfolded form.
        page.manager()->toggleExpanded("1");
        VANTI_VERIFY_PICTURE(&page, chinese ? "prompt_picker_zh" : "prompt_picker_en", {});
    }
};

VANTI_REGISTER_TEST(TestInjectedPromptsManager)
#include "tst_injectedpromptsmanager.moc"
