/*
 * Drives the LivePage create and edit page through its buttons, fields and dialogs, and checks the
 * result in widgets, clipboard, files and toasts. Before each case an API config is stored and a
 * recording messenger takes over the toasts. A case then opens the page, for edit mode with the id
 * of a freshly stored LivePage, and waits until it has started. Afterwards the page is destroyed
 * before the database is closed and its files are removed, so cases share no stored pages.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/livepages/LivePageManager.h"
#include "core/shell/ColorScheme.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/livepages/LivePageAiCreatePage.h"
#include "ui/livepages/LivePageAiTab.h"
#include "ui/livepages/LivePageFormTab.h"
#include "ui/livepages/LivePageOverlayDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace editorpagetest {

// Keeps toast texts in the order they were shown, so a case can compare the whole list or just the
// last entry. Hiding and clearing do nothing here: a text stays recorded even if the page takes
// its toast down.
class RecordingToasts : public ToastMessenger
{
public:
    QStringList shown;
    void showToast(const Toast &toast) override { shown << toast.text; }
    void hideCurrentToast() override {}
    void clearToasts() override {}
};

} // namespace editorpagetest

using namespace editorpagetest;

class TestLivePageEditorPage : public QObject
{
    Q_OBJECT

    QString m_dbPath;
    RecordingToasts m_toasts;
    // Lives as long as the test object, so files exported by one case are still there for the
    // next.
    QTemporaryDir m_downloads;
    std::unique_ptr<LivePageAiCreatePage> m_page;

    // Without an id the page opens in create mode, with one in edit mode. m_page keeps ownership:
    // the returned pointer is valid until the next open() or cleanup().
    LivePageAiCreatePage *open(std::optional<QString> id = {})
    {
        m_page = std::make_unique<LivePageAiCreatePage>(std::move(id));
        m_page->resize(900, 700);
        m_page->show();
        // Start-up is asynchronous; waiting here lets cases read tabs and fields straight away.
        test::wait(m_page->started());
        return m_page.get();
    }

    // Stores a complete LivePage and returns its id, found by looking the slug up again. Storage
    // and manager are locals, gone by the time the page under test opens.
    QString storedId()
    {
        StorageService storage;
        LivePageManager manager(storage);
        LivePageManager::NewPage page;
        page.name = QStringLiteral("Status panel");
        page.slug = QStringLiteral("status-panel");
        page.htmlCode = QStringLiteral("<div class='hp'>HP {{hp}}</div>");
        page.icon = QStringLiteral("📊");
        page.dataDemo = QStringLiteral(R"({"hp": 80})");
        page.note = QStringLiteral("Shows the role's health.");
        test::wait(manager.createLivePage(page));
        return test::wait(manager.getLivePageBySlug(QStringLiteral("status-panel")))->id;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        m_dbPath = DbService::getDatabasePath();
        // The download folder the desktop names in user-dirs.dirs.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        // On Linux, Qt reads the download folder from user-dirs.dirs in the XDG config directory.
        // The comparison below proves the redirect took effect, so exports land in the temporary
        // folder and not in the user's own downloads.
        test::writeFile(config + QStringLiteral("/user-dirs.dirs"),
                        QStringLiteral("XDG_DOWNLOAD_DIR=\"%1\"\n").arg(m_downloads.path()).toUtf8());
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), m_downloads.path());
    }

    void init()
    {
        // Runs before every test function and every data row. The preview case relies on this
        // config being the active one and expects its id in the overlay.
        StorageService storage;
        storage.saveApiConfigs({Record{{"id", "lp-api"}, {"name", "Pages"}, {"isActive", "true"},
                                       {"chatModel", "m"}, {"apiBaseUrl", "http://127.0.0.1:9/v1"}}});
        // Cleared each time, so that checks on the exact list or its size count the toasts of the
        // current case only.
        m_toasts.shown.clear();
        ToastUtils::setMessenger(&m_toasts);
    }

    // Order matters: the page goes first, while messenger and database still exist, and the
    // database is closed before its files are deleted. QTest also calls this after a failed case,
    // so dialogs left open are closed here too.
    void cleanup()
    {
        m_page.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
        ToastUtils::setMessenger(nullptr);
        test::closeSharedDatabase(m_dbPath);
        test::removeDatabaseFiles(m_dbPath);
        test::resetGlobals();
    }

    void primaryButtonsDrawTheirIconsInTheirTextColour()
    {
        // An icon in the page's text colour is near-white on the pale primary button.
        test::useLanguage(false); // the app's look
        LivePageAiCreatePage *page = open();
        QList<QPushButton *> buttons;
        for (auto *tab : page->findChildren<LivePageAiTab *>())
            buttons << tab->generateButton();
        for (auto *tab : page->findChildren<LivePageFormTab *>())
            buttons << tab->saveButton();
        // Without this check an empty list would skip the loop and pass. One generate button and
        // one save button already make two.
        QVERIFY(buttons.size() >= 2);
        for (QPushButton *button : buttons) {
            QVERIFY(button->property("primary").toBool());
            // The colour is taken from the drawn icon, not from a theme value. An icon that yields
            // no valid colour fails before any contrast is worked out.
            const QColor ink = test::iconInk(button->icon(), QSize(24, 24));
            QVERIFY2(ink.isValid() && contrastRatio(ink, ShellTheme::scheme().primary) >= 3,
                     qPrintable(button->text() + QStringLiteral(": ") + ink.name()));
        }
    }

    void tabsAndActionsByMode_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("firstTab");
        QTest::addColumn<int>("startTab");
        // Create mode starts on the AI tab (0), edit mode on the form tab (1), where the stored
        // values are shown.
        QTest::newRow("create") << false << "Create LivePage" << "AI Create" << 0;
        QTest::newRow("edit") << true << "Edit LivePage" << "AI Update" << 1;
    }
    void tabsAndActionsByMode()
    {
        QFETCH(bool, edit);
        QFETCH(QString, title);
        QFETCH(QString, firstTab);
        QFETCH(int, startTab);
        LivePageAiCreatePage *page = open(edit ? std::optional<QString>(storedId()) : std::nullopt);
        QCOMPARE(page->windowTitle(), title);
        QCOMPARE(page->tabBar()->tabText(0), firstTab);
        QCOMPARE(page->currentTab(), startTab);
        // Visits both tabs whatever the start tab was. Tab 0 offers generate alone; tab 1 offers
        // save, preview and menu instead. isVisible() needs the page itself to be shown, which
        // open() has done.
        for (int tab : {0, 1}) {
            page->tabBar()->setCurrentIndex(tab);
            const bool ai = tab == 0;
            QCOMPARE(page->generateAction()->isVisible(), ai);
            QCOMPARE(page->saveAction()->isVisible(), !ai);
            QCOMPARE(page->previewAction()->isVisible(), !ai);
            QCOMPARE(page->menuAction()->isVisible(), !ai);
        }
        if (edit)
            QCOMPARE(page->formTab()->nameField()->text(), QStringLiteral("Status panel"));
    }

    void previewOpensTheOverlay()
    {
        LivePageAiCreatePage *page = open();
        page->setCurrentTab(LivePageAiCreatePage::ManualTab);
        // With no HTML entered, the click gives just a toast asking for it, and no overlay is
        // created.
        page->previewAction()->click();
        QCOMPARE(m_toasts.shown, QStringList{QStringLiteral("请先输入 HTML 代码才能预览")});
        QVERIFY(!page->findChild<LivePageOverlayDialog *>());

        // The spaces around the markup are deliberate: the overlay must receive "<p>hi</p>"
        // trimmed. textEdited is raised by hand after setText, to stand for a user's typing.
        page->formTab()->htmlField()->setText(QStringLiteral("  <p>hi</p> "));
        Q_EMIT page->formTab()->htmlField()->textEdited(page->formTab()->htmlField()->text());
        page->previewAction()->click();
        auto *overlay = page->findChild<LivePageOverlayDialog *>();
        QVERIFY(overlay);
        // A preview belongs to no chat, so the chat id is empty and the environment is an empty
        // object. Slug and name are fixed preview values, while the API config is the one stored
        // in init().
        const LivePageOverlayDialog::Inputs &in = overlay->inputs();
        QCOMPARE(in.slug, QStringLiteral("preview"));
        QCOMPARE(in.name, QStringLiteral("LivePage Preview"));
        QCOMPARE(in.htmlCode, QStringLiteral("<p>hi</p>"));
        QCOMPARE(in.chatId, QString());
        QCOMPARE(in.chatEnvironment, Record::object());
        QCOMPARE(json::getString(in.apiConfig, "id"), QStringLiteral("lp-api"));
        overlay->close();
    }

    void copyWithEmptySlug()
    {
        LivePageAiCreatePage *page = open();
        page->setCurrentTab(LivePageAiCreatePage::ManualTab);
        // The slug is left empty on purpose. Copying still succeeds, wrapping the demo data
        // unchanged, inner space included, in a tag with an empty slug.
        page->formTab()->dataDemoField()->setText(QStringLiteral(R"({"hp": 1})"));
        Q_EMIT page->formTab()->dataDemoField()->textEdited(page->formTab()->dataDemoField()->text());
        page->formTab()->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("<LivePage slug=\"\">\n{\"hp\": 1}\n</LivePage>"));
        QCOMPARE(m_toasts.shown, QStringList{QStringLiteral("Copy to clipboard success")});
    }

    void dismissedExportQuestionSavesToDownloads()
    {
        LivePageAiCreatePage *page = open(storedId());
        // Removes a leftover from the shared download folder, so the existence check below proves
        // that this export wrote the file.
        QFile::remove(m_downloads.filePath(QStringLiteral("vanti_livepage_status-panel.json")));
        // The export stays pending while its question is open. The test therefore holds on to it,
        // finds and dismisses the dialog, and waits for the end only then; waiting first would
        // leave nobody to answer.
        auto exporting = page->_exportLivePage();
        QMessageBox *question = nullptr;
        QTRY_VERIFY((question = page->findChild<QMessageBox *>(QStringLiteral("livePageExportQuestion"))));
        // Rejecting the question does not cancel the export: the file goes to the download folder
        // and one toast names its path.
        question->reject();
        test::wait(std::move(exporting));
        const QString copied = m_downloads.filePath(QStringLiteral("vanti_livepage_status-panel.json"));
        QVERIFY(QFile::exists(copied));
        QVERIFY(test::readFile(copied).startsWith(R"({"name":"Status panel","slug":"status-panel")"));
        QCOMPARE(m_toasts.shown.size(), 1);
        QVERIFY(m_toasts.shown.first().startsWith(
            QStringLiteral("LivePage file saved to download directory: ")));
        QVERIFY(m_toasts.shown.first().endsWith(copied));
    }

    void saveClosesWithTrue()
    {
        LivePageAiCreatePage *page = open();
        page->setCurrentTab(LivePageAiCreatePage::ManualTab);
        page->formTab()->nameField()->setText(QStringLiteral("Dice"));
        page->formTab()->slugField()->setText(QStringLiteral("dice"));
        // Name and slug are both set before this single signal, so its handlers see both values.
        Q_EMIT page->formTab()->nameField()->textEdited(QStringLiteral("Dice"));
        page->formTab()->htmlField()->setText(QStringLiteral("<p>dice</p>"));
        Q_EMIT page->formTab()->htmlField()->textEdited(QStringLiteral("<p>dice</p>"));
        // Attached before the click so that no signal is missed. The retrying compare below leaves
        // time for saving to finish.
        QSignalSpy saved(page, &LivePageAiCreatePage::saved);
        page->saveAction()->click();
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(m_toasts.shown.last(), QStringLiteral("创建成功"));
    }

    void pasteFillsTheForm()
    {
        LivePageAiCreatePage *page = open();
        QGuiApplication::clipboard()->setText(QStringLiteral(
            "<VantiLivePageName>Pasted</VantiLivePageName><VantiLivePageSlug>pasted</VantiLivePageSlug>"));
        // Returns with the dialog still open, so the test can look it up and press its buttons
        // itself.
        page->_showPasteDialog();
        auto *dialog = page->findChild<QDialog *>(QStringLiteral("livePagePasteDialog"));
        QVERIFY(dialog);
        // Pasting is only the first step and keeps the dialog open. The form is checked after the
        // fill-in button, which also moves the page from the AI tab to the manual one.
        dialog->findChild<QPushButton *>(QStringLiteral("pasteButton"))->click();
        QVERIFY(dialog->isVisible());
        dialog->findChild<QPushButton *>(QStringLiteral("fillInButton"))->click();
        QCOMPARE(page->formTab()->nameField()->text(), QStringLiteral("Pasted"));
        QCOMPARE(page->currentTab(), int(LivePageAiCreatePage::ManualTab));
        QCOMPARE(m_toasts.shown.last(), QStringLiteral("AI 生成成功！"));
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<bool>("edit");
        QTest::newRow("en create") << false << false;
        QTest::newRow("zh create") << true << false;
        QTest::newRow("en edit") << false << true;
        QTest::newRow("zh edit") << true << true;
    }
    void screenshots()
    {
        QFETCH(bool, chinese);
        QFETCH(bool, edit);
        // Set before open(), so the page is built in the chosen language.
        test::useLanguage(chinese);
        LivePageAiCreatePage *page = open(edit ? std::optional<QString>(storedId()) : std::nullopt);
        page->resize(1366, 768);
        // Mode and language keep the four rows apart, and the tab is added on saving: the "zh
        // edit" row gives livepage_editor_edit_zh_ai and livepage_editor_edit_zh_manual.
        const QString name = QStringLiteral("livepage_editor_%1_%2_")
                                 .arg(edit ? QStringLiteral("edit") : QStringLiteral("create"),
                                      chinese ? QStringLiteral("zh") : QStringLiteral("en"));
        page->setCurrentTab(LivePageAiCreatePage::AiTab);
        // Nothing is compared with a reference here; the case passes once each tab's screenshot
        // returns a non-empty result.
        QVERIFY(!test::saveScreenshot(page, name + QStringLiteral("ai")).isEmpty());
        page->setCurrentTab(LivePageAiCreatePage::ManualTab);
        QVERIFY(!test::saveScreenshot(page, name + QStringLiteral("manual")).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestLivePageEditorPage)
#include "tst_livepageeditorpage.moc"
