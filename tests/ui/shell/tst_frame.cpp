// The frame: routes and the error view, toasts on screen, theme and window restore.
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Notifier.h"
#include "core/shell/ColorScheme.h"
#include "core/shell/QtTranslations.h"
#include "core/shell/ThemeService.h"
#include "core/shell/ToastUtils.h"
#include "core/shell/WindowManagerService.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/ErrorViewWidget.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToastClearance.h"
#include "ui/shell/AppStartup.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/MyHomePage.h"
#include "ui/shell/ToastOverlay.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vanti;
using namespace vanti::ui;

namespace {

// Reads each menu that is shown (its entries' texts), saves it as a screenshot and closes it:
// a context menu runs its own loop, and is answered from inside it.
class MenuReader : public QObject
{
public:
    explicit MenuReader(QString shot) : m_shot(std::move(shot)) {}
    QStringList texts;

protected:
    // Installed on the application, so it sees the events of other widgets too; anything that is
    // not a menu being shown passes through. It answers false even for a menu, so the Show event
    // still reaches it and the menu really appears.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *menu = qobject_cast<QMenu *>(watched);
        if (menu && event->type() == QEvent::Show) {
            // The work waits for the next turn of the event loop, which for a context menu is the
            // menu's own loop. By then the menu is on screen and can be saved as a picture. With
            // the menu as context object, the call is dropped if the menu is destroyed first.
            QTimer::singleShot(0, menu, [this, menu] {
                for (QAction *action : menu->actions())
                    if (!action->isSeparator())
                        texts << action->text();
                (void)test::saveScreenshot(menu, m_shot);
                // Closing ends the menu's own loop. Without it the sendEvent in scrollBarMenu
                // would not return and the test would hang.
                menu->close();
            });
        }
        return false;
    }

private:
    QString m_shot;
};

// Opens the context menu of a scroll bar in `parent` and answers the texts of its entries; the
// menu is saved as a screenshot named `shot`.
QStringList scrollBarMenu(QWidget *parent, const QString &shot)
{
    // The bar is a child of `parent`, so it shows inside that window, and it is deleted before the
    // function returns. A second call on the same parent, as after a change of language, therefore
    // starts with a new bar.
    auto *bar = new QScrollBar(Qt::Vertical, parent);
    bar->setRange(0, 100);
    bar->setGeometry(0, 0, 16, 240);
    bar->show();
    MenuReader reader(shot);
    // The filter is in place only around the one event, so menus opened elsewhere in a test are
    // not read or closed by it.
    qApp->installEventFilter(&reader);
    // The middle of the bar: half of its width of 16 and half of its height of 240. The event
    // needs this point both in the bar's own coordinates and on the screen, where the menu opens.
    const QPoint at(8, 120);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
    // sendEvent is synchronous and the scroll bar runs its menu inside the handler. When the call
    // returns, the menu has been shown, read and closed, so `reader.texts` is filled.
    QCoreApplication::sendEvent(bar, &event);
    qApp->removeEventFilter(&reader);
    delete bar;
    return reader.texts;
}

} // namespace

// Tests of the shell with a real window. Most call startApp, act through the same static entry
// points as the app (ToastUtils, ThemeService, AppStartup) and then look at the widgets. Because
// those entry points hold state for the whole process, init and cleanup give a test function, or a
// data row, its own fixture and undo what it set.
class TestFrame : public QObject
{
    Q_OBJECT
private:
    // Declared before the window so that it is destroyed after it, the same order cleanup uses:
    // widgets go first, then the preferences and language they were built on.
    std::unique_ptr<test::ShellFixture> m_fixture;
    std::unique_ptr<MainWindow> m_window;

    // Starts the language before the first widget is built, then puts a MyApp into a 400 × 800
    // window and shows it. The window owns the app, so the returned pointer is good until cleanup
    // resets `m_window`. A test that wants a stored preference to count at start has to write it
    // before this call. `error` is handed on to MyApp, which then opens with the error view.
    MyApp *startApp(const std::optional<ErrorDetails> &error = {})
    {
        m_fixture->startLanguage();
        m_window = std::make_unique<MainWindow>();
        auto *app = new MyApp(QColor::fromRgba(0xFFD4AF37), error);
        m_window->setCentralWidget(app);
        m_window->resize(400, 800);
        m_window->show();
        return app;
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and again for each data row, so rows do not
    // share a fixture. The window is not made here, since several tests build a MainWindow of
    // their own or need none.
    void init()
    {
        m_fixture = std::make_unique<test::ShellFixture>();
        // The home page stays on its splash: these tests are about the frame.
        MyHomePage::setQuitHandler([] {});
    }
    // Runs after a failed test as well, so what a test leaves behind on an early return is taken
    // down here.
    void cleanup()
    {
        // The service lets go of its window before `m_window` is destroyed. This also ends the
        // registration of the windows that the geometry tests keep on their own stack.
        WindowManagerService::setWindow(nullptr);
        m_window.reset();
        MyHomePage::setQuitHandler({});
        ToastUtils::clearSnackBars();
        m_fixture.reset();
        test::resetGlobals();
    }

    void oneToastReplacesAnother()
    {
        // A short info toast, and a warning that outlives the test unless it is hidden early.
        Intervals intervals = Intervals::shortened();
        intervals.warningToastMs = 60'000;
        test::ScopedIntervals scoped(intervals);
        MyApp *app = startApp();
        ToastOverlay *toasts = app->toasts();
        ToastUtils::showInfo(QStringLiteral("first"));
        QVERIFY(toasts->isShowingToast());
        ToastUtils::showWarning(QStringLiteral("second"));
        QCOMPARE(toasts->shownText(), QStringLiteral("second"));
        QCOMPARE(toasts->shownKind(), Toast::Warning);
        // The replacement reuses the one overlay; a second toast must not add a second widget on
        // top of the first.
        QCOMPARE(app->findChildren<ToastOverlay *>().size(), 1);
        // The second keeps its own duration: the first one's time runs out many times over
        // within this period and must not take the second away (a longer wait only slows).
        QTest::qWait(10 * intervals.infoToastMs);
        QCOMPARE(toasts->shownText(), QStringLiteral("second"));
        // A toast leaves once its time is up.
        ToastUtils::showInfo(QStringLiteral("third"));
        // The wait is on the shared current toast alone. The overlay has to be hidden in the same
        // step, because the next check does not wait.
        QTRY_VERIFY(!ToastUtils::currentToast());
        QVERIFY(!toasts->isShowingToast());
    }

    void toastFloatsAboveTheBottomEdge()
    {
        MyApp *app = startApp();
        ToastUtils::showInfo(QStringLiteral("floating"));
        ToastOverlay *toasts = app->toasts();
        // bottom() is the last row of pixels inside the rectangle. In an app 800 high the toast's
        // last row must therefore be 791 or higher up, which leaves at least 8 free rows below it.
        QVERIFY(toasts->geometry().bottom() < app->height() - 8);
        QVERIFY(toasts->geometry().left() > 0);
        VANTI_VERIFY_PICTURE(m_window.get(), QStringLiteral("frame-toast"), {"floating"});
    }

    void toastStaysClearOfTheInputAndAbovePageButtons()
    {
        MyApp *app = startApp();
        // A page with an input box at its bottom, as the chat page has.
        auto *page = new QWidget(app);
        page->setGeometry(app->rect());
        auto *input = new QWidget(page);
        // A strip of 140 pixels along the bottom. In a page 800 high it starts at y = 660, and the
        // toast's last row has to be above that.
        input->setGeometry(0, page->height() - 140, page->width(), 140);
        ToastClearance::keepClear(input);
        page->show();
        ToastUtils::showInfo(QStringLiteral("Saved"));
        ToastOverlay *toasts = app->toasts();
        QVERIFY(toasts->isShowingToast());
        // The toast's geometry is in the app's coordinates and the input's in the page's, so the
        // input's top edge is mapped to the app before the two are compared.
        QVERIFY2(toasts->geometry().bottom() < input->mapTo(app, QPoint(0, 0)).y(),
                 qPrintable(QStringLiteral("toast bottom %1").arg(toasts->geometry().bottom())));
        // Moving up to clear the input must not push the toast out at the top.
        QVERIFY(toasts->geometry().top() >= 0);
        // A floating button the page raises (as pages do when they are resized) stays under it.
        const QPoint middle = toasts->geometry().center();
        auto *button = new QToolButton(page);
        // The 40 × 40 button is centred on the middle of the toast: the corner is 20 pixels up and
        // left of it. The point looked up below is thus covered by both, and only the stacking
        // order decides which is found.
        button->setGeometry(QRect(page->mapFrom(app, middle) - QPoint(20, 20), QSize(40, 40)));
        button->show();
        button->raise();
        // Raising the page puts it above its siblings, with the button on it. childAt is asked
        // straight afterwards, without a turn of the event loop, so the toast has to be back on
        // top by then.
        page->raise();
        // childAt answers the innermost widget at the point, which may be the toast's label and
        // not the overlay itself. That is why a descendant of the overlay counts too.
        QWidget *top = app->childAt(middle);
        QVERIFY(top == toasts || toasts->isAncestorOf(top));
        QVERIFY(!test::saveScreenshot(m_window.get(), QStringLiteral("toast-over-page")).isEmpty());
    }

    void toastShowsOnTheWindowTheUserIsIn()
    {
        // (The consent dialog would be the window in front otherwise.)
        {
            // The block ends the life of `preparing` before the app starts, so it covers this one
            // write and nothing the app does later.
            const DiskGuard::Allowed preparing("a test's own preparation");
            m_fixture->prefs->setBool(QStringLiteral("has_accepted_privacy"), true);
        }
        MyApp *app = startApp();
        // A window in front of the main one, as the role or API config editor is.
        QDialog editor(m_window.get());
        editor.resize(360, 420);
        editor.show();
        editor.activateWindow();
        // The system activates a window in its own time. The toast looks for the active window at
        // the moment it is shown, so showing it before this wait could put it on the main window.
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        ToastUtils::showInfo(QStringLiteral("Saved"));
        QVERIFY(!app->toasts()->isShowingToast());
        // `toasts()` is the main window's own overlay, while shownLayer() is the overlay that
        // carries the toast at the moment. Here the two differ: the first shows nothing and the
        // second lives in the editor.
        ToastOverlay *layer = app->toasts()->shownLayer();
        QVERIFY(layer);
        QCOMPARE(layer->window(), &editor);
        QCOMPARE(layer->shownText(), QStringLiteral("Saved"));
        QVERIFY(editor.rect().contains(layer->geometry()));
        // Still one toast at a time: the next replaces it in the same window.
        ToastUtils::showWarning(QStringLiteral("Again"));
        // The same pointer means that the editor's layer was reused and not replaced by a new one.
        QCOMPARE(app->toasts()->shownLayer(), layer);
        QCOMPARE(layer->shownText(), QStringLiteral("Again"));
        QCOMPARE(editor.findChildren<ToastOverlay *>().size(), 1);
        // Back in the main window, toasts show there again.
        editor.close();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        ToastUtils::showInfo(QStringLiteral("Back"));
        // Closing only hides the editor, which lives on the stack, so its layer still exists and
        // can be asked whether it let go of the toast.
        QVERIFY(!layer->isShowingToast());
        QCOMPARE(app->toasts()->shownText(), QStringLiteral("Back"));
        // The toast disappears from wherever it shows.
        ToastUtils::hideCurrentSnackBar();
        QVERIFY(!app->toasts()->isShowingToast());
    }

    // While a modal window is open (an editor over the main window) the user can only be
    // working in it: a refusal told then shows on it, whichever window the system reports
    // active, be it the main window behind or none (the window manager has not yet moved the
    // focus, or the user's pointer is in another application).
    void toastShowsOnTheModalWindowOpen_data()
    {
        // Either "main" or "none": which window Qt is made to report as active. `onTheModal` says
        // where the toast has to land.
        QTest::addColumn<QString>("active");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("onTheModal");
        QTest::newRow("main window reported active") << "main" << QSize(360, 420) << true;
        QTest::newRow("no window active") << "none" << QSize(360, 420) << true;
        // A busy spinner's window holds no toast: the window it covers does.
        QTest::newRow("busy spinner") << "main" << QSize(96, 96) << false;
        // Nor does a short dialog (a typed confirmation: one field over its buttons), where the
        // toast would cover the field and the buttons the user needs next.
        QTest::newRow("short dialog") << "main" << QSize(360, 110) << false;
        // The short dialog is as wide as the editor in the first two rows, 360 pixels, so its
        // height alone, 110 against 420, makes the toast go to the main window.
        QTest::newRow("short dialog, none active") << "none" << QSize(360, 110) << false;
    }
    void toastShowsOnTheModalWindowOpen()
    {
        QFETCH(QString, active);
        QFETCH(QSize, size);
        QFETCH(bool, onTheModal);
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            m_fixture->prefs->setBool(QStringLiteral("has_accepted_privacy"), true);
        }
        MyApp *app = startApp();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QDialog editor(m_window.get());
        // Set before show(), because a change of modality has no effect on a window that is
        // already visible.
        editor.setWindowModality(Qt::WindowModal);
        // Fixed, so that neither a layout nor the window manager can change the size, which is
        // what the rows are about.
        editor.setFixedSize(size);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // This only changes which window Qt reports as active; it does not ask the window system.
        // It comes after the wait for exposure, since showing the editor can itself change the
        // active window.
        QApplication::setActiveWindow(active == u"main" ? static_cast<QWidget *>(m_window.get())
                                                        : nullptr);
        ToastUtils::showWarning(QStringLiteral("Please select avatar image"));
        ToastOverlay *layer = app->toasts()->shownLayer();
        QVERIFY(layer);
        QCOMPARE(layer->window(), onTheModal ? static_cast<QWidget *>(&editor)
                                             : static_cast<QWidget *>(m_window.get()));
        // Both sides of the same choice: the main window's overlay shows the toast exactly when
        // the modal window does not.
        QCOMPARE(app->toasts()->isShowingToast(), !onTheModal);
        editor.close();
    }

    void toastTextIsReadable_data()
    {
        QTest::addColumn<QColor>("seed");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QColor>("background"); // a persistent toast's own
        QTest::addColumn<QColor>("foreground");
        const QColor gold = QColor::fromRgba(0xFFD4AF37);
        const QColor blue(0x21, 0x96, 0xf3);
        // Two seeds with three kinds give six rows. Their colours stay invalid, since only the
        // persistent toast takes colours from its caller.
        for (const auto &[name, seed] : {std::pair{"gold", gold}, std::pair{"blue", blue}}) {
            QTest::addRow("%s info", name) << seed << int(Toast::Info) << QColor() << QColor();
            QTest::addRow("%s warning", name) << seed << int(Toast::Warning) << QColor() << QColor();
            QTest::addRow("%s error", name) << seed << int(Toast::Error) << QColor() << QColor();
        }
        QTest::newRow("persistent, default colours")
            << gold << int(Toast::Persistent) << QColor(Qt::black) << QColor(Qt::white);
        // White on this yellow has a contrast of about 1.3 to 1, and the dark pair in the next row
        // about 1.6 to 1. Both are far below the 4.5 the test asks for, so the toast has to use a
        // text colour other than the one it was given.
        QTest::newRow("persistent, white on a light background")
            << gold << int(Toast::Persistent) << QColor(0xff, 0xe0, 0x82) << QColor(Qt::white);
        QTest::newRow("persistent, dark on a dark background")
            << gold << int(Toast::Persistent) << QColor(0x30, 0x30, 0x30) << QColor(0x50, 0x50, 0x50);
    }
    void toastTextIsReadable()
    {
        QFETCH(QColor, seed);
        QFETCH(int, kind);
        QFETCH(QColor, background);
        QFETCH(QColor, foreground);
        MyApp *app = startApp();
        // Applied after startApp, which starts with gold, so that the row's seed is the one in
        // force when the toast takes its colours.
        ShellTheme::apply(seed);
        switch (Toast::Kind(kind)) {
        case Toast::Info:
            ToastUtils::showInfo(QStringLiteral("Copied"));
            break;
        case Toast::Warning:
            ToastUtils::showWarning(QStringLiteral("Please select avatar image"));
            break;
        case Toast::Error:
            ToastUtils::showError(QStringLiteral("Save failed"));
            break;
        case Toast::Persistent:
            ToastUtils::showPersistent(QStringLiteral("Testing"), QStringLiteral("Got it"), [] {},
                                       background, foreground);
            break;
        }
        ToastOverlay *toasts = app->toasts();
        QVERIFY(toasts->isShowingToast());
        // Asked from the overlay and not taken from `foreground`, because the toast may have
        // replaced the caller's colour.
        const QColor text = toasts->textColor();
        // Drawn at 90 %: whatever page is behind shows through a little.
        const QColor behind[] = {ShellTheme::scheme().surface, Qt::white, Qt::black};
        for (const QColor &under : behind) {
            // 4.5 to 1 is the least contrast WCAG level AA asks for text of normal size. It is
            // measured on the blended colour: black at 90 % over white comes out as a grey of
            // about 26 per channel, on which white text still has about 17 to 1.
            const double ratio = contrastRatio(text, blendOver(toasts->backgroundColor(), under));
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2 over %3: %4")
                                                  .arg(text.name(), toasts->backgroundColor().name(),
                                                       under.name())
                                                  .arg(ratio)));
        }
        // And the label draws in that colour.
        auto *label = toasts->findChild<QLabel *>(QStringLiteral("toastText"));
        // A style sheet reaches the label's palette when the widget is polished. Doing that now
        // keeps the next check from reading the palette of an unstyled label.
        label->ensurePolished();
        QCOMPARE(label->palette().color(QPalette::WindowText).rgb(), text.rgb());
        // A readable colour the caller chose is kept.
        if (kind == Toast::Persistent && foreground == QColor(Qt::white) && background == QColor(Qt::black))
            QCOMPARE(text, QColor(Qt::white));
    }

    void persistentToastIsDrawnAtNinetyPercent()
    {
        MyApp *app = startApp();
        QColor halfRed(255, 0, 0, 128);
        int pressed = 0;
        ToastUtils::showPersistent(
            QStringLiteral("stay"), QStringLiteral("Go"), [&] { ++pressed; }, halfRed, Qt::yellow);
        ToastOverlay *toasts = app->toasts();
        // The caller's alpha of 128, about 50 %, is replaced by the toast's own 90 %, while the
        // colour itself is kept: red is still 255.
        QCOMPARE(toasts->backgroundColor().alphaF(), 0.9f);
        QCOMPARE(toasts->backgroundColor().red(), 255);
        QVERIFY(toasts->dismissButton()->isVisible());
        // A click on a hidden or disabled button is lost, so the test waits until the action
        // button can take it.
        QTRY_VERIFY(toasts->isShowingToast() && toasts->actionButton()->isVisible() &&
                    toasts->actionButton()->isEnabled());
        QTest::mouseClick(toasts->actionButton(), Qt::LeftButton);
        QCOMPARE(pressed, 1);
        QVERIFY(!toasts->isShowingToast());
        // Dismissing is the desktop's swipe-away: hidden, no action.
        ToastUtils::showPersistent(QStringLiteral("again"), QStringLiteral("Go"),
                                   [&] { ++pressed; });
        // The count stays at 1 afterwards: this toast's action would have made it 2.
        QTest::mouseClick(toasts->dismissButton(), Qt::LeftButton);
        QVERIFY(!toasts->isShowingToast());
        QCOMPARE(pressed, 1);
    }

    void servicesReachToastsThroughTheNotifier()
    {
        MyApp *app = startApp();
        Notifier::instance().error(QStringLiteral("Save failed"));
        QCOMPARE(app->toasts()->shownText(), QStringLiteral("Save failed"));
        QCOMPARE(app->toasts()->shownKind(), Toast::Error);
        // rgb() leaves the alpha out, so the translucent toast can be compared with the opaque
        // error colour of the scheme.
        QCOMPARE(app->toasts()->backgroundColor().rgb(), ShellTheme::scheme().error.rgb());
    }

    void failingPageShowsTheErrorViewAndRetryRebuildsHome()
    {
        MyApp *app = startApp();
        // The builder throws instead of returning a page. pushNamed has to catch that and put an
        // error view where the page would have been, carrying the exception's text as its message.
        AppNavigator::registerRoute(
            QStringLiteral("/broken"),
            [](const QVariantMap &) -> QWidget * { throw std::runtime_error("layout exploded"); });
        // Both expectations must be set before the push that causes the messages. Qt Test uses up
        // one for each matching message and fails the test if an expected message does not come.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^构建错误小部件: layout exploded")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("layout exploded")));
        QWidget *page = app->navigator()->pushNamed(QStringLiteral("/broken"));
        auto *view = qobject_cast<ErrorViewWidget *>(page);
        QVERIFY(view);
        QCOMPARE(view->details().exception, QStringLiteral("layout exploded"));
        QCOMPARE(view->findChild<QLabel *>(QStringLiteral("errorMessage"))->text(),
                 QStringLiteral("layout exploded"));
        VANTI_VERIFY_PICTURE(m_window.get(), QStringLiteral("error-view"),
                             {"layout exploded", view->retryButton()->text()});

        QTest::mouseClick(view->retryButton(), Qt::LeftButton);
        // Retry does not put a new home page on top of the broken one: the stack goes from two
        // pages back to one, and that one is home.
        QCOMPARE(app->navigator()->depth(), 1);
        QVERIFY(qobject_cast<MyHomePage *>(app->navigator()->top()));
    }

    void startupFailureShowsTheErrorViewNotABlankWindow()
    {
        MyApp *app = startApp(ErrorDetails{QStringLiteral("the documents folder cannot be created"),
                                           QStringLiteral("data folders")});
        auto *view = qobject_cast<ErrorViewWidget *>(app->navigator()->top());
        QVERIFY(view);
        QVERIFY(view->isVisible());
        QVERIFY(view->retryButton()->isVisible());
    }

    void copyPutsTheReportOnTheClipboard()
    {
        MyApp *app = startApp();
        auto *view =
            new ErrorViewWidget(ErrorDetails{QStringLiteral("E1"), QStringLiteral("#0 f")});
        app->navigator()->push(view);
        QTest::mouseClick(view->copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), ErrorViewWidget::reportText(view->details()));
        QCOMPARE(app->toasts()->shownText(),
                 QStringLiteral("Error information copied to clipboard"));
    }

    void reportText_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("expected");
        // The same line of 37 dashes closes off the report above and below, in both languages, so
        // a change to it concerns both rows.
        const QString rule(37, u'-');
        QTest::newRow("en") << false
                            << QStringLiteral(
                                   "Please describe the steps to reproduce the error and "
                                   "the application version information:\n\n") +
                                   rule +
                                   QStringLiteral("\nError information:\nboom\n\nStack "
                                                  "trace:\n#0 main\n") +
                                   rule;
        QTest::newRow("zh") << true
                            << QStringLiteral(
                                   "请在此处描述错误发生时的操作步骤和应用版本信息:\n\n") +
                                   rule +
                                   QStringLiteral("\n错误信息:\nboom\n\n堆栈跟踪:\n#0 main\n") +
                                   rule;
    }
    void reportText()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, expected);
        // Set before the report is made, because the headings are picked from the language at the
        // time of the call.
        T::setChinese(chinese);
        const ErrorDetails details{QStringLiteral("boom"), QStringLiteral("#0 main")};
        QCOMPARE(ErrorViewWidget::reportText(details), expected);
        const QUrl mail = ErrorViewWidget::reportMailUrl(details);
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        QVERIFY(mail.toString(QUrl::FullyEncoded).contains(QLatin1String("&body=")));
        // Percent-encoding keeps "&" and "=" of the report from breaking the query.
        const QUrl tricky = ErrorViewWidget::reportMailUrl({QStringLiteral("a&b=c"), {}});
        // Unencoded, "a&b=c" would end the body at "a" and start a new field "b" with the value
        // "c". As "a%26b%3Dc" it stays one value. FullyEncoded is needed to see this, since other
        // formats may decode the text again.
        QVERIFY(tricky.toString(QUrl::FullyEncoded).contains(QLatin1String("a%26b%3Dc")));
    }

    void errorViewTextsFollowTheLanguage()
    {
        // The language is set before the view is built, and no app or window is needed to read the
        // button texts.
        T::setChinese(true);
        ErrorViewWidget view({QStringLiteral("x"), {}});
        QCOMPARE(view.retryButton()->text(), QStringLiteral("重试"));
        QCOMPARE(view.closeButton()->text(), QStringLiteral("关闭应用"));
        QCOMPARE(view.copyButton()->text(), QStringLiteral("复制信息"));
        QCOMPARE(view.reportButton()->text(), QStringLiteral("发送报告"));
        T::setChinese(false);
    }

    // Qt's own texts follow the app's language too: the scroll bar's menu and the file dialog
    // in Chinese after a switch to Chinese, in English again after a switch back.
    void qtOwnTextsFollowTheLanguage()
    {
        const QString catalogue =
            QDir(QtTranslations::folder()).filePath(QStringLiteral("qtbase_zh_CN.qm"));
        if (!QFile::exists(catalogue))
            QSKIP(qPrintable(QStringLiteral("Qt's Chinese catalogue %1 is missing: "
                                            "scripts/setup-deps installs it "
                                            "(qt6-translations-l10n)")
                                 .arg(catalogue)));
        // Stored before startApp starts the language, so the first check does not depend on the
        // system's own language.
        m_fixture->prefs->setStringLater(QStringLiteral("selected_locale"), QStringLiteral("en"));
        MyApp *app = startApp();
        // A function and not a stored string, so that each use looks the text up again in the
        // catalogue installed at that moment.
        const auto scrollHere = [] {
            return QCoreApplication::translate("QScrollBar", "Scroll here");
        };
        QCOMPARE(scrollHere(), QStringLiteral("Scroll here"));

        // The texts are compared straight after the call, so the catalogue has to be exchanged
        // before setLocale returns.
        m_fixture->locale->setLocale(QStringLiteral("zh"));
        QCOMPARE(scrollHere(), QStringLiteral("滚动至此"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"),
                 QStringLiteral("查找范围："));
        // What the user sees: the scroll bar's own menu.
        const QStringList shown = scrollBarMenu(app, QStringLiteral("scroll-bar-menu-zh"));
        QVERIFY2(shown.contains(QStringLiteral("滚动至此")), qPrintable(shown.join(u'|')));
        QVERIFY2(shown.contains(QStringLiteral("底部")), qPrintable(shown.join(u'|')));

        m_fixture->locale->setLocale(QStringLiteral("en"));
        QCOMPARE(scrollHere(), QStringLiteral("Scroll here"));
        QVERIFY(scrollBarMenu(app, QStringLiteral("scroll-bar-menu-en"))
                    .contains(QStringLiteral("Scroll here")));
    }

    void themeColourRecoloursAtOnce()
    {
        startApp();
        const QColor before = QApplication::palette().color(QPalette::Highlight);
        // Only the notification is sent; the test does not apply the theme itself. The palette is
        // read on the next line without waiting, so the whole path from the service to the
        // application palette has to be synchronous.
        ThemeService::notifyThemeColorChanged(QColor::fromRgba(0xFF16A34A));
        const QColor after = QApplication::palette().color(QPalette::Highlight);
        QVERIFY(before != after);
        // Green seed: the accent is green-dominant.
        QVERIFY(after.green() > after.red() && after.green() > after.blue());
    }

    void questionBoxIsAsWideAsItsTitle_data() { test::addLanguageRows(); }
    void questionBoxIsAsWideAsItsTitle()
    {
        // The window manager writes "title — Vanti" beside its buttons across the frame; a box
        // as narrow as a short question had the title cut.
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        // The display name belongs to the whole process, so it is kept here and put back at the
        // end for the tests that follow.
        const QString displayName = QApplication::applicationDisplayName();
        QApplication::setApplicationDisplayName(QStringLiteral("Vanti"));
        QWidget parent;
        parent.resize(400, 700);
        parent.show();
        // A QPointer, because it turns to null if the box is deleted, and the checks can then tell
        // that from a live box.
        QPointer<QMessageBox> box = openConfirmBox(&parent, QStringLiteral("deleteMomentConfirm"),
                                                   T::pick("确认删除", "Confirm Delete"),
                                                   T::pick("确定要删除这条动态吗？", "Delete this moment?"),
                                                   T::pick("取消", "Cancel"), T::pick("删除", "Delete"), {});
        QTRY_VERIFY(box && box->isVisible());
        // Measured in bold, the wider case, since window managers often draw titles in bold and
        // their font is not known here.
        QFont bold = box->font();
        bold.setBold(true);
        const int title = QFontMetrics(bold).horizontalAdvance(box->windowTitle() +
                                                               QStringLiteral(" \u2014 Vanti"));
        // The 100 pixels are room for the frame's buttons beside the title. A title 180 pixels
        // wide, for example, needs a box of at least 280.
        QVERIFY2(box->width() >= title + 100,
                 qPrintable(QStringLiteral("%1 wide for a title of %2").arg(box->width()).arg(title)));
        // Shown again, it keeps one strip of room, not two.
        box->hide();
        box->show();
        QCOMPARE(box->findChildren<QWidget *>(QStringLiteral("titleRoom")).size(), 1);
        box->close();
        QApplication::setApplicationDisplayName(displayName);
    }

    void storedGeometryIsRestored()
    {
        // The four values have to be stored before initialize() reads them. They are kept as
        // doubles and come back as whole pixels.
        m_fixture->prefs->setDoubleLater(QStringLiteral("window_width"), 640);
        m_fixture->prefs->setDoubleLater(QStringLiteral("window_height"), 480);
        m_fixture->prefs->setDoubleLater(QStringLiteral("window_x"), 120);
        m_fixture->prefs->setDoubleLater(QStringLiteral("window_y"), 90);
        MainWindow window;
        WindowManagerService::setWindow(&window);
        // The test never shows the window itself: initialize() applies the stored bounds and also
        // makes it visible. It works on the window given to setWindow, so that call comes first.
        WindowManagerService::initialize();
        QCOMPARE(window.size(), QSize(640, 480));
        QCOMPARE(window.pos(), QPoint(120, 90));
        QVERIFY(window.isVisible());
    }

    void outOfRangePositionIsCentred()
    {
        // Only x is out of range; y = 10 would be fine by itself. The two are judged as a pair, so
        // the window is centred on both axes and the sound y is not kept.
        m_fixture->prefs->setDoubleLater(QStringLiteral("window_x"), 6000);
        m_fixture->prefs->setDoubleLater(QStringLiteral("window_y"), 10);
        MainWindow window;
        WindowManagerService::setWindow(&window);
        WindowManagerService::initialize();
        const QRect area = window.screen()->availableGeometry();
        // The default size, 400 × 800, made to fit the test screen (768 pixels high).
        QCOMPARE(window.width(), 400);
        // frameGeometry() includes the window manager's frame, so the title bar has to be on the
        // screen as well, not just the contents.
        QVERIFY(area.contains(window.frameGeometry()));
        // Centred, give or take the window frame.
        const QPoint centred(area.x() + (area.width() - window.width()) / 2,
                             area.y() + (area.height() - window.height()) / 2);
        // manhattanLength() adds the distances on both axes: 3 pixels across and 5 down still
        // pass, 5 and 5 do not.
        QVERIFY2((window.pos() - centred).manhattanLength() <= 8,
                 qPrintable(QStringLiteral("%1,%2").arg(window.pos().x()).arg(window.pos().y())));
    }

    void resizeAndCloseStoreTheBounds()
    {
        MainWindow window;
        AppWindowListener listener;
        window.setListener(&listener);
        WindowManagerService::setWindow(&window);
        WindowManagerService::initialize();
        window.resize(700, 500);
        // A resize is saved only after a pause, so this check has to wait for the value to arrive.
        QTRY_COMPARE(m_fixture->prefs->number(QStringLiteral("window_width")), 700.0);
        // Sizes different from the first ones, so the values saved earlier cannot satisfy the
        // checks after the close. The close follows at once, before the pause of this resize is
        // over.
        window.resize(710, 520);
        window.close();
        // Closing saves at once, without the pause.
        QCOMPARE(m_fixture->prefs->number(QStringLiteral("window_width")), 710.0);
        QCOMPARE(m_fixture->prefs->number(QStringLiteral("window_height")), 520.0);
    }

    void popupsHideTheFloatingPanel()
    {
        startApp();
        bool open = true;
        // The observer learns whether the panel is open through the first function and opens or
        // closes it through the second. Here both work on a local variable in place of a real
        // panel.
        FloatingLayerObserver::setPanelControl({[&] { return open; }, [&](bool v) { open = v; }});
        QDialog dialog(m_window.get());
        dialog.show();
        QVERIFY(!open);
        dialog.hide();
        // The panel was open before the dialog came, so it is opened again once the dialog is
        // gone.
        QVERIFY(open);
        // The two functions refer to the local `open`, so they must be taken out before this
        // function returns.
        FloatingLayerObserver::setPanelControl({});
    }

    // A damaged preference value does not stop start-up: the step that reads it falls back to
    // its default and says so; the other steps read what is stored.
    // A damaged preferences file is told at start: what was taken instead and where the
    // damaged file is.
    void damagedPreferencesAreToldAtStart_data()
    {
        QTest::addColumn<bool>("lastGoodReadable");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("last good copy") << true << int(PreferenceStore::Recovery::FromLastGood)
                                        << "its last good copy is in use";
        QTest::newRow("defaults") << false << int(PreferenceStore::Recovery::Defaults)
                                  << "the app started with default settings";
    }
    void damagedPreferencesAreToldAtStart()
    {
        QFETCH(bool, lastGoodReadable);
        QFETCH(int, kind);
        QFETCH(QString, told);
        const QString path = m_fixture->path() + QStringLiteral(".damaged.json");
        const auto writeFile = [](const QString &file, const QByteArray &bytes) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        // The text breaks off after the key, so it cannot be read as JSON. The copy beside it is
        // either a whole object or a single brace, and that decides which recovery the row
        // expects.
        writeFile(path, "{\"api_configs\": ");
        writeFile(path + ".last-good", lastGoodReadable ? "{\"k\": \"v\"}" : "{");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
        PreferenceStore damaged(path);
        // openPreferences takes no store as argument and works on the shared instance, so the
        // damaged one is put in its place for this call. The fixture's store goes back straight
        // afterwards: `damaged` ends with this function, and startApp needs sound preferences.
        PreferenceStore::setInstance(&damaged);
        AppStartup::Result result;
        AppStartup::openPreferences(result);
        PreferenceStore::setInstance(m_fixture->prefs.get());
        QCOMPARE(int(result.preferences.kind), kind);
        // Only the start of the name is compared, since what follows ".corrupt-" is not fixed. The
        // notice further down has to name exactly this file.
        QVERIFY(result.preferences.damagedFile.startsWith(path + ".corrupt-"));

        startApp();
        QWidget *notice = AppStartup::tellPreferencesRecovery(m_window.get(), result.preferences);
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        const QString text = qobject_cast<QMessageBox *>(notice)->text();
        QVERIFY2(text.contains(told), qPrintable(text));
        QVERIFY2(text.contains(result.preferences.damagedFile), qPrintable(text));
        QTest::mouseClick(notice->findChild<QPushButton *>(QStringLiteral("confirmButton")),
                          Qt::LeftButton);
        // The notice is looked up by name again and again until it is gone. The pointer `notice`
        // is not used after the click, as the widget may already be deleted.
        QTRY_VERIFY(!m_window->findChild<QWidget *>(QStringLiteral("preferencesRecoveredNotice")));

        // A file that was read is not told about.
        QVERIFY(!AppStartup::tellPreferencesRecovery(m_window.get(), {}));
        // The pattern is the file's name with anything after it, so it takes the damaged file, its
        // last good copy and the file set aside as corrupt.
        for (const QString &name : QDir(QFileInfo(path).absolutePath())
                                       .entryList({QFileInfo(path).fileName() + "*"}, QDir::Files))
            QFile::remove(QFileInfo(path).absolutePath() + "/" + name);
    }

    void startupFallsBackWhereItCan_data()
    {
        QTest::addColumn<QVariant>("themeColor");
        QTest::addColumn<QVariant>("locale");
        QTest::addColumn<QStringList>("fellBack");
        QTest::addColumn<QRgb>("seed");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("sound values") << QVariant(qint64(0xFF16A34A)) << QVariant(QStringLiteral("zh"))
                                      << QStringList() << QRgb(0xFF16A34A) << true;
        QTest::newRow("theme colour as text") << QVariant(QStringLiteral("gold")) << QVariant(QStringLiteral("zh"))
                                              << QStringList{QStringLiteral("theme colour")} << QRgb(0xFFD4AF37) << true;
        QTest::newRow("language as a number") << QVariant(qint64(0xFF16A34A)) << QVariant(qint64(42))
                                              << QStringList{QStringLiteral("locale")} << QRgb(0xFF16A34A) << false;
        // The names are in the order in which the steps run, theme colour before locale, because
        // the two lists are compared as they stand.
        QTest::newRow("both damaged") << QVariant(true) << QVariant(1.5)
                                      << QStringList{QStringLiteral("theme colour"), QStringLiteral("locale")}
                                      << QRgb(0xFFD4AF37) << false;
    }
    void startupFallsBackWhereItCan()
    {
        QFETCH(QVariant, themeColor);
        QFETCH(QVariant, locale);
        QFETCH(QStringList, fellBack);
        QFETCH(QRgb, seed);
        QFETCH(bool, chinese);
        // The setter is chosen by the type the value has, so a wrong type is stored just as the
        // row gives it. Whole numbers go through toLongLong because a colour with full alpha does
        // not fit a signed 32-bit int: 0xFF16A34A is 4279673674.
        const auto store = [this](const QString &key, const QVariant &value) {
            if (value.typeId() == QMetaType::QString)
                m_fixture->prefs->setStringLater(key, value.toString());
            else if (value.typeId() == QMetaType::Bool)
                m_fixture->prefs->setBoolLater(key, value.toBool());
            else if (value.typeId() == QMetaType::Double)
                m_fixture->prefs->setDoubleLater(key, value.toDouble());
            else
                m_fixture->prefs->setIntLater(key, value.toLongLong());
        };
        store(QStringLiteral("theme_color"), themeColor);
        store(QStringLiteral("selected_locale"), locale);
        if (!fellBack.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed, using the default")));
        // One expectation covers one message, so the row with two damaged values needs a second.
        if (fellBack.size() > 1)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed, using the default")));
        AppStartup::Result result;
        // The preferences are opened first, since the later steps read from them. All the steps
        // write into the same `result`, which collects the names of those that fell back.
        AppStartup::openPreferences(result);
        AppStartup::loadThemeColor(result);
        AppStartup::initPathRoots(result);
        AppStartup::initLocale(result);
        AppStartup::initLocalization(result);
        // Falling back is not a failure: the steps name themselves in `fellBack` and leave `error`
        // empty, so the app does not open with the error view.
        QVERIFY(!result.error);
        QCOMPARE(result.fellBack, fellBack);
        QCOMPARE(result.seedColor.rgba(), seed);
        QCOMPARE(T::isChinese(), chinese);
        T::setChinese(false);
    }

    void sendReportWithoutAddressCopiesTheReport()
    {
        MyApp *app = startApp();
        // A precondition of the test: with no address to send to, the button copies the report
        // instead.
        QVERIFY(ErrorViewWidget::supportAddress().isEmpty());
        auto *view = new ErrorViewWidget(ErrorDetails{QStringLiteral("E2"), QStringLiteral("#0 g")});
        app->navigator()->push(view);
        // Emptied first, so that text left from an earlier copy cannot pass for this one.
        QApplication::clipboard()->clear();
        QTest::mouseClick(view->reportButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), ErrorViewWidget::reportText(view->details()));
        QCOMPARE(app->toasts()->shownText(),
                 QStringLiteral("No report address is set; the error information was copied to the clipboard"));
    }

    // Alt+Left and the mouse's back button leave a pushed page; the last page stays.
    void backLeavesPushedPages()
    {
        MyApp *app = startApp();
        AppNavigator *nav = app->navigator();
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        auto *bar = new PageTitleBar(QStringLiteral("Pushed"), page);
        layout->addWidget(bar);
        layout->addStretch(1);
        nav->push(page);
        QCOMPARE(nav->depth(), 2);
        // The click lands on a label deep inside the page, not on the navigator, so the back
        // button has to work from there too. The page and its bar are not used after this, as
        // leaving a page may delete it.
        QTest::mouseClick(bar->titleLabel(), Qt::BackButton);
        QCOMPARE(nav->depth(), 1);
        // Only home is left, so the same button changes nothing and the depth stays 1.
        QTest::mouseClick(nav->top(), Qt::BackButton);
        QCOMPARE(nav->depth(), 1);
        auto *second = new QWidget;
        auto *secondBar = new PageTitleBar(QStringLiteral("Second"), second);
        (new QVBoxLayout(second))->addWidget(secondBar);
        nav->push(second);
        // Calls the navigator directly, without a key press or a mouse click in between.
        nav->goBack();
        QCOMPARE(nav->depth(), 1);
    }

    // The back button of a dialog drawn with a title bar closes the dialog, not the page.
    void backInADialogClosesTheDialog()
    {
        MyApp *app = startApp();
        AppNavigator *nav = app->navigator();
        auto *page = new QWidget;
        nav->push(page);
        // The dialog's parent is the pushed page, so a title bar that went back through the
        // navigator would take away the page underneath. The depth of 2 at the end shows that it
        // did not.
        auto *dialog = new QDialog(page);
        auto *bar = new PageTitleBar(QStringLiteral("Editor"), dialog);
        (new QVBoxLayout(dialog))->addWidget(bar);
        dialog->show();
        bar->backButton()->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(nav->depth(), 2);
    }
};

VANTI_REGISTER_TEST(TestFrame)
#include "tst_frame.moc"
