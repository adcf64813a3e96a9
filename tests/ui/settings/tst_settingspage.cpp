// The Settings tab: tiles, chat settings chain, mask chip, theme colours, screenshots.
#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/LocaleService.h"
#include "core/shell/ThemeService.h"
#include "core/shell/ToastUtils.h"
#include "core/shell/WindowManagerService.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ColorPickerDialog.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/AcknowledgementsPage.h"
#include "ui/settings/ApiConfigSection.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/settings/LabSettingsPage.h"
#include "ui/settings/PrivacyPolicyPage.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/settings/ThemeColorRow.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/MyHomePage.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// Cards without a tileTitle property are skipped. The titles come in the order findChildren gives
// them, which labTileFollowsPreference relies on to name a tile's neighbour.
QStringList tileTitles(const QWidget &page)
{
    QStringList out;
    for (auto *w : page.findChildren<QWidget *>(QStringLiteral("settingsCard")))
        if (w->property("tileTitle").isValid())
            out << w->property("tileTitle").toString();
    return out;
}

// Titles are compared as shown, so the caller passes the title in the current language. Returns
// null if no tile has it. Look the tile up again after a rebuild instead of keeping the pointer.
QWidget *tile(const QWidget &page, const QString &title)
{
    for (auto *w : page.findChildren<QWidget *>(QStringLiteral("settingsCard")))
        if (w->property("tileTitle").toString() == title)
            return w;
    return nullptr;
}

// Picks an entry of a drop-down as a user does: open it, click the entry.
void chooseWithTheMouse(QComboBox *box, const QString &data)
{
    box->showPopup();
    QAbstractItemView *view = box->view();
    // The list must be on screen before its geometry is used. A failure here returns from this
    // helper alone: the failure is recorded, but the calling test goes on.
    QTRY_VERIFY(view->isVisible());
    const QModelIndex index = view->model()->index(box->findData(data), 0);
    // A long list may hold the entry outside its visible part. visualRect() answers in viewport
    // coordinates, so the click goes to the viewport and not to the view.
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// A store whose file can never be written: its folder is a plain file.
std::unique_ptr<PreferenceStore> refusingStore()
{
    // The path prefs.json lies beneath a plain file, so its folder can neither exist nor be
    // created, and each attempt to write fails. A blocker left by an earlier run is used again.
    const QString blocker = QDir::temp().filePath(QStringLiteral("settings-blocker"));
    QFile f(blocker);
    // Opening for writing is enough to create the file; its content does not matter.
    if (!f.exists() && f.open(QIODevice::WriteOnly))
        f.close();
    return std::make_unique<PreferenceStore>(blocker + QStringLiteral("/prefs.json"));
}

// The colour of a widget's pixel as drawn on screen.
QColor pixelOf(QWidget *window, QWidget *widget, const QPoint &at)
{
    // The whole window is grabbed, not the widget alone, so that the pixel includes what parents
    // paint behind it and what lies on top.
    const QImage image = window->grab().toImage();
    // mapTo() gives logical coordinates while the image is in device pixels: at a ratio of 2, the
    // point (100, 3) is read at (200, 6).
    return image.pixelColor(widget->mapTo(window, at) * image.devicePixelRatio());
}

// Compares channel by channel and includes the limit: with a tolerance of 6, 100 and 106 are near
// and 100 and 107 are not. One channel too far off is enough to fail. Alpha is ignored.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// Tests of a setting's logic build an ApiSettingsPage by itself; tests of navigation and tabs go
// through openSettingsTab(), which builds the whole window. Editors and pickers are replaced
// through SettingsHooks, so that a test can answer for the user without a dialog.
class TestSettingsPage : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<test::ShellFixture> m_fixture;
    std::unique_ptr<MainWindow> m_window;

    // Valid after openSettingsTab(), which creates the window and makes MyApp its central widget;
    // before that m_window is null.
    AppNavigator *navigator() const
    {
        return qobject_cast<MyApp *>(m_window->centralWidget())->navigator();
    }

    // Brings up the app as far as the Settings tab and returns its page, or null if the page does
    // not appear within kWaitMs. Preferences and locale that the page should start with must be
    // set before this call.
    ApiSettingsPage *openSettingsTab()
    {
        // Stored before the window exists, so that the app finds it at its start and goes on to
        // the tabs.
        m_fixture->prefs->setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        // The tab's factory is registered before the home page is built and asked for that tab.
        ApiSettingsPage::installTab();
        m_window = std::make_unique<MainWindow>();
        // The window takes ownership of MyApp, so resetting m_window in cleanup() deletes the
        // whole tree.
        m_window->setCentralWidget(new MyApp(QColor::fromRgba(ThemeService::kDefaultColor)));
        m_window->resize(440, 1000);
        m_window->show();
        (void)QTest::qWaitFor(
            [] { return MyHomePage::pageKey() && MyHomePage::pageKey()->showsTabs(); },
            vanti::test::kWaitMs);
        // The page is made in response to the tap and may come later, hence the second wait.
        MyHomePage::pageKey()->onItemTapped(MyHomePage::Settings);
        (void)QTest::qWaitFor([] { return ApiSettingsPage::pageKey() != nullptr; },
                              vanti::test::kWaitMs);
        return ApiSettingsPage::pageKey();
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<test::ShellFixture>();
        m_fixture->startLanguage();
    }
    void cleanup()
    {
        // The window goes first, while the preferences and services its pages use still exist.
        // QtTest calls cleanup() after a failed check too, so the next test does not inherit the
        // window.
        m_window.reset();
        // Tab factories are static and outlive the window; an empty function takes out what
        // installTab() put there.
        for (int i = 0; i < MyHomePage::TabCount; ++i)
            MyHomePage::setTabFactory(i, {});
        // Several hooks capture local variables of a test by reference. Those are gone by now, so
        // the hooks must not stay in place for the next test.
        SettingsHooks::reset();
        ToastUtils::clearSnackBars();
        m_fixture.reset();
        test::resetGlobals();
    }

    void labTileFollowsPreference()
    {
        {
            ApiSettingsPage page;
            const QStringList titles = tileTitles(page);
            QVERIFY(!titles.contains(QStringLiteral("Vanti Lab")));
            // A missing title cannot slip through: indexOf() gives -1, the sum is 0, and the
            // comparison then looks at the first tile.
            QCOMPARE(titles.at(titles.indexOf(QStringLiteral("Backup & Restore")) + 1),
                     QStringLiteral("Cache Settings"));
        }
        // The page is built after the change, because this test checks what a new page reads and
        // not whether an open one follows.
        m_fixture->prefs->setBoolLater(QStringLiteral("lab_enabled"), true);
        ApiSettingsPage page;
        const QStringList titles = tileTitles(page);
        QCOMPARE(titles.at(titles.indexOf(QStringLiteral("Backup & Restore")) + 1),
                 QStringLiteral("Vanti Lab"));
    }

    void missingPagesAreDisabledNotDead()
    {
        ApiSettingsPage page;
        QWidget *cloud = tile(page, QStringLiteral("Cloud Service"));
        QVERIFY(cloud && !cloud->isEnabled());
        QVERIFY(!cloud->toolTip().isEmpty());
        QVERIFY(tile(page, QStringLiteral("Privacy Policy"))->isEnabled());
        // Installing a factory does not by itself change a page that is already built, so
        // rebuild() is called. The tile is then looked up afresh, since the old pointer may belong
        // to a replaced card.
        SettingsHooks::setPageFactory(QStringLiteral("CloudServiceSettingsPage"),
                                      [] { return new QWidget; });
        page.rebuild();
        QVERIFY(tile(page, QStringLiteral("Cloud Service"))->isEnabled());
    }

    void tilesOpenFromTheKeyboard()
    {
        // Counts the openings and holds the widgets. It is declared before the page and so
        // outlives it.
        std::vector<std::unique_ptr<QWidget>> opened;
        SettingsHooks::setPageFactory(QStringLiteral("CloudServiceSettingsPage"), [&] {
            opened.push_back(std::make_unique<QWidget>());
            return opened.back().get();
        });
        ApiSettingsPage page;
        QWidget *cloud = tile(page, QStringLiteral("Cloud Service"));
        QVERIFY(cloud && cloud->focusPolicy() != Qt::NoFocus);
        // Return and Space must each open the page once, which makes two widgets in the end; a key
        // that did nothing or fired twice would change the count.
        QTest::keyClick(cloud, Qt::Key_Return);
        QTest::keyClick(cloud, Qt::Key_Space);
        QCOMPARE(opened.size(), size_t(2));
        // An unavailable tile takes no focus at all.
        QCOMPARE(tile(page, QStringLiteral("Recycle Bin"))->focusPolicy(), Qt::NoFocus);
    }

    void chatSettingsSaveAndPageSizeFollows()
    {
        // -1 is no page size, so it shows that the sink has not been called.
        int pageSize = -1;
        SettingsHooks::setGlobalPageSizeSink([&](int size) { pageSize = size; });
        ChatSettingsValues shown;
        // Stands in for the dialog: it notes the values it was given and saves at once, inside
        // openChatSettings().
        SettingsHooks::setChatSettingsEditor(
            [&](QWidget *, const ChatSettingsValues &values,
                std::function<void(const ChatSettingsValues &)> onSave) {
                shown = values;
                // The values go in by position: prompt, history count 12, token limit 8000,
                // temperature on, temperature 0.7, group history count 30, group token limit
                // 25000, page size 40. Changing the order of the fields in ChatSettingsValues
                // would silently shift them here.
                ChatSettingsValues edited{QStringLiteral("Be brief."), 12, 8000, true, 0.7, 30,
                                          25000, 40};
                onSave(edited);
            });
        ApiSettingsPage page;
        page.openChatSettings();
        // Nothing is stored yet, so the editor must be given the defaults, 10 and 100.
        QCOMPARE(shown.historyCount, 10);
        QCOMPARE(shown.messagePageSize, 100);
        // Applied once the settings are written, off this thread.
        QTRY_COMPARE(pageSize, 40);
        // All eight fields are checked under their own keys, with values that differ from one
        // another, so that two swapped keys would be noticed.
        const auto &p = *m_fixture->prefs;
        QCOMPARE(p.string(QStringLiteral("system_prompt")), QStringLiteral("Be brief."));
        QCOMPARE(p.integer(QStringLiteral("history_count")), 12);
        QCOMPARE(p.integer(QStringLiteral("max_tokens")), 8000);
        QCOMPARE(p.boolean(QStringLiteral("enable_temperature")), true);
        QCOMPARE(p.number(QStringLiteral("temperature")), 0.7);
        QCOMPARE(p.integer(QStringLiteral("group_chat_history_count")), 30);
        QCOMPARE(p.integer(QStringLiteral("group_chat_max_tokens")), 25000);
        QCOMPARE(p.integer(QStringLiteral("chat_message_page_size")), 40);
    }

    void pageSizeReachesMessageLists()
    {
        // The page size is global to the process. The guard puts 100 back even when a check below
        // fails and leaves the function early.
        const auto restore = qScopeGuard([] { MessageManager::setGlobalPageSize(100); });
        // No page size sink is set in this test, so the one in place by default has to carry the
        // value on to MessageManager.
        SettingsHooks::setChatSettingsEditor(
            [](QWidget *, const ChatSettingsValues &values,
               std::function<void(const ChatSettingsValues &)> onSave) {
                ChatSettingsValues edited = values;
                edited.messagePageSize = 35;
                onSave(edited);
            });
        ApiSettingsPage page;
        page.openChatSettings();
        QTRY_COMPARE(MessageManager::globalPageSize(), 35);
    }

    void refusedWritesAreReportedNotShown()
    {
        // Declared before the guard and therefore destroyed after it: the fixture's store is the
        // instance again before this one goes away.
        const auto broken = refusingStore();
        PreferenceStore::setInstance(broken.get());
        const auto restore = qScopeGuard([&] { PreferenceStore::setInstance(m_fixture->prefs.get()); });

        int pageSize = -1;
        SettingsHooks::setGlobalPageSizeSink([&](int size) { pageSize = size; });
        SettingsHooks::setChatSettingsEditor(
            [](QWidget *, const ChatSettingsValues &,
               std::function<void(const ChatSettingsValues &)> onSave) {
                onSave(ChatSettingsValues{QStringLiteral("x"), 12, 8000, true, 0.7, 30, 25000, 40});
            });
        {
            ApiSettingsPage page;
            page.openChatSettings();
            // The write is refused off this thread; then the page says so.
            QTRY_COMPARE(ToastUtils::currentToast().value_or(Toast{}).text,
                         QStringLiteral("Saving the chat settings failed"));
            // The error has been shown, so the save is over; the sink must not have been called
            // with 40 for a value that was never stored.
            QCOMPARE(pageSize, -1);
        }
        // Removes the first message, so that the next check sees one raised by the lab page.
        ToastUtils::clearSnackBars();
        LabSettingsPage lab;
        // The click turns the switch on at once. The refusal arrives later and has to turn it off
        // again, hence the wait.
        lab.groupChatSwitch()->click();
        QTRY_VERIFY(!lab.groupChatSwitch()->isChecked());
        QCOMPARE(ToastUtils::currentToast().value_or(Toast{}).text,
                 QStringLiteral("Saving the settings failed"));
        // The choice went back in memory too: no later write keeps it.
        QVERIFY(!PreferenceStore::instance().boolean(QStringLiteral("group_chat_enabled")));
    }

    void maskChipWorksWithoutMaskPage()
    {
        // The mask page belongs to another part of the app; until it is installed the tile is
        // inert, but its chip still switches the active mask off.
        m_fixture->prefs->setStringLater(
            QStringLiteral("mask_configs"),
            QStringLiteral("[{\"id\":\"m1\",\"name\":\"Alice\",\"isActive\":\"true\"}]"));
        ApiSettingsPage page;
        QWidget *maskTile = tile(page, QStringLiteral("Mask List"));
        QVERIFY(maskTile);
        // The tile reports its state in a property and is not disabled as a widget: Qt disables
        // the children of a disabled widget, and the chip inside has to stay usable.
        QCOMPARE(maskTile->property("available").toBool(), false);
        auto *chip = maskTile->findChild<QToolButton *>(QStringLiteral("maskChip"));
        QVERIFY(chip && chip->isEnabled());
    }

    void maskChipDeactivatesMask()
    {
        m_fixture->prefs->setStringLater(
            QStringLiteral("mask_configs"),
            QStringLiteral("[{\"id\":\"m1\",\"name\":\"Alice\",\"isActive\":\"true\"}]"));
        ApiSettingsPage page;
        auto *chip = page.findChild<QToolButton *>(QStringLiteral("maskChip"));
        QVERIFY(chip);
        chip->click();
        // The stored value must change with the click, without a wait. The mask had the one "true"
        // in the text, so none may be left.
        QVERIFY(m_fixture->prefs->string(QStringLiteral("mask_configs"))
                    .contains(QStringLiteral("true")) == false);
        // The chip itself goes when the page is built again, which may take a turn of the event
        // loop.
        QTRY_VERIFY(!page.findChild<QToolButton *>(QStringLiteral("maskChip")));
    }

    void themeColourRethemesAndEntersHistory()
    {
        ApiSettingsPage *page = openSettingsTab();
        const QColor preset = QColor::fromRgba(ThemeService::presetColors[1]);
        // A preset chosen from the row changes the seed at once but is not entered in the history,
        // which is still empty afterwards.
        page->themeRow()->chooseColor(preset);
        QCOMPARE(ShellTheme::seed().rgba(), preset.rgba());
        QCOMPARE(ThemeService(*m_fixture->prefs).getHistoryColors().size(), 0);

        QList<QColor> picks = {QColor(10, 20, 30), QColor(40, 50, 60), preset,
                               QColor(70, 80, 90), QColor(100, 110, 120)};
        for (const QColor &c : picks) {
            SettingsHooks::setColorPicker(
                [c](QWidget *, const QColor &, const QString &) { return std::optional(c); });
            // The page is asked for again in each round, because a change of theme may rebuild
            // what is shown.
            ApiSettingsPage::pageKey()->themeRow()->pickColor();
            QCOMPARE(ShellTheme::seed().rgb(), c.rgb());
        }
        const auto history = ThemeService(*m_fixture->prefs).getHistoryColors();
        // Five picks leave three entries. The preset is skipped, which leaves four, and the
        // oldest, (10, 20, 30), drops out. The newest comes first: 100, then 70, then 40 by their
        // red values.
        QCOMPARE(history.size(), 3);
        QCOMPARE(history.first().rgb(), QColor(100, 110, 120).rgb());
        // rgb() ignores alpha, so a preset is recognised in the history even if its alpha was
        // stored differently.
        for (const QColor &c : history)
            for (QRgb p : ThemeService::presetColors)
                QVERIFY(c.rgb() != QColor::fromRgba(p).rgb());
        QTRY_COMPARE(ApiSettingsPage::pageKey()->themeRow()->shownColors().size(), 9);

        // Cancelling the picker changes nothing.
        SettingsHooks::setColorPicker([](QWidget *, const QColor &, const QString &) {
            return std::optional<QColor>();
        });
        ApiSettingsPage::pageKey()->themeRow()->pickColor();
        QCOMPARE(ShellTheme::seed().rgb(), QColor(100, 110, 120).rgb());
    }

    void defaultPickerIsTheAppsOwn_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirm") << true;
        QTest::newRow("cancel") << false;
    }
    void defaultPickerIsTheAppsOwn()
    {
        QFETCH(bool, confirm);
        bool reducedToTheSeed = false;
        // The picker is modal and blocks in an event loop of its own. The timer is therefore
        // queued before the call, and fires inside that loop to inspect the dialog and press a
        // button.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<ColorPickerDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // The result is carried out in a variable and checked after the picker returns,
            // because a failed check inside the lambda would leave just the lambda and the dialog
            // would stay open.
            reducedToTheSeed = dialog->hexField()->isHidden() && dialog->resetButton()->isHidden() &&
                               dialog->windowTitle() == QStringLiteral("Select Color");
            (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        });
        // The start colour has an alpha of 128. Confirming without a change must give the same
        // red, green and blue with an alpha of 255; cancelling must give no value.
        const auto chosen = SettingsHooks::colorPicker()(nullptr, QColor(10, 20, 30, 128),
                                                         QStringLiteral("Select Color"));
        QVERIFY(reducedToTheSeed);
        QCOMPARE(chosen.has_value(), confirm);
        if (confirm)
            QCOMPARE(chosen->rgba(), QColor(10, 20, 30).rgba()); // a seed is always opaque
    }

    void enteringTabReloadsConfigs()
    {
        ApiSettingsPage *page = openSettingsTab();
        // With nothing stored the section still shows one configuration, so the count can tell the
        // old state from the two written next.
        QCOMPARE(page->apiSection()->configs().size(), 1);
        // Written straight to the store, without telling the page, so the page can learn of it by
        // reading again.
        m_fixture->prefs->setStringLater(
            QStringLiteral("api_configs"),
            QStringLiteral("[{\"id\":\"a\",\"name\":\"A\",\"isActive\":\"true\"},{\"id\":\"b\",\"name\":\"B\"}]"));
        // The tab has to be left first, so that the second tap is a real entry into Settings.
        MyHomePage::pageKey()->onItemTapped(MyHomePage::Chat);
        MyHomePage::pageKey()->onItemTapped(MyHomePage::Settings);
        QTRY_COMPARE(page->apiSection()->configs().size(), 2);
    }

    void privacyPolicyFollowsLanguage()
    {
        // blocks() puts the text together in the language current at the time of the call, so the
        // same call is made once before and once after the switch.
        const auto en = PrivacyPolicyPage::blocks();
        QCOMPARE(en.first().text, QStringLiteral("Privacy Policy"));
        QVERIFY(en.last().text.endsWith(QLatin1String(PrivacyPolicyPage::kLegalName)));
        m_fixture->locale->setLocale(QStringLiteral("zh"));
        const auto zh = PrivacyPolicyPage::blocks();
        // Both languages must have the same number of blocks, so a paragraph added to one has to
        // be added to the other.
        QCOMPARE(zh.size(), en.size());
        QCOMPARE(zh.first().text, QStringLiteral("隐私政策"));
        // Block 12 is the one ending in the contact address. Inserting a block before it moves
        // this index.
        QVERIFY(zh[12].text.endsWith(QLatin1String(PrivacyPolicyPage::kContactEmail)));
    }

    void versionLine_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with build") << false << "15" << "Version 1.2.0 (15)";
        // With an empty build number the brackets go, and so does the space before them.
        QTest::newRow("no build, no brackets") << false << "" << "Version 1.2.0";
        QTest::newRow("zh") << true << "15" << "版本 1.2.0 (15)";
    }
    void versionLine()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, build);
        QFETCH(QString, expected);
        // versionLine() needs no page: the version and build are passed in, and the language comes
        // from the global switch in T.
        T::setChinese(chinese);
        QCOMPARE(AboutPage::versionLine(QStringLiteral("1.2.0"), build), expected);
        T::setChinese(false);
    }

    void aboutShowsTheBuild()
    {
        // The build number is static, so it is emptied again for later tests, also after a failed
        // check.
        const auto restore = qScopeGuard([] { AboutPage::setBuildNumber({}); });
        // The page takes the version from the application object, so it is set before the page is
        // built.
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        AboutPage::setBuildNumber(QStringLiteral("c0ffee123456"));
        AboutPage page;
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("versionLine"))->text(),
                 QStringLiteral("Version 0.1.0 (c0ffee123456)"));
    }

    // Every page reachable from the Settings tab opens with a click on its tile and is left
    // with the mouse: its title bar's back button, or the mouse's back button, or Alt+Left.
    void everyPageIsLeftWithTheMouse_data()
    {
        QTest::addColumn<QString>("tileTitle");
        QTest::addColumn<QString>("pageTitle");
        QTest::addColumn<QString>("how");
        // The tile and the page it opens have separate titles, "Discovery Page Settings" and
        // "Discover Page Settings", so the two columns cannot be merged.
        QTest::newRow("discovery sources") << "Discovery Page Settings" << "Discover Page Settings" << "button";
        QTest::newRow("prompts") << "Prompt Customization" << "Prompt Settings" << "button";
        QTest::newRow("lab") << "Vanti Lab" << "Lab Settings" << "button";
        QTest::newRow("creator mode") << "Creator Mode" << "Creator Mode" << "button";
        QTest::newRow("privacy") << "Privacy Policy" << "Privacy Policy" << "button";
        QTest::newRow("about") << "About" << "About" << "button";
        // The last two rows go to pages already covered, to try the other ways back.
        QTest::newRow("mouse back button") << "Privacy Policy" << "Privacy Policy" << "mouse back";
        QTest::newRow("Alt+Left") << "Creator Mode" << "Creator Mode" << "keyboard";
    }
    void everyPageIsLeftWithTheMouse()
    {
        QFETCH(QString, tileTitle);
        QFETCH(QString, pageTitle);
        QFETCH(QString, how);
        // The lab tile exists only with this preference on, and it has to be there when the page
        // is built.
        m_fixture->prefs->setBoolLater(QStringLiteral("lab_enabled"), true);
        ApiSettingsPage *page = openSettingsTab();
        // The advanced entries are folded away at first, and most rows need one of them. Rows
        // whose tile is outside that group are not harmed by the click.
        QTest::mouseClick(tile(*page, QStringLiteral("Advanced Settings")), Qt::LeftButton);
        QWidget *target = nullptr;
        // The tile is looked up anew in each try, since unfolding rebuilds the page from the event
        // loop. It must also be visible, because a tile can exist inside a group that is still
        // hidden.
        QTRY_VERIFY((target = tile(*ApiSettingsPage::pageKey(), tileTitle)) && target->isVisible());
        QTest::mouseClick(target, Qt::LeftButton);
        // Depth 1 is the tab view alone; the page pushed on top makes it 2.
        QCOMPARE(navigator()->depth(), 2);
        QWidget *pushed = navigator()->top();
        PageTitleBar *bar = PageTitleBar::visibleIn(pushed);
        QVERIFY2(bar, qPrintable(tileTitle));
        QCOMPARE(bar->title(), pageTitle);
        QVERIFY(bar->backButton()->isVisible());
        QVERIFY(!bar->backButton()->icon().isNull());
        // A QPointer turns null when its object is deleted, which lets the last check tell a
        // deleted page from one that is merely hidden.
        QPointer<QWidget> leaving(pushed);
        // The mouse's back button is pressed over the title, not over the arrow, and Alt+Left is
        // sent to the window, so neither depends on hitting the arrow button.
        if (how == QLatin1String("button"))
            QTest::mouseClick(bar->backButton(), Qt::LeftButton);
        else if (how == QLatin1String("mouse back"))
            QTest::mouseClick(bar->titleLabel(), Qt::BackButton);
        else
            QTest::keyClick(m_window.get(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(navigator()->depth(), 1);
        QVERIFY(ApiSettingsPage::pageKey()->isVisible());
        QTRY_VERIFY(!leaving);
    }

    void acknowledgementsAreReachedFromAboutAndLeft()
    {
        ApiSettingsPage *page = openSettingsTab();
        QTest::mouseClick(tile(*page, QStringLiteral("About")), Qt::LeftButton);
        // Kept for the comparison after going back: the same About page must come up again, not a
        // new one.
        auto *about = navigator()->top();
        VANTI_VERIFY_PICTURE(m_window.get(), QStringLiteral("about-page"), {"Vanti"});
        QTest::mouseClick(about->findChild<QPushButton *>(QStringLiteral("acknowledgementsButton")),
                          Qt::LeftButton);
        VANTI_VERIFY_PICTURE(m_window.get(), QStringLiteral("acknowledgements-page"), {});
        // The tab view, About and the acknowledgements are stacked, and one click on a back arrow
        // takes away one of them.
        QCOMPARE(navigator()->depth(), 3);
        QVERIFY(dynamic_cast<AcknowledgementsPage *>(navigator()->top()));
        PageTitleBar *bar = PageTitleBar::visibleIn(navigator()->top());
        QVERIFY(bar && bar->isTransparent());
        QTest::mouseClick(bar->backButton(), Qt::LeftButton);
        QCOMPARE(navigator()->top(), about);
        QTest::mouseClick(PageTitleBar::visibleIn(about)->backButton(), Qt::LeftButton);
        QCOMPARE(navigator()->depth(), 1);
    }

    void pushedPageLooksLikeTheApp_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("title");
        // The title serves twice: it finds the tile, and it is the text that the pushed page's
        // title bar must have room for.
        QTest::newRow("en") << "en" << "Privacy Policy";
        QTest::newRow("zh") << "zh" << "隐私政策";
    }
    void pushedPageLooksLikeTheApp()
    {
        QFETCH(QString, locale);
        QFETCH(QString, title);
        m_fixture->locale->setLocale(locale);
        ApiSettingsPage *page = openSettingsTab();
        QTest::mouseClick(tile(*page, title), Qt::LeftButton);
        QWidget *pushed = navigator()->top();
        PageTitleBar *bar = PageTitleBar::visibleIn(pushed);
        QVERIFY(bar);
        VANTI_VERIFY_PICTURE(m_window.get(), QStringLiteral("pushed-page-") + locale, {title});
        // The whole title fits; the back arrow is drawn in the text colour on the page colour.
        QVERIFY(bar->titleLabel()->fontMetrics().horizontalAdvance(title) <=
                bar->titleLabel()->contentsRect().width());
        const QImage arrow = bar->backButton()->grab().toImage();
        // One pixel near the text colour is enough, and both loops stop there. The tolerance is 40
        // because a thin, smoothed line may have no pixel in the pure colour.
        bool inked = false;
        for (int x = 0; x < arrow.width() && !inked; ++x)
            for (int y = 0; y < arrow.height() && !inked; ++y)
                inked = near(arrow.pixelColor(x, y), ShellTheme::scheme().onSurface, 40);
        QVERIFY(inked);
        // Sampled 4 pixels in from the top right corner, on the side away from the arrow; at a
        // width of 440 that is the point (436, 4).
        QVERIFY(near(pixelOf(m_window.get(), bar, QPoint(bar->width() - 4, 4)), ShellTheme::scheme().surface));
    }

    // Tapping the selected card flips the deck and rebuilds the cards inside the card's own
    // click; the marker and Edit do the same inside their buttons' clicks. Under the sanitizer
    // a card deleted in its own handler shows at once.
    void clickingCardsRebuildsThemSafely()
    {
        // Configuration b is active and a is not, so a click on the marker in a's card has
        // something to change.
        m_fixture->prefs->setStringLater(
            QStringLiteral("api_configs"),
            QStringLiteral("[{\"id\":\"a\",\"name\":\"A\",\"apiKey\":\"k\"},"
                           "{\"id\":\"b\",\"name\":\"B\",\"apiKey\":\"k\",\"isActive\":\"true\"}]"));
        SettingsHooks::setApiConfigEditor([](QWidget *, const std::optional<Record> &config,
                                             std::function<void(const Record &)> onSave,
                                             std::function<void()> onClosed) {
            // Edit always hands over a configuration, so the optional is read without a check.
            // Saving comes before closing, and both happen inside the button's click.
            Record edited = *config;
            edited["chatModel"] = "edited";
            onSave(edited);
            onClosed();
        });
        ApiSettingsPage *page = openSettingsTab();
        ApiConfigSection *section = page->apiSection();
        // The cards are searched for at each use, because a click may replace them and leave an
        // earlier pointer dangling.
        auto cards = [section] { return section->findChildren<QWidget *>(QStringLiteral("apiCard")); };
        QCOMPARE(cards().size(), 2);
        QVERIFY(!section->deckExpanded());
        // The first card shows a 10-pixel strip above the second.
        QTest::mouseClick(cards().first(), Qt::LeftButton, {}, QPoint(40, 4));
        QVERIFY(section->deckExpanded());
        QTest::mouseClick(cards().first(), Qt::LeftButton, {}, QPoint(40, 4));
        QVERIFY(!section->deckExpanded());
        QCOMPARE(cards().size(), 2);
        // Expanded once more, so that the marker and the Edit button are clicked with the deck
        // open.
        QTest::mouseClick(cards().first(), Qt::LeftButton, {}, QPoint(40, 4));
        QVERIFY(section->deckExpanded());

        QWidget *first = cards().first();
        QTest::mouseClick(first->findChild<QToolButton *>(QStringLiteral("activeMarker")), Qt::LeftButton);
        // The first card belonged to a, so a must now be the active configuration.
        QCOMPARE(json::getString(section->configs().first(), "isActive"), QStringLiteral("true"));
        // The marker's click may have rebuilt the cards, so the Edit button is taken from a fresh
        // lookup and not from the card held above.
        QTest::mouseClick(cards().first()->findChild<QToolButton *>(QStringLiteral("editButton")),
                          Qt::LeftButton);
        QTRY_COMPARE(cards().size(), 2);
        bool edited = false;
        // All configurations are searched, so the check does not depend on where the edited one
        // stands in the list.
        for (const Record &c : section->configs())
            edited = edited || json::getString(c, "chatModel") == QLatin1String("edited");
        QVERIFY(edited);
        // deleteLater() just posts an event. Delivering those events here destroys replaced cards
        // within this test, so a fault in their destruction is reported here and not in a later
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The first configuration's name is longer than its card at the window's first width: it
    // is cut with an ellipsis and whole in its tool tip, not clipped mid-word.
    void longConfigNameIsCutWithAnEllipsis_data() { test::addLanguageRows(); }
    void longConfigNameIsCutWithAnEllipsis()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString name = QStringLiteral("Swipe left to edit name and key");
        m_fixture->prefs->setStringLater(
            QStringLiteral("api_configs"),
            QStringLiteral("[{\"id\":\"a\",\"name\":\"%1\",\"isActive\":\"true\"}]").arg(name));
        ApiSettingsPage *page = openSettingsTab();
        m_window->resize(400, 850);
        QWidget *card = page->apiSection()->findChild<QWidget *>(QStringLiteral("apiCard"));
        QVERIFY(card);
        auto *label = card->findChild<QLabel *>(QStringLiteral("configName"));
        QVERIFY(label);
        // Before the first layout the label may have no width, and the comparison below would then
        // hold for no good reason.
        QTRY_VERIFY(label->width() > 0);
        // Proves that the name really is too long for its label; without this the rest would pass
        // on a card with plenty of room.
        QVERIFY(label->fontMetrics().horizontalAdvance(name) > label->contentsRect().width());
        // The label keeps the full name as its text, so the cut belongs to the drawing and code
        // that reads text() still gets the whole name.
        QCOMPARE(label->text(), name);
        QCOMPARE(label->toolTip(), name);
        QVERIFY(!test::saveScreenshot(m_window.get(), QStringLiteral("item12-api-card-name-") +
                                                          (chinese ? "zh" : "en"))
                     .isEmpty());
    }

    void languageSwitchRelabelsTheApiSection()
    {
        m_fixture->prefs->setStringLater(QStringLiteral("api_configs"),
                                    QStringLiteral("[{\"id\":\"a\",\"name\":\"A\",\"isActive\":\"true\"}]"));
        ApiSettingsPage *page = openSettingsTab();
        // The section is held across the language switch, so this test also requires that it is
        // relabelled in place and not replaced.
        ApiConfigSection *section = page->apiSection();
        QCOMPARE(section->findChild<QLabel *>(QStringLiteral("apiHeading"))->text(), QStringLiteral("API Settings"));
        QCOMPARE(section->searchField()->placeholderText(), QStringLiteral("Search API configurations..."));
        chooseWithTheMouse(page->findChild<QComboBox *>(QStringLiteral("languageCombo")), QStringLiteral("zh"));
        QTRY_COMPARE(section->findChild<QLabel *>(QStringLiteral("apiHeading"))->text(), QStringLiteral("API设置"));
        QCOMPARE(section->searchField()->placeholderText(), QStringLiteral("搜索API配置..."));
        // This label is checked although a configuration exists and the list is not empty: its
        // text must be right by the time a search finds nothing.
        QCOMPARE(section->findChild<QLabel *>(QStringLiteral("apiEmptyText"))->text(),
                 QStringLiteral("没有匹配的API配置"));
        QTRY_COMPARE(section->findChild<QToolButton *>(QStringLiteral("editButton"))->text(), QStringLiteral("编辑"));
        QCOMPARE(section->findChild<QToolButton *>(QStringLiteral("deleteButton"))->text(), QStringLiteral("删除"));
        // The rest of the page follows as well.
        QTRY_VERIFY(tile(*ApiSettingsPage::pageKey(), QStringLiteral("关于")));
        // The choice is also stored, under the code of the language and not its displayed name.
        QCOMPARE(m_fixture->prefs->string(QStringLiteral("selected_locale")), QStringLiteral("zh"));
    }

    // A write the store refuses is shown as an error, and the setting keeps its old value:
    // nothing announces or applies a choice that will be gone after a restart.
    void refusedSettingKeepsTheOldValue_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("error");
        QTest::newRow("theme colour") << "theme" << "Saving the theme colour failed";
        QTest::newRow("language") << "language" << "Saving the language failed";
        QTest::newRow("always on top") << "onTop" << "Saving the always-on-top setting failed";
    }
    void refusedSettingKeepsTheOldValue()
    {
        QFETCH(QString, setting);
        QFETCH(QString, error);
        // The order of these declarations matters at the end: the page is destroyed first, then
        // the guard puts the fixture's store back, and the refusing store goes last.
        const auto broken = refusingStore();
        PreferenceStore::setInstance(broken.get());
        const auto restore = qScopeGuard([&] { PreferenceStore::setInstance(m_fixture->prefs.get()); });
        // Gives the seed a known value, so that the check after the refused write has something
        // definite to return to.
        ShellTheme::apply(QColor::fromRgba(ThemeService::kDefaultColor));
        ApiSettingsPage page;
        page.resize(440, 1000);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        if (setting == QLatin1String("theme")) {
            // The dots carry their colour in a property, and the third preset is searched for by
            // that, not by its place in the row.
            QToolButton *dot = nullptr;
            for (auto *b : page.themeRow()->findChildren<QToolButton *>())
                if (b->property("themeColor").value<QColor>().rgba() == ThemeService::presetColors[2])
                    dot = b;
            QVERIFY(dot);
            QTest::mouseClick(dot, Qt::LeftButton);
            // Shown at once, and back once the write is refused.
            QTRY_COMPARE(ShellTheme::seed().rgba(), QRgb(ThemeService::kDefaultColor));
            QTRY_VERIFY(!broken->contains(QStringLiteral("theme_color")));
        } else if (setting == QLatin1String("language")) {
            auto *combo = page.findChild<QComboBox *>(QStringLiteral("languageCombo"));
            chooseWithTheMouse(combo, QStringLiteral("zh"));
            // Nothing is stored, so the entry to return to is "system".
            QTRY_COMPARE(combo->currentData().toString(), QStringLiteral("system"));
            // The locale service and T each hold the language, and both have to be back; one left
            // in Chinese would give a page in two languages.
            QTRY_VERIFY(!LocaleService::instance().isChinese());
            QVERIFY(!T::isChinese());
            QVERIFY(!broken->contains(QStringLiteral("selected_locale")));
        } else {
            auto *onTop = page.findChild<QCheckBox *>(QStringLiteral("alwaysOnTopSwitch"));
            QTest::mouseClick(onTop, Qt::LeftButton);
            // The switch and the window service are checked separately, since one could go back
            // without the other.
            QTRY_VERIFY(!onTop->isChecked());
            QTRY_VERIFY(!WindowManagerService::isAlwaysOnTop());
            QVERIFY(!broken->contains(QStringLiteral("window_always_on_top")));
        }
        // Shared by the three branches: whichever setting was refused, its own message must
        // appear.
        QTRY_COMPARE(test::toastText(), error);
    }

    void everyLicenceTextShips()
    {
        AcknowledgementsPage page;
        for (const auto &entry : AcknowledgementsPage::entries()) {
            // The call returns with the dialog still open, so the title can be read before it is
            // closed and the next entry follows.
            QWidget *dialog = page.showLicenseDialog(entry);
            QVERIFY2(dialog, qPrintable(entry.asset));
            QCOMPARE(dialog->windowTitle(), entry.name + QStringLiteral(" License"));
            dialog->close();
        }
        // A licence whose file does not exist must give no dialog and an error message instead of
        // an empty window.
        AcknowledgementsPage::Entry missing{QStringLiteral("abc"), {}, LicenseType::bsl,
                                            QStringLiteral(":/assets/licenses/none.txt")};
        QVERIFY(!page.showLicenseDialog(missing));
        QVERIFY(ToastUtils::currentToast().value_or(Toast{}).text.startsWith(
            QStringLiteral("Error: ")));
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void screenshots()
    {
        QFETCH(QString, locale);
        // Set before the window is built, so that the texts are in this language from the start.
        m_fixture->locale->setLocale(locale);
        // Two configurations, with the second one active, so that the picture has both an active
        // and an inactive marker.
        m_fixture->prefs->setStringLater(
            QStringLiteral("api_configs"),
            QStringLiteral("[{\"id\":\"a\",\"name\":\"DeepSeek\",\"apiKey\":\"sk-abcdef0123456789\","
                           "\"apiBaseUrl\":\"https://api.deepseek.com/v1\",\"chatModel\":\"deepseek-chat\"},"
                           "{\"id\":\"b\",\"name\":\"SiliconFlow\",\"apiKey\":\"sk-0123456789abcdef0123\","
                           "\"apiBaseUrl\":\"https://api.siliconflow.cn/v1\",\"chatModel\":\"Qwen/Qwen2.5-72B-Instruct\","
                           "\"embeddingModel\":\"BAAI/bge-m3\",\"isActive\":\"true\"}]"));
        m_fixture->prefs->setStringLater(QStringLiteral("mask_configs"),
                                    QStringLiteral("[{\"id\":\"m\",\"name\":\"Alice\",\"isActive\":\"true\"}]"));
        ApiSettingsPage *page = openSettingsTab();
        m_window->resize(900, 1700);
        page->setAdvancedOpen(true);
        // The page is built again from the event loop, with its advanced entries open.
        QTRY_VERIFY(!page->findChild<QWidget *>(QStringLiteral("advancedGroup"))->isHidden());
        // A stable place in the build tree, so that the pictures outlive the test's own
        // temporary folders: <build>/test-output/settings-<locale>.png.
        if (qEnvironmentVariableIsEmpty("VANTI_SCREENSHOT_DIR"))
            qputenv("VANTI_SCREENSHOT_DIR",
                    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-output"))
                        .absolutePath()
                        .toLocal8Bit());
        VANTI_VERIFY_PICTURE(m_window.get(), QStringLiteral("settings-") + locale, {"Alice"});
        // Drawn in the app's colours: the tiles on their card colour, the active config's
        // marker in the accent colour.
        const auto &scheme = ShellTheme::scheme();
        // Tiles are found by the title they show, so the lookup has to follow the locale of the
        // row.
        QWidget *about = tile(*page, locale == QLatin1String("zh") ? QStringLiteral("关于") : QStringLiteral("About"));
        QVERIFY(about);
        // Half way across and 3 pixels below the top edge, above the tile's text, the card's
        // background shows.
        QVERIFY(near(pixelOf(m_window.get(), about, QPoint(about->width() / 2, 3)), scheme.surfaceContainerHigh));
        QToolButton *marker = nullptr;
        for (auto *m : page->apiSection()->findChildren<QToolButton *>(QStringLiteral("activeMarker")))
            if (m->property("active").toBool())
                marker = m;
        QVERIFY(marker);
        // Sampled 7 pixels above the centre of the marker. The tolerance is 30 instead of the
        // usual 6, so a pixel blended by smoothing still counts as the accent colour.
        QVERIFY(near(pixelOf(m_window.get(), marker, marker->rect().center() + QPoint(0, -7)), scheme.primary, 30));
        // No text is cut: every tile title fits its label.
        for (auto *label : page->findChildren<QLabel *>(QStringLiteral("tileTitle")))
            if (label->isVisible())
                QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                         qPrintable(label->text()));
    }
};

VANTI_REGISTER_TEST(TestSettingsPage)
#include "tst_settingspage.moc"
