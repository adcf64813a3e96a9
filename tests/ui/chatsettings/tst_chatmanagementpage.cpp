// The per-chat settings page: the route with the chat list's storing, Save and Back, Save held
// back until the load applied, the typed reset, the Basic tab's chips and override fields, the
// Prompt tab, and screenshots of both tabs.
#include "core/chatsettings/ChatRecordStoreQueue.h"
#include "core/chatsettings/ChatSettingsState.h"
#include "core/chatsettings/ChatToolSettings.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/core/chatsettings/ChatSettingsFixture.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/StoredChats.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/chatsettings/BasicSettingsTab.h"
#include "ui/chatsettings/ChatHistoryPage.h"
#include "ui/chatsettings/ChatManagementPage.h"
#include "ui/chatsettings/ChatManagementPages.h"
#include "ui/chatsettings/InterfaceTab.h"
#include "ui/chatsettings/PromptTab.h"
#include "ui/chatsettings/SyncTab.h"
#include "ui/chatsettings/ToolsTab.h"
#include "ui/chatsettings/TopicTab.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ChatPages.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/RefreshWhenShown.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/common/WrappingTabBar.h"
#include "ui/prompts/InjectedPromptsManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTabBar>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::chatsettings;

namespace {

// One round is not enough, because handling an event can post new ones: old rows are deleted, the
// layout then moves the rest, and that may rebuild something again. Deferred deletes are sent by
// name since processEvents() alone does not deliver them outside a running event loop.
void settlePage()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Only Alice has `language_params`, the voice part that the auto speech switch asks for; Bob is
// the role without it. The value is itself JSON kept as a string.
const char *const kRoles = "[{\"id\":\"r1\",\"name\":\"Alice\",\"avatar\":\"\","
                           "\"language_params\":\"{}\"},{\"id\":\"r2\",\"name\":\"Bob\",\"avatar\":\"\"}]";
// `isActive` is the string "true" and not a boolean, here and in the API list.
const char *const kMasks = "[{\"id\":\"m1\",\"name\":\"Traveller\",\"avatar\":\"\",\"desp\":\"\","
                           "\"isActive\":\"true\"}]";
// Only the first API names a speech model, so choosing it meets the API half of the condition for
// auto speech.
const char *const kApis = "[{\"id\":\"a1\",\"name\":\"Main API\",\"isActive\":\"true\","
                          "\"speechModel\":\"tts-1\"},{\"id\":\"a2\",\"name\":\"Backup\","
                          "\"isActive\":\"false\"}]";
// Three prompts are manual and one is global, which the Prompt tab must leave out. The fourth has
// a `title` where the others have a `name`, and no group, so it adds no group to the list.
const char *const kPrompts =
    "[{\"id\":\"1\",\"name\":\"Remember the user\",\"content\":\"Mention what the user said.\","
    "\"role\":\"user\",\"position\":\"chat_history\",\"depth\":4,\"enableStatus\":\"manual\","
    "\"group\":\"Memory\"},"
    "{\"id\":\"2\",\"name\":\"Narrator voice\",\"content\":\"Describe the scene.\","
    "\"role\":\"system\",\"position\":\"relative\",\"enableStatus\":\"manual\",\"group\":\"Style\"},"
    "{\"id\":\"3\",\"name\":\"Global one\",\"enableStatus\":\"global\"},"
    "{\"id\":\"4\",\"title\":\"Old title\",\"content\":\"Plain.\",\"enableStatus\":\"manual\"}]";

} // namespace

// Each test stores its lists, opens a page on a record and reads the outcome from m_saved and
// m_resets, or from the database when the page came by its route. Edits go through the tabs into
// the page's ChatSettingsState, which is what Save writes.
class TestChatManagementPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // One entry for each call of the save callback, in order, so its size also tells whether an
    // action saved nothing or saved twice.
    QList<Record> m_saved;
    int m_resets = 0;

    // Must run before a page is opened, because the page loads these lists when it starts. With
    // `prompts` false that preference is left unset, which gives a Prompt tab without manual
    // prompts.
    void storeLists(bool prompts = true)
    {
        m_prefs->store().setStringLater(QStringLiteral("role_configs"), QString::fromUtf8(kRoles));
        m_prefs->store().setStringLater(QStringLiteral("mask_configs"), QString::fromUtf8(kMasks));
        m_prefs->store().setStringLater(QStringLiteral("api_configs"), QString::fromUtf8(kApis));
        if (prompts)
            m_prefs->store().setStringLater(QStringLiteral("injected_prompts"),
                                       QString::fromUtf8(kPrompts));
    }

    std::unique_ptr<ChatManagementPage> openPage(const Record &record, bool waitForLoad = true)
    {
        // The callbacks write into this test object, which outlives the page held by the test
        // function.
        auto page = std::make_unique<ChatManagementPage>(
            record, [this] { ++m_resets; },
            [this](Record saved) -> QCoro::Task<void> {
                // The coroutine never suspends, so the record is in m_saved as soon as the page
                // has called it; tests may check right after a click.
                m_saved << saved;
                co_return;
            });
        page->resize(720, 900);
        page->show();
        if (waitForLoad)
            waitLoaded(*page);
        return page;
    }
    // Waits for the load to end in either way, so a failed load gets through too. The settling
    // afterwards lets the tabs build their rows from what was loaded. On a timeout QTRY_VERIFY
    // leaves only this helper, with the test marked as failed.
    static void waitLoaded(ChatManagementPage &page)
    {
        QTRY_VERIFY(page.state().loadStatus() != ChatSettingsState::LoadStatus::Pending);
        settlePage();
    }
    static BasicSettingsTab *basicOf(ChatManagementPage &page)
    {
        return qobject_cast<BasicSettingsTab *>(page.tabWidget(ChatSettingsTab::Basic));
    }
    static PromptTab *promptOf(ChatManagementPage &page)
    {
        return qobject_cast<PromptTab *>(page.tabWidget(ChatSettingsTab::Prompt));
    }
    // A star marks a checked chip, so one comparison covers names, order and choice: "Main API*"
    // is chosen, "Backup" is not.
    static QStringList chipTexts(const QList<QAbstractButton *> &chips)
    {
        QStringList out;
        for (QAbstractButton *chip : chips)
            out << chip->text() + (chip->isChecked() ? QStringLiteral("*") : QString());
        return out;
    }

private Q_SLOTS:
    void init()
    {
        test::useLanguage(false);
        m_prefs = std::make_unique<test::FreshPreferences>();
        // The same test object serves all the tests, so what an earlier one recorded has to be
        // dropped here.
        m_saved.clear();
        m_resets = 0;
    }
    void cleanup()
    {
        // Pending deletes and posted events are run while the preferences still exist, before they
        // are taken away in the next step.
        settlePage();
        m_prefs.reset();
        ChatMetaManager::resetForTests();
        test::resetGlobals();
    }

    // Covers the order of the tabs and the two signals the page takes from them: a change on the
    // Sync tab is saved at once, and a loaded topic ends the page.
    void hostsTheTopicAndSyncTabs()
    {
        storeLists();
        m_prefs->store().setBoolLater(QStringLiteral("cloud_chat_sync_enabled"), true);
        auto page = openPage(Record{{"id", "c-host"}, {"title", "Host"}});
        const QList<ChatSettingsTab> shown = page->shownTabs();
        // indexOf() gives -1 for a tab that is not shown, so this chain of comparisons also proves
        // that Topic, Prompt and Sync are there.
        QVERIFY(shown.indexOf(ChatSettingsTab::Basic) < shown.indexOf(ChatSettingsTab::Topic));
        QVERIFY(shown.indexOf(ChatSettingsTab::Topic) < shown.indexOf(ChatSettingsTab::Prompt));
        QVERIFY(shown.indexOf(ChatSettingsTab::Prompt) < shown.indexOf(ChatSettingsTab::Sync));
        page->showTab(ChatSettingsTab::Sync);
        auto *sync = qobject_cast<SyncTab *>(page->tabWidget(ChatSettingsTab::Sync));
        QVERIFY(sync);
        // The switch goes through the page's chain of immediate saves ...
        sync->syncSwitch()->click();
        // Waited for, since the immediate save runs through the page's chain and need not be done
        // when click() returns.
        QTRY_COMPARE(m_saved.size(), 1);
        QCOMPARE(m_saved[0]["sync_to_cloud_enabled"], Record(true));
        // The immediate save carries the title along with the changed switch, not the switch
        // alone.
        QCOMPARE(m_saved[0]["title"], Record("Host"));
        // ... and the page's Save writes it too.
        page->_handleSubmit();
        QTRY_COMPARE(m_saved.size(), 2);
        QCOMPARE(m_saved[1]["sync_to_cloud_enabled"], Record(true));

        // A topic loaded back into the chat closes the page, saving nothing more.
        auto second = openPage(Record{{"id", "c-host"}, {"title", "Host"}});
        // The spies are on the second page; the first one is still open and has already accounted
        // for the two saves.
        QSignalSpy loaded(second.get(), &ChatManagementPage::topicLoaded);
        QSignalSpy finished(second.get(), &ChatManagementPage::finished);
        auto *topic = qobject_cast<TopicTab *>(second->tabWidget(ChatSettingsTab::Topic));
        QVERIFY(topic);
        // The signal is raised by hand, without any archive, because only the page's reaction to
        // it is under test here. The way from an archive to this signal is covered by the history
        // page's own tests.
        Q_EMIT topic->topicLoaded();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(m_saved.size(), 2);
    }

    // Compares the stored result with a recorded case, so it covers what the route's own save
    // callback does with the record and not just what the page passes on.
    void routeSaveStoresTheRewrittenRecord()
    {
        // The clock is fixed before the page opens so that a time written during the save comes
        // out the same on each run.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1767225600123));
        storeLists();
        const Record fixture = readCase(QStringLiteral("route_title_saved"));
        test::storeOnlyChat(fixture.at("record"));
        AppNavigator navigator;
        navigator.resize(720, 900);
        // With this widget underneath, the depth is 2 while the page is open and 1 once it has
        // closed itself.
        navigator.push(new QWidget); // the page below
        navigator.show();
        // The named route has to be installed before pushNamed() can find it.
        installChatManagementPage();
        auto *page = qobject_cast<ChatManagementPage *>(navigator.pushNamed(
            QStringLiteral("/chat/manage"), {{QStringLiteral("chatId"), "chat-route"}}));
        QVERIFY(page);
        QCOMPARE(page->titleBar()->title(), QStringLiteral("Chat management"));
        waitLoaded(*page);
        QVERIFY(page->saveButton()->isEnabled());
        BasicSettingsTab *basic = basicOf(*page);
        QCOMPARE(basic->chatIdLabel()->text(), QStringLiteral("chat-route"));
        QCOMPARE(basic->titleField()->text(), QStringLiteral("Before"));
        // The Tools tab has added its false entries, which Save writes too.
        auto *tools = qobject_cast<ToolsTab *>(page->tabWidget(ChatSettingsTab::Tools));
        // Save must not come before this, or the record could be stored without the entries the
        // tab adds once it is ready.
        QTRY_VERIFY(tools->tools().status() == ChatToolSettings::Status::Ready);
        // With "Before" selected the typed keys replace it and give "After"; without the selection
        // they would be added to the old title. Real key clicks also raise textEdited, which
        // setText() does not.
        basic->titleField()->selectAll();
        QTest::keyClicks(basic->titleField(), QStringLiteral("After"));
        page->saveButton()->click();
        // The page closes on the click without waiting for the store, so the queue is waited for
        // next, before the database is read.
        QCOMPARE(navigator.depth(), 1);
        test::wait(ChatRecordStoreQueue::instance().whenIdle(QStringLiteral("chat-route")));
        refreshOrCompare(QStringLiteral("route_title_saved"), fixture, test::storedChatData("chat-route"));
    }

    void routeTopicTabOpensTheChatsTopics()
    {
        // Opened by its route the page knows the chat only by id until the record is read;
        // the Topic tab must still open that chat's topics.
        storeLists();
        test::storeOnlyChat(Record{{"id", "chat-route"}, {"title", "Topics"}});
        StorageService storage;
        const Record said{{"role", "user"}, {"content", "Hello"}, {"timestamp", "2024-08-08T08:08:08.000"}};
        // The topic is archived before the page opens, under the same id that the route is given.
        test::wait(storage.saveChatHistory(QStringLiteral("chat-route"), {said}, QStringLiteral("Old topic")));
        AppNavigator navigator;
        navigator.resize(400, 760);
        navigator.push(new QWidget);
        navigator.show();
        installChatManagementPage();
        auto *page = qobject_cast<ChatManagementPage *>(navigator.pushNamed(
            QStringLiteral("/chat/manage"), {{QStringLiteral("chatId"), "chat-route"}}));
        QVERIFY(page);
        waitLoaded(*page);
        page->showTab(ChatSettingsTab::Topic);
        auto *topic = qobject_cast<TopicTab *>(page->tabWidget(ChatSettingsTab::Topic));
        // The record has been read by now, and the tab must have the id from the route and not an
        // empty one.
        QCOMPARE(topic->chatId(), QStringLiteral("chat-route"));
        // A QPointer, because the history page could be deleted during the wait; the condition
        // below then fails instead of reading a dead object.
        QPointer<ChatHistoryPage> history = topic->openHistory();
        QTRY_VERIFY(history && history->state() != ChatHistoryPage::State::Loading);
        QCOMPARE(history->state(), ChatHistoryPage::State::List);
        QCOMPARE(history->rowTitle(0), QStringLiteral("Old topic"));
        // The history has a window of its own, which is closed here so that it does not stay
        // behind when the navigator goes.
        history->window()->close();
    }

    // The other way in: the opener hands over a record and its own callbacks, and nothing is
    // stored by the route. Save must reach the callback given here.
    void chatPagesOpenThePageWithTheOpenersCallbacks()
    {
        storeLists();
        AppNavigator navigator;
        navigator.resize(720, 900);
        navigator.push(new QWidget);
        navigator.show();
        installChatManagementPage();
        // Installing the page registers this opener as well as the named route.
        QVERIFY(ChatPages::hasManagementOpener());
        ChatPages::ManagementCallbacks callbacks;
        callbacks.onReset = [this] { ++m_resets; };
        callbacks.onSave = [this](Record saved) -> QCoro::Task<void> {
            m_saved << saved;
            co_return;
        };
        QVERIFY(ChatPages::openManagement(Record{{"id", "c-open"}, {"title", "Opened"}},
                                          std::move(callbacks)));
        auto *page = qobject_cast<ChatManagementPage *>(navigator.top());
        QVERIFY(page);
        waitLoaded(*page);
        page->saveButton()->click();
        // The save callback and the closing belong together, while the reset callback must stay
        // untouched.
        QCOMPARE(navigator.depth(), 1);
        QTRY_COMPARE(m_saved.size(), 1);
        QCOMPARE(json::getString(m_saved[0], "title"), QStringLiteral("Opened"));
        QCOMPARE(m_resets, 0);
    }

    // Makes two different edits, a typed title and a switch, and leaves by the back button;
    // neither may reach the database.
    void backStoresNothing()
    {
        storeLists();
        test::storeOnlyChat(Record{{"id", "chat-back"}, {"title", "Kept"}});
        // The whole record is kept as text, so a change to any field would show in the comparison
        // at the end.
        const std::string before = test::storedChatData(QStringLiteral("chat-back")).dump();
        AppNavigator navigator;
        navigator.resize(720, 900);
        navigator.push(new QWidget);
        navigator.show();
        installChatManagementPage();
        auto *page = qobject_cast<ChatManagementPage *>(navigator.pushNamed(
            QStringLiteral("/chat/manage"), {{QStringLiteral("chatId"), "chat-back"}}));
        waitLoaded(*page);
        basicOf(*page)->titleField()->setText(QStringLiteral("Changed"));
        // setText() does not raise textEdited, the signal sent for a user's typing, so it is
        // raised by hand to make the change count as an edit.
        Q_EMIT basicOf(*page)->titleField()->textEdited(QStringLiteral("Changed"));
        basicOf(*page)->rolePlaySwitch()->click();
        page->titleBar()->backButton()->click();
        QCOMPARE(navigator.depth(), 1);
        // Lets a store that was wrongly started show itself before the queue is asked whether it
        // is busy.
        settlePage();
        // An idle queue matters for the next check: with a store still waiting, the database would
        // look unchanged only for the moment.
        QVERIFY(!ChatRecordStoreQueue::instance().isBusy(QStringLiteral("chat-back")));
        QCOMPARE(test::storedChatData(QStringLiteral("chat-back")).dump(), before);
    }

    // Saving before the lists have been applied could write a record that lacks them, so the page
    // holds Save back until the load has ended.
    void saveWaitsForTheLoad()
    {
        storeLists();
        // Opened without waiting, so the load is still pending during the next checks.
        auto page = openPage(Record{{"id", "c1"}}, false);
        QVERIFY(!page->saveButton()->isEnabled());
        // Called directly, since a click on a disabled button does nothing: the handler must
        // refuse by itself as well.
        page->_handleSubmit();
        QVERIFY(m_saved.isEmpty());
        waitLoaded(*page);
        QVERIFY(page->saveButton()->isEnabled());
    }

    void failedLoadKeepsSaveDisabled()
    {
        // Not valid JSON, which makes the load end as Failed. The wait in openPage() still
        // returns, because it only waits for Pending to be over.
        m_prefs->store().setStringLater(QStringLiteral("role_configs"), QStringLiteral("{broken"));
        auto page = openPage(Record{{"id", "c1"}, {"title", "T"}});
        QCOMPARE(page->state().loadStatus(), ChatSettingsState::LoadStatus::Failed);
        QVERIFY(!page->saveButton()->isEnabled());
        QVERIFY(test::toastText().startsWith(QStringLiteral("Failed to load chat settings: ")));
        // A failed load must be refused like an unfinished one, or a save could overwrite the chat
        // with settings that were never read.
        page->_handleSubmit();
        QVERIFY(m_saved.isEmpty());
        // The chips for adding an API or a mask are off too, so a new entry cannot be added to
        // lists that could not be read.
        QVERIFY(!basicOf(*page)->addApiChip()->isEnabled());
        QVERIFY(!basicOf(*page)->addMaskChip()->isEnabled());
    }

    // The word must match exactly. One row differs by its capital and one by a leading space, so
    // there is no trimming and no ignoring of case.
    void resetWord_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("reset") << "reset" << true;
        QTest::newRow("capital") << "Reset" << false;
        QTest::newRow("leading space") << " reset" << false;
    }
    void resetWord()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        storeLists();
        auto page = openPage(Record{{"id", "c1"}});
        QSignalSpy finished(page.get(), &ChatManagementPage::finished);
        basicOf(*page)->resetButton()->click();
        // The dialog does not block the click that opened it, so the test finds it by name and
        // goes on in the same function.
        auto *dialog = page->findChild<TypedConfirmDialog *>(QStringLiteral("resetConfirmDialog"));
        QVERIFY(dialog);
        dialog->field()->setText(typed);
        dialog->confirmButton()->click();
        // On acceptance the callback has run and the page has finished by the time click()
        // returns, once each; on refusal neither has happened.
        QCOMPARE(m_resets, accepted ? 1 : 0);
        QCOMPARE(finished.size(), accepted ? 1 : 0);
        QVERIFY(m_saved.isEmpty()); // a reset saves nothing
        if (!accepted) {
            QCOMPARE(test::toastText(), QStringLiteral("Input incorrect"));
            QVERIFY(dialog->isVisible());
            // The refused dialog is still open, and is closed here before its page is destroyed.
            dialog->reject();
        }
    }

    // Walks through choosing and clearing. The title follows the choice: "Alice & Traveller" with
    // role and mask, then "Traveller" once the role is cleared.
    void chipsChooseAndTitleFollows()
    {
        storeLists();
        // The record names the API by its id alone; the name on the chip comes from the stored
        // list.
        auto page = openPage(Record{{"id", "c1"}, {"api", {{"id", "a1"}}}});
        BasicSettingsTab *basic = basicOf(*page);
        QCOMPARE(chipTexts(basic->roleChips()), (QStringList{"Alice", "Bob"}));
        QCOMPARE(chipTexts(basic->apiChips()), (QStringList{"Main API*", "Backup"}));
        QVERIFY(!basic->editRoleChip()->isVisible());
        // The chosen API has a speech model but no role is chosen yet, so half of the condition is
        // missing. Choosing Alice, who has the voice part, turns the switch on further down.
        QVERIFY(!basic->autoSpeechSwitch()->isEnabled());
        QCOMPARE(basic->autoSpeechSubtitle()->text(),
                 QStringLiteral("You need to select a role with voice configuration and an API "
                                "that supports voice"));

        basic->roleChips().at(0)->click();
        basic->maskChips().at(0)->click();
        // Chips may be rebuilt after a choice, so events are settled and the lists are asked for
        // again on each use instead of keeping pointers to old buttons.
        settlePage();
        QCOMPARE(basic->titleField()->text(), QStringLiteral("Alice & Traveller"));
        // Choosing a role also switches role play on, and clearing it switches role play off again
        // even though the mask stays.
        QVERIFY(basic->rolePlaySwitch()->isChecked());
        QVERIFY(basic->editRoleChip()->isVisible());
        QVERIFY(basic->autoSpeechSwitch()->isEnabled());
        // The chosen API chip stays chosen when clicked again.
        basic->apiChips().at(0)->click();
        QCOMPARE(chipTexts(basic->apiChips()), (QStringList{"Main API*", "Backup"}));

        // A second click on a chosen role clears it, unlike the API chip above, which cannot be
        // left without a choice this way.
        basic->roleChips().at(0)->click(); // cleared
        settlePage();
        QCOMPARE(basic->titleField()->text(), QStringLiteral("Traveller"));
        QVERIFY(!basic->rolePlaySwitch()->isChecked());

        page->saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        // A cleared role is taken out of the record altogether and not stored as an empty value.
        QVERIFY(!m_saved[0].contains("role"));
        QCOMPARE(json::getString(m_saved[0].at("mask"), "name"), QStringLiteral("Traveller"));
        QCOMPARE(json::getString(m_saved[0], "title"), QStringLiteral("Traveller"));
    }

    // A keystroke in the title redraws no tab: the field shows what was typed. A tab behind
    // the others follows the state when it comes to the front, and Save holds the title.
    void typingTheTitleRedrawsNoTab()
    {
        storeLists();
        auto page = openPage(Record{{"id", "c1"}, {"role_play_enabled", true},
                                    {"allow_new_topic", false}});
        BasicSettingsTab *basic = basicOf(*page);
        const QList<ChatSettingsTab> tabs{ChatSettingsTab::Basic, ChatSettingsTab::Interface,
                                          ChatSettingsTab::Memory};
        // Held by pointer because a QSignalSpy cannot be copied or moved into the map.
        std::map<ChatSettingsTab, std::unique_ptr<QSignalSpy>> refreshes;
        for (ChatSettingsTab tab : tabs) {
            auto *refresher = page->tabWidget(tab)->findChild<RefreshWhenShown *>();
            QVERIFY(refresher);
            refreshes[tab] = std::make_unique<QSignalSpy>(refresher, &RefreshWhenShown::refreshed);
        }
        // Gives the numbers in the order of `tabs`: Basic, Interface, Memory. {1, 0, 0} means that
        // only the Basic tab has been redrawn, and once.
        const auto counts = [&] {
            QList<qsizetype> out;
            for (ChatSettingsTab tab : tabs)
                out << refreshes[tab]->size();
            return out;
        };

        basic->titleField()->setFocus();
        // Ten key strokes are ten changes of the state's title, yet all three counts stay at 0.
        QTest::keyClicks(basic->titleField(), QStringLiteral("Ten chars!"));
        QCOMPARE(basic->titleField()->text(), QStringLiteral("Ten chars!"));
        QCOMPARE(page->state().title(), QStringLiteral("Ten chars!"));
        QCOMPARE(counts(), (QList<qsizetype>{0, 0, 0}));

        // Role play off allows new topics, which the Interface tab shows: drawn once it is shown.
        basic->rolePlaySwitch()->click();
        // The visible Basic tab is redrawn at once, while the tabs behind it only note that they
        // are out of date.
        QCOMPARE(counts(), (QList<qsizetype>{1, 0, 0}));
        page->showTab(ChatSettingsTab::Interface);
        // Showing the Interface tab makes up for the missed change with one redraw. Memory has not
        // been shown and stays at 0.
        QCOMPARE(counts(), (QList<qsizetype>{1, 1, 0}));
        auto *interface = qobject_cast<InterfaceTab *>(page->tabWidget(ChatSettingsTab::Interface));
        QVERIFY(interface->toggle("allow_new_topic")->isChecked());
        // Nothing changed while the Basic tab was behind: it shows the typed title as it is.
        page->showTab(ChatSettingsTab::Basic);
        QCOMPARE(counts(), (QList<qsizetype>{1, 1, 0}));
        QCOMPARE(basic->titleField()->text(), QStringLiteral("Ten chars!"));

        page->saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        QCOMPARE(json::getString(m_saved[0], "title"), QStringLiteral("Ten chars!"));
        // The record began with false; switching role play off made it true, and the save holds
        // that.
        QCOMPARE(m_saved[0].at("allow_new_topic").get<bool>(), true);
    }

    void roleChipsWaitForTheRoleEditor()
    {
        storeLists();
        auto page = openPage(Record{{"id", "c1"}});
        QToolButton *add = basicOf(*page)->addRoleChip();
        // No role editor is installed in this test process.
        QVERIFY(!add->isEnabled());
        // The disabled chip says why it cannot be used, so a user is not left with a dead button.
        QCOMPARE(add->toolTip(), QStringLiteral("The role editor is not available yet"));
    }

    // Invalid text stops Save only while its tab is in front. It never gets into the state, so
    // saving from another tab writes the last accepted numbers.
    void overrideFieldBlocksSaveOnItsTab()
    {
        storeLists();
        auto page = openPage(Record{{"id", "c1"}});
        BasicSettingsTab *basic = basicOf(*page);
        QVERIFY(!basic->maxTokensField()->isVisible());
        basic->overrideSwitch()->click();
        settlePage();
        QVERIFY(basic->maxTokensField()->isVisible());
        QCOMPARE(basic->maxTokensField()->text(), QStringLiteral("128000"));
        // 50 is below the minimum of 100, and the history count is left empty, so the two fields
        // show two different errors from one attempt to save.
        basic->maxTokensField()->clear();
        QTest::keyClicks(basic->maxTokensField(), QStringLiteral("50"));
        basic->historyCountField()->clear();
        // clear() does not raise textEdited, so the emptied field is announced by hand as a user's
        // edit.
        Q_EMIT basic->historyCountField()->textEdited(QString());
        page->saveButton()->click();
        QVERIFY(m_saved.isEmpty());
        QCOMPARE(basic->maxTokensError()->text(), QStringLiteral("Minimum value is 100"));
        QCOMPARE(basic->historyCountError()->text(),
                 QStringLiteral("Please input history count number"));

        // On another tab the last accepted values are saved.
        page->showTab(ChatSettingsTab::Prompt);
        page->saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        // The field still reads 50, but 128000 is saved, the last value that was accepted.
        QCOMPARE(m_saved[0].at("conversation_max_tokens"), Record(std::int64_t(128000)));
        QCOMPARE(m_saved[0].at("conversation_history_count"), Record(std::int64_t(6000)));
        QCOMPARE(m_saved[0].at("override_global_settings"), Record(true));
    }

    void promptTabShowsManualPromptsByGroup()
    {
        storeLists();
        // "gone" matches none of the stored prompts. It must survive the save all the same, so an
        // unknown id is not dropped from the chat.
        auto page = openPage(
            Record{{"id", "c1"}, {"config", {{"enabledPromptIds", {"2", "gone"}}}}});
        page->showTab(ChatSettingsTab::Prompt);
        settlePage();
        PromptTab *prompt = promptOf(*page);
        QVERIFY(prompt->injectionCard()->isVisible());
        const ManualPromptGroups &groups = prompt->promptManager()->state();
        // "All" comes first, followed by the groups the manual prompts name. The prompt without a
        // group and the global one add nothing.
        QCOMPARE(groups.groups(), (QStringList{"All", "Memory", "Style"}));
        // The prompts with the ids 1, 2 and 4; number 3 is global.
        QCOMPARE(groups.manualPrompts().size(), 3);
        prompt->promptManager()->setPromptEnabled(QStringLiteral("1"), true);
        prompt->systemPromptField()->setText(QStringLiteral("Be brief."));
        Q_EMIT prompt->systemPromptField()->textEdited(QStringLiteral("Be brief."));
        prompt->timeSwitch()->click();
        page->saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        // The newly enabled id goes to the end, behind the two that were there: "2", "gone", "1".
        QCOMPARE(json::dumpQ(m_saved[0].at("config")),
                 QStringLiteral("{\"enabledPromptIds\":[\"2\",\"gone\",\"1\"]}"));
        QCOMPARE(json::getString(m_saved[0], "system_prompt"), QStringLiteral("Be brief."));
        // The record had no such entry and one click gives false, so the switch starts switched
        // on.
        QCOMPARE(m_saved[0].at("enable_time_prompt"), Record(false));
    }

    // With no manual prompts the card is hidden, but saving must keep the enabled ids of the
    // record and not clear them because nothing is shown.
    void promptCardAbsentWithoutManualPrompts()
    {
        storeLists(false);
        auto page = openPage(Record{{"id", "c1"}, {"config", {{"enabledPromptIds", {"x"}}}}});
        page->showTab(ChatSettingsTab::Prompt);
        settlePage();
        QVERIFY(!promptOf(*page)->injectionCard()->isVisible());
        page->saveButton()->click();
        QCOMPARE(json::dumpQ(m_saved.at(0).at("config")),
                 QStringLiteral("{\"enabledPromptIds\":[\"x\"]}"));
    }

    void promptLabelStaysOnItsField()
    {
        // Without manual prompts the tab has room to spare: it stays below the last part,
        // not between the system prompt's label and its field.
        storeLists(false);
        auto page = openPage(Record{{"id", "c1"}});
        // Narrow and tall, so the tab has height left over that a layout could put in the wrong
        // place.
        page->resize(400, 740);
        page->showTab(ChatSettingsTab::Prompt);
        settlePage();
        TextareaWithFullScreen *field = promptOf(*page)->systemPromptField();
        auto *label = field->findChild<QLabel *>();
        auto *edit = field->findChild<QPlainTextEdit *>();
        // The label and the edit are parts of the one field widget, found by type as its children.
        QVERIFY(label && label->isVisible() && edit);
        // A label given the room to spare shows its text in the middle of it, far above.
        QVERIFY2(label->height() <= label->sizeHint().height() + 2,
                 qPrintable(QStringLiteral("the label is %1 high for a line of %2")
                                .arg(label->height()).arg(label->sizeHint().height())));
        // bottom() is the last row inside a rectangle, so a label on rows 0 to 19 and an edit
        // starting at 24 give 24 - 19 = 5, which is within the 8 allowed.
        QVERIFY2(edit->geometry().top() - label->geometry().bottom() <= 8,
                 qPrintable(QStringLiteral("%1 pixels between label and field")
                                .arg(edit->geometry().top() - label->geometry().bottom())));
        // Nor does it stretch the switch's card or the panel of time variables.
        for (QWidget *part : {promptOf(*page)->timeSwitch()->parentWidget(),
                              promptOf(*page)->findChild<QWidget *>(QStringLiteral("timeVariablePanel"))}) {
            QVERIFY(part);
            // A widget with wrapping text needs a height that depends on its width, so its plain
            // size hint would be the wrong measure.
            const int wanted = part->hasHeightForWidth() ? part->heightForWidth(part->width())
                                                         : part->sizeHint().height();
            QVERIFY2(part->height() <= wanted + 4,
                     qPrintable(QStringLiteral("%1: %2 high, %3 wanted")
                                    .arg(part->objectName()).arg(part->height()).arg(wanted)));
        }
    }

    // A change of language while the page is open must replace the labels and leave the user's
    // unsaved typing alone, both in the field and in the state.
    void languageChangeOnlyRelabels()
    {
        storeLists();
        auto page = openPage(Record{{"id", "c1"}});
        basicOf(*page)->titleField()->setText(QStringLiteral("typed"));
        Q_EMIT basicOf(*page)->titleField()->textEdited(QStringLiteral("typed"));
        test::useLanguage(true);
        QEvent change(QEvent::LanguageChange);
        // Sent straight to the page, so the labels have changed by the time the call returns.
        QCoreApplication::sendEvent(page.get(), &change);
        QCOMPARE(page->tabBar()->tabText(0), QStringLiteral("基本设置"));
        QCOMPARE(page->saveButton()->text(), QStringLiteral("保存"));
        QCOMPARE(basicOf(*page)->titleField()->text(), QStringLiteral("typed"));
        QCOMPARE(page->state().title(), QStringLiteral("typed"));
    }

    void fitsTheDefaultWindowWidth_data() { test::addLanguageRows(); }
    void fitsTheDefaultWindowWidth()
    {
        // The main window opens 400 pixels wide: every tab can be reached, nothing runs off
        // the right edge and the Basic tab scrolls only up and down.
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        storeLists();
        // The id is made longer than usual so that a label unable to shrink would push the page
        // past its right edge.
        auto page = openPage(Record{{"id", "3f1c6a52-9d7e-4b1a-8c2d-5e6f7a8b9c0d-with-a-longer-tail"},
                                    {"title", "Alice & Traveller"},
                                    {"role", {{"id", "r1"}}},
                                    {"api", {{"id", "a1"}}}});
        page->resize(400, 740);
        settlePage();
        WrappingTabBar *tabs = page->tabBar();
        QCOMPARE(tabs->count(), 7);
        // The tabs wrap onto further rows, so each one's rectangle has to lie inside the bar; a
        // tab cut off or pushed out could not be clicked.
        for (int i = 0; i < tabs->count(); ++i)
            QVERIFY2(tabs->rect().contains(tabs->tabRect(i)), qPrintable(tabs->tabText(i)));
        // Every tab scrolls only up and down, and the last chip and switch are inside.
        for (ChatSettingsTab tab : page->shownTabs()) {
            page->showTab(tab);
            settlePage();
            // Areas that are hidden may not have been laid out yet, so they are passed over. A
            // maximum of 0 means there is nothing to scroll to sideways.
            for (auto *area : page->tabWidget(tab)->findChildren<QScrollArea *>()) {
                if (area->isVisible())
                    QVERIFY2(area->horizontalScrollBar()->maximum() == 0,
                             qPrintable(tabs->tabText(tabs->currentIndex())));
            }
        }
        page->showTab(ChatSettingsTab::Prompt);
        settlePage();
        PromptTab *prompt = promptOf(*page);
        QList<QWidget *> parts(prompt->timeChips().cbegin(), prompt->timeChips().cend());
        parts << prompt->timeSwitch();
        for (QWidget *part : parts) {
            // Takes the part's right edge in the tab's coordinates: a chip at 300 with a width of
            // 80 gives 380, which fits into 400.
            const int right = part->mapTo(prompt, QPoint(part->width(), 0)).x();
            QVERIFY2(right <= prompt->width(), qPrintable(part->objectName()));
        }
        page->showTab(ChatSettingsTab::Basic);
        settlePage();
        auto *scroll = basicOf(*page)->findChild<QScrollArea *>();
        QLineEdit *id = basicOf(*page)->chatIdLabel();
        QCOMPARE(id->text(), QStringLiteral("3f1c6a52-9d7e-4b1a-8c2d-5e6f7a8b9c0d-with-a-longer-tail"));
        // The id's rectangle is moved into the coordinates of the viewport and must lie wholly
        // inside it, so it can be seen without scrolling.
        QVERIFY(scroll->viewport()->rect().contains(QRect(id->mapTo(scroll->viewport(), QPoint(0, 0)), id->size())));
        // The knowledge reference count keeps a track to drag beside its title, which wraps
        // (the English one) rather than pressing the slider to a dot.
        auto *slider = basicOf(*page)->findChild<EnhancedSlider *>(QStringLiteral("historySlider"));
        QVERIFY(slider);
        QVERIFY2(slider->slider()->width() >= 96,
                 qPrintable(QString::number(slider->slider()->width())));
        QLabel *sliderTitle = nullptr;
        // The title is found by how its text begins, in the language of this row.
        for (QLabel *label : basicOf(*page)->findChildren<QLabel *>()) {
            if (label->text().startsWith(chinese ? QStringLiteral("知识库")
                                                 : QStringLiteral("Knowledge")))
                sliderTitle = label;
        }
        QVERIFY(sliderTitle);
        // A label with wrapped text that is lower than this would cut off its last line.
        QVERIFY(sliderTitle->height() >= sliderTitle->heightForWidth(sliderTitle->width()));
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("chat_management_default_width_") + (chinese ? "zh" : "en"),
                             {chinese ? QStringLiteral("当前对话ID") : QStringLiteral("Conversation ID"),
                              chinese ? QStringLiteral("保存") : QStringLiteral("Save")});
    }

    void screenshots_data()
    {
        // The tab travels as an int and is turned back into ChatSettingsTab in the test.
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<int>("tab");
        QTest::newRow("basic en") << false << int(ChatSettingsTab::Basic);
        QTest::newRow("basic zh") << true << int(ChatSettingsTab::Basic);
        QTest::newRow("prompt en") << false << int(ChatSettingsTab::Prompt);
        QTest::newRow("prompt zh") << true << int(ChatSettingsTab::Prompt);
    }
    void screenshots()
    {
        QFETCH(bool, chinese);
        QFETCH(int, tab);
        test::useLanguage(chinese);
        storeLists();
        // Fills the fields that the two tabs show, so the pictures have chosen chips, open
        // override fields and an enabled prompt instead of an empty form.
        auto page = openPage(Record{{"id", "3f1c6a52-9d7e-4b1a-8c2d-5e6f7a8b9c0d"},
                                    {"title", "Alice & Traveller"},
                                    {"role", {{"id", "r1"}}},
                                    {"mask", {{"id", "m1"}}},
                                    {"api", {{"id", "a1"}}},
                                    {"recent_history_count", 5},
                                    {"override_global_settings", true},
                                    {"system_prompt", "Stay in character."},
                                    {"config", {{"enabledPromptIds", {"1"}}}}});
        page->showTab(ChatSettingsTab(tab));
        // Opens the first prompt so that its content is in the picture of the Prompt tab. It is
        // done for the Basic rows as well, where that tab is not in front.
        if (auto *prompt = promptOf(*page))
            prompt->promptManager()->toggleExpanded(QStringLiteral("1"));
        settlePage();
        // Tab and language both go into the name, as in chat_management_basic_en, so the four rows
        // do not overwrite each other's pictures.
        const QString name = QStringLiteral("chat_management_%1_%2")
                                 .arg(tab == int(ChatSettingsTab::Basic) ? "basic" : "prompt",
                                      chinese ? "zh" : "en");
        // The picture must contain the current tab's label and a text found on that tab, so a
        // blank or wrong tab does not pass.
        VANTI_VERIFY_PICTURE(page.get(), name,
                             {page->tabBar()->tabText(page->tabBar()->currentIndex()),
                              tab == int(ChatSettingsTab::Basic) ? QStringLiteral("Alice & Traveller")
                                                                 : QStringLiteral("Remember the user")});
    }
};

// Q_OBJECT is used in a .cpp file here, which is why the moc output is included below, after the
// class is complete.
VANTI_REGISTER_TEST(TestChatManagementPage)
#include "tst_chatmanagementpage.moc"
