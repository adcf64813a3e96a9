// The Memory and Tools tabs of the chat settings page: the memory switches, sliders and hints,
// the index count with the rebuild dialog and the clear confirmation, the memory page button,
// the tool and MCP server switches with their immediate saves and toasts, the notebook button,
// and screenshots.
#include "core/chat/MessageManager.h"
#include "core/chatsettings/ChatSettingsState.h"
#include "core/chatsettings/ChatToolSettings.h"
#include "core/chatsettings/MemoryIndexState.h"
#include "core/mcp/McpServerConfig.h"
#include "core/memory/MemoryService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/OutsideText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chatsettings/ChatSettingsTabs.h"
#include "ui/chatsettings/ChatManagementPage.h"
#include "ui/chatsettings/MemoryTab.h"
#include "ui/chatsettings/ToolsTab.h"
#include "ui/common/ChatPages.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/memory/MemoryManagementPage.h"
#include "ui/memory/MemoryPages.h"
#include "ui/prompts/NotebookManagementPage.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <stdexcept>

using namespace vanti;
using namespace vanti::ui;

using vanti::test::chatsettings::openDialogOf;
using vanti::test::chatsettings::settleTabs;

namespace {

// Inserts one MCP server row and returns once it is in the database. The tests call it before
// openPage, so that the tools tab finds the server when it loads its list. An empty url becomes a
// loopback address ending in the id, and the one time given serves as both creation and update
// time.
void storeServer(const QString &id, const QString &name, bool active, qint64 createdMicros,
                 const QString &url = {})
{
    McpServerConfig config;
    config.id = id;
    config.name = name;
    config.url = url.isEmpty() ? QStringLiteral("http://127.0.0.1:8931/") + id : url;
    config.isActive = active;
    config.createdAtMicros = createdMicros;
    config.updatedAtMicros = createdMicros;
    test::wait(StorageService().insertMcpServer(config.toRow()));
}

} // namespace

// Each test opens the real page with openPage, works its widgets, and then looks either at
// page->state(), which holds values not saved yet, or at m_saved, which holds what reached the
// save callback. The page is a local of the test, so it is gone before cleanup() releases the
// managers.
class TestMemoryToolsTabs : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // Records handed to the save callback, oldest first. A save that is made to fail is listed
    // too, because the record is added before the throw.
    QList<Record> m_saved;
    // Read by the callback at each save, so a test can open the page normally and let saving fail
    // from then on.
    bool m_failSaves = false;
    // Ids of the chats opened through openPage, kept so that cleanup() can release their message
    // managers.
    QStringList m_chats;

    // Builds the page, shows it at a fixed size, waits until its state is loaded and then goes to
    // the wanted tab. The save callback holds this test object and fills m_saved, so the page must
    // not outlive the test object.
    std::unique_ptr<ChatManagementPage> openPage(const Record &record, ChatSettingsTab tab)
    {
        // Noted before the page exists, so the manager is released even when the test stops at its
        // first check.
        m_chats << json::getString(record, "id");
        auto page = std::make_unique<ChatManagementPage>(
            record, [] {},
            [this](Record saved) -> QCoro::Task<void> {
                m_saved << saved;
                // Because the lambda is a coroutine, the exception is kept in the returned task
                // and comes out where the page awaits it, not at the call itself.
                if (m_failSaves)
                    throw std::runtime_error("disk full");
                // This makes the lambda a coroutine. Nothing in it suspends, so the record is in
                // m_saved as soon as the callback has been called.
                co_return;
            });
        page->resize(720, 900);
        page->show();
        // The result is not checked with QVERIFY here, since on failure that macro by default
        // returns without a value, which a function returning a page can't do.
        const bool loaded =
            QTest::qWaitFor([&page] { return page->state().isLoaded(); }, vanti::test::kWaitMs);
        Q_UNUSED(loaded); // each test checks it
        page->showTab(tab);
        settleTabs();
        return page;
    }
    // Gives null when the tab's widget is absent or of another class. The tab belongs to the page,
    // so the pointer is good for as long as the page lives.
    static MemoryTab *memoryOf(ChatManagementPage &page)
    {
        return qobject_cast<MemoryTab *>(page.tabWidget(ChatSettingsTab::Memory));
    }
    static ToolsTab *toolsOf(ChatManagementPage &page)
    {
        return qobject_cast<ToolsTab *>(page.tabWidget(ChatSettingsTab::Tools));
    }
    // Stores a chat with the given number of messages, user and assistant in turn, starting with
    // the user. Callers expect as many index records as messages: 4 messages give "Clear index
    // (4)". The manager it used stays registered until releaseInstance is called for the id.
    static QString makeIndexedChat(const QString &chatId, int messages)
    {
        Record record{{"id", toStd(chatId)}, {"title", "T"}};
        test::wait(StorageService().saveChatRecord(record));
        auto manager = MessageManager::forChat(chatId);
        // Comes before the first message, so that the messages are added with persistent memory
        // already on.
        manager->setPersistentMemoryEnabled();
        // Each message is waited for before the next is added, which keeps them in order.
        for (int i = 0; i < messages; ++i)
            test::wait(manager->addMessage(
                Record{{"role", i % 2 ? "assistant" : "user"},
                       {"content", toStd(QStringLiteral("About the lake, part %1").arg(i))}}));
        return chatId;
    }

private Q_SLOTS:
    // Runs before every test function and every data row. The toasts are cleared so that
    // toastText() can't return one from the test before, and the server table is emptied because a
    // leftover row would show up as an extra switch and hide the text for an empty list.
    void init()
    {
        test::resetGlobals();
        m_prefs = std::make_unique<test::FreshPreferences>();
        m_saved.clear();
        m_failSaves = false;
        ToastUtils::clearSnackBars();
        auto db = test::wait(DbService().database());
        {
            // The inner braces end this object right after the DELETE, so its permission does not
            // extend to the code under test.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db->exec("DELETE FROM mcp_servers");
        }
    }
    // Runs after a failed test as well. The pending work of the tabs is settled first, while the
    // managers and the preferences it may use still exist; only then are they taken away.
    void cleanup()
    {
        settleTabs();
        // An id can be in the list twice, as in memoryPageButton, which opens the same chat two
        // times. The release is then called for it twice.
        for (const QString &chatId : std::as_const(m_chats))
            MessageManager::releaseInstance(chatId);
        m_chats.clear();
        // The opener set by memoryPageButton holds references to that function's locals, which no
        // longer exist here, so it must not stay installed.
        ChatPages::setMemoryManagementOpener(nullptr);
        m_prefs.reset();
        test::resetGlobals();
    }

    // isVisible() is true only when the parents are visible too, so these checks depend on
    // openPage having shown the page and switched to this tab. The clicks take effect at once, so
    // no waiting is needed between them.
    void memoryDefaultsAndGroups()
    {
        auto page = openPage(Record{{"id", "memory-defaults"}}, ChatSettingsTab::Memory);
        QVERIFY(page->state().isLoaded());
        MemoryTab *tab = memoryOf(*page);
        QVERIFY(tab);
        QVERIFY(!tab->toggle("long_term_memory_enabled")->isChecked());
        QVERIFY(!tab->longTermGroup()->isVisible());
        QVERIFY(!tab->persistentGroup()->isVisible());
        tab->toggle("long_term_memory_enabled")->click();
        QVERIFY(tab->longTermGroup()->isVisible());
        QVERIFY(tab->toggle("auto_extract_memory")->isChecked());
        QVERIFY(tab->toggle("add_time_to_memory")->isChecked());
        QCOMPARE(tab->triggerSlider()->value(), 1.0);
        QCOMPARE(tab->minimumSlider()->value(), 4.0);
        QCOMPARE(tab->maxMemoriesSlider()->value(), 1000.0);
        QCOMPARE(tab->contextSlider()->value(), 10.0);
        QCOMPARE(tab->triggerHint()->text(), QStringLiteral("Trigger memory extraction every time"));
        QCOMPARE(tab->minimumHint()->text(),
                 QStringLiteral("When the trigger count is greater than 4, use the trigger count, "
                                "otherwise use 4 conversation messages for memory extraction"));
        // One step up from 1 gives 2, and the hint changes from its "every time" wording to the
        // counted one.
        tab->triggerSlider()->plusButton()->click();
        QCOMPARE(tab->triggerHint()->text(),
                 QStringLiteral("Trigger memory extraction every 2 conversations"));
        // Hidden by its switch, kept for saving.
        tab->toggle("long_term_memory_enabled")->click();
        QVERIFY(!tab->longTermGroup()->isVisible());
        QCOMPARE(page->state().whole("memory_extraction_trigger"), 2);
        QVERIFY(m_saved.isEmpty()); // nothing of this tab is stored before Save
    }

    // Follows max_memories through its steps of 100, from the default 1000 to 1100 and back down
    // over 1000 to 900, and the context count through its step of 5, from 10 to 15. The state is
    // read after the clicks without waiting.
    void slidersStepByTheirTrackAndKeepWholeNumbers()
    {
        auto page = openPage(Record{{"id", "memory-sliders"},
                                    {"long_term_memory_enabled", true},
                                    {"persistent_memory_enabled", true}},
                             ChatSettingsTab::Memory);
        MemoryTab *tab = memoryOf(*page);
        tab->maxMemoriesSlider()->plusButton()->click();
        QCOMPARE(page->state().value("max_memories"), Record(1100));
        tab->maxMemoriesSlider()->minusButton()->click();
        tab->maxMemoriesSlider()->minusButton()->click();
        QCOMPARE(page->state().value("max_memories"), Record(900));
        tab->contextSlider()->plusButton()->click();
        QCOMPARE(page->state().value("persistent_memory_context_count"), Record(15));
        QCOMPARE(tab->contextHint()->text(),
                 QStringLiteral("Load 15 related history conversations from persistent memory"));
        // A typed value off the track: truncated, and the buttons go on from there.
        Q_EMIT tab->maxMemoriesSlider()->valueChanged(1234.7);
        // The fraction is cut, not rounded: 1234.7 rounded would give 1235.
        QCOMPARE(page->state().value("max_memories"), Record(1234));
        QCOMPARE(tab->maxMemoriesSlider()->value(), 1234.0);
        // The step is added to the value as it stands: 1234 + 100 = 1334. Snapping to the track
        // would give a multiple of 100 instead.
        tab->maxMemoriesSlider()->plusButton()->click();
        QCOMPARE(page->state().value("max_memories"), Record(1334));
        // Starts the same save as the Save button would. It ends later, so the saved record is
        // waited for.
        page->_handleSubmit();
        QTRY_COMPARE(m_saved.size(), 1);
        QCOMPARE(m_saved[0].at("max_memories"), Record(1334));
        // Needed beside the comparison above, because JSON numbers compare by value: 1334.0 would
        // equal 1334 and a stored double would go unnoticed.
        QVERIFY(m_saved[0].at("max_memories").is_number_integer());
    }

    // Takes one chat with four indexed messages through a rebuild, a cancelled clear and a
    // confirmed clear. The button text carries the count, so it serves as the visible result of
    // each step.
    void countRebuildAndClear()
    {
        const QString chatId = makeIndexedChat(QStringLiteral("memory-index-tab"), 4);
        MessageManager::releaseInstance(chatId); // the page works on a fresh manager
        auto page = openPage(Record{{"id", toStd(chatId)}, {"persistent_memory_enabled", true}},
                             ChatSettingsTab::Memory);
        MemoryTab *tab = memoryOf(*page);
        QTRY_COMPARE(tab->clearButton()->text(), QStringLiteral("Clear index (4)"));
        QVERIFY(tab->rebuildButton()->isEnabled());

        // Rebuild: the modal dialog with its progress, then the toast.
        tab->rebuildButton()->click();
        // The click returns while the rebuild is still under way, so the dialog can be examined
        // here. The accessor turns null once the dialog is gone, which the wait below relies on.
        QVERIFY(tab->rebuildDialog());
        QVERIFY(tab->rebuildDialog()->isModal());
        QTRY_VERIFY(!tab->rebuildDialog());
        QCOMPARE(test::toastText(), QStringLiteral("Rebuild persistent memory index success"));
        // A rebuild indexes the same four messages again, so the count neither doubles nor drops.
        QCOMPARE(tab->clearButton()->text(), QStringLiteral("Clear index (4)"));

        // Clear: Cancel does nothing, Confirm clears the index and keeps the messages.
        tab->clearButton()->click();
        QMessageBox *box = nullptr;
        // The box appears some time after the click, so each poll searches again and stores what
        // it finds. The extra parentheses mark the assignment as intended.
        QTRY_VERIFY((box = openDialogOf<QMessageBox>(tab)));
        QVERIFY(box->text().contains(QStringLiteral("This will delete 4 index records.")));
        // The buttons are found by object name, so the test does not depend on their captions.
        box->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        // Gives a clearing started by mistake the time to run; without it the count below could
        // still read 4 for the wrong reason.
        settleTabs();
        QCOMPARE(tab->index().indexedCount(), 4);
        tab->clearButton()->click();
        QTRY_VERIFY((box = openDialogOf<QMessageBox>(tab)));
        box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        QTRY_COMPARE(test::toastText(), QStringLiteral("Permanent memory index cleared"));
        // Read without waiting, so the count must already be 0 when the toast appears.
        QCOMPARE(tab->clearButton()->text(), QStringLiteral("Clear index (0)"));
        // Counts the stored messages, not the index records, to show that clearing leaves the
        // conversation whole.
        QCOMPARE(test::wait(StorageService().getChatMessagesCount(chatId)), 4);
    }

    // The record has no persistent memory key, so the tab opens with the switch off and a count of
    // 0 although two index records exist. Turning the switch on has to fetch the count without
    // reopening the page.
    void switchingPersistentMemoryOnLoadsTheCount()
    {
        const QString chatId = makeIndexedChat(QStringLiteral("memory-switch-on"), 2);
        auto page = openPage(Record{{"id", toStd(chatId)}}, ChatSettingsTab::Memory);
        MemoryTab *tab = memoryOf(*page);
        QCOMPARE(tab->index().indexedCount(), 0); // not loaded while it is off
        tab->toggle("persistent_memory_enabled")->click();
        QVERIFY(tab->persistentGroup()->isVisible());
        QTRY_COMPARE(tab->clearButton()->text(), QStringLiteral("Clear index (2)"));
        QVERIFY(tab->clearButton()->isEnabled());
    }

    // First opens the page with neither an opener nor a service, where the button must be disabled
    // and explain itself in a tool tip, then with both. The inner block closes the first page
    // before the second one is made for the same chat.
    void memoryPageButton()
    {
        {
            auto page = openPage(Record{{"id", "memory-page"}, {"long_term_memory_enabled", true}},
                                 ChatSettingsTab::Memory);
            MemoryTab *tab = memoryOf(*page);
            QVERIFY(!tab->manageButton()->isEnabled());
            QVERIFY(!tab->manageButton()->toolTip().isEmpty());
        }
        QString openedFor;
        std::shared_ptr<MemoryService> handed;
        ChatPages::setMemoryManagementOpener(
            [&](const QString &chatId, std::shared_ptr<MemoryService> service) {
                openedFor = chatId;
                handed = std::move(service);
            });
        auto page = openPage(Record{{"id", "memory-page"}, {"long_term_memory_enabled", true}},
                             ChatSettingsTab::Memory);
        auto given = std::make_shared<MemoryService>();
        // The service arrives after the page has been built and shown, so the button has to be
        // enabled by this call.
        page->setMemoryService(given);
        MemoryTab *tab = memoryOf(*page);
        QVERIFY(tab->manageButton()->isEnabled());
        tab->manageButton()->click();
        QCOMPARE(openedFor, QStringLiteral("memory-page"));
        // Compares the pointers, so the opener must get the very service the page was given and
        // not a new one.
        QCOMPARE(handed, given);
    }

    // With the app's own opener the button shows the chat's memory page over the service the
    // page was handed.
    void memoryPageButtonOpensThePage()
    {
        installMemoryPages();
        auto page = openPage(Record{{"id", "memory-page"}, {"long_term_memory_enabled", true}},
                             ChatSettingsTab::Memory);
        auto given = std::make_shared<MemoryService>();
        page->setMemoryService(given);
        memoryOf(*page)->manageButton()->click();
        MemoryManagementPage *memory = nullptr;
        // The lambda is called anew at each poll and leaves the page it found in memory. Hidden
        // windows are passed over, so the wait ends only when the page is really on show.
        QTRY_VERIFY([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if ((memory = qobject_cast<MemoryManagementPage *>(w)) && memory->isVisible())
                    return true;
            return false;
        }());
        QCOMPARE(memory->state().chatId(), QStringLiteral("memory-page"));
        QCOMPARE(memory->state().service(), given);
        // The page is a window of its own that no local owns. Deleting it keeps a later search
        // through the top-level widgets from finding it.
        delete memory;
    }

    void toolSwitchesSaveAtOnce()
    {
        storeServer(QStringLiteral("maps"), QStringLiteral("Maps"), true, 2'000'000);
        storeServer(QStringLiteral("quiet"), QStringLiteral("Quiet"), false, 1'000'000);
        // A name and a value in inner braces build a JSON object here, so this is a map from
        // server id to its enabled flag.
        auto page = openPage(Record{{"id", "tools-tab"}, {"enabled_mcp_servers", {{"quiet", true}}}},
                             ChatSettingsTab::Tools);
        ToolsTab *tab = toolsOf(*page);
        QVERIFY(tab);
        QTRY_VERIFY(tab->toolSwitch(QStringLiteral("calculator")));
        QVERIFY(!tab->toolsEmptyText()->isVisible());
        // Enabled, then deactivated: on and locked.
        ToggleSwitch *quiet = tab->serverSwitch(QStringLiteral("quiet"));
        // The pointer is tested first, so a missing switch fails the check and does not crash the
        // test.
        QVERIFY(quiet && quiet->isChecked() && !quiet->isEnabled());
        QVERIFY(tab->serverSwitch(QStringLiteral("maps"))->isEnabled());

        tab->toolSwitch(QStringLiteral("calculator"))->click();
        // The toast is read right after the click, before the save is waited for: it announces the
        // change, not the finished save.
        QCOMPARE(test::toastText(), QStringLiteral("Tool calculator enabled"));
        tab->serverSwitch(QStringLiteral("maps"))->click();
        QCOMPARE(test::toastText(), QStringLiteral("MCP server Maps enabled"));
        QTRY_COMPARE(m_saved.size(), 2);
        // The second save holds the first click's change as well, so each save is built on the one
        // before and not on the record the page was opened with.
        QCOMPARE(m_saved[1].at("enabled_tools").at("calculator"), Record(true));
        // A tool that was never touched is written too, as false.
        QCOMPARE(m_saved[1].at("enabled_tools").at("scrape_webpage"), Record(false));
        // The whole map is compared, so the locked server must keep its entry and nothing may be
        // added besides maps.
        QCOMPARE(m_saved[1].at("enabled_mcp_servers"),
                 (Record{{"quiet", true}, {"maps", true}}));
        // Save writes both maps with the added entries.
        page->_handleSubmit();
        QTRY_COMPARE(m_saved.size(), 3);
        QCOMPARE(m_saved[2].at("enabled_tools"), m_saved[1].at("enabled_tools"));
        QCOMPARE(m_saved[2].at("enabled_mcp_servers"), m_saved[1].at("enabled_mcp_servers"));
    }

    // A server's name and address were typed or imported: both show as they stand.
    void serverTextsShowAsTyped()
    {
        // Name and address both carry the difficult text, while the id stays plain so that the
        // switch can be looked up by it.
        storeServer(QStringLiteral("odd"), test::kHostileText, true, 1'000'000,
                    QStringLiteral("http://127.0.0.1:8931/") + test::kHostileText);
        auto page = openPage(Record{{"id", "tools-odd"}}, ChatSettingsTab::Tools);
        ToolsTab *tab = toolsOf(*page);
        QTRY_VERIFY(tab->serverSwitch(QStringLiteral("odd")));
        VANTI_VERIFY_OUTSIDE_TEXT_PLAIN(tab);
    }

    void failedToolSaveShowsItsOwnError()
    {
        auto page = openPage(Record{{"id", "tools-fail"}}, ChatSettingsTab::Tools);
        ToolsTab *tab = toolsOf(*page);
        QTRY_VERIFY(tab->toolSwitch(QStringLiteral("calculator")));
        QVERIFY(tab->serversEmptyText()->isVisible());
        QCOMPARE(tab->serversEmptyText()->text(),
                 QStringLiteral("No available MCP servers, please configure MCP servers in settings"));
        // Set after the page has loaded, so the click below is the first save to fail.
        m_failSaves = true;
        tab->toolSwitch(QStringLiteral("calculator"))->click();
        QTRY_COMPARE(test::toastText(), QStringLiteral("Failed to save tool settings: disk full"));
        // A failed save does not turn the switch back: it keeps what the user chose.
        QVERIFY(tab->toolSwitch(QStringLiteral("calculator"))->isChecked());
    }

    void notebookButtonOpensTheChatsNotebook()
    {
        auto page = openPage(Record{{"id", "tools-notebook"}}, ChatSettingsTab::Tools);
        ToolsTab *tab = toolsOf(*page);
        tab->notebookButton()->click();
        NotebookManagementPage *notebook = nullptr;
        // There is no waiting here, so the click must have created the page by the time it
        // returns.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<NotebookManagementPage *>(widget))
                notebook = found;
        QVERIFY(notebook);
        QCOMPARE(notebook->state().chatId(), QStringLiteral("tools-notebook"));
        notebook->close();
    }

    void screenshots_data() { test::addLanguageRows(); }
    // Runs once per language row. The language is set before the page is built, so that its texts
    // are created in that language.
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        // Each language has its own chat, because init() does not delete messages: a shared id
        // would hold 24 of them in the second row, and the wait for a count of 12 would fail.
        const QString chatId = makeIndexedChat(
            chinese ? QStringLiteral("9b2e7c14-5a3f-4d8e-b1c6-2f7a9e0d4c58")
                    : QStringLiteral("4d1a0c37-8e2b-4f6a-9c5d-7b3e1f0a2d96"),
            12);
        storeServer(QStringLiteral("maps"), QStringLiteral("Maps"), true, 2'000'000);
        storeServer(QStringLiteral("quiet"), QStringLiteral("Local files"), false, 1'000'000);
        const QString suffix = chinese ? QStringLiteral("_zh") : QStringLiteral("_en");
        // Both memory groups are on, so their controls appear in the picture, and the quiet server
        // is enabled but inactive, which shows the locked switch on the tools tab.
        auto page = openPage(Record{{"id", toStd(chatId)},
                                    {"long_term_memory_enabled", true},
                                    {"persistent_memory_enabled", true},
                                    {"enable_full_text_search_tool", true},
                                    {"memory_extraction_trigger", 3},
                                    {"enabled_tools", {{"calculator", true}}},
                                    {"enabled_mcp_servers", {{"quiet", true}}}},
                             ChatSettingsTab::Memory);
        MemoryTab *memory = memoryOf(*page);
        QTRY_COMPARE(memory->index().indexedCount(), 12);
        page->resize(720, 1300);
        settleTabs();
        // The expected text is taken from the button itself, since its wording depends on the
        // language.
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("chat_management_memory") + suffix,
                             {memory->clearButton()->text()});
        page->showTab(ChatSettingsTab::Tools);
        QTRY_VERIFY(toolsOf(*page)->toolSwitch(QStringLiteral("calculator")));
        page->resize(720, 1500);
        settleTabs();
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("chat_management_tools") + suffix,
                             {"Maps", "Local files"});
    }
};

VANTI_REGISTER_TEST(TestMemoryToolsTabs)
#include "tst_memorytoolstabs.moc"
