// The chat page's app bar and more menu: the ids and pinned buttons a record gives, pins and
// switches stored as key changes, the star, the top-icons switch, the LivePage picker, the
// feedback mail, the share rule around the preview, the search page's styling and the pages
// whose hooks are missing.
#include "tests/support/CoroWait.h"
#include "tests/support/StoredChats.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chat/ChatPageFixture.h"

#include "core/chat/ChatMenuRules.h"
#include "core/chat/ChatMenuState.h"
#include "core/chat/ChatMenuTargets.h"
#include "core/chat/ChatSession.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/chat/ChatAppBarActions.h"
#include "ui/memory/MemoryManagementPage.h"
#include "ui/memory/MemoryPages.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatFeedbackDialog.h"
#include "ui/chat/ChatMoreMenu.h"
#include "ui/chat/ChatPageMenus.h"
#include "ui/chat/ChatTopicDialogs.h"
#include "ui/chat/LivePagePickerDialog.h"
#include "ui/chatlist/ChatSearchPage.h"
#include "ui/common/ChatPages.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/events/ChatEventBookPage.h"
#include "ui/events/EventPages.h"
#include "ui/livepages/LivePageOverlayDialog.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/share/ScreenshotPreviewPage.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSysInfo>
#include <QToolButton>
#include <QUrl>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;

namespace chatmenustest {

// A page shown above the chat page (in a window of its own, as there is no navigator here).
template <typename W>
W *shownPage()
{
    // Qt lists hidden windows among the top-level widgets too, so a page counts as shown for as
    // long as it exists. The page may be the window itself or sit somewhere inside one, hence the
    // two lookups.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *page = qobject_cast<W *>(top))
            return page;
        if (auto *page = top->findChild<W *>())
            return page;
    }
    // Null is an ordinary answer: several tests use it to check that nothing was opened.
    return nullptr;
}

// Deletes the whole window around a page, not just the page, so no empty frame is left behind.
// Don't use it for a page embedded in the chat page's own window, as that window would go too.
template <typename W>
void closeShownPages()
{
    // The search starts again after each delete, because the deletion changes the list of
    // top-level widgets. The loop ends once no page of this type is left.
    while (W *page = shownPage<W>())
        delete page->window();
}

// Tests ask for the bar and its buttons again after a change instead of holding on to pointers to
// them.
ChatAppBarActions *bar(ChatDetailPage *page)
{
    return page->menus()->appBar();
}

// Opens the more menu as the page would and hands it back for inspection. The caller closes it, or
// picks an item that does.
ChatMoreMenu *openMenu(ChatDetailPage *page)
{
    ChatMoreMenu *menu = bar(page)->openMenu();
    // Pending events are delivered first, so the menu is laid out before a test reads it or takes
    // its picture.
    QCoreApplication::processEvents();
    return menu;
}

// Writes a LivePage straight to storage and waits for it. The id comes from the slug, so "weather"
// becomes "lp-weather", and two pages in one test need different slugs.
void storeLivePage(const QString &slug, const QString &name, const QString &icon,
                   const std::optional<QString> &dataDemo = std::nullopt, qint64 updatedAt = 1)
{
    Record row{{"id", toStd("lp-" + slug)},
               {"name", toStd(name)},
               {"slug", toStd(slug)},
               {"icon", toStd(icon)},
               {"html_code", "<p>page</p>"},
               {"created_at", 1},
               {"updated_at", updatedAt}};
    // Without sample data the key is left out altogether, which is not the same as storing an
    // empty string.
    if (dataDemo)
        row["data_demo"] = toStd(*dataDemo);
    StorageService storage;
    wait(storage.saveLivePage(row));
}

} // namespace chatmenustest

using namespace chatmenustest;

// Tests that need a chat build their own ChatPageFixture, store a record, open a page on it and
// close that page at the end. Results are checked on several sides: what the bar and menu show,
// what the session's record holds and what storage holds. Stored values are often read with QTRY_
// macros because changes pass through the chat's record queue and arrive later than the click that
// caused them.
class TestChatMenus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test and data row, failed ones included. The openers are process-wide and
    // several capture locals of the test that set them, so one left in place would refer to dead
    // variables. missingPagesShowDisabled also needs the memory and event book openers to be empty
    // when it starts.
    void cleanup()
    {
        ChatPages::setMemoryManagementOpener({});
        ChatPages::setVoiceCallOpener({});
        ChatPages::setEventBookSettingsOpener({});
        ChatPages::setLivePageListOpener({});
        SettingsHooks::setUrlOpener({});
        closeShownPages<ChatSearchPage>();
        closeShownPages<ScreenshotPreviewPage>();
        closeShownPages<MemoryManagementPage>();
    }

    // Each row gives the keys laid over a record without pins, then the menu ids and the pinned
    // button ids that must result, both in display order.
    void menuAndPinnedRow_data()
    {
        QTest::addColumn<Record>("patch");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QStringList>("buttons");
        // The ids a menu has whatever the record says. Conditional ones go in at fixed places:
        // memory, voice and autospeech between eventbook and share, tool_test after debug.
        const QStringList always{"toggle_icons", "management", "newtopic", "search", "prompts",
                                 "livepage", "eventbook", "share", "feedback", "debug"};
        // The default row has an order of its own: feedback comes first here but near the end of
        // the menu.
        QTest::newRow("no pinned_buttons: the six defaults")
            << Record::object() << always
            << QStringList{"feedback", "search", "prompts", "eventbook", "share", "management"};
        // A present but empty list is the user's choice of no pins, so the defaults must not come
        // back.
        QTest::newRow("an empty list: none")
            << Record{{"pinned_buttons", Record::array()}} << always << QStringList();
        // The flag alone adds the menu entry between eventbook and share; the pin then adds the
        // button.
        QTest::newRow("memory by long_term_memory_enabled")
            << Record{{"long_term_memory_enabled", true}, {"pinned_buttons", {"memory"}}}
            << QStringList{"toggle_icons", "management", "newtopic", "search", "prompts",
                           "livepage", "eventbook", "memory", "share", "feedback", "debug"}
            << QStringList{"memory"};
        // The pins are stored as autospeech, voice but shown as voice, autospeech: the row has a
        // fixed order and ignores the order of the stored list.
        QTest::newRow("voice and autospeech by the speech settings")
            << Record{{"api", {{"speechModel", "tts-1"}, {"asrModel", "whisper-1"}}},
                      {"role", {{"name", "Mira"}, {"language_params", "en-US"}}},
                      {"pinned_buttons", {"autospeech", "voice"}}}
            << QStringList{"toggle_icons", "management", "newtopic", "search", "prompts",
                           "livepage", "eventbook", "voice", "autospeech", "share", "feedback",
                           "debug"}
            << QStringList{"voice", "autospeech"};
        // There is no asrModel here, so voice is missing from the menu, and its stored pin gives
        // no button.
        QTest::newRow("autospeech alone: speech model and language parameters")
            << Record{{"api", {{"speechModel", "tts-1"}}},
                      {"role", {{"name", "Mira"}, {"language_params", "en-US"}}},
                      {"pinned_buttons", {"voice", "autospeech"}}}
            << QStringList{"toggle_icons", "management", "newtopic", "search", "prompts",
                           "livepage", "eventbook", "autospeech", "share", "feedback", "debug"}
            << QStringList{"autospeech"};
        // agentMode adds the entry at the end of the menu. The pin has no button to show, so the
        // row stays empty.
        QTest::newRow("tool_test pinned without a button")
            << Record{{"api", {{"agentMode", true}}}, {"pinned_buttons", {"tool_test"}}}
            << (QStringList(always) << "tool_test") << QStringList();
        // The fixed order again: livepage is stored first and shown second.
        QTest::newRow("livepage pinned before feedback shows after it")
            << Record{{"pinned_buttons", {"livepage", "feedback"}}} << always
            << QStringList{"feedback", "livepage"};
    }
    void menuAndPinnedRow()
    {
        QFETCH(Record, patch);
        QFETCH(QStringList, menu);
        QFETCH(QStringList, buttons);
        ChatPageFixture f;
        // The fixture's chat pins nothing; this table starts from a record without pins.
        Record stored = f.storeChat();
        // The erase must come before the update, so that a patch with its own pinned_buttons puts
        // the key back and a patch without one leaves it missing.
        stored.erase("pinned_buttons");
        stored.update(patch);
        // The fixture has already stored its version with the key, so the edited record is stored
        // again. The checks below read storage, and must find what the page was opened with.
        storeOnlyChat(stored);
        const Record &record = stored;
        const QString chatId = json::getString(record, "id");
        ChatDetailPage *page = f.openPage(record);
        QCOMPARE(bar(page)->pinnedIds(), buttons);
        // isVisibleTo() asks whether the button would show if the page did, so the check does not
        // depend on the page being on screen.
        for (const QString &id : buttons)
            QVERIFY(bar(page)->pinnedButton(id)->isVisibleTo(page));
        ChatMoreMenu *shown = openMenu(page);
        QCOMPARE(shown->ids(), menu);
        // The switch for the row cannot itself be pinned to the row.
        QVERIFY(!shown->entry("toggle_icons")->hasStar);
        // A button in the row and a filled star in the menu must agree.
        for (const QString &id : buttons)
            QVERIFY(shown->entry(id)->starred);
        shown->close();
        if (!patch.contains("pinned_buttons")) {
            // The defaults are stored, once: a second opening leaves the record alone.
            QTRY_COMPARE(json::getStringList(storedChatData(chatId), "pinned_buttons"), buttons);
            // Taken only after the defaults have arrived in storage, so any later write would show
            // as a different stamp.
            const QString stamp = json::getString(storedChatData(chatId), "updated_at");
            f.closePage(page);
            // Reopened from the stored record, which now has the key, not from the one the page
            // was first opened with.
            page = f.openPage(storedChatData(chatId));
            QCOMPARE(page->session().recordQueue().pendingCount(), 0); // nothing asked for
            QCOMPARE(json::getString(storedChatData(chatId), "updated_at"), stamp);
        }
        f.closePage(page);
    }

    // Guards against lost updates: if a change were computed from the record as it was when asked
    // for, the second pin would overwrite the first.
    void quickChangesAreAllStored()
    {
        ChatPageFixture f;
        const Record record = f.storeChat(Record{{"pinned_buttons", {"search"}},
                                                 {"config", {{"keep", "me"}}}});
        const QString chatId = json::getString(record, "id");
        ChatDetailPage *page = f.openPage(record);
        ChatMenuState &state = page->menus()->state();
        // Three changes asked for before the first is stored.
        auto first = state._togglePin(QStringLiteral("debug"));
        // The returned tasks are kept and not waited for yet; waiting here would store the changes
        // one by one and the overlap would never happen.
        auto second = state._togglePin(QStringLiteral("livepage"));
        auto third = state.setEnabledPromptIds({QStringLiteral("p1"), QStringLiteral("p2")});
        // Proves the overlap: with at most one change pending, the rest of the test would pass
        // without testing anything.
        QVERIFY(page->session().recordQueue().pendingCount() > 1);
        QVERIFY(wait(std::move(first)));
        QVERIFY(wait(std::move(second)));
        QVERIFY(wait(std::move(third)));
        const Record stored = storedChatData(chatId);
        // New pins are appended in the order they were asked for: search was there, then debug,
        // then livepage.
        QCOMPARE(json::getStringList(stored, "pinned_buttons"),
                 (QStringList{"search", "debug", "livepage"}));
        // Only enabledPromptIds is added inside config; the unrelated "keep" entry must survive
        // the change.
        QCOMPARE(stored["config"],
                 (Record{{"keep", "me"}, {"enabledPromptIds", {"p1", "p2"}}}));
        // The page's record is the stored one, and the row follows the pins.
        QCOMPARE(page->session().chatRecord()["config"], stored["config"]);
        // Storage has debug before livepage, while the row shows livepage before debug, following
        // its fixed order.
        QCOMPARE(bar(page)->pinnedIds(), (QStringList{"search", "livepage", "debug"}));
        f.closePage(page);
    }

    // The star sits inside a menu row, so a click on it could also count as a click on the row. It
    // must only change the pin.
    void starClosesTheMenuAndRunsNothing()
    {
        ChatPageFixture f;
        ChatDetailPage *page = f.openPage(f.storeChat(Record{{"pinned_buttons", Record::array()}}));
        ChatMoreMenu *menu = openMenu(page);
        QVERIFY(menu->isVisible());
        // The menu may be deleted once it closes. The guarded pointer lets the check below accept
        // either a deleted menu or a hidden one.
        QPointer<ChatMoreMenu> watched(menu);
        menu->star(QStringLiteral("search"))->click();
        QTRY_VERIFY(!watched || !watched->isVisible());
        QVERIFY(!shownPage<ChatSearchPage>());
        // Compared without a retry: the row shows the new pin at once, before it is known to be
        // stored.
        QCOMPARE(bar(page)->pinnedIds(), QStringList{"search"});
        // Waits until the pin is stored, so the menu is reopened on a settled record.
        QTRY_COMPARE(page->session().recordQueue().pendingCount(), 0);
        // A click on the row itself runs the item.
        menu = openMenu(page);
        QVERIFY(menu->star(QStringLiteral("search"))->property("starred").toBool());
        menu->choose(QStringLiteral("search"));
        QVERIFY(shownPage<ChatSearchPage>());
        f.closePage(page);
    }

    // Hiding the row must leave a way back: the more button stays visible and its menu offers the
    // opposite action.
    void hiddenTopIconsLeaveTheMenu()
    {
        ChatPageFixture f;
        const Record record = f.storeChat(Record{{"pinned_buttons", {"search", "share"}}});
        ChatDetailPage *page = f.openPage(record);
        QVERIFY(bar(page)->pinnedRow()->isVisibleTo(page));
        ChatMoreMenu *menu = openMenu(page);
        // The title names what a click will do, not the present state, so it reads "Hide" while
        // the row is shown.
        QCOMPARE(menu->entry("toggle_icons")->title, QStringLiteral("Hide Top Icons"));
        menu->choose(QStringLiteral("toggle_icons"));
        // pinnedIds() reports what the row shows, so it is empty while the row is hidden.
        QVERIFY(bar(page)->pinnedIds().isEmpty());
        QVERIFY(!bar(page)->pinnedRow()->isVisibleTo(page));
        QVERIFY(bar(page)->moreButton()->isVisibleTo(page));
        QTRY_COMPARE(toastText(), QStringLiteral("Top Icons is Off"));
        // Read without a retry, so the change has to be in storage by the time the toast appears.
        QCOMPARE(storedChatData(json::getString(record, "id"))["show_top_icons"], Record(false));
        menu = openMenu(page);
        QCOMPARE(menu->ids().first(), QStringLiteral("toggle_icons"));
        QCOMPARE(menu->entry("toggle_icons")->title, QStringLiteral("Show Top Icons"));
        menu->close();
        f.closePage(page);
    }

    // Follows one click through the toast, the session's field, the button's tooltip and the
    // stored key.
    void autoSpeechButtonFollowsTheSwitch()
    {
        ChatPageFixture f;
        const Record record =
            f.storeChat(Record{{"api", {{"speechModel", "tts-1"}}},
                               {"role", {{"name", "Mira"}, {"language_params", "en-US"}}},
                               {"pinned_buttons", {"autospeech"}}});
        ChatDetailPage *page = f.openPage(record);
        QToolButton *button = bar(page)->pinnedButton(QStringLiteral("autospeech"));
        // The tooltip names the next action: "Auto Speech On" while the switch is off, and "Auto
        // Speech Off" after the click.
        QCOMPARE(button->toolTip(), QStringLiteral("Auto Speech On"));
        button->click();
        QTRY_COMPARE(toastText(), QStringLiteral("Auto Speech is On"));
        QVERIFY(page->session().fields().autoSpeechEnabled);
        // The button is looked up again, so the check holds whether or not the row replaces its
        // buttons when a setting changes.
        QCOMPARE(bar(page)->pinnedButton(QStringLiteral("autospeech"))->toolTip(),
                 QStringLiteral("Auto Speech Off"));
        QCOMPARE(storedChatData(json::getString(record, "id"))["auto_speech_enabled"], Record(true));
        f.closePage(page);
    }

    // The memory entry, with the app's own opener, shows the chat's memory page over the
    // chat's own memory service.
    void memoryEntryOpensThePage()
    {
        // Installed before the page is opened, so the menu finds the opener without a refresh.
        installMemoryPages();
        ChatPageFixture f;
        const Record record = f.storeChat(Record{{"long_term_memory_enabled", true}});
        ChatDetailPage *page = f.openPage(record);
        ChatMoreMenu *menu = openMenu(page);
        QVERIFY(menu->entry("memory")->enabled);
        menu->choose(QStringLiteral("memory"));
        MemoryManagementPage *memory = nullptr;
        // The page may appear only after some event processing, so each retry searches again. The
        // inner parentheses mark the assignment as intended.
        QTRY_VERIFY((memory = shownPage<MemoryManagementPage>()));
        QCOMPARE(memory->state().chatId(), json::getString(record, "id"));
        // The same service object, not a second one for the same chat, so both pages work on one
        // state.
        QCOMPARE(memory->state().service(), page->session().memoryService());
        closeShownPages<MemoryManagementPage>();
        f.closePage(page);
    }

    // An entry whose opener hook is empty stays in place with its title, but disabled. Installing
    // the hook and refreshing the page enables it. The test relies on no memory or event book
    // opener being set when it starts.
    void missingPagesShowDisabled()
    {
        ChatPageFixture f;
        const Record record = f.storeChat(
            Record{{"long_term_memory_enabled", true}, {"pinned_buttons", {"memory", "eventbook"}}});
        ChatDetailPage *page = f.openPage(record);
        QVERIFY(!bar(page)->pinnedButton(QStringLiteral("memory"))->isEnabled());
        QCOMPARE(bar(page)->pinnedButton(QStringLiteral("memory"))->toolTip(),
                 QStringLiteral("Memory Management"));
        QVERIFY(!bar(page)->pinnedButton(QStringLiteral("eventbook"))->isEnabled());
        ChatMoreMenu *menu = openMenu(page);
        QVERIFY(!menu->entry("memory")->enabled);
        QCOMPARE(menu->entry("memory")->title, QStringLiteral("Memory Management"));
        // The page's own operations are there; its settings page only once installed.
        QVERIFY(menu->entry("newtopic")->enabled);
        // Compared with the hook itself, so the test passes whether or not a settings opener
        // happens to be installed.
        QCOMPARE(menu->entry("management")->enabled, ChatPages::hasManagementOpener());
        menu->choose(QStringLiteral("memory")); // nothing happens, the menu stays
        QVERIFY(menu->isVisible());
        menu->close();

        // Once installed, the same ids open their pages with the chat's own inputs.
        QString memoryChat;
        // This opener only notes the chat id, which shows that the click reached it and for which
        // chat.
        ChatPages::setMemoryManagementOpener(
            [&](const QString &chatId, std::shared_ptr<MemoryService>) { memoryChat = chatId; });
        std::function<void()> closeEventBooks;
        // The callback is kept so that the test can decide when the event book page counts as
        // closed.
        ChatPages::setEventBookSettingsOpener(
            [&](const Record &, std::function<void()> onClosed) { closeEventBooks = onClosed; });
        // Buttons do not follow the hooks by themselves; the refresh makes the bar look at them
        // again.
        page->refreshFromPanel();
        QVERIFY(bar(page)->pinnedButton(QStringLiteral("memory"))->isEnabled());
        bar(page)->pinnedButton(QStringLiteral("memory"))->click();
        QCOMPARE(memoryChat, json::getString(record, "id"));

        // The event book page stores the record itself; when it closes the page reads it again.
        bar(page)->pinnedButton(QStringLiteral("eventbook"))->click();
        QVERIFY(closeEventBooks);
        StorageService storage;
        // Written directly to storage, past the chat's queue, so the session cannot know of it
        // until it reads the record again.
        wait(storage.updateChatKeys(json::getString(record, "id"), [](const Record &) {
            return Record{{"eventData", {{"enabled", true}}}};
        }));
        closeEventBooks();
        // Falls back to an empty record while the key is missing, so the retries can run until the
        // record has been read again.
        QTRY_COMPARE(page->session().chatRecord().value("eventData", Record()),
                     (Record{{"enabled", true}}));
        // The record read again must come without the chat's messages, which the session keeps
        // apart from it.
        QVERIFY(!page->session().chatRecord().contains("messages"));
        f.closePage(page);
    }

    // The real event book page: the entry is enabled once installed, the page edits through
    // the chat's own record queue, and when it closes the chat reads its record again.
    void realEventBookPage()
    {
        installEventPages();
        ChatPageFixture f;
        const Record record = f.storeChat(Record{{"pinned_buttons", {"eventbook"}}});
        ChatDetailPage *page = f.openPage(record);
        // Makes the bar take up the opener whatever it looked at when the page was opened.
        page->refreshFromPanel();
        QVERIFY(bar(page)->pinnedButton(QStringLiteral("eventbook"))->isEnabled());
        bar(page)->pinnedButton(QStringLiteral("eventbook"))->click();
        ChatEventBookPage *events = nullptr;
        QTRY_VERIFY((events = shownPage<ChatEventBookPage>()));
        // Sharing the queue puts the changes of both pages in one line, so neither overwrites the
        // other's.
        QVERIFY(events->state().queue() == page->session().recordQueuePtr());
        StorageService storage;
        wait(storage.updateChatKeys(json::getString(record, "id"), [](const Record &) {
            return Record{{"eventData", {{"enabled", true}}}};
        }));
        // Deleting the window counts as closing: the page must report it on that path too, or the
        // chat would keep its old record.
        closeShownPages<ChatEventBookPage>();
        QTRY_COMPARE(page->session().chatRecord().value("eventData", Record()),
                     (Record{{"enabled", true}}));
        f.closePage(page);
    }

    // A change the event book page started and the page closed while it is still being stored:
    // the chat reads its record after the change, so it shows and keeps the change.
    void eventBookPageClosedWithAWriteQueued()
    {
        installEventPages();
        {
            // The braces end this permission before the page opens, so nothing the page does later
            // runs under it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            Record book{{"id", "b1"}, {"meta", {{"name", "One"}}}, {"events", Record::array()}};
            // The only book prepared here, so "b1" is the id expected in eventData once the switch
            // is on.
            QVERIFY(StorageService().saveEventBook(book).done);
        }
        ChatPageFixture f;
        const Record record = f.storeChat(Record{{"pinned_buttons", {"eventbook"}}});
        ChatDetailPage *page = f.openPage(record);
        page->refreshFromPanel();
        bar(page)->pinnedButton(QStringLiteral("eventbook"))->click();
        ChatEventBookPage *events = nullptr;
        QTRY_VERIFY((events = shownPage<ChatEventBookPage>()));
        // The switch is clicked only after the page has loaded, when the stored book is known to
        // it.
        QTRY_VERIFY(events->hasLoaded());
        QList<Record> given; // every record the chat's queue sets, in order
        // The chat page is the context object, so the connection ends with it and the lambda is
        // not called after the page is gone.
        QObject::connect(page->session().recordQueuePtr().get(), &RecordUpdateQueue::recordChanged,
                         page, [&given](const Record &r) { given << r; });
        // Turning the switch on starts a change in the shared queue that names the book.
        QTest::mouseClick(events->enableSwitch(), Qt::LeftButton);
        // The situation under test: the change must still be waiting when the page closes. No
        // event loop may run between the click and the close, or it could finish early.
        QVERIFY(page->session().recordQueue().pendingCount() > 0);
        closeShownPages<ChatEventBookPage>();
        QTRY_COMPARE(page->session().recordQueue().pendingCount(), 0);
        QTRY_VERIFY(given.size() >= 2); // the change stored, then the record read again
        // No record the chat was given after the change lacks it.
        for (const Record &r : given)
            QCOMPARE(json::getString(r["eventData"], "eventBookId"), QStringLiteral("b1"));
        // The last record given, the session's own and the stored one must all agree; a read that
        // came too early would leave the session without the book.
        QCOMPARE(json::getString(page->session().chatRecord()["eventData"], "eventBookId"),
                 QStringLiteral("b1"));
        QCOMPARE(json::getString(storedChatData(json::getString(record, "id"))["eventData"],
                                 "eventBookId"),
                 QStringLiteral("b1"));
        f.closePage(page);
    }

    void pageOperationsFromTheMenu()
    {
        ChatPageFixture f;
        const Record record = f.storeChat(Record{{"pinned_buttons", {"newtopic", "management"}}});
        const QString chatId = json::getString(record, "id");
        // Stored before the page opens, so the page loads it by itself and no refresh is needed.
        f.addMessage(chatId, QStringLiteral("user"), QStringLiteral("Hello"));
        ChatDetailPage *page = f.openPage(record);
        QTRY_VERIFY(!page->session().fields().messages.isEmpty());
        // A new topic is confirmed first.
        bar(page)->pinnedButton(QStringLiteral("newtopic"))->click();
        auto *dialog = page->findChild<NewTopicDialog *>();
        QVERIFY(dialog);
        // The dialog is cancelled, so no new topic is started and the rest of the test works on
        // the same chat.
        dialog->reject();
        // The settings page opens with the chat's record.
        QString opened;
        ChatPages::setManagementOpener([&](const Record &chat, ChatPages::ManagementCallbacks) {
            opened = json::getString(chat, "id");
        });
        // The pinned button takes up the new opener only on a refresh.
        page->refreshFromPanel();
        QVERIFY(bar(page)->pinnedButton(QStringLiteral("management"))->isEnabled());
        ChatMoreMenu *menu = openMenu(page);
        menu->choose(QStringLiteral("management"));
        QCOMPARE(opened, chatId);
        // This hook is not among those cleanup() resets, and its lambda writes to the local
        // `opened`, so it is cleared here.
        ChatPages::setManagementOpener({});
        f.closePage(page);
    }

    void livePagePicker()
    {
        ChatPageFixture f;
        // The sample here is a JSON object and the one for weather a JSON list; the two openings
        // below treat them differently.
        storeLivePage(QStringLiteral("dice-roller"), QStringLiteral("Dice"), QStringLiteral("🎲"),
                      QStringLiteral("{\"sides\": 6}"), 3);
        storeLivePage(QStringLiteral("weather"), QStringLiteral("Forecast"), QString(),
                      QStringLiteral("[1, 2]"), 2);
        const Record record = f.storeChat(Record{{"pinned_buttons", {"livepage"}}});
        const QString chatId = json::getString(record, "id");
        ChatDetailPage *page = f.openPage(record);
        // With no pinned LivePages the strip takes no place on the page.
        QVERIFY(!page->livePageBar()->isVisible());
        bar(page)->pinnedButton(QStringLiteral("livepage"))->click();
        QTRY_VERIFY(page->menus()->picker());
        LivePagePickerDialog *picker = page->menus()->picker();
        QCOMPARE(picker->shownSlugs(), (QStringList{"dice-roller", "weather"}));
        // The filter drops outer spaces and ignores case: "  FORE " finds the name "Forecast",
        // whose slug is weather.
        picker->setFilter(QStringLiteral("  FORE "));
        QCOMPARE(picker->shownSlugs(), QStringList{"weather"});
        // The slug is searched as well: "Roll" does not occur in the name "Dice", only in
        // dice-roller.
        picker->setFilter(QStringLiteral("Roll"));
        QCOMPARE(picker->shownSlugs(), QStringList{"dice-roller"});
        QVERIFY(!picker->manageButton()->isEnabled()); // no LivePage list page installed
        // An empty filter brings both rows back, so the star and the row used next can be found.
        picker->setFilter(QString());

        // A star pins the page: stored, and the strip shows it without reopening the chat.
        QVERIFY(!picker->star(QStringLiteral("dice-roller"))->property("starred").toBool());
        picker->star(QStringLiteral("dice-roller"))->click();
        // The star is fetched again on each retry, and fills once the pin has gone through.
        QTRY_VERIFY(picker->star(QStringLiteral("dice-roller"))->property("starred").toBool());
        QCOMPARE(json::getStringList(storedChatData(chatId), "livepage_pinned_slugs"),
                 QStringList{"dice-roller"});
        QTRY_VERIFY(page->livePageBar()->findChild<QToolButton *>(QStringLiteral("livePage_dice-roller")));
        QVERIFY(page->livePageBar()->isVisible());

        // Opening: the data shown last in this chat wins over the sample.
        const QString folder = QDir(PathUtils::documentsPath()).filePath(QStringLiteral("livepage_temp"));
        QVERIFY(QDir().mkpath(folder));
        QFile last(folder + QLatin1Char('/') + chatId + QStringLiteral("_dice-roller.json"));
        QVERIFY(last.open(QIODevice::WriteOnly));
        last.write(R"({"rolled": 4})");
        // Closing writes the buffered text out before the picker's row reads the file.
        last.close();
        picker->openRow(QStringLiteral("dice-roller"));
        QTRY_VERIFY(page->findChild<LivePageOverlayDialog *>());
        auto *overlay = page->findChild<LivePageOverlayDialog *>();
        // The saved {"rolled": 4} is used as it is, not merged with the sample's {"sides": 6}.
        QCOMPARE(overlay->inputs().data, (Record{{"rolled", 4}}));
        QCOMPARE(overlay->inputs().chatId, chatId);
        // Deleted so that findChild() below can only find the second overlay.
        delete overlay;
        QFile::remove(last.fileName());

        // A sample that is a JSON list opens as a preview.
        QTRY_VERIFY(!page->menus()->picker());
        // Called directly and waited for, so the new picker exists on the next line without a
        // retry.
        auto opening = page->menus()->_openLivePagePicker();
        wait(std::move(opening));
        page->menus()->picker()->openRow(QStringLiteral("weather"));
        QTRY_VERIFY(page->findChild<LivePageOverlayDialog *>());
        // The sample "[1, 2]" parses but is not an object, so the page gets {"preview": true} in
        // its place.
        QCOMPARE(page->findChild<LivePageOverlayDialog *>()->inputs().data,
                 (Record{{"preview", true}}));
        delete page->findChild<LivePageOverlayDialog *>();
        f.closePage(page);
    }

    // Covers the three results of opening the mail link: accepted, refused and failed with an
    // exception. Only the first stays silent.
    void feedbackMail()
    {
        ChatPageFixture f;
        PreferenceStore::instance().setStringLater(QStringLiteral("feedback_email"),
                                              QStringLiteral("help@vanti.test"));
        // Version and build are fixed here because the expected mail text below contains both.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
        AboutPage::setBuildNumber(QStringLiteral("45"));
        QStringList opened;
        // Captured by reference, so changing it later makes the same opener refuse.
        bool answer = true;
        SettingsHooks::setUrlOpener([&](const QString &url) {
            opened << url;
            return answer;
        });
        ChatDetailPage *page = f.openPage(f.storeChat(Record{{"role", {{"name", "Mira"}}}}));
        page->menus()->run(QStringLiteral("feedback"));
        ChatFeedbackDialog *dialog = page->menus()->feedbackDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Feedback about role \"Mira\""));
        QCOMPARE(dialog->typeBox()->currentText(), QStringLiteral("Uncomfortable content"));
        // Moves from "Uncomfortable content", the first choice, to "Offensive content", which must
        // then appear in both subject and body.
        dialog->typeBox()->setCurrentIndex(1);
        dialog->submitButton()->click();

        // Written by hand: subject and body percent-encoded as URI components.
        const QString spaces = QStringLiteral("%20").repeated(16);
        // The empty text field gives "(Not provided)" and the missing role id gives "Unknown". A
        // space is %20, not a plus sign, and a line break is %0A. Parentheses stay as they are,
        // which is why the product name is encoded with the same characters exempt. The expected
        // platform is linux, so the text holds only there.
        const QString expected =
            QStringLiteral("mailto:help@vanti.test"
                           "?subject=Vanti%20feedback%3A%20about%20role%20%5BMira%5D%20Offensive%20content"
                           "&body=Feedback%20type%3A%20Offensive%20content%0A"
                           "Feedback%20about%20role%20%22Mira%22%3A%20Mira%0A"
                           "You%20think%20there%20is%20a%20problem%20with%20the%20conversation%20with%20"
                           "%22Mira%22%3F%3A%20(Not%20provided)%0A")
            + spaces + QStringLiteral("%0A---------------------%0A"
                                      "Role%20ID%3A%20Unknown%0A"
                                      "Device%20info%3A%20linux%20")
            + QString::fromLatin1(QUrl::toPercentEncoding(QSysInfo::prettyProductName(), "!~*'()"))
            + QStringLiteral("%0AApp%20version%3A%20Vanti%20App%201.2.3%2045%0A") + spaces;
        QCOMPARE(opened, QStringList{expected});
        // A successful opening needs no message.
        QVERIFY(toastText().isEmpty());

        // The opener says no: the user is told.
        answer = false;
        page->menus()->run(QStringLiteral("feedback"));
        page->menus()->feedbackDialog()->textField()->setPlainText(QStringLiteral("Too rude"));
        page->menus()->feedbackDialog()->submitButton()->click();
        // A refused link was still handed to the opener, so it is counted here as well.
        QCOMPARE(opened.size(), 2);
        QVERIFY(opened.last().contains(QStringLiteral("Too%20rude")));
        QCOMPARE(toastText(), QStringLiteral("Failed to open email client"));

        // The opener fails outright: its reason is shown.
        SettingsHooks::setUrlOpener([](const QString &) -> bool {
            throw std::runtime_error("no mail handler");
        });
        // The link is launched directly, without the dialog, as only the error handling matters
        // here.
        page->menus()->launch(QStringLiteral("mailto:help@vanti.test"));
        QCOMPARE(toastText(), QStringLiteral("Failed to open email client: no mail handler"));
        f.closePage(page);
    }

    // The rule is judged when the preview closes, on the total count: 2 + 1 = 3 reaches the limit
    // of three, while 1 + 1 = 2 does not.
    void shareRule_data()
    {
        QTest::addColumn<int>("countBefore");
        QTest::addColumn<int>("shares");
        QTest::addColumn<bool>("closeChatFirst");
        QTest::addColumn<bool>("notice");
        QTest::newRow("count 2 then one share: notice") << 2 << 1 << false << true;
        // No share is needed in this visit: the three from before are enough when the preview
        // closes.
        QTest::newRow("closed without sharing at 3: notice") << 3 << 0 << false << true;
        QTest::newRow("count 1, one share: nothing") << 1 << 1 << false << false;
        // The total of 4 still switches group chat on, but with no chat page left the notice is
        // neither shown nor marked as shown.
        QTest::newRow("chat page closed first: group chat on, no notice") << 4 << 0 << true << false;
    }
    void shareRule()
    {
        QFETCH(int, countBefore);
        QFETCH(int, shares);
        QFETCH(bool, closeChatFirst);
        QFETCH(bool, notice);
        ChatPageFixture f;
        StorageService storage;
        // Builds up the earlier shares. The exact comparison below needs the count to start from
        // zero in each row.
        for (int i = 0; i < countBefore; ++i)
            storage.incrementShareCount();
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        ChatDetailPage *page = f.openPage(record);
        // An empty chat has nothing to share.
        page->menus()->run(QStringLiteral("share"));
        QCOMPARE(toastText(), QStringLiteral("Chat is empty, cannot screenshot"));
        QVERIFY(!shownPage<ScreenshotPreviewPage>());
        // The toast about the empty chat is removed, or the later reads of toastText() could pick
        // it up.
        ToastUtils::clearSnackBars();

        f.addMessage(chatId, QStringLiteral("user"), QStringLiteral("Hello"));
        // The message went into storage behind the open page, so the session has to be told to
        // load it.
        wait(page->session().messageManager()->refreshMessages());
        QTRY_VERIFY(!page->session().fields().messages.isEmpty());
        page->menus()->run(QStringLiteral("share"));
        ScreenshotPreviewPage *preview = shownPage<ScreenshotPreviewPage>();
        QVERIFY(preview);
        QCOMPARE(preview->inputs().chatId, chatId);
        // The record sets no font size, so the preview gets the default of 16.
        QCOMPARE(preview->inputs().style.fontSize, 16.0);
        // Stands in for real sharing: the callback is what the preview calls after a share, and it
        // raises the stored count by one.
        for (int i = 0; i < shares; ++i)
            preview->inputs().onShared();
        QCOMPARE(storage.getShareCount(), countBefore + shares);
        if (closeChatFirst) {
            // As on the navigator, the preview does not go with the chat page.
            preview->window()->setParent(nullptr);
            f.closePage(page);
            // Keeps the end of the test from closing the page a second time.
            page = nullptr;
            QVERIFY(shownPage<ScreenshotPreviewPage>());
        }
        // Closing the preview is what applies the rule, so the checks come after it.
        delete preview->window();
        QTRY_VERIFY(!shownPage<ScreenshotPreviewPage>());
        QCOMPARE(storage.getGroupChatEnabled(), countBefore + shares >= 3);
        // Compared as a yes or no, so the same line serves rows that expect the notice and rows
        // that expect some other toast or none.
        QCOMPARE(toastText() == ChatMenuTargets::groupChatUnlockedNotice(), notice);
        QCOMPARE(storage.hasShownLabNotification(), notice);
        if (page)
            f.closePage(page);
    }

    void searchGetsTheChatStyling()
    {
        ChatPageFixture f;
        // The two sides are set up as opposites: the role's custom colour is on without a stored
        // colour, the user's is off with one stored. The LL suffix marks the colour as 64-bit,
        // since it does not fit a signed 32-bit integer.
        const Record record = f.storeChat(
            Record{{"use_custom_role_bubble_color", true},
                   {"use_custom_user_bubble_color", false},
                   {"user_bubble_color", 0xFF112233LL},
                   {"mask", {{"name", "Lin"}}}});
        ChatDetailPage *page = f.openPage(record);
        page->menus()->run(QStringLiteral("search"));
        ChatSearchPage *search = shownPage<ChatSearchPage>();
        QVERIFY(search);
        // The search page prepares itself after it is shown; its names and colours are read only
        // once it is ready.
        QTRY_VERIFY(search->isReady());
        // No role name was given, so the general one is used, while the user's name comes from the
        // mask.
        QCOMPARE(search->roleDisplayName(), QStringLiteral("Assistant"));
        QCOMPARE(search->userDisplayName(), QStringLiteral("Lin"));
        QVERIFY(search->display().useCustomRoleBubbleColor);
        // Switched on without a stored colour, the role's bubble falls back to the default blue,
        // 0xFF2196F3 in alpha, red, green, blue order.
        QCOMPARE(search->display().roleBubbleColor, std::optional<QColor>(QColor::fromRgba(0xFF2196F3)));
        QVERIFY(!search->display().useCustomUserBubbleColor);
        // A colour that is switched off is not passed on, even though the record still holds
        // 0xFF112233.
        QCOMPARE(search->display().userBubbleColor, std::optional<QColor>());
        // An unset font size stays empty here, unlike the share preview, which fills in 16.
        QCOMPARE(search->display().fontSize, std::optional<double>());
        f.closePage(page);
    }

    // The picker's title, its text without pages and the filter's hint are in the interface's
    // language.
    void livePagePickerFollowsTheLanguage_data() { addLanguageRows(); }
    void livePagePickerFollowsTheLanguage()
    {
        QFETCH(bool, chinese);
        // The language is set before a dialog is built, as its title and hints are chosen from it.
        useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        const QString title = chinese ? QStringLiteral("选择 LivePage") : QStringLiteral("Select LivePage");
        // The dialog is given its list directly, so this test needs neither a chat nor storage.
        LivePagePickerDialog none({}, {});
        none.show();
        QCOMPARE(none.windowTitle(), title);
        const QString empty = chinese ? QStringLiteral("还没有 LivePage") : QStringLiteral("No LivePages yet");
        // The helper returns a list of problems, so the empty list is the passing result.
        QCOMPARE(checkedScreenshot(&none, QStringLiteral("livepage-picker-empty-%1").arg(lang),
                                   {title, empty}),
                 QStringList());
        LivePageConfig page;
        page.slug = QStringLiteral("dice-roller");
        page.name = QStringLiteral("Dice");
        // One page is enough to leave the empty state; the filter's hint is then checked in place
        // of the text for no pages.
        LivePagePickerDialog listed({page}, {});
        listed.show();
        const QString hint = chinese ? QStringLiteral("按名称或 slug 过滤") : QStringLiteral("Filter by name or slug");
        QCOMPARE(checkedScreenshot(&listed, QStringLiteral("livepage-picker-%1").arg(lang),
                                   {title, hint}),
                 QStringList());
    }

    // ---- Screenshots ----

    void screenshots_data() { addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        ChatPageFixture f;
        useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        storeLivePage(QStringLiteral("dice-roller"), QStringLiteral("Dice"), QStringLiteral("🎲"));
        storeLivePage(QStringLiteral("weather"), chinese ? QStringLiteral("天气预报") : QStringLiteral("Forecast"),
                      QStringLiteral("⛅"));
        storeLivePage(QStringLiteral("notes"), chinese ? QStringLiteral("日记") : QStringLiteral("Journal"),
                      QString());
        // Turns on the settings behind the conditional entries, so the menu's picture is the
        // fullest one: memory, voice, autospeech and tool_test are all there. The twelve pins make
        // the row wider than the page, which the scrolling check needs.
        const Record record = f.storeChat(
            Record{{"role", {{"name", "Mira"}, {"language_params", "en-US"}}},
                   {"api", {{"speechModel", "tts-1"}, {"asrModel", "whisper-1"}, {"agentMode", true}}},
                   {"long_term_memory_enabled", true},
                   {"livepage_pinned_slugs", {"weather"}},
                   {"pinned_buttons", {"feedback", "search", "prompts", "livepage", "eventbook",
                                       "memory", "voice", "newtopic", "share", "management",
                                       "debug", "autospeech"}}});
        ChatDetailPage *page = f.openPage(record);
        f.addMessage(json::getString(record, "id"), QStringLiteral("assistant"),
                     chinese ? QStringLiteral("今晚的营地很安静。") : QStringLiteral("The camp is quiet tonight."));
        // The message was added after the page opened, so it must be loaded before the picture is
        // taken.
        wait(page->session().messageManager()->refreshMessages());
        QCoreApplication::processEvents();
        // Many pins: the row ends at its right end.
        QScrollBar *scroll = bar(page)->pinnedRow()->horizontalScrollBar();
        // Retried because the scroll range is known only once the row has been laid out.
        QTRY_COMPARE(scroll->value(), scroll->maximum());
        VANTI_VERIFY_PICTURE(page, QStringLiteral("chat-pinned-row-%1").arg(lang), {});

        ChatMoreMenu *menu = openMenu(page);
        VANTI_VERIFY_PICTURE(menu, QStringLiteral("chat-more-menu-%1").arg(lang), {});
        // Each popup is closed before the next opens, so the pictures do not overlap.
        menu->close();

        page->menus()->run(QStringLiteral("livepage"));
        // The picker loads its pages first and so appears later; the feedback dialog further down
        // is there as soon as run() returns.
        QTRY_VERIFY(page->menus()->picker());
        LivePagePickerDialog *picker = page->menus()->picker();
        VANTI_VERIFY_PICTURE(picker, QStringLiteral("chat-livepage-picker-%1").arg(lang), {});
        picker->close();

        page->menus()->run(QStringLiteral("feedback"));
        VANTI_VERIFY_PICTURE(page->menus()->feedbackDialog(), QStringLiteral("chat-feedback-%1").arg(lang), {});
        page->menus()->feedbackDialog()->close();
        f.closePage(page);
    }
};

VANTI_REGISTER_TEST(TestChatMenus)
#include "tst_chatmenus.moc"
