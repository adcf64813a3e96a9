// The Interface tab of the chat settings page: the switches applied at once, the bubble
// picker's custom flag, the default display settings buttons with their toasts, and
// screenshots.
#include "core/chatsettings/ChatSettingKeys.h"
#include "core/chatsettings/ChatSettingsState.h"
#include "core/platform/Bilingual.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chatsettings/ChatSettingsTabs.h"
#include "ui/common/WrappingTabBar.h"
#include "ui/chatsettings/ChatManagementPage.h"
#include "ui/chatsettings/InterfaceTab.h"
#include "ui/common/ColorPickerDialog.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/ToggleSwitch.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

using vanti::test::chatsettings::openDialogOf;
using vanti::test::chatsettings::settleTabs;

// Each test opens its own page over a small record, works the tab's widgets, then checks up to
// three places: the page's state, the records handed to the save callback, and the stored default
// display settings. QTest runs init and cleanup around every test function and every data row, so
// nothing saved in one test is seen by the next.
class TestInterfaceTab : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // One entry per call of the save callback, in call order. An empty list proves that an action
    // changed at most the page's state and saved nothing.
    QList<Record> m_saved;

    std::unique_ptr<ChatManagementPage> openPage(const Record &record)
    {
        // The callback captures this, so a page must not outlive the test object; each test keeps
        // its page in a local variable.
        auto page = std::make_unique<ChatManagementPage>(
            record, [] {},
            [this](Record saved) -> QCoro::Task<void> {
                m_saved << saved;
                // Makes the lambda a coroutine, as its QCoro::Task return type needs. The record
                // is taken by value, so the coroutine owns its copy.
                co_return;
            });
        page->resize(720, 900);
        page->show();
        // Runs the event loop until the state has loaded or the time is up. QVERIFY can't stand
        // here, because on failure it leaves with a bare return and this function returns a
        // pointer.
        const bool loaded =
            QTest::qWaitFor([&page] { return page->state().isLoaded(); }, vanti::test::kWaitMs);
        Q_UNUSED(loaded); // each test checks it
        page->showTab(ChatSettingsTab::Interface);
        settleTabs();
        return page;
    }
    static InterfaceTab *tabOf(ChatManagementPage &page)
    {
        // Gives null when the tab's widget is of another type.
        return qobject_cast<InterfaceTab *>(page.tabWidget(ChatSettingsTab::Interface));
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        // The expected texts in the tests are English, so the language is set for each test;
        // screenshots() picks its own afterwards.
        T::setChinese(false);
        m_prefs = std::make_unique<test::FreshPreferences>();
        m_saved.clear();
    }
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
    }

    // Two kinds of switch are mixed here: one click that only changes the page's state, and two
    // that each save a record at once.
    void switchesApplyAtOnceAndAccumulate()
    {
        auto page = openPage(Record{{"id", "c1"}});
        QVERIFY(page->state().isLoaded());
        InterfaceTab *tab = tabOf(*page);
        QVERIFY(tab);
        tab->toggle("allow_new_topic")->click(); // waits for Save
        QVERIFY(m_saved.isEmpty());
        tab->toggle("show_role_name")->click();
        tab->toggle("show_status_bar")->click();
        // Waits for exactly two records, so the click on allow_new_topic must not have added one.
        QTRY_COMPARE(m_saved.size(), 2);
        QCOMPARE(m_saved[0].at("show_role_name").get<bool>(), false);
        // The first record holds only the first switch; the second holds both, so each save builds
        // on the one before.
        QVERIFY(!m_saved[0].contains("show_status_bar"));
        QCOMPARE(m_saved[1].at("show_role_name").get<bool>(), false);
        QCOMPARE(m_saved[1].at("show_status_bar").get<bool>(), false);
        // The waiting edit must stay out of the immediate saves, yet still be on in the page's
        // state, as the last check shows.
        QVERIFY(!m_saved[1].contains("allow_new_topic"));
        QVERIFY(page->isVisible());
        QVERIFY(page->state().flag("allow_new_topic"));
    }

    void ratioTexts()
    {
        auto page = openPage(Record{{"id", "c1"}, {"chat_display_ratio", 99.9}});
        InterfaceTab *tab = tabOf(*page);
        // The text cuts off the fraction: 99.9 shows as 99%, where rounding would give 100%.
        QCOMPARE(tab->ratioValue()->text(), QStringLiteral("99%"));
        QCOMPARE(tab->ratioNote()->text(), QStringLiteral("Chat occupies 99% of the screen space"));
        tab->ratioSlider()->plusButton()->click(); // 100.9 is out of range: nothing
        tab->ratioSlider()->setValue(100);
        // Emitted by hand, so the checks below don't depend on setValue sending the signal itself.
        Q_EMIT tab->ratioSlider()->valueChanged(100);
        QCOMPARE(tab->ratioNote()->text(), QStringLiteral("Chat occupies all screen space"));
        QCOMPARE(page->state().real("chat_display_ratio"), 100.0);
        QVERIFY(m_saved.isEmpty());
    }

    void bubblePickerSetsTheCustomFlag()
    {
        auto page = openPage(Record{{"id", "c1"}});
        InterfaceTab *tab = tabOf(*page);
        tab->bubbleSwatch(InterfaceTab::Role)->click();
        ColorPickerDialog *dialog = nullptr;
        // The inner parentheses hold an assignment that QTRY_VERIFY repeats until a dialog is
        // found, since it may open only after the click returns.
        QTRY_VERIFY((dialog = openDialogOf<ColorPickerDialog>(tab)));
        dialog->confirmButton()->click(); // the default colour, confirmed
        QTRY_VERIFY(page->state().flag("use_custom_role_bubble_color"));
        QCOMPARE(quint32(page->state().whole("role_bubble_color")), ChatSettingKeys::kBlue);

        // A colour other than the default, so that the later comparison with kBlue proves the
        // reset really changed it.
        page->state().setValue("role_bubble_color", std::uint32_t(0xFF00FF00u));
        tab->bubbleSwatch(InterfaceTab::Role)->click();
        QTRY_VERIFY((dialog = openDialogOf<ColorPickerDialog>(tab)));
        dialog->resetButton()->click();
        QTRY_VERIFY(!page->state().flag("use_custom_role_bubble_color"));
        settleTabs(); // the picker's task ends on the dialog's answer
        QCOMPARE(quint32(page->state().whole("role_bubble_color")), ChatSettingKeys::kBlue);
        QVERIFY(m_saved.isEmpty());
    }

    void saveAndResetDefaults()
    {
        auto page = openPage(Record{{"id", "c1"}, {"show_mask_avatar", false}});
        InterfaceTab *tab = tabOf(*page);
        tab->saveDefaultButton()->click();
        QCOMPARE(test::toastText(), QStringLiteral("Display settings has been set to default"));
        // Read back through a separate StorageService, so the check covers what was stored and not
        // just what the page holds.
        const auto stored = StorageService().getDefaultDisplaySettings();
        QVERIFY(stored);
        QCOMPARE(stored->at("show_mask_avatar").get<bool>(), false);

        // Cancel changes nothing.
        tab->resetDefaultButton()->click();
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openDialogOf<QMessageBox>(tab)));
        // Found by object name rather than by caption, so the names here must match those given to
        // the box's buttons.
        box->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        settleTabs();
        QVERIFY(StorageService().getDefaultDisplaySettings());
        QVERIFY(!page->state().flag("show_mask_avatar"));

        tab->resetDefaultButton()->click();
        QTRY_VERIFY((box = openDialogOf<QMessageBox>(tab)));
        box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        QTRY_COMPARE(test::toastText(), QStringLiteral("Reset to default display settings success"));
        QVERIFY(!StorageService().getDefaultDisplaySettings());
        // The record began with false and false was also the saved default, so true shows that the
        // reset goes back to the built-in value and not to either of those.
        QVERIFY(page->state().flag("show_mask_avatar"));
        QVERIFY(tab->toggle("show_mask_avatar")->isChecked());
        QVERIFY(m_saved.isEmpty());
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("chinese");
        // Each row runs screenshots() once, with its own init and cleanup.
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // Must come before openPage, so that the page is built with its texts in the row's
        // language.
        test::useLanguage(chinese);
        auto page = openPage(Record{{"id", "3f1c6a52-9d7e-4b1a-8c2d-5e6f7a8b9c0d"},
                                    {"chat_display_ratio", 80.0},
                                    {"show_role_avatar", true},
                                    {"role_bubble_color", 0xFF7E57C2u},
                                    {"use_custom_role_bubble_color", true},
                                    {"user_bubble_opacity", 0.6}});
        // Taller than the 900 set by openPage, so more of the tab fits into the picture.
        page->resize(720, 2000);
        settleTabs();
        VANTI_VERIFY_PICTURE(page.get(),
                             chinese ? QStringLiteral("chat_management_interface_zh")
                                     : QStringLiteral("chat_management_interface_en"),
                             {page->tabBar()->tabText(1)});
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in a .cpp file.
VANTI_REGISTER_TEST(TestInterfaceTab)
#include "tst_interfacetab.moc"
