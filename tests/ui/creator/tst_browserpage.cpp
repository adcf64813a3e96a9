// The image browser page with a scripted web view: the address rule, the home view's sections,
// the web-view state following the view's reports, visits, bookmarks, the menu, the managers'
// results, the fallback without a web view, and the discovery page's button.
#include "tests/ui/creator/CreatorTestSupport.h"

#include "core/creator/AdBlockerService.h"
#include "core/creator/BrowserLists.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "tests/support/CoroWait.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/OutsideText.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PageTitleBar.h"
#include "ui/creator/BrowserEntryList.h"
#include "ui/creator/BrowserManagers.h"
#include "ui/creator/BrowserPage.h"
#include "ui/creator/BrowserView.h"
#include "ui/creator/CreatorPages.h"
#include "ui/discovery/DiscoveryPage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::creator;
using vanti::test::toastText;

namespace {

// Records what the page asks of it; the test emits its reports.
class FakeBrowserView : public BrowserView
{
public:
    // The first address arrives here and is kept in created; it leaves no entry in calls. A test
    // that compares calls therefore sees just what the page asked for after creating the view.
    FakeBrowserView(const QUrl &url, const Settings &settings, QWidget *parent)
        : BrowserView(parent), created(url), userAgent(settings.userAgent)
    {
    }
    void load(const QUrl &url) override { calls << "load " + url.toString(); }
    void back() override { calls << QStringLiteral("back"); }
    void forward() override { calls << QStringLiteral("forward"); }
    void reload() override { calls << QStringLiteral("reload"); }
    // Kept as a value and logged as well: tests check which agent is set and also that it was set
    // before the reload.
    void setUserAgent(const QString &agent) override
    {
        userAgent = agent;
        calls << QStringLiteral("agent");
    }
    // Not logged, as it is no navigation. builtInRulesHeldOnce() calls the stored source itself,
    // the way an engine would for a page's address.
    void setSelectorSource(SelectorSource source) override { selectors = std::move(source); }

    // A whole load as the engine reports it.
    void finish(const QString &url, const QString &title, bool ok = true)
    {
        // The order matters to the page: start, progress, address, title, full progress, finish.
        // With an empty title no titleChanged is sent, but loadFinished still carries the empty
        // text. Passing ok as false plays a load that failed.
        Q_EMIT loadStarted(QUrl(url));
        Q_EMIT progressChanged(0.5);
        Q_EMIT urlChanged(QUrl(url));
        if (!title.isEmpty())
            Q_EMIT titleChanged(title);
        Q_EMIT progressChanged(1.0);
        Q_EMIT loadFinished(QUrl(url), title, ok);
    }

    QUrl created;
    QString userAgent;
    QStringList calls;
    SelectorSource selectors;
};

// The view created last, owned by its parent widget and not by this pointer. init() sets it to
// null, so null in a test means that the page has not created a view. After the page is gone it
// must not be used.
FakeBrowserView *g_view = nullptr;

// Replaces the process-wide way of creating web views, so the page under test gets a fake without
// knowing it. cleanup() undoes this.
void installFake()
{
    BrowserViewFactory::install([](const QUrl &url, const BrowserView::Settings &settings,
                                   QWidget *parent) -> BrowserView * {
        g_view = new FakeBrowserView(url, settings, parent);
        return g_view;
    });
}

// Local time, at noon unless the test says otherwise.
QDateTime when(int y, int m, int d, int h = 12, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

QStringList urls(const QList<Record> &list)
{
    QStringList out;
    for (const Record &r : list)
        out << json::getString(r, "url");
    return out;
}

} // namespace

// A test stores its preferences, opens the page by route and gives it an address; the page then
// creates the fake through the factory. From there the test speaks for the engine by emitting the
// fake's signals through g_view, and checks the page's widgets, its lists and the stored
// preferences.
class TestBrowserPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<CreatorFixture> m_fixture;
    std::unique_ptr<AppNavigator> m_navigator;

    // Tests write here before open() when the page is to start from those values.
    PreferenceStore &prefs() { return m_fixture->prefs(); }

    // The empty widget below gives the page something to go back to. The result is null if the
    // route doesn't lead to a BrowserPage or the window isn't exposed in time. Another call
    // replaces the navigator, so earlier page pointers must not be used after it.
    BrowserPage *open()
    {
        m_navigator = std::make_unique<AppNavigator>();
        m_navigator->resize(480, 760);
        m_navigator->push(new QWidget);
        auto *page = qobject_cast<BrowserPage *>(m_navigator->pushNamed(BrowserPage::routeName));
        m_navigator->show();
        if (!page || !QTest::qWaitForWindowExposed(m_navigator.get()))
            return nullptr;
        return page;
    }
    // Sites are numbered from 0, so a count of 3 stores site0 to site2 in that order. It writes
    // straight to the store, which makes it a step to take before open().
    void storeBookmarks(int count)
    {
        QList<Record> list;
        for (int i = 0; i < count; ++i)
            list << BrowserLists::entry(QStringLiteral("https://site%1.org").arg(i),
                                        QStringLiteral("Site %1").arg(i), Clock::nowMs());
        prefs().setStringLater(BrowserLists::bookmarksKey, json::dumpQ(BrowserLists::toJson(list)));
    }

private Q_SLOTS:
    void initTestCase() { installCreatorPages(); }
    // The rule service is a singleton, so it is emptied both here and in cleanup(): rules left by
    // another test would break the exact comparison in builtInRulesHeldOnce(). The factory is
    // installed before a page can ask it for a view.
    void init()
    {
        m_fixture = std::make_unique<CreatorFixture>();
        Clock::setFixed(when(2026, 3, 7, 9, 5));
        AdBlockerService::instance().resetForTests();
        installFake();
        g_view = nullptr;
    }
    // The window goes first, while the factory, the rules and the preferences its page uses are
    // still in place.
    void cleanup()
    {
        m_navigator.reset();
        BrowserViewFactory::reset();
        AdBlockerService::instance().resetForTests();
        m_fixture.reset();
        Clock::reset();
        T::setChinese(false);
    }

    void formatUrl_data()
    {
        const QString search = BrowserLists::searchAddress();
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("dot") << "a.b" << "https://a.b";
        QTest::newRow("dot and blank") << "a.b c" << search + "a.b%20c";
        QTest::newRow("no dot") << "abc" << search + "abc";
        QTest::newRow("scheme without dot") << "http://abc" << search + "http%3A%2F%2Fabc";
        QTest::newRow("capital scheme") << "HTTP://a.b" << "https://HTTP://a.b";
        QTest::newRow("kept scheme") << "http://a.b/c" << "http://a.b/c";
        // Blanks are not trimmed away, so this is a search for three blanks and not empty input.
        QTest::newRow("blanks") << "   " << search + "%20%20%20";
        // Characters outside ASCII are encoded as their UTF-8 bytes, three for each of these, and
        // the blank becomes %20 and not a plus sign.
        QTest::newRow("chinese") << "中文 测试" << search + "%E4%B8%AD%E6%96%87%20%E6%B5%8B%E8%AF%95";
        QTest::newRow("kept marks") << "x!*'()~" << search + "x!*'()~";
        // An address is passed on as typed; encoding is for searches alone.
        QTest::newRow("path not encoded") << "a.b/路径" << "https://a.b/路径";
        // The leading blank is enough to turn an address into a search.
        QTest::newRow("untrimmed") << " a.b" << search + "%20a.b";
    }
    void formatUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(BrowserPage::_formatUrl(input), expected);
    }

    void searchKeepsTheTypedText()
    {
        BrowserPage *page = open();
        QVERIFY(page);
        // The button for visiting the address appears with the first text typed.
        QVERIFY(!page->visitAction()->isVisible());
        QTest::keyClicks(page->addressField(), QStringLiteral("cute cats"));
        QVERIFY(page->visitAction()->isVisible());
        QTest::keyClick(page->addressField(), Qt::Key_Return);
        QVERIFY(page->inWebView());
        // The field keeps the words as typed, while currentUrl() holds the search address made
        // from them.
        QCOMPARE(page->addressField()->text(), QStringLiteral("cute cats"));
        QCOMPARE(page->currentUrl(), BrowserLists::searchAddress() + "cute%20cats");
        QVERIFY(g_view);
        // The first address reaches the view through its constructor, already completed, together
        // with the mobile agent.
        QCOMPARE(g_view->created, QUrl(page->currentUrl()));
        QCOMPARE(g_view->userAgent, BrowserPage::mobileUserAgent);
        // A second address goes to the same view.
        page->_goHome();
        page->_loadUrl(QStringLiteral("b.org"));
        // Going home keeps the view alive, so the next address is a load() on it. This is the sole
        // entry because the first address did not go through load().
        QCOMPARE(g_view->calls, QStringList{"load https://b.org"});
    }

    // Empty text gives an empty address, on which the page does nothing: it stays at home and
    // doesn't even create a web view.
    void emptyInputStaysHome()
    {
        BrowserPage *page = open();
        QTest::keyClick(page->addressField(), Qt::Key_Return);
        QVERIFY(!page->inWebView());
        QVERIFY(!g_view);
    }

    void homeSections()
    {
        // One more than the home view shows, to check that it stops at twelve tiles.
        storeBookmarks(13);
        prefs().setStringLater(BrowserLists::historyKey,
                               json::dumpQ(BrowserLists::toJson(
                                   {BrowserLists::entry("https://v.org", "Visit",
                                                        when(2026, 3, 7, 9, 5).toMSecsSinceEpoch())})));
        BrowserPage *page = open();
        QCOMPARE(page->bookmarkTiles().size(), 12);
        QVERIFY(page->bookmarkSection()->isVisible());
        QCOMPARE(page->recentRows().size(), 1);
        QCOMPARE(page->recentRows()[0]->findChild<QLabel *>("recentTime")->text(),
                 QStringLiteral("3/7 9:05"));
        // Tiles three times as wide as high.
        const QToolButton *tile = page->bookmarkTiles().first();
        // The tolerance covers rounding to whole pixels: a tile 200 wide and 66 high is 2 off the
        // exact ratio. The wait is for the layout to settle.
        QTRY_VERIFY(qAbs(tile->width() - 3 * tile->height()) <= 3);
        // The last tile is site11, as numbering starts at 0; the thirteenth bookmark, site12, gets
        // no tile.
        QTest::mouseClick(page->bookmarkTiles()[12 - 1], Qt::LeftButton);
        QCOMPARE(page->currentUrl(), QStringLiteral("https://site11.org"));
    }

    void visitedPageTitlesShowAsPlainText()
    {
        // A title a visited page chose, written to restyle the row and load a local picture;
        // the address of a restored history may hold the same.
        const QString title = test::kHostileText;
        const QString url = QStringLiteral("https://v.org/?q=") + test::kHostileText;
        prefs().setStringLater(BrowserLists::historyKey,
                               json::dumpQ(BrowserLists::toJson(
                                   {BrowserLists::entry(url, title, Clock::nowMs())})));
        BrowserPage *page = open();
        QCOMPARE(page->recentRows().size(), 1);
        const auto *label = page->recentRows()[0]->findChild<QLabel *>("recentTitle");
        QVERIFY(label);
        // By default a QLabel guesses the format and would render text that looks like markup.
        // Plain text shows the title character by character, which is why the label's text can be
        // compared with the original.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), title);
        // The row's tool tip (its address) too.
        VANTI_VERIFY_OUTSIDE_TEXT_PLAIN(page->recentRows()[0]);
        QVERIFY(!test::saveScreenshot(m_navigator.get(), QStringLiteral("browser_history_plain_title"))
                     .isEmpty());
    }

    // On a wide window the grid takes more columns instead of stretching two tiles into
    // blocks around one short line each; back on a narrow one it has two again.
    void wideHomeTakesMoreColumns()
    {
        storeBookmarks(12);
        BrowserPage *page = open();
        m_navigator->resize(1366, 760);
        // Read once and used again after both resizes, so a new width has to move the same
        // buttons; rebuilding them would leave this list pointing at deleted ones.
        const QList<QToolButton *> tiles = page->bookmarkTiles();
        QTRY_VERIFY(tiles.first()->width() <= 260);
        QVERIFY(qAbs(tiles.first()->width() - 3 * tiles.first()->height()) <= 3);
        // More than two tiles side by side, all within the page.
        QCOMPARE(tiles[1]->y(), tiles[0]->y());
        // The third tile on the first one's line means at least three columns. After the window is
        // narrowed it has to wrap to a lower line while the second stays beside the first, which
        // makes two.
        QCOMPARE(tiles[2]->y(), tiles[0]->y());
        // A tile's position is relative to its parent, so it is mapped to the page before checking
        // that the whole tile lies inside it.
        for (const QToolButton *tile : tiles)
            QVERIFY(page->rect().contains(QRect(tile->mapTo(page, QPoint(0, 0)), tile->size())));
        m_navigator->resize(480, 760);
        QTRY_VERIFY(tiles[2]->y() > tiles[0]->y());
        QCOMPARE(tiles[1]->y(), tiles[0]->y());
    }

    void emptyListsHideTheirSections()
    {
        prefs().setStringLater(BrowserLists::bookmarksKey, QStringLiteral("[]"));
        BrowserPage *page = open();
        QVERIFY(!page->bookmarkSection()->isVisible());
        QVERIFY(!page->historySection()->isVisible());
        // Opening the page must leave a stored empty list as it is: a user who deleted every
        // bookmark should not find others in their place.
        QCOMPARE(prefs().string(BrowserLists::bookmarksKey), QStringLiteral("[]"));
    }

    void managerResults_data()
    {
        QTest::addColumn<bool>("bookmarks");
        QTest::addColumn<bool>("choose");
        QTest::newRow("bookmark chosen") << true << true;
        QTest::newRow("bookmarks left") << true << false;
        QTest::newRow("visit chosen") << false << true;
        QTest::newRow("history left") << false << false;
    }
    void managerResults()
    {
        QFETCH(bool, bookmarks);
        QFETCH(bool, choose);
        storeBookmarks(2);
        prefs().setStringLater(BrowserLists::historyKey,
                               json::dumpQ(BrowserLists::toJson(
                                   {BrowserLists::entry("https://v.org", "V", Clock::nowMs())})));
        BrowserPage *page = open();
        // A marker in the home view: if the manager is left without a choice, this text must still
        // be there afterwards.
        page->addressField()->setText(QStringLiteral("typed"));
        // The call has already pushed the manager when it returns, which is why top() gives the
        // manager on the next line. What follows in the page runs when the manager closes.
        auto waiting = bookmarks ? page->_openBookmarkManager() : page->_openHistoryManager();
        QWidget *manager = m_navigator->top();
        QVERIFY(manager != page);
        auto *view = manager->findChild<BrowserEntryView *>();
        QVERIFY(view);
        if (choose) {
            // The second bookmark; in the history row 0 is the day's header.
            const int row = 1;
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->buttonRect(row, BrowserEntryView::Button::Card).center());
        } else {
            PageTitleBar::visibleIn(manager)->goBack();
        }
        // The page acts on the result inside this awaited work, so its state must not be checked
        // earlier.
        test::wait(std::move(waiting));
        if (choose) {
            QVERIFY(page->inWebView());
            QCOMPARE(page->currentUrl(),
                     bookmarks ? QStringLiteral("https://site1.org") : QStringLiteral("https://v.org"));
        } else {
            QVERIFY(!page->inWebView());
            QCOMPARE(page->addressField()->text(), QStringLiteral("typed"));
        }
    }

    void managerChangesAreStored()
    {
        storeBookmarks(3);
        BrowserPage *page = open();
        auto waiting = page->_openBookmarkManager();
        auto *manager = qobject_cast<BookmarkManager *>(m_navigator->top());
        QVERIFY(manager);
        // Moves the first record into the gap behind the last: site0, site1, site2 becomes site1,
        // site2, site0.
        manager->_reorder(0, 3);
        QCOMPARE(urls(page->bookmarks()),
                 (QStringList{"https://site1.org", "https://site2.org", "https://site0.org"}));
        // Checked while the manager is still open: a change is stored when it happens and doesn't
        // wait for the manager to close.
        QCOMPARE(urls(BrowserLists::loadBookmarks(prefs())), urls(page->bookmarks()));
        PageTitleBar::visibleIn(manager)->goBack();
        test::wait(std::move(waiting));
        // The home view's tiles have taken over the new order by the time the manager has been
        // left.
        QCOMPARE(page->bookmarkTiles().first()->text(), QStringLiteral("Site 1"));
    }

    void reportsDriveTheTopBar()
    {
        BrowserPage *page = open();
        page->_loadUrl(QStringLiteral("a.org"));
        // No report has come in yet, so the bar shows a placeholder title and the address the page
        // itself completed.
        QCOMPARE(page->webBar()->title(), QStringLiteral("Loading..."));
        QCOMPARE(page->urlLine()->text(), QStringLiteral("https://a.org"));
        Q_EMIT g_view->loadStarted(QUrl("https://a.org/"));
        Q_EMIT g_view->progressChanged(0.4);
        QVERIFY(page->isLoading());
        QVERIFY(page->progressLine()->isVisible());
        // The engine reports progress from 0 to 1 and the line counts in thousandths, so 0.4
        // becomes 400.
        QCOMPARE(page->progressLine()->value(), 400);
        Q_EMIT g_view->titleChanged(QStringLiteral("Page A"));
        Q_EMIT g_view->urlChanged(QUrl("https://a.org/home"));
        QCOMPARE(page->webBar()->title(), QStringLiteral("Page A"));
        QCOMPARE(page->urlLine()->text(), QStringLiteral("https://a.org/home"));
        // Both arrows follow what the view reports about its history; until it says so, there is
        // nothing to go back to.
        QVERIFY(!page->backButton()->isEnabled());
        Q_EMIT g_view->canGoBackChanged(true);
        Q_EMIT g_view->canGoForwardChanged(true);
        QVERIFY(page->backButton()->isEnabled());
        QVERIFY(page->forwardButton()->isEnabled());
        Q_EMIT g_view->loadFinished(QUrl("https://a.org/home"), QStringLiteral("Page A"), true);
        QVERIFY(!page->isLoading());
        QVERIFY(!page->progressLine()->isVisible());
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        QTest::mouseClick(page->forwardButton(), Qt::LeftButton);
        QTest::mouseClick(page->reloadButton(), Qt::LeftButton);
        // The three buttons just pass the request on. The page changes its address and title when
        // the view reports them, not when a button is pressed.
        QCOMPARE(g_view->calls, (QStringList{"back", "forward", "reload"}));
    }

    void visitsAreRecorded()
    {
        BrowserPage *page = open();
        page->_loadUrl(QStringLiteral("a.org"));
        g_view->finish(QStringLiteral("https://a.org/"), QStringLiteral("A"));
        g_view->finish(QStringLiteral("https://b.org/"), QString());
        // A load that failed leaves no trace in the history.
        g_view->finish(QStringLiteral("https://c.org/"), QStringLiteral("C"), false);
        Clock::setFixed(when(2026, 3, 7, 10, 0));
        g_view->finish(QStringLiteral("https://a.org/"), QStringLiteral("A again"));
        QCOMPARE(urls(page->history()), (QStringList{"https://a.org/", "https://b.org/"}));
        QCOMPARE(json::getString(page->history()[0], "title"), QStringLiteral("A again"));
        // A page without a title is listed by its address.
        QCOMPARE(json::getString(page->history()[1], "title"), QStringLiteral("https://b.org/"));
        QCOMPARE(urls(BrowserLists::loadHistory(prefs())), urls(page->history()));
        QCOMPARE(page->recentRows().size(), 2);
    }

    void scrollingHidesAndShowsTheBar()
    {
        BrowserPage *page = open();
        page->_loadUrl(QStringLiteral("a.org"));
        QVERIFY(page->topBarVisible());
        // A small move down keeps the bar; the jump to 40 hides it, and going further to 60 keeps
        // it hidden. Coming back up by 5 to 55 is enough to show it, and so is reaching the top.
        Q_EMIT g_view->scrollPositionChanged(8);
        QVERIFY(page->topBarVisible());
        Q_EMIT g_view->scrollPositionChanged(40);
        QVERIFY(!page->topBarVisible());
        // topBarVisible() changes at once, while the height of the bar's container takes time to
        // follow, hence the waits for it.
        QTRY_COMPARE(page->webBar()->parentWidget()->height(), 0);
        Q_EMIT g_view->scrollPositionChanged(60);
        QVERIFY(!page->topBarVisible());
        Q_EMIT g_view->scrollPositionChanged(55);
        QVERIFY(page->topBarVisible());
        QTRY_VERIFY(page->webBar()->parentWidget()->height() > 40);
        Q_EMIT g_view->scrollPositionChanged(100);
        QVERIFY(!page->topBarVisible());
        Q_EMIT g_view->scrollPositionChanged(0);
        QVERIFY(page->topBarVisible());
    }

    // A back press does the nearest thing possible: first a step back in the view's own history,
    // then from the web view to home, and at home it leaves the page. The view's canGoBack report
    // decides between the first two.
    void backPress()
    {
        BrowserPage *page = open();
        page->_loadUrl(QStringLiteral("a.org"));
        Q_EMIT g_view->canGoBackChanged(true);
        m_navigator->goBack();
        QCOMPARE(g_view->calls, QStringList{"back"});
        QVERIFY(page->inWebView());
        Q_EMIT g_view->canGoBackChanged(false);
        m_navigator->goBack();
        QVERIFY(!page->inWebView());
        // Returning home this way empties the address field.
        QCOMPARE(page->addressField()->text(), QString());
        QCOMPARE(m_navigator->top(), page);
        // At home a back press leaves the page.
        m_navigator->goBack();
        QTRY_COMPARE(m_navigator->depth(), 1);
    }

    void addBookmark()
    {
        prefs().setStringLater(BrowserLists::bookmarksKey, QStringLiteral("[]"));
        BrowserPage *page = open();
        page->_loadUrl(QStringLiteral("a.org"));
        // The page has no title yet, just the loading placeholder, so the button does nothing and
        // shows no toast. Otherwise the placeholder would be stored as the bookmark's title.
        QTest::mouseClick(page->addBookmarkButton(), Qt::LeftButton);
        QVERIFY(page->bookmarks().isEmpty());
        QCOMPARE(toastText(), QString());
        Q_EMIT g_view->titleChanged(QStringLiteral("Page A"));
        QTest::mouseClick(page->addBookmarkButton(), Qt::LeftButton);
        QCOMPARE(toastText(), QStringLiteral("Added to bookmarks"));
        // The address is the one the page was asked to open, since the view has not reported
        // another. The fixed clock allows the whole record to be compared, timestamp included.
        QCOMPARE(page->bookmarks(),
                 QList<Record>{BrowserLists::entry("https://a.org", "Page A", Clock::nowMs())});
        QCOMPARE(BrowserLists::loadBookmarks(prefs()), page->bookmarks());
        QTest::mouseClick(page->addBookmarkButton(), Qt::LeftButton);
        QCOMPARE(toastText(), QStringLiteral("Already in bookmarks"));
        QCOMPARE(page->bookmarks().size(), 1);
        // Another case or a trailing slash is another address.
        Q_EMIT g_view->urlChanged(QUrl("https://a.org/"));
        QTest::mouseClick(page->addBookmarkButton(), Qt::LeftButton);
        QCOMPARE(page->bookmarks().size(), 2);
    }

    void copyLinkAndDesktopMode()
    {
        BrowserPage *page = open();
        page->_loadUrl(QStringLiteral("a.org"));
        // The caller owns the menu and deletes it. Its label shows the mode at the time it was
        // made, so a new one is needed after each switch.
        QMenu *menu = page->makeMenu();
        QCOMPARE(menu->findChild<QAction *>("toggle_desktop_mode")->text(),
                 QStringLiteral("❌ Desktop mode"));
        menu->findChild<QAction *>("share")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://a.org"));
        QCOMPARE(toastText(), QStringLiteral("Link copied"));
        menu->findChild<QAction *>("toggle_desktop_mode")->trigger();
        delete menu;
        QCOMPARE(toastText(), QStringLiteral("Switched to desktop mode"));
        QCOMPARE(g_view->userAgent, BrowserPage::desktopUserAgent);
        // The order matters: the agent has to be in place before the reload, or the page would be
        // fetched again with the old one.
        QCOMPARE(g_view->calls, (QStringList{"agent", "reload"}));
        menu = page->makeMenu();
        QCOMPARE(menu->findChild<QAction *>("toggle_desktop_mode")->text(),
                 QStringLiteral("✅ Desktop mode"));
        menu->findChild<QAction *>("toggle_desktop_mode")->trigger();
        delete menu;
        QCOMPARE(toastText(), QStringLiteral("Switched to mobile mode"));
        QCOMPARE(g_view->userAgent, BrowserPage::mobileUserAgent);
    }

    void withoutAWebView()
    {
        // Undoes what init() installed, so the page is given no web view and shows its notice
        // instead.
        BrowserViewFactory::reset();
        BrowserPage *page = open();
        page->_loadUrl(QStringLiteral("a.org"));
        QVERIFY(page->inWebView());
        QVERIFY(!page->browserView());
        QTRY_VERIFY(page->notice()->isVisible());
        QCOMPARE(page->notice()->text(),
                 QStringLiteral("Web view is not available on this system; pages cannot be shown."));
        QCOMPARE(page->webBar()->title(), QStringLiteral("Loading..."));
        // With no view, a back press neither goes home nor leaves the page; the bar's own back
        // button, clicked at the end, does return home.
        m_navigator->goBack();
        QVERIFY(page->inWebView());
        QCOMPARE(m_navigator->top(), page);
        // Mode and address are the page's own state, so these menu actions work without a view.
        page->_onMenuAction(QStringLiteral("toggle_desktop_mode"));
        QCOMPARE(toastText(), QStringLiteral("Switched to desktop mode"));
        page->_onMenuAction(QStringLiteral("share"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://a.org"));
        QTest::mouseClick(page->webBar()->backButton(), Qt::LeftButton);
        QVERIFY(!page->inWebView());
    }

    void stoppedPageAsksForAReload()
    {
        BrowserPage *page = open();
        page->_loadUrl(QStringLiteral("a.org"));
        // The engine tells of a web process that ended; the page puts its notice in place of the
        // view, keeps the view and lets the reload button bring it back.
        Q_EMIT g_view->renderProcessEnded(QStringLiteral("crashed"));
        QTRY_VERIFY(page->notice()->isVisible());
        QCOMPARE(page->notice()->text(), QStringLiteral("The page stopped responding; reload it"));
        QTest::mouseClick(page->reloadButton(), Qt::LeftButton);
        QCOMPARE(g_view->calls, QStringList{"reload"});
        QTRY_VERIFY(g_view->isVisible());
    }

    void builtInRulesHeldOnce()
    {
        open();
        open();
        // Two pages have been opened and the rule service is shared by both. Equality with the
        // built-in list shows that the second page added no second copy.
        QCOMPARE(AdBlockerService::instance().getAllCssRules(), BrowserPage::builtInRules());
        BrowserPage *page = open();
        page->_loadUrl(QStringLiteral("a.org"));
        QVERIFY(g_view->selectors);
        const QString host = BrowserLists::firstSiteHost();
        // Rules are tied to a host: the first site's address gets its four selectors, an unrelated
        // host gets none.
        QCOMPARE(g_view->selectors(QUrl("https://" + host + "/x")).size(), 4);
        QCOMPARE(g_view->selectors(QUrl("https://other.org/")), QStringList{});
    }

    void discoveryButtonOpensThePage()
    {
        prefs().setStringLater(QStringLiteral("home_api_urls"), QStringLiteral("[]"));
        // Built by hand because the discovery page is the bottom of the stack here, with the
        // browser page expected on top of it after the click.
        m_navigator = std::make_unique<AppNavigator>();
        auto *discovery = new DiscoveryPage;
        m_navigator->push(discovery);
        m_navigator->show();
        QVERIFY(discovery->browserButton()->isVisible());
        discovery->browserButton()->click();
        QTRY_VERIFY(qobject_cast<BrowserPage *>(m_navigator->top()));
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        prefs().setStringLater(
            BrowserLists::historyKey,
            json::dumpQ(BrowserLists::toJson(
                {BrowserLists::entry("https://civitai.com/images", "Civitai Images",
                                     when(2026, 3, 7, 8, 41).toMSecsSinceEpoch()),
                 BrowserLists::entry("https://www.pixiv.net/artworks/1",
                                     chinese ? "插画作品" : "An illustration",
                                     when(2026, 3, 6, 22, 3).toMSecsSinceEpoch())})));
        BrowserPage *page = open();
        QVERIFY(!test::saveScreenshot(m_navigator.get(), "browser_home_" + lang).isEmpty());
        m_navigator->resize(1366, 760);
        QVERIFY(!test::saveScreenshot(m_navigator.get(), "browser_home_wide_" + lang).isEmpty());
        // Back to the narrow size, so the pictures of the web view match the first one in width.
        m_navigator->resize(480, 760);
        page->_loadUrl(QStringLiteral("example.org"));
        g_view->finish(QStringLiteral("https://example.org/"), QStringLiteral("Example page"));
        QVERIFY(!test::saveScreenshot(m_navigator.get(), "browser_webstate_" + lang).isEmpty());
        // Must come before the page is opened again, so that its first address finds no web view
        // and the fallback is shown. g_view still refers to the earlier page's view and isn't used
        // from here on.
        BrowserViewFactory::reset();
        page = open();
        page->_loadUrl(QStringLiteral("example.org"));
        QVERIFY(!test::saveScreenshot(m_navigator.get(), "browser_fallback_" + lang).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestBrowserPage)
#include "tst_browserpage.moc"
