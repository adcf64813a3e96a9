// The home page: consent on first start, the five tabs, refresh rules, the API key notice.
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/PageDialog.h"
#include "ui/common/PageTitleBar.h"
#include "ui/settings/PrivacyPolicyPage.h"
#include "ui/shell/BottomNavigationBar.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/MyHomePage.h"
#include "ui/shell/PrivacyConsentDialog.h"
#include "ui/shell/TabPlaceholderPage.h"
#include "ui/shell/ToastOverlay.h"
#include "ui/stories/StoryListPage.h"
#include "ui/stories/StoryPage.h"
#include "core/stories/StoryListState.h"
#include "tests/support/LoopbackServer.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Text.h"
#include <QFileInfo>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {
// A tab page that counts how often it was built and refreshed.
class CountingPage : public QWidget
{
    Q_OBJECT
public:
    // Static, because the home page builds the tab pages itself and a test must be able to read
    // the count while no page exists yet. It carries over from one test to the next, so a test
    // that compares it sets it to 0 first.
    static inline int built = 0;
    int refreshed = 0;
    // Keeps each url in the order it came, so a test can see that an import arrived exactly once
    // and unchanged.
    QStringList imported;
    CountingPage() { ++built; }
public Q_SLOTS:
    void refreshTab() { ++refreshed; }
    void importFromUrl(const QString &url) { imported << url; }
};
} // namespace

// Each test runs between init() and cleanup(), but the app is started by the test itself: stored
// preferences, tab factories and the policy link have to be in place before startApp(). The quit
// handler and the tab factories are set on the class MyHomePage, not on one page, so they outlive
// the window and have to be taken back.
class TestHomePage : public QObject
{
    Q_OBJECT
private:
    // Declared before the window, so that the window is also destroyed first when the members go,
    // the same order as in cleanup().
    std::unique_ptr<test::ShellFixture> m_fixture;
    std::unique_ptr<MainWindow> m_window;
    int m_quits = 0;

    // Starts the language before any widget exists, so the first texts are already built in the
    // stored language. A preference set after this call comes too late to count as a stored one at
    // start-up. The tests reach the page through home() and not through the returned app.
    MyApp *startApp()
    {
        m_fixture->startLanguage();
        m_window = std::make_unique<MainWindow>();
        auto *app = new MyApp(QColor::fromRgba(0xFFD4AF37));
        m_window->setCentralWidget(app);
        m_window->resize(400, 800);
        m_window->show();
        return app;
    }
    // Null until the page exists, which is why the waits below test home() before they call
    // anything on it. It is asked for anew at each use, so no test holds a page of an earlier
    // window.
    MyHomePage *home() const { return MyHomePage::pageKey(); }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<test::ShellFixture>();
        m_quits = 0;
        // Counts the requests to quit, so a test can go on after one and check how many came. The
        // handler captures this object and is therefore removed again in cleanup().
        MyHomePage::setQuitHandler([this] { ++m_quits; });
    }
    void cleanup()
    {
        // The window goes while the fixture with its preferences and locale still stands, since
        // the pages were started on top of it.
        m_window.reset();
        // An empty factory undoes what a test installed. Without this, the CountingPage of one
        // test would turn up as a tab in the next.
        for (int i = 0; i < MyHomePage::TabCount; ++i)
            MyHomePage::setTabFactory(i, {});
        MyHomePage::setQuitHandler({});
        ToastUtils::clearSnackBars();
        m_fixture.reset();
        test::resetGlobals();
    }

    // The fresh fixture holds no has_accepted_privacy value, and that absence alone brings up the
    // dialog.
    void firstStartAsksForConsent()
    {
        startApp();
        // The tries go through the event loop until the dialog is up. The order of the conditions
        // matters: each one guards the pointer that the next one uses.
        QTRY_VERIFY(home() && home()->privacyDialog() && home()->privacyDialog()->isVisible());
        QVERIFY(!home()->showsTabs());
        PrivacyConsentDialog *dialog = home()->privacyDialog();
        QCOMPARE(dialog->agreeButton()->text(), QStringLiteral("Agree"));
        QCOMPARE(dialog->disagreeButton()->text(), QStringLiteral("Disagree"));
        // One logo on screen, the dialog's: the splash's waits behind it.
        auto *splashLogo = home()->findChild<QLabel *>(QStringLiteral("splashLogo"));
        QVERIFY(splashLogo);
        QVERIFY(!splashLogo->isVisible());
        VANTI_VERIFY_PICTURE(m_window.get(), QStringLiteral("home-splash"), {});
        VANTI_VERIFY_PICTURE(dialog, QStringLiteral("consent-dialog"), {"Agree", "Disagree"});

        // Neither Escape nor closing the window of the dialog dismisses it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        // close() delivers the close event before it returns, so the check on the next line
        // already sees whether the dialog refused it.
        dialog->close();
        QVERIFY(dialog->isVisible());
    }

    // The consent dialog's link shows the privacy policy above the dialog; its back button
    // returns to the dialog, which still decides.
    void policyLinkOpensThePolicyAndReturns_data()
    {
        // The locale is what gets stored before the start. The title is what the policy's title
        // bar must then show, so the row also proves that the policy page follows the stored
        // language.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "en" << "Privacy Policy";
        QTest::newRow("zh") << "zh" << "隐私政策";
    }
    void policyLinkOpensThePolicyAndReturns()
    {
        QFETCH(QString, locale);
        QFETCH(QString, title);
        // Must come before the click on the link. It is installed beyond this one dialog, so the
        // last line of the test takes it out again.
        PrivacyPolicyPage::installConsentLink();
        m_fixture->prefs->setStringLater(QStringLiteral("selected_locale"), locale);
        startApp();
        QTRY_VERIFY(home() && home()->privacyDialog() && home()->privacyDialog()->isVisible());
        PrivacyConsentDialog *dialog = home()->privacyDialog();
        VANTI_VERIFY_PICTURE(dialog, QStringLiteral("consent-dialog-") + locale,
                             {dialog->agreeButton()->text(), dialog->disagreeButton()->text(),
                              locale == QLatin1String("zh") ? "《Vanti 隐私政策》" : "《Vanti Privacy Policy》"});
        // A click on the link text itself.
        QLabel *link = dialog->policyLink();
        // The text as the user sees it, needed to measure its width. It has to match the wording
        // of the label, or the click below is aimed at the wrong place.
        const QString shown = locale == QLatin1String("zh") ? QStringLiteral("《Vanti 隐私政策》")
                                                             : QStringLiteral("《Vanti Privacy Policy》");
        const int textWidth = link->fontMetrics().horizontalAdvance(shown);
        // The label can be wider than its text, so its centre may lie beside the link. With a text
        // 150 pixels wide starting at 0, the click goes to x = 75, while the centre of a 400 pixel
        // label would be x = 200, past the end of the text.
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->contentsRect().left() + textWidth / 2, link->height() / 2));
        PageDialog *policy = nullptr;
        // The search is part of the condition, so each try looks for the policy dialog again until
        // it exists and is shown. It is searched for among the children of the consent dialog.
        QTRY_VERIFY((policy = dialog->findChild<PageDialog *>()) && policy->isVisible());
        QVERIFY(qobject_cast<PrivacyPolicyPage *>(policy->page()));
        PageTitleBar *bar = PageTitleBar::visibleIn(policy);
        QVERIFY(bar);
        QCOMPARE(bar->title(), title);
        VANTI_VERIFY_PICTURE(policy, QStringLiteral("consent-policy-") + locale, {title});
        // The dialog's own language and look hold: nothing under the policy changed.
        QPointer<PageDialog> guard(policy);
        // The guard turns null only when the policy dialog is deleted, so the wait that follows
        // asks for more than a hidden window. The plain pointer must not be used after this click.
        QTest::mouseClick(bar->backButton(), Qt::LeftButton);
        QTRY_VERIFY(!guard);
        QVERIFY(dialog->isVisible());
        QVERIFY(!home()->showsTabs());
        QCOMPARE(m_quits, 0);
        // The decision is still the dialog's.
        QTest::mouseClick(dialog->agreeButton(), Qt::LeftButton);
        // No wait here: the tabs have to be there by the time the click returns.
        QVERIFY(home()->showsTabs());
        PrivacyConsentDialog::setPolicyOpener({});
    }

    void disagreeQuitsAndStoresNothing()
    {
        startApp();
        QTRY_VERIFY(home() && home()->privacyDialog() && home()->privacyDialog()->isVisible());
        QTest::mouseClick(home()->privacyDialog()->disagreeButton(), Qt::LeftButton);
        QCOMPARE(m_quits, 1);
        QVERIFY(!m_fixture->prefs->contains(QStringLiteral("has_accepted_privacy")));
        // A second store on the same path shows what a later start would read, where the check
        // before it only covers the store in memory.
        PreferenceStore reopened(m_fixture->path());
        QVERIFY(!reopened.contains(QStringLiteral("has_accepted_privacy")));
        QVERIFY(!home()->showsTabs());
    }

    void agreeStoresConsentAndShowsTabsAndNotice()
    {
        // Set before the start, because Discovery is the selected tab and is built as soon as the
        // tabs appear. The count then goes from 0 before consent to 1 after it.
        MyHomePage::setTabFactory(MyHomePage::Discovery, [] { return new CountingPage; });
        CountingPage::built = 0;
        startApp();
        QTRY_VERIFY(home() && home()->privacyDialog() && home()->privacyDialog()->isVisible());
        // Nothing of the tabs exists before consent: Discovery cannot fetch.
        QCOMPARE(CountingPage::built, 0);
        QTest::mouseClick(home()->privacyDialog()->agreeButton(), Qt::LeftButton);
        QCOMPARE(m_quits, 0);
        // Written at once, off this thread.
        QTRY_COMPARE(PreferenceStore(m_fixture->path()).getBool(QStringLiteral("has_accepted_privacy")),
                     true);
        QVERIFY(home()->showsTabs());
        QCOMPARE(CountingPage::built, 1);
        QVERIFY(home()->storageService());

        BottomNavigationBar *bar = home()->navigationBar();
        const QStringList labels{bar->label(0), bar->label(1), bar->label(2), bar->label(3),
                                 bar->label(4)};
        QCOMPARE(labels, QStringList({"Discovery", "Roles", "Chat", "Story", "Settings"}));
        QCOMPARE(home()->selectedTab(), 0);

        // No API config has a key: the persistent notice, whose button opens Settings.
        auto *toasts = m_window->findChild<ToastOverlay *>();
        QVERIFY(toasts);
        QTRY_VERIFY(toasts->isShowingToast());
        QCOMPARE(toasts->shownText(), QStringLiteral("Please add API configuration first"));
        QCOMPARE(toasts->actionButton()->text(), QStringLiteral("OK"));
        QVERIFY(toasts->actionButton()->isVisible());
        VANTI_VERIFY_PICTURE(m_window.get(), QStringLiteral("home-tabs-notice"),
                             {"Please add API configuration first", "OK", "Discovery", "Settings"});

        // Attached only now, so that it counts nothing from the start itself. The button switches
        // to Settings without a refresh, unlike a tap on Roles or Chat in
        // refreshOnEnteringFromAnotherTab().
        QSignalSpy refreshed(home(), &MyHomePage::tabRefreshed);
        QTest::mouseClick(toasts->actionButton(), Qt::LeftButton);
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Settings));
        QVERIFY(!toasts->isShowingToast());
        // A refresh would run from the event loop: none may come within this period (a longer
        // one only makes the test slower).
        QTest::qWait(20);
        QCOMPARE(refreshed.count(), 0);
    }

    void acceptedConsentGoesStraightToTabs()
    {
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        // One key among the configs is enough: "a" has an empty one and "b" has "sk-1", so the
        // notice stays away. An empty key counts the same as none.
        m_fixture->prefs->setStringLater(QStringLiteral("api_configs"),
                                    QStringLiteral("[{\"id\":\"a\",\"apiKey\":\"\"},"
                                                   "{\"id\":\"b\",\"apiKey\":\"sk-1\"}]"));
        startApp();
        QTRY_VERIFY(home() && home()->showsTabs());
        // Asks whether the dialog was ever up, which a check of the tabs alone would not reveal.
        QVERIFY(!home()->privacyDialogShown());
        // One config has a key: no notice (it would come with the tabs, in the same step).
        QVERIFY(!m_window->findChild<ToastOverlay *>()->isShowingToast());
    }

    void emptyKeysShowTheNotice_data()
    {
        QTest::addColumn<QString>("configs");
        // The null string stands for a preference that was never written. The other rows are
        // written as they are.
        QTest::newRow("absent") << QString();
        // Two ways to have no key: the first config has an empty one, the second lacks the field
        // altogether.
        QTest::newRow("all keys empty") << "[{\"apiKey\":\"\"},{\"name\":\"x\"}]";
        // The JSON breaks off in the middle. The page must still come up with its tabs and treat
        // the list as one without a key.
        QTest::newRow("damaged list") << "[{\"apiKey\":";
    }
    void emptyKeysShowTheNotice()
    {
        QFETCH(QString, configs);
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        // Tests for null and not for empty: an empty text would be a stored value, which is a
        // different case from an absent one.
        if (!configs.isNull())
            m_fixture->prefs->setStringLater(QStringLiteral("api_configs"), configs);
        startApp();
        QTRY_VERIFY(home() && home()->showsTabs());
        QTRY_VERIFY(m_window->findChild<ToastOverlay *>()->isShowingToast());
    }

    void refreshOnEnteringFromAnotherTab()
    {
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        startApp();
        QTRY_VERIFY(home() && home()->showsTabs());
        QSignalSpy refreshed(home(), &MyHomePage::tabRefreshed);
        // Both taps happen without a return to the event loop, so both refreshes are still pending
        // when the count is compared with 0.
        home()->onItemTapped(MyHomePage::Roles);
        home()->onItemTapped(MyHomePage::Chat);
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Chat));
        // The refresh runs after the switch, from the event loop.
        QCOMPARE(refreshed.count(), 0);
        QTRY_COMPARE(refreshed.count(), 2);
        // Neither of these two taps may refresh: Chat is already the selected tab, and Discovery
        // is not refreshed even when entered from another tab. The count therefore stays at 2.
        home()->onItemTapped(MyHomePage::Chat);
        home()->onItemTapped(MyHomePage::Discovery);
        // No refresh may come from the event loop within this period (a longer one only slows).
        QTest::qWait(20);
        QCOMPARE(refreshed.count(), 2);
        // The signal's first argument is the tab. The second emission belongs to Chat, the second
        // tap.
        QCOMPARE(refreshed.at(1).at(0).toInt(), int(MyHomePage::Chat));
        auto *chat = qobject_cast<TabPlaceholderPage *>(home()->tabPage(MyHomePage::Chat));
        QVERIFY(chat);
        // Chat was tapped twice but entered once, and only entering counts.
        QCOMPARE(chat->refreshCount(), 1);
        QCOMPARE(chat->title(), QStringLiteral("Chat"));
    }

    // The first frame needs the selected tab only: the other pages are built once a frame with
    // the tabs was painted, or at once where one is asked for first; each page once.
    void otherTabsFollowTheFirstFrame()
    {
        // Static, so the factories can use it without capturing it and it stays valid for as long
        // as they are installed. It is cleared by hand because a static array keeps its counts
        // between runs.
        static int builds[MyHomePage::TabCount];
        std::fill(std::begin(builds), std::end(builds), 0);
        for (int i = 0; i < MyHomePage::TabCount; ++i)
            MyHomePage::setTabFactory(i, [i] {
                ++builds[i];
                return new QWidget;
            });
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        // The steps of startApp() without show(), because this test needs the time before the
        // first paint.
        m_fixture->startLanguage();
        m_window = std::make_unique<MainWindow>();
        m_window->setCentralWidget(new MyApp(QColor::fromRgba(0xFFD4AF37)));
        m_window->resize(400, 800);
        // Not shown yet: nothing is painted, so only the selected tab is built.
        QTRY_VERIFY(home() && home()->showsTabs());
        // Nothing may be built from the event loop within this period (a longer one only slows).
        QTest::qWait(20);
        // The position in the list is the tab's index, so the single 1 is Discovery, the tab
        // selected at the start.
        QCOMPARE(QList<int>(std::begin(builds), std::end(builds)), QList<int>({1, 0, 0, 0, 0}));
        QVERIFY(home()->tabBuilt(MyHomePage::Discovery));
        QVERIFY(!home()->tabBuilt(MyHomePage::Story));
        // Asked for first, a page is built at once.
        home()->onItemTapped(MyHomePage::Story);
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Story));
        QVERIFY(home()->tabBuilt(MyHomePage::Story));
        // The window is still hidden, so isVisible() would be false for every page. isVisibleTo()
        // asks whether the page would be seen if the home page were.
        QCOMPARE(home()->tabPage(MyHomePage::Story)->isVisibleTo(home()), true);
        // Painted: the rest follow.
        m_window->show();
        QTRY_VERIFY(home()->tabBuilt(MyHomePage::Settings));
        // Story was built by the tap and must stay at 1: the later round skips pages that already
        // exist.
        QTRY_COMPARE(QList<int>(std::begin(builds), std::end(builds)), QList<int>({1, 1, 1, 1, 1}));
        // Building the remaining pages must not move the selection or bring one of them to the
        // front.
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Story));
        QVERIFY(home()->tabPage(MyHomePage::Story)->isVisible());
        QVERIFY(!home()->tabPage(MyHomePage::Roles)->isVisible());
    }

    void barClicksAndShortcutsSwitchTabs()
    {
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        startApp();
        QTRY_VERIFY(home() && home()->showsTabs());
        QTest::mouseClick(home()->navigationBar()->button(MyHomePage::Story), Qt::LeftButton);
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Story));
        QVERIFY(home()->navigationBar()->button(MyHomePage::Story)->isChecked());
        m_window->activateWindow();
        // The digit is one ahead of the index: Ctrl+2 selects Roles, which has index 1.
        QTest::keyClick(m_window.get(), Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Roles));
    }

    void focusRingOnlyFollowsTheKeyboard()
    {
        {
            // The permission ends with this block, so the app starts without it and only the
            // test's own write is covered.
            const DiskGuard::Allowed preparing("a test's own preparation");
            m_fixture->prefs->setBool(QStringLiteral("has_accepted_privacy"), true);
        }
        startApp();
        QTRY_VERIFY(home() && home()->showsTabs());
        m_window->activateWindow();
        // Focus is only real in the active window, so the checks below would mean nothing without
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        BottomNavigationBar *bar = home()->navigationBar();
        QToolButton *discovery = bar->button(MyHomePage::Discovery);
        // The window's first focus lands on the first destination: no ring for it.
        discovery->setFocus(Qt::ActiveWindowFocusReason);
        QVERIFY(!BottomNavigationBar::showsFocusRing(discovery));
        // A keyboard user sees where the focus is.
        discovery->clearFocus();
        // The focus was dropped first so that it arrives anew with the Tab reason. Setting it on a
        // button that already has it would not deliver that reason.
        discovery->setFocus(Qt::TabFocusReason);
        QVERIFY(BottomNavigationBar::showsFocusRing(discovery));
        // A click on another tab takes the focus along, and no button keeps a ring.
        QTest::mouseClick(bar->button(MyHomePage::Roles), Qt::LeftButton);
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Roles));
        QVERIFY(!discovery->hasFocus());
        // The loop includes Roles, which was just clicked: focus that came by mouse shows no ring
        // either.
        for (int i = 0; i < MyHomePage::TabCount; ++i)
            QVERIFY2(!BottomNavigationBar::showsFocusRing(bar->button(i)), qPrintable(bar->label(i)));
    }

    void tabLabelsFollowTheStoredLanguage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("zh") << "zh" << QStringList({"发现", "角色", "对话", "故事", "设置"});
        QTest::newRow("en") << "en"
                            << QStringList({"Discovery", "Roles", "Chat", "Story", "Settings"});
    }
    void tabLabelsFollowTheStoredLanguage()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, labels);
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        m_fixture->prefs->setStringLater(QStringLiteral("selected_locale"), stored);
        startApp();
        QTRY_VERIFY(home() && home()->showsTabs());
        BottomNavigationBar *bar = home()->navigationBar();
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(bar->label(i), labels[i]);
        // The passing result is an empty list. The language is part of the picture's name, so the
        // two rows do not overwrite each other.
        QCOMPARE(test::checkedScreenshot(m_window.get(), QStringLiteral("home-tabs-") + stored, labels),
                 QStringList());
    }

    void languageChangeRelabelsWithoutRebuilding()
    {
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        m_fixture->prefs->setStringLater(QStringLiteral("api_configs"),
                                    QStringLiteral("[{\"apiKey\":\"k\"}]"));
        startApp();
        QTRY_VERIFY(home() && home()->showsTabs());
        home()->onItemTapped(MyHomePage::Story);
        // Kept to compare identity later: the same pointer after the switch means the page was
        // relabelled in place and not replaced by a new one.
        QWidget *storyPage = home()->tabPage(MyHomePage::Story);
        m_fixture->locale->setLocale(QStringLiteral("zh"));
        QTRY_COMPARE(home()->navigationBar()->label(MyHomePage::Settings), QStringLiteral("设置"));
        QCOMPARE(home()->tabPage(MyHomePage::Story), storyPage);
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Story));
        // Waits on its own, since the page's title need not change in the same step as the bar's
        // labels.
        QTRY_COMPARE(qobject_cast<TabPlaceholderPage *>(storyPage)->title(),
                     QStringLiteral("故事"));
    }

    void importRequestsSwitchTabs()
    {
        MyHomePage::setTabFactory(MyHomePage::Roles, [] { return new CountingPage; });
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        startApp();
        QTRY_VERIFY(home() && home()->showsTabs());
        QSignalSpy refreshed(home(), &MyHomePage::tabRefreshed);
        // The type picks the tab and the data goes to its page: "role" leads to Roles, whose
        // importFromUrl() receives the address.
        home()->handleImport({{"type", "role"}, {"data", "https://example.org/card.png"}});
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Roles));
        auto *roles = qobject_cast<CountingPage *>(home()->tabPage(MyHomePage::Roles));
        QCOMPARE(roles->imported, QStringList({"https://example.org/card.png"}));
        // The Story tab is a placeholder that cannot import: the switch happens anyway.
        home()->handleImport({{"type", "stories"}, {"data", {"a", "b"}}});
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Story));
        // A type the page does not know leaves the selected tab as it was.
        home()->handleImport({{"type", "other"}});
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Story));
        // No refresh may come from the event loop within this period (a longer one only slows).
        QTest::qWait(20);
        QCOMPARE(refreshed.count(), 0);
        // An import enters Roles from another tab, yet it is no tap, so neither the signal nor the
        // page's own slot may report a refresh.
        QCOMPARE(roles->refreshed, 0);
    }

    void storyTabIsTheStoryListAndImportsHubLinks()
    {
        test::LoopbackServer server;
        // The reply's id and name are what the checks at the end look for: "hub1" becomes the file
        // name and "Hub tale" the title in the list.
        server.route("GET", "/tale.json",
                     test::ScriptedReply::json(R"({"meta": {"id": "hub1", "name": "Hub tale"}})"));
        StoryPage::installTab();
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        startApp();
        QTRY_VERIFY(home() && home()->showsTabs());
        auto *page = qobject_cast<StoryPage *>(home()->tabPage(MyHomePage::Story));
        QVERIFY(page);
        QVERIFY(!qobject_cast<TabPlaceholderPage *>(home()->tabPage(MyHomePage::Story)));
        // The import starts only once the list is loaded, so the single story found later can be
        // put down to the import.
        QTRY_VERIFY(page->listPage()->state()->loaded());
        home()->handleImport(
            {{"type", "stories"}, {"data", Record::array({toStd(server.url("/tale.json"))})}});
        QCOMPARE(home()->selectedTab(), int(MyHomePage::Story));
        // The story is fetched over the loopback connection, so it arrives some time after
        // handleImport() has returned and switched the tab.
        QTRY_COMPARE(page->listPage()->state()->stories().size(), 1);
        QCOMPARE(json::getString(*page->listPage()->state()->stories().first(), "title"),
                 QStringLiteral("Hub tale"));
        // Checked without a wait: once the story is in the list, its file must already be on disk.
        QVERIFY(QFileInfo::exists(AppPaths::documentsDir() + "/stories/hub1.json"));
    }
};

VANTI_REGISTER_TEST(TestHomePage)
#include "tst_homepage.moc"
