// The Chat tab driven as a user would: the rows and their buttons, the typed delete, the
// search, the reloads (tab entry, return from another page, application activation), the
// pages it opens through the hooks, and screenshots in both languages.
#include "tests/support/TestMain.h"
#include "tests/support/WorkerGate.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chatlist/ChatListTestSupport.h"

#include "core/chatlist/ChatListState.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/DbService.h"
#include "ui/chatlist/ChatListPage.h"
#include "ui/chatlist/ChatListView.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/MyHomePage.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::chatlist;

namespace {

// The pin key is written only for pinned chats; the others lack it altogether instead of holding
// false, so the list has to cope with its absence.
Record summaryChat(const char *id, const char *title, bool pinned = false)
{
    Record r{{"id", id}, {"title", title}};
    if (pinned)
        r["is_pinned"] = true;
    return r;
}

// Reads the ids from the view's model from top to bottom, so the result reflects both the order
// and the search filter. Most tests compare this list, since ids don't change with titles or
// language.
QStringList shownIds(ChatListPage *page)
{
    QStringList ids;
    ChatListModel *model = page->listView()->chatsModel();
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->data(model->index(row), ChatListModel::ChatIdRole).toString();
    return ids;
}

// The visibility check passes over a dialog that was closed but is still a child of the page. Null
// means that nothing is being asked.
TypedConfirmDialog *openConfirm(QWidget *page)
{
    for (auto *d : page->findChildren<TypedConfirmDialog *>())
        if (d->isVisible())
            return d;
    return nullptr;
}

// Searches the whole application's top-level widgets and not a page's children, so a dialog left
// open by one step would be found by the next.
ChatRecordDialog *openNewChatDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<ChatRecordDialog *>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Matches the object name, which stays the same in both languages, and gives null when the menu
// has no such action.
QAction *menuAction(QMenu *menu, const char *name)
{
    for (QAction *a : menu->actions())
        if (a->objectName() == QLatin1String(name))
            return a;
    return nullptr;
}

// Clicks go to the viewport, which is where an item view receives its mouse events. NoPart has no
// rectangle of its own, so the click lands 120 pixels right and 30 down from the row's corner, on
// the card itself. The row counts at the moment of the click: pinning or saving can move a chat to
// another one.
void clickPart(ChatListView *view, int row, ChatListView::Part part)
{
    const QPoint at = part == ChatListView::NoPart
                          ? view->visualRect(view->model()->index(row, 0)).topLeft() + QPoint(120, 30)
                          : view->partRect(row, part).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// The tests store chats through the fixture, show a page and work its widgets with simulated
// clicks and keys, then compare the ids the list shows with the order they expect. Storing through
// the fixture doesn't notify a page that is already open, which the reload test relies on to tell
// a real reload from a list that updated itself. Actions that reach the database finish later, so
// their results are waited for, while filtering and dialogs are mostly checked at once. Each test
// starts with fresh global state and its own fixture.
class TestChatListPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatListFixture> m_fixture;

    // Three chats: one pinned a week ago, two unpinned.
    void seed()
    {
        // The expected order is p, u-new, u-old: the pinned chat leads although it has the oldest
        // time, and the other two follow with the newest first (8 May before 7 May). Many tests
        // below address rows by these positions.
        m_fixture->store(summaryChat("p", "Pinned long ago", true), "2024-05-01T10:00:00.000");
        m_fixture->store(summaryChat("u-old", "Older chat"), "2024-05-07T10:00:00.000");
        m_fixture->store(summaryChat("u-new", "Newest chat"), "2024-05-08T10:00:00.000");
    }

    std::unique_ptr<ChatListPage> shownPage()
    {
        auto page = std::make_unique<ChatListPage>();
        page->resize(700, 600);
        page->show();
        // The tests click and type into the page, so its window has to be on screen before they
        // begin.
        if (!QTest::qWaitForWindowExposed(page.get()))
            qWarning("the chat list was not exposed");
        // (QTRY_ macros return from the function; here the caller checks.)
        if (!QTest::qWaitFor(
                [&] { return page->state()->isInitialized() && !page->state()->isLoading(); },
                vanti::test::kWaitMs))
            qWarning("the chat list did not load");
        return page;
    }

    // Waits for a running load to end, then turns the event loop once more to deliver what is
    // still queued. If no load is running it returns almost at once, so it cannot be used to wait
    // for a reload that hasn't begun.
    static void settle(ChatListPage *page)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!page->state()->isLoading(), vanti::test::kWaitMs);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        m_fixture = std::make_unique<ChatListFixture>();
    }
    // The tests keep their pages in local variables, so the windows are gone by the time the
    // fixture is taken down.
    void cleanup()
    {
        m_fixture.reset();
        test::resetGlobals();
    }

    void listsInOrderWithTheirTexts()
    {
        seed();
        auto page = shownPage();
        QCOMPARE(page->body(), ChatListPage::Body::List);
        QCOMPARE(shownIds(page.get()), QStringList({"p", "u-new", "u-old"}));
        ChatListModel *model = page->listView()->chatsModel();
        QCOMPARE(model->data(model->index(0), Qt::DisplayRole).toString(),
                 QStringLiteral("Pinned long ago"));
        // The seeded chats have no messages, so the preview falls back to this text.
        QCOMPARE(model->data(model->index(0), ChatListModel::PreviewRole).toString(),
                 QStringLiteral("No message"));
        QVERIFY(model->data(model->index(0), ChatListModel::PinnedRole).toBool());
        QVERIFY(!model->data(model->index(1), ChatListModel::PinnedRole).toBool());
        // Only the presence of a time text is checked, not its wording.
        QVERIFY(!model->data(model->index(1), ChatListModel::TimeTextRole).toString().isEmpty());
        QCOMPARE(page->titleBar()->title(), QStringLiteral("Chat list"));
        // A tab page: no back button.
        QVERIFY(!page->titleBar()->backButton()->isVisible());
    }

    // The same empty body serves two cases that must read differently: a list without chats, and a
    // search that matches none of the chats there are.
    void emptyStates()
    {
        auto page = shownPage();
        QCOMPARE(page->body(), ChatListPage::Body::Empty);
        QCOMPARE(page->emptyText()->text(), QStringLiteral("Click add chat"));
        seed();
        // The chats were stored after the page had loaded, so the page must be told to read again.
        page->refreshTab();
        settle(page.get());
        page->openSearch();
        QTest::keyClicks(page->searchField(), QStringLiteral("nothing like it"));
        // Checked without waiting: the filter takes effect as the keys arrive.
        QCOMPARE(page->body(), ChatListPage::Body::Empty);
        QCOMPARE(page->emptyText()->text(), QStringLiteral("No matching chat"));
    }

    void searchFiltersTitles()
    {
        seed();
        auto page = shownPage();
        QVERIFY(page->searchButton()->isVisible());
        QTest::keyClick(page.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(page->isSearching());
        QTRY_VERIFY(page->searchField()->isVisible());
        QVERIFY(page->searchField()->hasFocus());
        QVERIFY(!page->searchButton()->isVisible());
        // Upper case and outer blanks must not matter to the filter. "Older chat" ends in "chat"
        // with no blank after it, so the text typed here matches only once it has been trimmed.
        // "Pinned long ago" doesn't contain the word and drops out.
        QTest::keyClicks(page->searchField(), QStringLiteral(" CHAT "));
        QCOMPARE(shownIds(page.get()), QStringList({"u-new", "u-old"}));
        // The state keeps the query exactly as typed; the trimming belongs to the comparison.
        QCOMPARE(page->state()->searchQuery(), QStringLiteral(" CHAT "));
        // The search field's close button restores the list and clears the query.
        QTRY_COMPARE(page->searchField()->parentWidget()->maximumHeight(), 52);
        // The wait above lets the bar reach its full height of 52 first, so that the close button
        // is in its final place when it is clicked.
        QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("searchClose")),
                          Qt::LeftButton);
        QVERIFY(!page->isSearching());
        QCOMPARE(page->state()->searchQuery(), QString());
        QCOMPARE(shownIds(page.get()), QStringList({"p", "u-new", "u-old"}));
        QVERIFY(page->searchButton()->isVisible());
        // Escape closes it too.
        page->openSearch();
        // Matches the title "Pinned long ago"; being pinned has nothing to do with it.
        QTest::keyClicks(page->searchField(), QStringLiteral("pinned"));
        QCOMPARE(shownIds(page.get()), QStringList({"p"}));
        QTest::keyClick(page->searchField(), Qt::Key_Escape);
        QVERIFY(!page->isSearching());
        QCOMPARE(shownIds(page.get()).size(), 3);
    }

    // A click on the star pins: the chat goes to the top of the pinned part at once (the
    // store stamps a new change time); another click sends it to the top of the others.
    void pinMovesTheRowToTheTopOfItsPart()
    {
        seed();
        auto page = shownPage();
        ChatListView *view = page->listView();
        // Row 2 in the seeded order p, u-new, u-old.
        clickPart(view, 2, ChatListView::StarPart); // "u-old"
        QTRY_COMPARE(shownIds(page.get()), QStringList({"u-old", "p", "u-new"}));
        QVERIFY(view->chatsModel()->data(view->chatsModel()->index(0), ChatListModel::PinnedRole)
                    .toBool());
        // The unpinned chat lands above u-new. By its seeded time of 7 May it would belong below
        // the chat of 8 May, so this order shows that the change time was renewed.
        clickPart(view, 0, ChatListView::StarPart);
        QTRY_COMPARE(shownIds(page.get()), QStringList({"p", "u-old", "u-new"}));
        // Ctrl+P on the current row does the same.
        view->setCurrentIndex(view->chatsModel()->index(2));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_P, Qt::ControlModifier);
        // Row 2 was u-new, which now leads the pinned part ahead of p, while u-old is left alone
        // in the other part.
        QTRY_COMPARE(shownIds(page.get()), QStringList({"u-new", "p", "u-old"}));
    }

    // Deleting asks for "delete" exactly: no trimming, case-sensitive.
    void typedDelete_data()
    {
        // Four near misses and the exact word. A comparison that trimmed the input or ignored case
        // would let at least one of the near misses delete the chat.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("capital") << "Delete" << false;
        QTest::newRow("blank after") << "delete " << false;
        QTest::newRow("blank before") << " delete" << false;
        QTest::newRow("capitals") << "DELETE" << false;
        QTest::newRow("exact") << "delete" << true;
    }
    void typedDelete()
    {
        QFETCH(QString, typed);
        QFETCH(bool, deleted);
        seed();
        auto page = shownPage();
        // Row 1 in the seeded order.
        clickPart(page->listView(), 1, ChatListView::DeletePart); // "u-new"
        TypedConfirmDialog *dialog = openConfirm(page.get());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Confirm delete"));
        QCOMPARE(dialog->field()->placeholderText(),
                 QStringLiteral("Please enter \"delete\" to confirm deletion"));
        QTest::keyClicks(dialog->field(), typed);
        // The confirm button can be pressed whatever has been typed; the word is judged after the
        // click.
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        if (deleted) {
            QTRY_VERIFY(!openConfirm(page.get()));
            // The row leaves the list once the deletion has gone through the store, hence the
            // wait.
            QTRY_COMPARE(shownIds(page.get()), QStringList({"p", "u-old"}));
            const Record stored =
                test::wait(m_fixture->storage->getChatRecord(QStringLiteral("u-new")));
            // Reading a deleted chat gives a record without a title, so the missing key is what
            // proves the deletion.
            QVERIFY(!stored.contains("title"));
        } else {
            // A wrong word keeps the dialog open, so the user can correct it without starting
            // again.
            QVERIFY(dialog->isVisible());
            QCOMPARE(toastText(), QStringLiteral("The input confirmation word is incorrect"));
            // Closes the dialog without deleting; the list must be as it was.
            dialog->reject();
            QCOMPARE(shownIds(page.get()), QStringList({"p", "u-new", "u-old"}));
        }
    }

    // The key acts on the current row, so a row is made current and the view gets the focus first.
    // The dialog is left open at the end: it is a child of the page and goes with it.
    void deleteKeyAsksToo()
    {
        seed();
        auto page = shownPage();
        ChatListView *view = page->listView();
        view->setCurrentIndex(view->chatsModel()->index(0));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Delete);
        QVERIFY(openConfirm(page.get()));
        // An id that is not listed asks nothing.
        QVERIFY(!page->_handleDeleteChat(QStringLiteral("missing")));
    }

    // Until the list has initialised, the add button does nothing.
    void addIsInertBeforeInitialisation()
    {
        seed();
        // The first load waits for its read on the database workers until the gate opens.
        ChatMetaManager::resetForTests();
        // The gate must be in place before the page is built, or the load could finish before the
        // checks below. It holds the worker pool until open is called, which makes the loading
        // state last as long as the test needs.
        test::WorkerGate gate(DbService::workerPool());
        ChatListPage page;
        page.resize(600, 500);
        page.show();
        QVERIFY(!page.state()->isInitialized());
        QCOMPARE(page.body(), ChatListPage::Body::Loading);
        // Both ways in are tried while the list is loading: the handler itself reports that it did
        // nothing, and a click on the button opens no dialog.
        QVERIFY(!page._handleAddChat());
        QTest::mouseClick(page.addButton(), Qt::LeftButton);
        QVERIFY(!openNewChatDialog());
        // The held read can now run, and the same click that did nothing before opens the dialog.
        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(page.state()->isInitialized(), vanti::test::kWaitMs);
        QTest::mouseClick(page.addButton(), Qt::LeftButton);
        QTRY_VERIFY(openNewChatDialog());
        // Closed by hand, because openNewChatDialog looks through the whole application and would
        // find it again later.
        openNewChatDialog()->close();
    }

    // Without the chat pages installed, opening and settings are disabled and say why.
    void pagesNotInstalledAreDisabled()
    {
        seed();
        Record group = summaryChat("g", "Group room");
        group["is_group_chat"] = true;
        // The latest time of all, but not pinned: the group takes row 1, below p and above u-new.
        m_fixture->store(group, "2024-05-09T10:00:00.000");
        auto page = shownPage();
        ChatListView *view = page->listView();
        QCOMPARE(shownIds(page.get()).at(1), QStringLiteral("g"));
        // Row 1 is the group room and row 2 the single chat u-new, so both kinds of chat are
        // covered.
        for (int row : {1, 2}) {
            // The menu is built but never shown. Its actions are examined directly, and the test
            // deletes it at the end of each round.
            QMenu *menu = view->makeMenu(row, page.get());
            QAction *open = menuAction(menu, "openAction");
            QAction *settings = menuAction(menu, "settingsAction");
            QVERIFY(!open->isEnabled());
            QVERIFY(!settings->isEnabled());
            // A disabled entry must carry its reason, not just be greyed out.
            QVERIFY(!open->toolTip().isEmpty());
            QVERIFY(!settings->toolTip().isEmpty());
            // Pinning and deleting need no other page, so they stay available.
            QVERIFY(menuAction(menu, "pinAction")->isEnabled());
            QVERIFY(menuAction(menu, "deleteAction")->isEnabled());
            delete menu;
        }
        // A click on the card is never a dead click: it says why nothing opens.
        clickPart(view, 2, ChatListView::NoPart);
        QCOMPARE(toastText(), QStringLiteral("Chats cannot be opened in this version yet"));
        // The group has its own wording, which shows that the two kinds are told apart before the
        // toast is chosen.
        clickPart(view, 1, ChatListView::NoPart);
        QCOMPARE(toastText(),
                 QStringLiteral("Group chats cannot be opened in this version yet"));
    }

    // With the pages installed: a single chat opens through its hook with the latest record,
    // its settings page stores what it hands back; a group room opens through its route.
    void pagesOpenThroughTheirHooks()
    {
        seed();
        Record group = summaryChat("g", "Group room");
        group["is_group_chat"] = true;
        group["roles"] = Record::array({role("r1", "Alma")});
        m_fixture->store(group, "2024-05-09T10:00:00.000");

        // The hooks write into these locals, so the test can see which record each page would have
        // been opened with.
        QList<Record> opened;
        ChatPages::setChatOpener([&opened](const Record &record) { opened.append(record); });
        Record managed;
        ChatPages::ManagementCallbacks callbacks;
        // Keeps the record and the callbacks instead of showing a page; the test then plays the
        // settings page's part by calling onSave itself.
        ChatPages::setManagementOpener(
            [&](const Record &record, ChatPages::ManagementCallbacks given) {
                managed = record;
                callbacks = std::move(given);
            });
        // Routes stay registered for the process: the builder owns what it records.
        auto routedList = std::make_shared<QList<QVariantMap>>();
        // The list is shared with the builder through a shared pointer, so the registered route
        // stays valid after this test has returned.
        AppNavigator::registerRoute(ChatPages::kGroupChatRoute,
                                    [routedList](const QVariantMap &arguments) {
                                        routedList->append(arguments);
                                        return new QWidget;
                                    });
        const QList<QVariantMap> &routed = *routedList;

        // A navigator is needed because the group room opens through a route and is later left
        // again with pop. The chat list is pushed as its first page.
        AppNavigator navigator;
        auto *page = new ChatListPage;
        navigator.push(page);
        navigator.resize(700, 600);
        navigator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&navigator));
        QTRY_VERIFY(page->state()->isInitialized() && !page->state()->isLoading());
        ChatListView *view = page->listView();
        QCOMPARE(shownIds(page), QStringList({"p", "g", "u-new", "u-old"}));

        // Row 2 is u-new, now that the group stands between it and p.
        clickPart(view, 2, ChatListView::NoPart);
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(json::getString(opened.first(), "id"), QStringLiteral("u-new"));

        // Settings of a single chat: the page's save stores through the manager.
        view->setCurrentIndex(view->chatsModel()->index(3));
        clickPart(view, 3, ChatListView::SettingsPart);
        QTRY_COMPARE(json::getString(managed, "id"), QStringLiteral("u-old"));
        // The settings page needs both callbacks, even though only the save is exercised here.
        QVERIFY(callbacks.onSave && callbacks.onReset);
        managed["title"] = "Renamed";
        // Hands the changed record back as the settings page would, and waits until the save has
        // finished.
        test::wait(callbacks.onSave(managed));
        // Found by id and not by row number, as saving may move the chat to another position.
        QTRY_VERIFY(view->chatsModel()->rowOf(QStringLiteral("u-old")) >= 0);
        ChatListModel *model = view->chatsModel();
        QCOMPARE(model->data(model->index(model->rowOf(QStringLiteral("u-old"))), Qt::DisplayRole)
                     .toString(),
                 QStringLiteral("Renamed"));

        // A group room: the route, without and with its settings.
        const int groupRow = view->chatsModel()->rowOf(QStringLiteral("g"));
        // Looked up again after the save for the same reason. A plain click opens the room without
        // its settings.
        clickPart(view, groupRow, ChatListView::NoPart);
        QTRY_COMPARE(routed.size(), 1);
        // The record travels inside the route's arguments and has to be unpacked before its id can
        // be compared.
        QCOMPARE(json::getString(ChatPages::groupChatRecord(routed.first()), "id"),
                 QStringLiteral("g"));
        QVERIFY(!ChatPages::groupChatOpensSettings(routed.first()));
        // Back to the list, which reads its chats again when it is uncovered; the row is therefore
        // looked up once more after the load has settled.
        navigator.pop();
        settle(page);
        clickPart(view, view->chatsModel()->rowOf(QStringLiteral("g")), ChatListView::SettingsPart);
        // Both visits use the same route, and only the settings flag in the arguments tells them
        // apart.
        QTRY_COMPARE(routed.size(), 2);
        QVERIFY(ChatPages::groupChatOpensSettings(routed.last()));
    }

    // Entering the Chat tab from another tab reloads; so does coming back from a pushed page,
    // and the application becoming active again.
    void reloadsWhenItMayBeStale()
    {
        m_fixture->shell.startLanguage();
        // Set before the home page is built, so that it can go on to show its tabs, which the test
        // waits for below.
        PreferenceStore::instance().setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        MyHomePage::setTabFactory(MyHomePage::Chat, [] { return new ChatListPage; });
        // The factory is static, so it must be cleared even when a check fails and returns early.
        // The guard is declared before the window and so runs after the window has been destroyed.
        auto resetFactory = qScopeGuard([] { MyHomePage::setTabFactory(MyHomePage::Chat, {}); });
        MainWindow window;
        // Handed to the window as its central widget, which makes the window its owner.
        auto *app = new MyApp(QColor::fromRgba(0xFFD4AF37));
        window.setCentralWidget(app);
        window.resize(500, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Active before the list loads: becoming active reloads it, which on a busy machine
        // could come after the store below.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        MyHomePage *home = MyHomePage::pageKey();
        QVERIFY(home);
        QTRY_VERIFY(home->showsTabs());
        auto *page = qobject_cast<ChatListPage *>(home->tabPage(MyHomePage::Chat));
        QVERIFY(page);
        // Entering the tab reloads on the next turn of the event loop: wait for that reload to
        // end, or it could read the store below.
        QSignalSpy refreshed(home, &MyHomePage::tabRefreshed);
        // The spy is already listening, so the reload that this tap starts cannot slip past the
        // wait that follows.
        home->onItemTapped(MyHomePage::Chat);
        QTRY_VERIFY(!refreshed.isEmpty() && page->state()->isInitialized() &&
                    !page->state()->isLoading());
        // The empty list is the starting point: each id that appears later must come from a
        // reload.
        QCOMPARE(shownIds(page), QStringList());

        // Stored behind the list's back: nothing tells it.
        m_fixture->store(summaryChat("a", "First"), "2024-05-01T10:00:00.000");
        QCOMPARE(shownIds(page), QStringList());
        // Chat is the current tab, so the test goes to Settings first; the next tap then counts as
        // entering Chat.
        home->onItemTapped(MyHomePage::Settings);
        home->onItemTapped(MyHomePage::Chat);
        QTRY_COMPARE(shownIds(page), QStringList({"a"}));

        // A page pushed over the home page and left again.
        AppNavigator *navigator = AppNavigator::instance();
        QVERIFY(navigator);
        auto *other = new QWidget;
        PageTitleBar::layOutPage(other, QStringLiteral("Other"));
        // From here the home page is covered, and the chat stored next must stay unseen until the
        // page is popped.
        navigator->push(other);
        m_fixture->store(summaryChat("b", "Second"), "2024-05-02T10:00:00.000");
        QTRY_VERIFY(!page->state()->isLoading());
        // A covered list doesn't pick up the new chat on its own.
        QCOMPARE(shownIds(page), QStringList({"a"}));
        navigator->pop();
        // The later chat stands first, 2 May before 1 May.
        QTRY_COMPARE(shownIds(page), QStringList({"b", "a"}));

        // The application comes back to the foreground.
        m_fixture->store(summaryChat("c", "Third"), "2024-05-03T10:00:00.000");
        settle(page);
        QCOMPARE(shownIds(page), QStringList({"b", "a"}));
        // The signal is emitted by hand, which spares the test a real switch between applications.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(shownIds(page), QStringList({"c", "b", "a"}));
    }

    // Titles and previews from records are text, never markup.
    void titlesArePlainText()
    {
        Record chat = summaryChat("m", "<b>Bold</b> & <i>co</i>");
        m_fixture->store(chat, "2024-05-01T10:00:00.000");
        auto page = shownPage();
        ChatListView *view = page->listView();
        const QRect card = view->visualRect(view->chatsModel()->index(0));
        // Sent straight to the viewport, so the test doesn't have to rest the pointer and wait for
        // the tooltip delay. The point is the same one that clickPart uses for the card, given in
        // viewport and in global coordinates.
        QHelpEvent help(QEvent::ToolTip, card.topLeft() + QPoint(120, 30),
                        view->viewport()->mapToGlobal(card.topLeft() + QPoint(120, 30)));
        QApplication::sendEvent(view->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        // Qt would take a tooltip with tags in it for rich text, so the title has to arrive
        // escaped. The check looks for the escaped form of the bold tag.
        QVERIFY2(QToolTip::text().contains(QStringLiteral("&lt;b&gt;Bold&lt;/b&gt;")),
                 qPrintable(QToolTip::text()));
        // The tooltip belongs to the application, not to this page, so it is put away before the
        // next test.
        QToolTip::hideText();
    }

    void hoverButtonsLeaveWithThePointer_data() { test::addLanguageRows(); }
    void hoverButtonsLeaveWithThePointer()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        seed();
        auto page = shownPage();
        page->resize(400, 600); // the default window width
        settle(page.get());
        ChatListView *view = page->listView();
        const int row = 1;
        // One rectangle that spans both buttons, so a single picture covers them and the gap
        // between them.
        const QRect buttons = view->partRect(row, ChatListView::SettingsPart)
                                  .united(view->partRect(row, ChatListView::DeletePart));
        const auto buttonArea = [&] { return view->viewport()->grab(buttons).toImage(); };
        // Taken before the pointer reaches the row; the two comparisons below measure against this
        // picture.
        const QImage idle = buttonArea();
        // The pointer over the row shows its settings and delete buttons...
        QTest::mouseMove(view->viewport(), view->visualRect(view->chatsModel()->index(row)).center());
        QTRY_VERIFY(buttonArea() != idle);
        // ...and they go when the pointer leaves for another part of the window, even while
        // the row is the current one.
        view->setFocus();
        view->setCurrentIndex(view->chatsModel()->index(row));
        // Four pixels below the page's top edge, outside the list.
        QTest::mouseMove(page.get(), QPoint(page->width() / 2, 4));
        // The area has to match the first picture exactly although the row has become current
        // since then, so being current must not bring the buttons back.
        QTRY_COMPARE(buttonArea(), idle);
        VANTI_VERIFY_PICTURE(page.get(),
                             QStringLiteral("chatlist_after_hover_") + (chinese ? "zh" : "en"),
                             {"Pinned long ago", "Older chat", "Newest chat"});
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString alma = inlineAvatar(QColor(230, 120, 80));
        const QString bo = inlineAvatar(QColor(80, 140, 230));
        const QString cy = inlineAvatar(QColor(120, 200, 120));
        Record pinned{{"id", "s1"}, {"title", chinese ? "茶馆里的阿尔玛" : "Alma at the tea house"},
                      {"is_pinned", true}, {"role", role("r1", "Alma", alma)}};
        m_fixture->store(pinned, "2024-05-01T10:00:00.000");
        {
            // The allowance lasts to the end of this block, so it is over before the page is
            // built.
            const DiskGuard::Allowed preparing("a test's own preparation");
            m_fixture->db()->exec("INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                                  "VALUES ('s1', 'assistant', '<think>Plan the answer</think>Welcome "
                                  "back! The kettle is already on the fire and the jasmine tea "
                                  "smells wonderful today.', '2024-05-01T10:00:00.000', 'u1')");
        }
        // Three roles with an avatar each, for a row that shows a group.
        Record group{{"id", "s2"},
                     {"title", chinese ? "[群] 等3人群聊" : "[Group] Group chat with 3 people"},
                     {"is_group_chat", true},
                     {"roles", Record::array({role("r1", "Alma", alma), role("r2", "Bo", bo),
                                              role("r3", "Cy", cy)})}};
        m_fixture->store(group, "2024-05-02T10:00:00.000");
        Record single{{"id", "s3"}, {"title", chinese ? "项目笔记" : "Project notes"},
                      {"role", role("r2", "Bo", bo)}};
        m_fixture->store(single, "2024-05-03T10:00:00.000");
        // Neither role nor avatar, so the picture also has a row for a chat that brings none.
        Record plain{{"id", "s4"}, {"title", chinese ? "新对话" : "New conversation"}};
        m_fixture->store(plain, "2024-05-04T10:00:00.000");
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            m_fixture->db()->exec("INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                                  "VALUES ('s3', 'user', 'Line one\nline two', "
                                  "'2024-05-03T10:00:00.000', 'u2')");
            // A reply with a live page: the preview shows the words before its card.
            m_fixture->db()->exec("INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                                  "VALUES ('s4', 'assistant', 'Here is your status panel: "
                                  "<LivePage slug=\"status\">{\"hp\": 10}</LivePage>', "
                                  "'2024-05-04T10:00:00.000', 'u3')");
        }

        auto page = shownPage();
        page->resize(760, 560);
        // The avatars are waited for; a picture taken sooner could lack some of them.
        QTRY_VERIFY(avatarsReady({alma, bo, cy}));
        // The order is s1 (pinned), s4, s3, s2, so row 2 is the project notes chat.
        page->listView()->setCurrentIndex(page->listView()->chatsModel()->index(2));
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("chatlist_page_%1").arg(chinese ? "zh" : "en"),
                             {chinese ? "茶馆里的阿尔玛" : "Alma at the tea house",
                              chinese ? "项目笔记" : "Project notes",
                              chinese ? "新对话" : "New conversation"});
        page->openSearch();
        // Matches no title in either language, so the second picture shows the search without
        // results.
        QTest::keyClicks(page->searchField(), QStringLiteral("zzz"));
        // The picture is taken after the search bar has reached its full height, not while it is
        // still opening.
        QTRY_COMPARE(page->searchField()->parentWidget()->maximumHeight(), 52);
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("chatlist_search_%1").arg(chinese ? "zh" : "en"),
                             {"zzz"});
    }
};

VANTI_REGISTER_TEST(TestChatListPage)
#include "tst_chatlistpage.moc"
