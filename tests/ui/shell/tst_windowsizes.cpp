// Every window of the app on a common small laptop screen (1366 × 768, the screen the widget
// tests run on), over the main window at its first width (400): shown, each lies inside the
// screen's available area with its frame, a dialog inside the main window and centred on it
// (Qt's own guess of a frame not known yet put dialogs 10 px left of centre), and what does not
// fit scrolls or wraps inside it instead of being cut. A window asking for more than the screen
// or the main window has is made smaller as it shows.
#include "core/apiconfig/ApiConnectionTest.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/WindowManagerService.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "ui/ai/ContextDebugDialog.h"
#include "ui/ai/PromptEditDialog.h"
#include "ui/ai/PromptResetAllDialog.h"
#include "ui/apiconfig/ApiConfigDialog.h"
#include "ui/apiconfig/ApiTestReportDialog.h"
#include "ui/apiconfig/DuplicateConfigDialog.h"
#include "ui/apiconfig/ModelPickerDialog.h"
#include "ui/apiconfig/ProviderPickerDialog.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/chat/ChatFeedbackDialog.h"
#include "ui/chat/ChatTopicDialogs.h"
#include "ui/chat/LivePagePickerDialog.h"
#include "ui/chat/RegenerateDialog.h"
#include "ui/chatlist/ChatConfigDialog.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/chatlist/CloudImportDialog.h"
#include "ui/chatsettings/ChatManagementPages.h"
#include "ui/common/ChatPages.h"
#include "ui/common/ColorPickerDialog.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/CropDialog.h"
#include "ui/common/FontPickerDialog.h"
#include "ui/common/ParameterEditorDialog.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/SliderInputDialog.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/groupchat/GroupContextDialog.h"
#include "ui/mcp/McpJsonImportDialog.h"
#include "ui/prompts/MaskConfigDialog.h"
#include "ui/prompts/PromptEditScreen.h"
#include "ui/prompts/PromptImportDialog.h"
#include "ui/prompts/RegexImportSourceDialog.h"
#include "ui/prompts/RegexRuleDialog.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/share/TextShareDialog.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/PrivacyConsentDialog.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QScreen>
#include <functional>

using namespace vanti;
using namespace vanti::ui;

namespace {

using Factory = std::function<QWidget *(QWidget *main)>;

// Every window the app opens over its main window, built as the pages build them.
const QList<std::pair<QString, Factory>> &windows()
{
    // Built once, at the first call, and holding makers instead of widgets: each call of a maker
    // gives a new window over the main window it is handed, which the caller then owns. The names
    // serve as test row names and as lookup keys, so a new entry needs a name of its own; with a
    // repeated one the lookup would return the earlier entry and the later window would go
    // untested.
    static const QList<std::pair<QString, Factory>> list{
        {"API config editor",
         [](QWidget *main) { return new ApiConfigDialog(std::nullopt, {}, main); }},
        {"API test report",
         [](QWidget *main) { return new ApiTestReportDialog(ApiTestReport{}, main); }},
        {"duplicate API config",
         [](QWidget *main) {
             return new DuplicateConfigDialog(QStringLiteral("Main (copy)"), main);
         }},
        {"model picker",
         [](QWidget *main) {
             return new ModelPickerDialog({"gpt-4o", "gpt-4o-mini"}, main);
         }},
        {"provider picker", [](QWidget *main) { return new ProviderPickerDialog(true, main); }},
        {"role editor", [](QWidget *main) { return new RoleConfigDialog(std::nullopt, {}, main); }},
        {"new conversation", [](QWidget *main) { return new ChatRecordDialog({}, {}, main); }},
        {"chat settings",
         [](QWidget *main) { return new ChatConfigDialog(ChatSettingsValues{}, {}, main); }},
        {"cloud chat import", [](QWidget *main) { return new CloudImportDialog({}, main); }},
        {"mask editor", [](QWidget *main) { return new MaskConfigDialog(std::nullopt, {}, main); }},
        {"regex rule editor",
         [](QWidget *main) { return new RegexRuleDialog(std::nullopt, {}, main); }},
        {"regex import source",
         [](QWidget *main) {
             return new RegexImportSourceDialog(QStringLiteral("Import"), true, main);
         }},
        {"injected prompt editor",
         [](QWidget *main) { return new PromptEditScreen(PromptEditScreen::Input{}, main); }},
        {"prompt import", [](QWidget *main) { return new PromptImportDialog(3, main); }},
        {"prompt template editor",
         [](QWidget *main) {
             return new PromptEditDialog(QStringLiteral("Summary"), QStringLiteral("Summarise."),
                                         std::nullopt, main);
         }},
        {"prompt reset", [](QWidget *main) { return new PromptResetAllDialog(main); }},
        {"context debug",
         [](QWidget *main) {
             return new ContextDebugDialog(
                 {}, [] { return QStringList(); }, main);
         }},
        {"group context", [](QWidget *main) { return new GroupContextDialog({}, main); }},
        {"feedback",
         [](QWidget *main) { return new ChatFeedbackDialog(QStringLiteral("Mia"), {}, main); }},
        {"regenerate", [](QWidget *main) { return new RegenerateDialog(true, main); }},
        {"new topic", [](QWidget *main) { return new NewTopicDialog(true, main); }},
        {"edit message",
         [](QWidget *main) { return new EditMessageDialog(QStringLiteral("Hello"), main); }},
        {"live page picker", [](QWidget *main) { return new LivePagePickerDialog({}, {}, main); }},
        {"text share", [](QWidget *main) { return new TextShareDialog(main); }},
        {"MCP JSON import", [](QWidget *main) { return new McpJsonImportDialog(main); }},
        {"font picker",
         [](QWidget *main) {
             return new FontPickerDialog(QStringLiteral("Font"), QString(), {"Sans"}, {}, false,
                                         main);
         }},
        {"colour picker",
         [](QWidget *main) {
             return new ColorPickerDialog(QStringLiteral("Colour"), Qt::red, Qt::blue, main);
         }},
        {"crop",
         [](QWidget *main) {
             // Larger than the 1366 × 768 screen in both directions, so a dialog that took its
             // size from the picture could not fit.
             QImage picture(1600, 1200, QImage::Format_RGB32);
             picture.fill(Qt::darkCyan);
             return new CropDialog(QStringLiteral("Crop"), picture, picture.size(), 1.0, true,
                                   main);
         }},
        {"query parameters", [](QWidget *main) { return new ParameterEditorDialog({}, main); }},
        {"slider input",
         [](QWidget *main) {
             return new SliderInputDialog(0, 2, QStringLiteral("0.7"), QStringLiteral("0 - 2"),
                                          main);
         }},
        {"typed confirmation",
         [](QWidget *main) {
             // Only these two texts are set; the other members keep their defaults.
             TypedConfirmDialog::Texts texts;
             texts.title = QStringLiteral("Delete");
             texts.hint = QStringLiteral("delete");
             return new TypedConfirmDialog(texts, main);
         }},
        {"privacy consent", [](QWidget *main) { return new PrivacyConsentDialog(main); }},
        // The backup page's questions, built as the page builds them: a password dialog that
        // asks for 400 px, message boxes that size themselves up to 500 px.
        {"backup password",
         [](QWidget *main) -> QWidget * {
             // The task gives back only the answer, so the dialog has to be looked up. The
             // coroutine runs at the call until it first waits, by which time the dialog is a
             // child of the main window. The object name must match the one the page sets, as
             // findChild returns null for an unknown name.
             [[maybe_unused]] QCoro::Task<std::optional<QString>> asking =
                 BackupSettingsPage::askPassword(main, BackupPageState::PasswordUse::Create);
             return main->findChild<QDialog *>(QStringLiteral("backupPasswordDialog"));
         }},
        {"backup completed",
         [](QWidget *main) -> QWidget * {
             // The one message box here with button texts of its own, and a long one among them:
             // the buttons have to fit the 400 px main window as well as the message does.
             return openConfirmBox(
                 main, QStringLiteral("backupCompletedBox"), QStringLiteral("Backup completed!"),
                 QStringLiteral("Backup file created completed, you want to share the backup "
                                "file or save it to the download directory?"),
                 QStringLiteral("Save to download directory"), QStringLiteral("Share"), {});
         }},
        {"restore confirmation",
         [](QWidget *main) -> QWidget * {
             return openConfirmBox(
                 main, QStringLiteral("restoreConfirmBox"), QStringLiteral("Restore Backup"),
                 QStringLiteral("Restoring backup will update existing data, it is recommended "
                                "to make a full backup first, are you sure you want to "
                                "continue?"),
                 {});
         }},
        {"restore confirmation, Chinese",
         [](QWidget *main) -> QWidget * {
             // The Chinese text has no spaces, so it can wrap only between characters. Sharing an
             // object name with the row above does no harm, as each row gets a new main window.
             return openConfirmBox(
                 main, QStringLiteral("restoreConfirmBox"), QStringLiteral("恢复备份"),
                 QStringLiteral("恢复备份会更新现有数据，建议先全量备份后再继续，确定要继续吗？"),
                 {});
         }},
    };
    // Returned by reference: the lookup takes its begin and end iterators from two separate calls,
    // which must refer to the same list.
    return list;
}

QString describe(const QRect &r)
{
    // Position, then size: a 400 × 740 rectangle at 483, 14 reads "483,14 400x740".
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// Each test, and each row of a data-driven one, starts with a new shell fixture and a main window
// already on screen. The tests about the main window itself drop that one first and make their
// own.
class TestWindowSizes : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ShellFixture> m_shell;
    // The parent of the windows under test, and the rectangle they must lie in. Declared after the
    // shell so that it is also destroyed before it.
    std::unique_ptr<MainWindow> m_main;

private Q_SLOTS:
    void init()
    {
        m_shell = std::make_unique<test::ShellFixture>();
        m_main = std::make_unique<MainWindow>();
        // 740 leaves 28 px of the screen's 768 for the window's frame.
        m_main->resize(400, 740);
        m_main->show();
        // Later checks compare frame positions, which are not settled until the window is really
        // on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    }
    void cleanup()
    {
        // A failing QVERIFY leaves a test before its own setWindow(nullptr), so the service is
        // made to forget the window here too.
        WindowManagerService::setWindow(nullptr);
        // The window goes before the fixture it was created under, the reverse of the order in
        // init().
        m_main.reset();
        m_shell.reset();
        test::resetGlobals();
    }

    void testScreenIsTheSmallLaptop()
    {
        // The limits in the other tests are worked out for this size. The available area is
        // compared, not the full screen, so a panel taking some of the space fails here too.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1366, 768));
    }

    void eachWindowFitsTheScreen_data()
    {
        QTest::addColumn<QString>("window");
        // Only the name goes into the row; the test finds the maker again by it.
        for (const auto &entry : windows())
            QTest::newRow(qPrintable(entry.first)) << entry.first;
    }
    void eachWindowFitsTheScreen()
    {
        QFETCH(QString, window);
        // The name comes from the same list, so the search finds an entry and the end iterator
        // needs no check.
        const auto it = std::find_if(windows().cbegin(), windows().cend(),
                                     [&](const auto &entry) { return entry.first == window; });
        // The window also has a Qt parent, but is deleted here at the end of the test, while the
        // main window still exists. A deleted child takes itself off its parent's list, so it is
        // not deleted twice.
        std::unique_ptr<QWidget> shown(it->second(m_main.get()));
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        const QRect area = ScreenFit::availableArea(shown.get());
        // A frame that touches the edge of the area still counts as inside.
        QVERIFY2(area.contains(shown->frameGeometry()),
                 qPrintable(describe(shown->frameGeometry()) + QStringLiteral(" outside ") +
                            describe(area)));
        // A dialog over the main window lies inside it, centred.
        QVERIFY(shown->parentWidget() && shown->parentWidget()->window() == m_main.get());
        // Frame is compared with frame, title bars included. The main window is the tighter limit:
        // the API config editor, which asks for a width of 760, has to come down to about 400
        // here.
        const QRect main = m_main->frameGeometry();
        const QRect dialog = shown->frameGeometry();
        QVERIFY2(main.contains(dialog),
                 qPrintable(describe(dialog) + QStringLiteral(" outside ") + describe(main)));
        // One pixel of difference is allowed because an odd remainder cannot be halved. With
        // frames 400 and 361 wide, 39 px are left over, 19 on one side and 20 on the other, and
        // the whole-number centres may then differ by 1.
        const QPoint offCentre = dialog.center() - main.center();
        QVERIFY2(
            std::abs(offCentre.x()) <= 1 && std::abs(offCentre.y()) <= 1,
            qPrintable(describe(dialog) + QStringLiteral(" not centred on ") + describe(main)));
        // What is inside fits the window or scrolls: nothing reaches out of it or is cut.
        const QStringList problems = test::pictureProblems(shown.get(), {});
        // All problems are joined, one to a line, so that a single failure shows the whole list.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void pageOpenedAsAWindowFitsTheScreen()
    {
        // Without a navigator, chat management opens as a window of its own.
        installChatManagementPage();
        QVERIFY(ChatPages::openManagement(Record{{"id", "c1"}, {"title", "Tea"}}, {}));
        // The page is found among the top-level widgets by object name; the visibility check
        // passes over a hidden one of that name.
        QWidget *page = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("chatManagementPage") && w->isVisible())
                page = w;
        QVERIFY(page);
        QVERIFY(ScreenFit::availableArea(page).contains(page->frameGeometry()));
        // Closed so that it does not stay open over the next test.
        page->close();
    }

    void mainWindowAtItsDefaultSizeFitsTheScreen()
    {
        // The stored size is the default one, 400 × 800: taller than this screen.
        m_main.reset();
        MainWindow window;
        // The service must know the window before initialize(), which applies the stored bounds to
        // it and shows it; the test makes no show() call of its own.
        WindowManagerService::setWindow(&window);
        WindowManagerService::initialize();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect area = ScreenFit::availableArea(&window);
        QVERIFY2(area.contains(window.frameGeometry()),
                 qPrintable(describe(window.frameGeometry()) + QStringLiteral(" outside ") +
                            describe(area)));
        // Only the height has to give way: the default width of 400 fits well within 1366.
        QCOMPARE(window.width(), int(WindowManagerService::kDefaultWidth));
        // The window is a local and is destroyed on return, so the service must let go of it
        // first.
        WindowManagerService::setWindow(nullptr);
    }

    // Two runs of the app in one test: the first window is maximised and has its bounds saved, the
    // second is built from what was stored.
    void maximisedWindowComesBackOnTheScreenAtItsNormalSize()
    {
        m_main.reset();
        // Lies wholly on the screen, ending at 900 across and 600 down, so nothing has to shrink
        // it when it comes back.
        const QRect normal(200, 100, 700, 500);
        {
            // The inner scope destroys the first window before the second is made, as a restart
            // would.
            MainWindow window;
            WindowManagerService::setWindow(&window);
            window.setGeometry(normal);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.showMaximized();
            QTRY_VERIFY(window.isMaximized());
            // The maximised state can be reported before the new size arrives. Saving must wait
            // for both, or the window could still be 700 wide and the stored numbers would prove
            // nothing.
            QTRY_VERIFY(window.width() > normal.width());
            // What a restart finds: the bounds stored while the window was maximised.
            WindowManagerService::saveWindowBounds();
            WindowManagerService::setWindow(nullptr);
        }
        PreferenceStore &prefs = PreferenceStore::instance();
        // The normal size is what must be stored, not the maximised size the window has at the
        // moment of saving.
        QCOMPARE(prefs.number(QStringLiteral("window_width")), 700.0);
        QCOMPARE(prefs.number(QStringLiteral("window_height")), 500.0);

        MainWindow window;
        WindowManagerService::setWindow(&window);
        WindowManagerService::initialize();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Compares the size without the frame, as it was set; the position is only required to be
        // on the screen.
        QCOMPARE(window.size(), normal.size());
        const QRect area = ScreenFit::availableArea(&window);
        QVERIFY2(area.contains(window.frameGeometry()),
                 qPrintable(describe(window.frameGeometry()) + QStringLiteral(" outside ") +
                            describe(area)));
        WindowManagerService::setWindow(nullptr);
    }

    void windowTallerThanTheScreenIsMadeSmallerAndMovedInside()
    {
        // The API config editor asks for 760 × 860; opened without a window to belong to, the
        // screen alone is its limit.
        auto *editor = new ApiConfigDialog(std::nullopt, {}, nullptr);
        // Without a parent, nothing else deletes the editor.
        std::unique_ptr<QWidget> owner(editor);
        // From here the requested size would reach 1660 across and 1160 down, past the screen's
        // 1366 and 768, so the window has to be moved both ways as well as shortened.
        editor->move(900, 300);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        const QRect area = ScreenFit::availableArea(editor);
        QVERIFY(area.contains(editor->frameGeometry()));
        QVERIFY(editor->height() < 860);
        // 760 fits the screen's width, so only the height may be reduced; the window moves left
        // instead, to 606 at most.
        QCOMPARE(editor->width(), 760);
    }
};

VANTI_REGISTER_TEST(TestWindowSizes)
#include "tst_windowsizes.moc"
