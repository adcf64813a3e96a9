// The Discovery tab: states, gender tabs, search, language change, tiles opening the detail
// page and the screenshots of the grid.
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/roles/hub/HubCatalog.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/discovery/DiscoveryTestSupport.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/discovery/CharacterDetailPage.h"
#include "ui/discovery/DiscoveryPage.h"
#include "ui/discovery/HubPictures.h"
#include "ui/discovery/HubTileModel.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using test::LoopbackServer;
using test::ScriptedReply;
using test::discovery::HubCardEntry;

namespace {

// Runs a DiscoveryPage against a local server that serves sample hub cards, and reads the outcome
// back from the page's tile model, its state accessors and its rendered picture. Cards arrive
// through the event loop, so the tests wait with QTRY checks for the rows before they touch tabs,
// search or tiles. The source list, the browser opener and the fixed clock are global, and are put
// in place before the page is created. A test's server is declared before its page, so the page is
// destroyed first and never outlives what it fetches from.
QStringList tileNames(const DiscoveryPage &page)
{
    QStringList names;
    for (int row = 0; row < page.tiles()->rowCount(); ++row)
        names << page.tiles()->index(row).data().toString();
    return names;
}

// The order matters: tests address Alice as row 0 and Bob as row 1. Natalia's gender is written
// "Female" and Alice's "female", so the Female tab shows both only if the comparison ignores case.
QList<HubCardEntry> sampleCards(bool chinese)
{
    const Record stories = Record::array({{{"name", "Chapter 1"}, {"path", "s/1.json"}}});
    if (chinese)
        return {{"alice", "爱丽丝", "female", "在图书馆长大的女孩，熟悉每一本旧书的气味。", stories},
                {"bob", "鲍勃", "male", "退休的船长，讲不完的海上故事。"},
                {"natalia", "娜塔莉亚", "Female", "夜班护士，安静而可靠。"},
                {"robot", "K-9", "other", "一台会写诗的旧机器人。", stories}};
    return {{"alice", "Alice", "female", "Grew up in a library and knows the smell of every old book.", stories},
            {"bob", "Bob", "male", "A retired captain with endless tales of the sea."},
            {"natalia", "Natalia", "Female", "A night nurse, quiet and dependable."},
            {"robot", "K-9", "other", "An old robot that writes poems.", stories}};
}

} // namespace

// QtTest calls init() before and cleanup() after each test function and each data row, so no test
// sees the fixture of another.
class TestDiscoveryPage : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::ShellFixture> m_fixture;

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<test::ShellFixture>();
        m_fixture->startLanguage();
    }
    void cleanup()
    {
        // The opener is static and may capture a test's local variables by reference, so it is
        // cleared before the next test. gridTabsAndSearch() also relies on there being none.
        DiscoveryPage::setBrowserOpener({});
        m_fixture.reset();
        test::resetGlobals();
    }

    void gridTabsAndSearch()
    {
        LoopbackServer server;
        test::discovery::serveHub(server, sampleCards(false));
        DiscoveryPage page;
        page.resize(480, 720);
        page.show();
        QTRY_COMPARE(page.tiles()->rowCount(), 4);
        QCOMPARE(page.body(), DiscoveryPage::Body::Grid);
        // No opener is set in this test, so the button must stay hidden even though the page is
        // shown.
        QVERIFY(page.browserButton()->isHidden());

        page.tabBar()->setCurrentIndex(hub::HubCatalog::Female);
        QCOMPARE(tileNames(page), QStringList({"Alice", "Natalia"}));
        page.tabBar()->setCurrentIndex(hub::HubCatalog::All);
        page.openSearch();
        QVERIFY(page.searchBar()->isOpen());
        // The blanks around the query must be ignored, and so must case: "ali" is found at the
        // start of "Alice" and inside "Natalia".
        page.searchBar()->field()->setText(QStringLiteral(" ali "));
        QCOMPARE(tileNames(page), QStringList({"Alice", "Natalia"}));
        // Tab and query apply together: Bob is the one male card and does not match "ali", so
        // nothing is left.
        page.tabBar()->setCurrentIndex(hub::HubCatalog::Male);
        QCOMPARE(tileNames(page), QStringList());
        // Closing the search drops the query but keeps the tab, so Bob comes back.
        page.closeSearch();
        QCOMPARE(tileNames(page), QStringList({"Bob"}));
        // Nothing here reloads: one fetch of the card list so far.
        const auto &requests = server.requests();
        QCOMPARE(std::count_if(requests.begin(), requests.end(),
                               [](const test::RecordedRequest &r) { return r.path == "/hub/cards.json"; }),
                 1);
    }

    // A change of language rebuilds the tabs (selection back to "All") and fetches again.
    void languageChange()
    {
        LoopbackServer server;
        test::discovery::serveHub(server, sampleCards(false));
        DiscoveryPage page;
        page.show();
        QTRY_COMPARE(page.tiles()->rowCount(), 4);
        page.tabBar()->setCurrentIndex(hub::HubCatalog::Other);
        m_fixture->locale->setLocale(QStringLiteral("zh"));
        // QApplication passes this event on to the top-level widgets by posting it, so the page
        // reacts only when the event loop runs. The checks that follow therefore wait.
        QEvent change(QEvent::LanguageChange); // as the application frame relabels every page
        QCoreApplication::sendEvent(qApp, &change);
        QTRY_COMPARE(page.tabBar()->tabText(0), QStringLiteral("全部"));
        // "Other" was selected before the change, so index 0 shows that the selection was reset
        // and not kept.
        QCOMPARE(page.genderTab(), 0);
        // The same four cards are served both times, so the row count cannot tell a second fetch
        // from the first; the generation can.
        QTRY_VERIFY(page.catalog()->generation() >= 2);
        QTRY_COMPARE(page.tiles()->rowCount(), 4);
    }

    void noSourceShowsError()
    {
        // An empty JSON array means there is no source to ask. It is stored before the page
        // exists, so the first load already meets it.
        PreferenceStore::instance().setStringLater(QStringLiteral("home_api_urls"), QStringLiteral("[]"));
        DiscoveryPage page;
        page.show();
        QTRY_COMPARE(page.body(), DiscoveryPage::Body::Error);
        QCOMPARE(page.errorText(), QStringLiteral("No API URL added"));
        QVERIFY(page.reloadButton()->isVisible());
        QCOMPARE(page.reloadButton()->text(), QStringLiteral("Reload data"));
    }

    void loadingShowsProgress()
    {
        LoopbackServer server;
        test::discovery::serveHub(server, sampleCards(false));
        ScriptedReply slow = ScriptedReply::json("{\"cards\":[]}");
        slow.held = true; // until the test has seen the page loading
        server.route("GET", "/slow/cards.json", slow);
        // The first source answers at once with four cards and the second is held back. The page
        // therefore rests at source 2 of 2 with 4 roles loaded, long enough to be checked.
        Record sources = Record::array({{{"id", "1"}, {"url", toStd(server.url("/hub"))}, {"order", 0}},
                                        {{"id", "2"}, {"url", toStd(server.url("/slow"))}, {"order", 1}}});
        PreferenceStore::instance().setStringLater(QStringLiteral("home_api_urls"), json::dumpQ(sources));
        DiscoveryPage page;
        page.show();
        QTRY_COMPARE(page.progressText(), QStringLiteral("Loading data (2/2)"));
        QCOMPARE(page.body(), DiscoveryPage::Body::Loading);
        QCOMPARE(page.countText(), QStringLiteral("Loaded 4 roles"));
        QVERIFY(page.reloadButton()->isEnabled());
        // The held reply must have reached the server before it is released, otherwise there would
        // be nothing to let go.
        QTRY_COMPARE(server.heldPieces(), 1);
        server.releaseHeld();
        QTRY_COMPARE(page.body(), DiscoveryPage::Body::Grid);
    }

    void browserButtonNeedsAnOpener()
    {
        PreferenceStore::instance().setStringLater(QStringLiteral("home_api_urls"), QStringLiteral("[]"));
        int opened = 0;
        DiscoveryPage::setBrowserOpener([&opened](QWidget *) { ++opened; });
        DiscoveryPage page;
        page.show();
        QVERIFY(page.browserButton()->isVisible());
        page.browserButton()->click();
        QCOMPARE(opened, 1);
    }

    // A tile opens its detail page; the stories import closes it with the chosen stories in
    // the card's order.
    void tileOpensDetail()
    {
        LoopbackServer server;
        QList<HubCardEntry> cards = sampleCards(false);
        // Alice gets two relative paths around one absolute address, so the import has a middle
        // entry to leave out and two paths to resolve.
        cards[0].stories = Record::array({{{"name", "One"}, {"path", "s/1.json"}},
                                          {{"name", "Two"}, {"path", "https://x.org/2.json"}},
                                          {{"name", "Three"}, {"path", "s/3.json"}}});
        test::discovery::serveHub(server, cards);
        DiscoveryPage page;
        page.show();
        QTRY_COMPARE(page.tiles()->rowCount(), 4);
        // The caller owns the returned page, which is why it goes straight into a unique_ptr.
        std::unique_ptr<CharacterDetailPage> detail(page.openTile(0));
        QVERIFY(detail);
        QCOMPARE(json::getString(detail->character(), "imageUrl"), server.url("/hub/cards/alice.png"));
        // The keyboard opens a tile too.
        page.grid()->setCurrentIndex(page.tiles()->index(1));
        QTest::keyClick(page.grid(), Qt::Key_Return);
        CharacterDetailPage *byKey = nullptr;
        // A page opened by key press is not returned to the test, so it is looked up among the
        // top-level widgets, passing over the one already held in `detail`.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<CharacterDetailPage *>(w); d && d != detail.get())
                byKey = d;
        }
        QVERIFY(byKey);
        QCOMPARE(json::getString(byKey->character(), "name"), QStringLiteral("Bob"));
        delete byKey;
        QList<Record> requests;
        connect(detail.get(), &CharacterDetailPage::importRequested, this,
                [&requests](const Record &request) { requests << request; });
        // Only "Two" is switched off. The other two arrive in the request without being selected
        // here, so stories start out selected.
        detail->setSelected(CharacterDetailPage::Section::Stories, QStringLiteral("Two"), false);
        detail->sectionButton(CharacterDetailPage::Section::Stories)->click();
        // The button is disabled as soon as it is clicked, while the request itself may come later
        // and is waited for.
        QVERIFY(!detail->sectionButton(CharacterDetailPage::Section::Stories)->isEnabled());
        QTRY_COMPARE(requests.count(), 1);
        const Record request = requests[0];
        QCOMPARE(json::getString(request, "type"), QStringLiteral("stories"));
        // Relative paths are resolved against the source's address: "s/1.json" from the source
        // "/hub" becomes "/hub/s/1.json" on the same server.
        QCOMPARE(json::getStringList(request, "data"),
                 QStringList({server.url("/hub/s/1.json"), server.url("/hub/s/3.json")}));
    }

    // Supplies the `chinese` column that screenshots() fetches, so the pictures are taken once per
    // language row.
    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        LoopbackServer server;
        test::discovery::serveHub(server, sampleCards(chinese));
        // The clock is frozen before the page exists, so the fade starts at a known time. Moving
        // it on by 1000 ms later ends the fade without real waiting.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        DiscoveryPage page;
        page.resize(760, 860);
        page.show();
        QTRY_COMPARE(page.tiles()->rowCount(), 4);
        // Rows appear before their pictures have loaded, so each picture is awaited too; otherwise
        // the screenshot could catch a tile without one.
        for (int row = 0; row < 4; ++row) {
            const QString url = page.tiles()->index(row).data(HubTileModel::PictureRole).toString();
            QTRY_COMPARE(HubPictures::instance().state(url), HubPictures::State::Ready);
        }
        page.grab(); // the tiles start fading in here...
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000001000)); // ...and have shown
        const QString lang = QString::fromLatin1(chinese ? "zh" : "en");
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("discovery_grid_") + lang,
                             {chinese ? "爱丽丝" : "Alice", chinese ? "鲍勃" : "Bob", "K-9"});
        page.openSearch();
        page.searchBar()->field()->setText(chinese ? QStringLiteral("丽") : QStringLiteral("ali"));
        // QWIDGETSIZE_MAX is Qt's value for no height limit, so reaching it means that the opening
        // animation no longer holds the bar back.
        QTRY_COMPARE(page.searchBar()->maximumHeight(), QWIDGETSIZE_MAX); // fully open
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("discovery_search_") + lang,
                             {chinese ? "丽" : "ali", chinese ? "爱丽丝" : "Alice"});
    }
};

VANTI_REGISTER_TEST(TestDiscoveryPage)
#include "tst_discoverypage.moc"
