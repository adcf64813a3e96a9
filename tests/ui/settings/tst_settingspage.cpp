// The Settings tab: tiles, chat settings chain, mask chip, theme colours, screenshots.
#include "core/chat/MessageManager.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ThemeService.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/ColorPickerDialog.h"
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
#include <QCheckBox>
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

QStringList tileTitles(const QWidget &page)
{
    QStringList out;
    for (auto *w : page.findChildren<QWidget *>(QStringLiteral("settingsCard")))
        if (w->property("tileTitle").isValid())
            out << w->property("tileTitle").toString();
    return out;
}

QWidget *tile(const QWidget &page, const QString &title)
{
    for (auto *w : page.findChildren<QWidget *>(QStringLiteral("settingsCard")))
        if (w->property("tileTitle").toString() == title)
            return w;
    return nullptr;
}

} // namespace

class TestSettingsPage : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<test::ShellFixture> m_fixture;
    std::unique_ptr<MainWindow> m_window;

    ApiSettingsPage *openSettingsTab()
    {
        m_fixture->prefs->setBool(QStringLiteral("has_accepted_privacy"), true);
        ApiSettingsPage::installTab();
        m_window = std::make_unique<MainWindow>();
        m_window->setCentralWidget(new MyApp(QColor::fromRgba(ThemeService::kDefaultColor)));
        m_window->resize(440, 1000);
        m_window->show();
        (void)QTest::qWaitFor([] { return MyHomePage::pageKey() && MyHomePage::pageKey()->showsTabs(); });
        MyHomePage::pageKey()->onItemTapped(MyHomePage::Settings);
        (void)QTest::qWaitFor([] { return ApiSettingsPage::pageKey() != nullptr; });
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
        m_window.reset();
        for (int i = 0; i < MyHomePage::TabCount; ++i)
            MyHomePage::setTabFactory(i, {});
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
            QCOMPARE(titles.at(titles.indexOf(QStringLiteral("Backup & Restore")) + 1),
                     QStringLiteral("Cache Settings"));
        }
        m_fixture->prefs->setBool(QStringLiteral("lab_enabled"), true);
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
        SettingsHooks::setPageFactory(QStringLiteral("CloudServiceSettingsPage"),
                                      [] { return new QWidget; });
        page.rebuild();
        QVERIFY(tile(page, QStringLiteral("Cloud Service"))->isEnabled());
    }

    void tilesOpenFromTheKeyboard()
    {
        std::vector<std::unique_ptr<QWidget>> opened;
        SettingsHooks::setPageFactory(QStringLiteral("CloudServiceSettingsPage"), [&] {
            opened.push_back(std::make_unique<QWidget>());
            return opened.back().get();
        });
        ApiSettingsPage page;
        QWidget *cloud = tile(page, QStringLiteral("Cloud Service"));
        QVERIFY(cloud && cloud->focusPolicy() != Qt::NoFocus);
        QTest::keyClick(cloud, Qt::Key_Return);
        QTest::keyClick(cloud, Qt::Key_Space);
        QCOMPARE(opened.size(), size_t(2));
        // An unavailable tile takes no focus at all.
        QCOMPARE(tile(page, QStringLiteral("Recycle Bin"))->focusPolicy(), Qt::NoFocus);
    }

    void chatSettingsSaveAndPageSizeFollows()
    {
        int pageSize = -1;
        SettingsHooks::setGlobalPageSizeSink([&](int size) { pageSize = size; });
        ChatSettingsValues shown;
        SettingsHooks::setChatSettingsEditor(
            [&](QWidget *, const ChatSettingsValues &values,
                std::function<void(const ChatSettingsValues &)> onSave) {
                shown = values;
                ChatSettingsValues edited{QStringLiteral("Be brief."), 12, 8000, true, 0.7, 30,
                                          25000, 40};
                onSave(edited);
            });
        ApiSettingsPage page;
        page.openChatSettings();
        QCOMPARE(shown.historyCount, 10);
        QCOMPARE(shown.messagePageSize, 100);
        const auto &p = *m_fixture->prefs;
        QCOMPARE(p.string(QStringLiteral("system_prompt")), QStringLiteral("Be brief."));
        QCOMPARE(p.integer(QStringLiteral("history_count")), 12);
        QCOMPARE(p.integer(QStringLiteral("max_tokens")), 8000);
        QCOMPARE(p.boolean(QStringLiteral("enable_temperature")), true);
        QCOMPARE(p.number(QStringLiteral("temperature")), 0.7);
        QCOMPARE(p.integer(QStringLiteral("group_chat_history_count")), 30);
        QCOMPARE(p.integer(QStringLiteral("group_chat_max_tokens")), 25000);
        QCOMPARE(p.integer(QStringLiteral("chat_message_page_size")), 40);
        QCOMPARE(pageSize, 40);
    }

    void pageSizeReachesMessageLists()
    {
        const auto restore = qScopeGuard([] { MessageManager::setGlobalPageSize(100); });
        SettingsHooks::setChatSettingsEditor(
            [](QWidget *, const ChatSettingsValues &values,
               std::function<void(const ChatSettingsValues &)> onSave) {
                ChatSettingsValues edited = values;
                edited.messagePageSize = 35;
                onSave(edited);
            });
        ApiSettingsPage page;
        page.openChatSettings();
        QCOMPARE(MessageManager::globalPageSize(), 35);
    }

    void refusedWritesAreReportedNotShown()
    {
        // A store whose file can never be written: its folder is a plain file.
        const QString blocker = QDir::temp().filePath(QStringLiteral("settings-blocker"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        PreferenceStore broken(blocker + QStringLiteral("/prefs.json"));
        PreferenceStore::setInstance(&broken);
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
            QCOMPARE(pageSize, -1);
            QCOMPARE(ToastUtils::currentToast().value_or(Toast{}).text,
                     QStringLiteral("Saving the chat settings failed"));
        }
        ToastUtils::clearSnackBars();
        LabSettingsPage lab;
        lab.groupChatSwitch()->click();
        QVERIFY(!lab.groupChatSwitch()->isChecked());
        QCOMPARE(ToastUtils::currentToast().value_or(Toast{}).text,
                 QStringLiteral("Saving the settings failed"));
    }

    void maskChipWorksWithoutMaskPage()
    {
        // The mask page belongs to another part of the app; until it is installed the tile is
        // inert, but its chip still switches the active mask off.
        m_fixture->prefs->setString(
            QStringLiteral("mask_configs"),
            QStringLiteral("[{\"id\":\"m1\",\"name\":\"Alice\",\"isActive\":\"true\"}]"));
        ApiSettingsPage page;
        QWidget *maskTile = tile(page, QStringLiteral("Mask List"));
        QVERIFY(maskTile);
        QCOMPARE(maskTile->property("available").toBool(), false);
        auto *chip = maskTile->findChild<QToolButton *>(QStringLiteral("maskChip"));
        QVERIFY(chip && chip->isEnabled());
    }

    void maskChipDeactivatesMask()
    {
        m_fixture->prefs->setString(
            QStringLiteral("mask_configs"),
            QStringLiteral("[{\"id\":\"m1\",\"name\":\"Alice\",\"isActive\":\"true\"}]"));
        ApiSettingsPage page;
        auto *chip = page.findChild<QToolButton *>(QStringLiteral("maskChip"));
        QVERIFY(chip);
        chip->click();
        QVERIFY(m_fixture->prefs->string(QStringLiteral("mask_configs"))
                    .contains(QStringLiteral("true")) == false);
        QTRY_VERIFY(!page.findChild<QToolButton *>(QStringLiteral("maskChip")));
    }

    void themeColourRethemesAndEntersHistory()
    {
        ApiSettingsPage *page = openSettingsTab();
        const QColor preset = QColor::fromRgba(ThemeService::presetColors[1]);
        page->themeRow()->chooseColor(preset);
        QCOMPARE(ShellTheme::seed().rgba(), preset.rgba());
        QCOMPARE(ThemeService(*m_fixture->prefs).getHistoryColors().size(), 0);

        QList<QColor> picks = {QColor(10, 20, 30), QColor(40, 50, 60), preset,
                               QColor(70, 80, 90), QColor(100, 110, 120)};
        for (const QColor &c : picks) {
            SettingsHooks::setColorPicker(
                [c](QWidget *, const QColor &, const QString &) { return std::optional(c); });
            ApiSettingsPage::pageKey()->themeRow()->pickColor();
            QCOMPARE(ShellTheme::seed().rgb(), c.rgb());
        }
        const auto history = ThemeService(*m_fixture->prefs).getHistoryColors();
        QCOMPARE(history.size(), 3);
        QCOMPARE(history.first().rgb(), QColor(100, 110, 120).rgb());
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
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<ColorPickerDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            reducedToTheSeed = dialog->hexField()->isHidden() && dialog->resetButton()->isHidden() &&
                               dialog->windowTitle() == QStringLiteral("Select Color");
            (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        });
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
        QCOMPARE(page->apiSection()->configs().size(), 1);
        m_fixture->prefs->setString(
            QStringLiteral("api_configs"),
            QStringLiteral("[{\"id\":\"a\",\"name\":\"A\",\"isActive\":\"true\"},{\"id\":\"b\",\"name\":\"B\"}]"));
        MyHomePage::pageKey()->onItemTapped(MyHomePage::Chat);
        MyHomePage::pageKey()->onItemTapped(MyHomePage::Settings);
        QTRY_COMPARE(page->apiSection()->configs().size(), 2);
    }

    void privacyPolicyFollowsLanguage()
    {
        const auto en = PrivacyPolicyPage::blocks();
        QCOMPARE(en.first().text, QStringLiteral("Privacy Policy"));
        QVERIFY(en.last().text.endsWith(QLatin1String(PrivacyPolicyPage::kLegalName)));
        m_fixture->locale->setLocale(QStringLiteral("zh"));
        const auto zh = PrivacyPolicyPage::blocks();
        QCOMPARE(zh.size(), en.size());
        QCOMPARE(zh.first().text, QStringLiteral("隐私政策"));
        QVERIFY(zh[12].text.endsWith(QLatin1String(PrivacyPolicyPage::kContactEmail)));
    }

    void versionLine()
    {
        QCOMPARE(AboutPage::versionLine(QStringLiteral("1.2.0"), QStringLiteral("15")),
                 QStringLiteral("Version 1.2.0 (15)"));
        QCOMPARE(AboutPage::versionLine({}, {}), QStringLiteral("Version  ()"));
    }

    void everyLicenceTextShips()
    {
        AcknowledgementsPage page;
        for (const auto &entry : AcknowledgementsPage::entries()) {
            QWidget *dialog = page.showLicenseDialog(entry);
            QVERIFY2(dialog, qPrintable(entry.asset));
            QCOMPARE(dialog->windowTitle(), entry.name + QStringLiteral(" License"));
            dialog->close();
        }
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
        m_fixture->locale->setLocale(locale);
        m_fixture->prefs->setString(
            QStringLiteral("api_configs"),
            QStringLiteral("[{\"id\":\"a\",\"name\":\"DeepSeek\",\"apiKey\":\"sk-abcdef0123456789\","
                           "\"apiBaseUrl\":\"https://api.deepseek.com/v1\",\"chatModel\":\"deepseek-chat\"},"
                           "{\"id\":\"b\",\"name\":\"SiliconFlow\",\"apiKey\":\"sk-0123456789abcdef0123\","
                           "\"apiBaseUrl\":\"https://api.siliconflow.cn/v1\",\"chatModel\":\"Qwen/Qwen2.5-72B-Instruct\","
                           "\"embeddingModel\":\"BAAI/bge-m3\",\"isActive\":\"true\"}]"));
        m_fixture->prefs->setString(QStringLiteral("mask_configs"),
                                    QStringLiteral("[{\"id\":\"m\",\"name\":\"Alice\",\"isActive\":\"true\"}]"));
        ApiSettingsPage *page = openSettingsTab();
        m_window->resize(900, 1700);
        page->setAdvancedOpen(true);
        QTest::qWait(100);
        // A stable place in the build tree, so that the pictures outlive the test's own
        // temporary folders: <build>/test-output/settings-<locale>.png.
        if (qEnvironmentVariableIsEmpty("VANTI_SCREENSHOT_DIR"))
            qputenv("VANTI_SCREENSHOT_DIR",
                    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-output"))
                        .absolutePath()
                        .toLocal8Bit());
        const QString path = test::saveScreenshot(m_window.get(), QStringLiteral("settings-") + locale);
        QVERIFY(!path.isEmpty());
        QVERIFY(QFileInfo(path).size() > 0);
        qInfo().noquote() << "screenshot:" << QDir::cleanPath(path);
    }
};

VANTI_REGISTER_TEST(TestSettingsPage)
#include "tst_settingspage.moc"
