// The creator tools' floating panel: moving and resizing inside the window, its own route
// table, home, minimize with a chat waiting for a reply, which popups hide it, and the mouse
// reaching the page beside it.
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/ChatPageState.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "core/mcp/McpServerConfig.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/ui/LanguageSwitch.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/creator/FloatingFrame.h"
#include "ui/ai/PromptSettingsPage.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/common/ErrorViewWidget.h"
#include "ui/common/PageTitleBar.h"
#include "ui/creator/CommonTextsPage.h"
#include "ui/creator/ShortcutPage.h"
#include "ui/mcp/McpServerPage.h"
#include "ui/prompts/InjectedPromptsPage.h"
#include "ui/prompts/PromptPages.h"
#include "ui/settings/ApiSettingsPage.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::creator;

namespace {

// Opens the floating panel in a whole main window, works it with the mouse, its buttons and direct
// calls, and checks its geometry, routes, visibility and the controller's open state. Each test
// gets a new frame from init; openPanel clicks the ball there and waits for the entrance to end,
// so that later steps meet a settled panel. Tests that need a chat under the panel put a
// ChatBeneath on the frame's root navigator, and it has to go before the frame does. Sizes are
// expected as fractions of the layer the panel lies in.
FloatingBallController &controller()
{
    return FloatingBallController::instance();
}

// A chat screen on the root navigator (a real page on a stored chat whose API config points
// at a loopback server).
class ChatBeneath
{
public:
    // Saves the record, opens a page on it and returns once the session is ready and its messages
    // are loaded, so tests can take a row count straight away.
    explicit ChatBeneath(AppNavigator *root)
    {
        if (!PathUtils::isInitialised())
            PathUtils::init();
        // The current millisecond in the id keeps the chats of successive tests apart. The server
        // is a member, so it already exists when the record is built to point at it.
        Record record = test::openAiChatRecord(
            QStringLiteral("panel-chat-%1").arg(Clock::nowMs()), server);
        test::wait(StorageService().saveChatRecord(record));
        page = ChatDetailPage::forRecord(record);
        root->push(page);
        QTRY_VERIFY(page->session().isReady());
        test::wait(page->session().messageManager()->refreshMessages());
    }
    // Ends whatever request cycle a test left open, then disposes of the page. The cleanup task is
    // taken out while the page still exists, since its state is reached through the page, and is
    // awaited only after the page is deleted. The workers are settled last.
    ~ChatBeneath()
    {
        page->session().cycles().closeAll();
        page->dispose();
        std::optional<QCoro::Task<void>> cleanup = page->state().takeCleanup();
        delete page;
        if (cleanup)
            test::wait(std::move(*cleanup));
        test::settleWorkers();
    }

    // Destroyed only after the destructor's body has run, so it is still there while the page
    // shuts down.
    test::LoopbackServer server;
    // Owned here: the destructor deletes it while the root navigator still exists.
    ChatDetailPage *page = nullptr;
};

// Looks through the top-level widgets because the question is a window of its own. Hidden boxes
// are passed over, so one that is closed but not yet deleted does not count. Returns null when no
// question is showing, which lets callers poll for both its arrival and its end.
QMessageBox *refreshQuestion()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->objectName() == QLatin1String("confirmRefreshChat") && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

class TestFloatingPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ScopedIntervals> m_quick;
    // Built after the shortened intervals and destroyed before them, so they hold for its whole
    // life.
    std::unique_ptr<FloatingFrame> m_frame;

    // Returns null if the click opened no panel. An entrance that does not end in time gives only
    // a warning, because QVERIFY leaves with a plain return and cannot be used in a function that
    // returns a value.
    FloatingPanelDialog *openPanel()
    {
        m_frame->clickBall();
        FloatingPanelDialog *panel = m_frame->panel();
        // The entrance (shortened) has ended.
        if (panel &&
            !QTest::qWaitFor([panel] { return !panel->isEntering(); }, vanti::test::kWaitMs))
            qWarning("the floating panel's entrance did not end");
        return panel;
    }
    // The layer's size, not the top-level window's: the panel's fractions are taken from it.
    QSize window() const { return m_frame->layer()->size(); }

private Q_SLOTS:
    // The frame comes last, so that it is built with the intervals shortened and the prompt pages
    // installed.
    void init()
    {
        m_quick = std::make_unique<test::ScopedIntervals>();
        installPromptPages();
        m_frame = std::make_unique<FloatingFrame>();
    }
    void cleanup()
    {
        // The reverse of init, with the globals reset only when no widget of the frame is left.
        m_frame.reset();
        m_quick.reset();
        test::resetGlobals();
    }

    void opensCentredAtItsFirstSize()
    {
        FloatingPanelDialog *panel = openPanel();
        QVERIFY(panel);
        const QSize W = window();
        // A tenth of the width is free on either side and a fifth of the height above and below.
        // In a layer of 1000 by 700 that is a panel at (100, 140), 800 by 420.
        QCOMPARE(panel->geometry(), QRectF(W.width() * 0.1, W.height() * 0.2, W.width() * 0.8,
                                           W.height() * 0.6)
                                        .toRect());
        QVERIFY(panel->isPositioned());
        QCOMPARE(panel->header()->height(), FloatingPanelDialog::kHeaderHeight);
        QVERIFY(qobject_cast<ShortcutPage *>(panel->navigator()->top()));
    }

    // Each step is far longer than the layer is wide or high, so only the edge can stop it, and it
    // leaves the other axis at 0.
    void movesStopAtTheEdges_data()
    {
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<QString>("edge");
        QTest::newRow("left") << QPointF(-5000, 0) << "left";
        QTest::newRow("right") << QPointF(5000, 0) << "right";
        QTest::newRow("top") << QPointF(0, -5000) << "top";
        QTest::newRow("bottom") << QPointF(0, 5000) << "bottom";
    }
    void movesStopAtTheEdges()
    {
        QFETCH(QPointF, delta);
        QFETCH(QString, edge);
        FloatingPanelDialog *panel = openPanel();
        const QRect before = panel->geometry();
        panel->moveBy(delta);
        const QRect after = panel->geometry();
        const QRect layer = m_frame->layer()->rect();
        // An edge stops the panel and does not squeeze it.
        QCOMPARE(after.size(), before.size());
        if (edge == QLatin1String("left"))
            QCOMPARE(after.left(), 0);
        else if (edge == QLatin1String("right"))
            QCOMPARE(after.right(), layer.right());
        else if (edge == QLatin1String("top"))
            QCOMPARE(after.top(), 0);
        else
            QCOMPARE(after.bottom(), layer.bottom());
        // The other axis stays.
        if (delta.x() == 0)
            QCOMPARE(after.left(), before.left());
        else
            QCOMPARE(after.top(), before.top());
    }

    // The header and the handle follow the mouse.
    void headerAndHandleFollowTheMouse()
    {
        FloatingPanelDialog *panel = openPanel();
        const QRect before = panel->geometry();
        QWidget *header = panel->header();
        const QPoint grip(header->width() / 2, header->height() / 2);
        QTest::mousePress(header, Qt::LeftButton, {}, grip);
        // Short enough to stay clear of every edge, so the panel must shift by the full step.
        QTest::mouseMove(header, grip + QPoint(-30, 20));
        QTest::mouseRelease(header, Qt::LeftButton, {}, grip + QPoint(-30, 20));
        QCOMPARE(panel->geometry(), before.translated(-30, 20));

        const QSize W = window();
        QWidget *handle = panel->resizeHandle();
        const QPoint corner = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, corner);
        QTest::mouseMove(handle, corner + QPoint(-100, -70));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, corner + QPoint(-100, -70));
        // Pixels dragged become a share of the layer: 100 pixels in a layer 1000 wide take the
        // width from 0.8 to 0.7. Neither side may reach the lower limit of 0.5 here, or the plain
        // difference would no longer hold.
        QCOMPARE(panel->widthFraction(), 0.8 - 100.0 / W.width());
        QCOMPARE(panel->heightFraction(), 0.6 - 70.0 / W.height());
        // Pulling the handle leaves the top left corner where the header drag put it.
        QCOMPARE(panel->geometry().topLeft(), before.translated(-30, 20).topLeft());
    }

    // Width and height share the limits 0.5 and 0.8. The panel opens at 0.8 by 0.6, so in the
    // first row only the height really grows.
    void resizeStopsAtTheLimits_data()
    {
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<double>("fraction");
        QTest::newRow("past 0.8") << QPointF(5000, 5000) << 0.8;
        QTest::newRow("below 0.5") << QPointF(-5000, -5000) << 0.5;
    }
    void resizeStopsAtTheLimits()
    {
        QFETCH(QPointF, delta);
        QFETCH(double, fraction);
        FloatingPanelDialog *panel = openPanel();
        panel->moveBy(QPointF(-5000, -5000)); // room to grow
        panel->resizeBy(delta);
        QCOMPARE(panel->widthFraction(), fraction);
        QCOMPARE(panel->heightFraction(), fraction);
        const QSize W = window();
        QCOMPARE(panel->geometry().size(),
                 QSizeF(W.width() * fraction, W.height() * fraction).toSize());
    }

    void resizeNearTheEdgeMovesThePanelBack()
    {
        FloatingPanelDialog *panel = openPanel();
        // Down to half the layer each way, which leaves the panel room to grow again from the
        // corner.
        panel->resizeBy(QPointF(-5000, -5000));
        panel->moveBy(QPointF(5000, 5000)); // against the right and bottom edges
        const QRect layer = m_frame->layer()->rect();
        QCOMPARE(panel->geometry().right(), layer.right());
        // The left edge is now at half the layer, and 0.8 of the width from there would end at
        // 1.3. The panel has to give way to the left until it starts at 0.2, which is 200 in a
        // layer 1000 wide.
        panel->resizeBy(QPointF(5000, 5000));
        QCOMPARE(panel->widthFraction(), 0.8);
        const QRect grown = panel->geometry();
        QCOMPARE(grown.right(), layer.right());
        QCOMPARE(grown.bottom(), layer.bottom());
        QCOMPARE(grown.left(), qRound(layer.width() * 0.2));
    }

    void shrunkWindowCutsThePanelToFit()
    {
        FloatingPanelDialog *panel = openPanel();
        // At its first size this puts the left edge at 0.2 of the width and the top at 0.4 of the
        // height.
        panel->moveBy(QPointF(5000, 5000));
        const QPoint topLeft = panel->geometry().topLeft();
        m_frame->window->resize(600, 420);
        // The layer follows the window's new size with a delay, so nothing is measured before it
        // has shrunk.
        QTRY_VERIFY(m_frame->layer()->width() < 1000);
        const QRect layer = m_frame->layer()->rect();
        const QRect cut = panel->geometry();
        // The corner is kept in pixels and the size gives way, unlike a resize by the handle,
        // which moves the panel.
        QCOMPARE(cut.topLeft(), topLeft);
        // The right and bottom margins are 0: the panel ends at the window's edges.
        QCOMPARE(cut.right(), layer.right());
        QCOMPARE(cut.bottom(), layer.bottom());
        // With a layer going from 1000 to 600 wide, the left edge stays at 200 and 400 remain,
        // less than the 480 that 0.8 would ask for.
        QVERIFY(cut.width() < qRound(layer.width() * 0.8));
    }

    // A route the panel has no page for ends at the shortcut page, not at an error.
    void routesOfThePanel_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("page");
        QTest::newRow("shortcut") << "/creator/shortcut" << "vanti::ui::ShortcutPage";
        QTest::newRow("unknown") << "/creator/no_such_tool" << "vanti::ui::ShortcutPage";
        QTest::newRow("not yet built") << "/creator/knowledge" << "vanti::ui::ShortcutPage";
        QTest::newRow("common texts") << "/creator/common_texts" << "vanti::ui::CommonTextsPage";
        QTest::newRow("settings") << "/creator/settings" << "vanti::ui::ApiSettingsPage";
        QTest::newRow("custom prompts") << "/creator/custom_prompts"
                                        << "vanti::ui::PromptSettingsPage";
        QTest::newRow("notebook") << "/creator/notebook" << "vanti::ui::NotebookManagementPage";
        QTest::newRow("masks") << "/creator/masks" << "vanti::ui::MaskSettingsPage";
    }
    void routesOfThePanel()
    {
        QFETCH(QString, route);
        QFETCH(QString, page);
        FloatingPanelDialog *panel = openPanel();
        QWidget *shown = panel->navigator()->pushNamed(route);
        QCOMPARE(QString::fromLatin1(shown->metaObject()->className()), page);
        // The fallback counts as a push too: a second shortcut page lies on the first.
        QCOMPARE(panel->navigator()->depth(), 2);
    }

    // The panel's own box is see-through black; the pages in it are not, or the page beneath
    // the panel shows through their text.
    void pagesInThePanelHideWhatIsBeneath()
    {
        auto *beneath = new QWidget;
        // Without this the palette's window colour would not be painted and the two grabs could
        // not differ.
        beneath->setAutoFillBackground(true);
        m_frame->root()->push(beneath);
        FloatingPanelDialog *panel = openPanel();
        QWidget *page = panel->navigator()->pushNamed(QStringLiteral("/creator/settings"));
        QVERIFY(qobject_cast<ApiSettingsPage *>(page));
        // Four pixels in from the navigator's bottom left corner, in the window's coordinates
        // because the whole window is grabbed.
        const QPoint probe = panel->navigator()->mapTo(
            m_frame->window.get(), panel->navigator()->rect().bottomLeft() + QPoint(4, -4));
        // Recolours the page beneath and returns the probe's pixel. grab() paints the window
        // afresh, so no event loop has to run in between.
        auto drawnOver = [&](const QColor &colour) {
            QPalette palette = beneath->palette();
            palette.setColor(QPalette::Window, colour);
            beneath->setPalette(palette);
            return m_frame->window->grab().toImage().pixelColor(probe);
        };
        // A page that let anything through would mix in red once and blue once, and the two pixels
        // would differ.
        QCOMPARE(drawnOver(Qt::red), drawnOver(Qt::blue));
    }

    // Before the panel has its storage facade the injected prompts route shows only a spinner;
    // afterwards the page itself, over the panel's facade.
    void injectedPromptsWaitForTheStorage()
    {
        // Opened directly and not through openPanel(), whose wait runs the event loop and could
        // let the storage arrive before the first push.
        m_frame->ball()->openPanel();
        FloatingPanelDialog *panel = m_frame->panel();
        QVERIFY(panel && !panel->storage());
        QWidget *early = panel->navigator()->pushNamed(QStringLiteral("/creator/injected_prompts"));
        QVERIFY(!qobject_cast<InjectedPromptsPage *>(early));
        QVERIFY(early->findChild<QWidget *>(QStringLiteral("loadingIndicator")));

        QTRY_VERIFY(panel->storage());
        // The arrival of the storage does not swap the waiting page; only a new push of the route
        // gives the real one.
        QVERIFY(panel->navigator()->top() == early); // it stays until left
        QWidget *later = panel->navigator()->pushNamed(QStringLiteral("/creator/injected_prompts"));
        QVERIFY(qobject_cast<InjectedPromptsPage *>(later));
    }

    // The fallback to the shortcut page belongs to the panel alone: the same route on the root
    // navigator gives the error view.
    void rootNavigatorStillShowsTheErrorView()
    {
        QWidget *page = m_frame->root()->pushNamed(QStringLiteral("/creator/no_such_tool"));
        QVERIFY(qobject_cast<ErrorViewWidget *>(page));
    }

    void homeLeavesOneFreshShortcutPage()
    {
        FloatingPanelDialog *panel = openPanel();
        QTRY_VERIFY(panel->storage());
        AppNavigator *nav = panel->navigator();
        QWidget *first = nav->top();
        nav->pushNamed(QStringLiteral("/creator/common_texts"));
        nav->pushNamed(QStringLiteral("/creator/custom_prompts"));
        nav->pushNamed(QStringLiteral("/creator/notebook"));
        QCOMPARE(nav->depth(), 4);
        // Turns null when the page is deleted, which happens some time after the click.
        QPointer<QWidget> firstPage = first;
        panel->homeButton()->click();
        QCOMPARE(nav->depth(), 1);
        QVERIFY(qobject_cast<ShortcutPage *>(nav->top()));
        // Depth 1 alone would also be true if home had merely popped back to the first page.
        QVERIFY(nav->top() != first);
        QTRY_VERIFY(!firstPage); // the old pages are gone
        // Going home also stores the route.
        QCOMPARE(m_frame->fixture.prefs()
                     .getString(QStringLiteral("floating_ball_last_route"))
                     .value_or(QString()),
                 QStringLiteral("/creator/shortcut"));
    }

    // The answer is the first part of the button's object name, so "cancel" presses cancelButton.
    // It stays empty where no question is expected.
    void minimize_data()
    {
        QTest::addColumn<bool>("requesting");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("redrawn");
        QTest::newRow("no request, no question") << false << QString() << false;
        QTest::newRow("cancel") << true << "cancel" << false;
        QTest::newRow("confirm redraws") << true << "confirm" << true;
    }
    void minimize()
    {
        QFETCH(bool, requesting);
        QFETCH(QString, answer);
        QFETCH(bool, redrawn);
        // Made once the frame exists and destroyed at the end of the test, before cleanup takes
        // the frame away.
        ChatBeneath chat(m_frame->root());
        FloatingPanelDialog *panel = openPanel();
        // A message the page has not drawn yet: only a redraw shows it.
        const int rowsBefore = chat.page->model().rowCount(QModelIndex());
        // Goes straight into the session's list without telling the model, so the row count stays
        // as it was until the page is redrawn.
        chat.page->session().fields().messages.append(
            Record{{"id", "m1"}, {"role", "user"}, {"content", "Hello"},
                   {"timestamp", toStd(Clock::nowIso())}});
        QCOMPARE(chat.page->model().rowCount(QModelIndex()), rowsBefore);
        // An open cycle stands for a chat still waiting for its reply. Nothing here closes it;
        // ChatBeneath does so at the end.
        if (requesting)
            chat.page->session().cycles().open();

        panel->minimizeButton()->click();
        // The panel is gone at once in every row, before any question has been answered.
        QVERIFY(!controller().panelOpen());
        QVERIFY(!panel->isVisible());
        if (!requesting) {
            // minimize asks before it hides and finishes at once without a request.
            QVERIFY(m_frame->ball()->isVisible());
            QVERIFY(!refreshQuestion());
        } else {
            QTRY_VERIFY(refreshQuestion());
            // The ball steps aside while the question is open, and is back once it is answered.
            QVERIFY(!m_frame->ball()->isVisible());
            refreshQuestion()->findChild<QPushButton *>(answer + QStringLiteral("Button"))->click();
            QTRY_VERIFY(!refreshQuestion());
            QTRY_VERIFY(m_frame->ball()->isVisible());
        }
        // The answer reaches minimize once the question's window has closed.
        QTRY_COMPARE(chat.page->model().rowCount(QModelIndex()), rowsBefore + (redrawn ? 1 : 0));
        // The question was the root's: closing it does not reopen the panel.
        QVERIFY(!controller().panelOpen());
    }

    // Both kinds of popup with both kinds of owner: the owner decides, not the kind.
    void whichPopupsHideThePanel_data()
    {
        QTest::addColumn<bool>("menu");
        QTest::addColumn<bool>("fromPanel");
        QTest::newRow("menu of a panel page") << true << true;
        QTest::newRow("dialog of a panel page") << false << true;
        QTest::newRow("menu of the window") << true << false;
        QTest::newRow("dialog of the window") << false << false;
    }
    void whichPopupsHideThePanel()
    {
        QFETCH(bool, menu);
        QFETCH(bool, fromPanel);
        FloatingPanelDialog *panel = openPanel();
        // The parent ties the popup to a page in the panel or to the main window. The cast gives
        // both branches one type.
        QWidget *owner = fromPanel ? panel->navigator()->top()
                                   : static_cast<QWidget *>(m_frame->window.get());
        // Deletes the popup at the end of the test, while its parent is still alive.
        std::unique_ptr<QWidget> popup;
        if (menu) {
            auto *m = new QMenu(owner);
            m->addAction(QStringLiteral("Entry"));
            popup.reset(m);
            m->popup(owner->mapToGlobal(QPoint(10, 10)));
        } else {
            popup = std::make_unique<QDialog>(owner);
            popup->show();
        }
        QVERIFY(popup->isVisible());
        // A popup of the panel's own page changes nothing, while one of the window closes the
        // panel until it is hidden.
        QCOMPARE(panel->isVisible(), fromPanel);
        QCOMPARE(controller().panelOpen(), fromPanel);
        popup->hide();
        QVERIFY(controller().panelOpen());
        QVERIFY(panel->isVisible());
    }

    // Outside the panel the mouse reaches the page beneath; over it, the panel.
    void clickBesideThePanelReachesThePageBeneath()
    {
        auto *beneath = new QPushButton(QStringLiteral("Beneath"));
        m_frame->root()->push(beneath);
        QSignalSpy clicked(beneath, &QPushButton::clicked);
        FloatingPanelDialog *panel = openPanel();
        // Clicks go to the window and not to a widget, so that Qt itself picks the widget under
        // the point. A click sent to a widget would skip the very choice tested here.
        QWindow *window = m_frame->window->windowHandle();
        QWidget *layer = m_frame->layer();
        const auto inWindow = [&](QPoint p) { return layer->mapTo(m_frame->window.get(), p); };

        // Half way between the layer's left edge and the panel, which opens at a tenth of the
        // width: x is 50 in a layer 1000 wide.
        const QPoint beside(panel->geometry().left() / 2, layer->height() / 2);
        QTest::mouseClick(window, Qt::LeftButton, {}, inWindow(beside));
        QTRY_COMPARE(clicked.count(), 1);

        const QPoint over = panel->geometry().center();
        QVERIFY(panel->isAncestorOf(m_frame->window->childAt(inWindow(over))));
        QTest::mouseClick(window, Qt::LeftButton, {}, inWindow(over));
        // Still one: the second click ended in the panel and did not fall through to the button.
        QCOMPARE(clicked.count(), 1);

        // With the panel minimized and the ball switched off, nothing of the layer is left.
        panel->minimizeButton()->click();
        // Minimizing alone would bring the ball back, and the layer would go on taking the mouse
        // there.
        controller().setEnabled(false);
        QCOMPARE(m_frame->window->childAt(inWindow(over)), beneath);
    }

    // The MCP page, opened from the panel's shortcut at the window's first width, carries its
    // whole title; where the bar is narrower than the title, the title is cut with an ellipsis
    // (whole in its tool tip) and the bar's add button keeps its place. The server cards fit
    // the panel: switches in view, no sideways scrolling.
    void mcpTitleFitsThePanel_data() { test::addLanguageRows(); }
    void mcpTitleFitsThePanel()
    {
        QFETCH(bool, chinese);
        // Before the panel and its page are built, so both are made in the row's language.
        test::switchLanguage(chinese);
        if (!PathUtils::isInitialised())
            PathUtils::init();
        StorageService storage;
        test::wait(storage.ensureDatabaseInitialized());
        // Servers already in the database would add cards, and exactly two are expected below.
        for (const Record &row : test::wait(storage.getAllMcpServers()))
            test::wait(storage.deleteMcpServer(toQ(row["id"].get<std::string>())));
        // Stores one server through the same row form the storage reads, with a single time, in
        // microseconds, for both its creation and its last change.
        const auto store = [&storage](const QString &name, const QString &url, bool active,
                                      qint64 at) {
            McpServerConfig server;
            server.id = newUuid();
            server.name = name;
            server.url = url;
            server.isActive = active;
            server.createdAtMicros = at;
            server.updatedAtMicros = at;
            test::wait(storage.insertMcpServer(server.toRow()));
        };
        store(QStringLiteral("Everything"), QStringLiteral("http://127.0.0.1:3001/mcp"), true,
              1'000'000);
        // The long name and address are what could push a card past the panel's width, and with
        // this server off both states of the switch are present.
        store(QStringLiteral("Knowledge base of the team"),
              QStringLiteral("https://mcp.knowledge.example.com/v1/streamable-http/mcp"), false,
              2'000'000);
        AppNavigator::registerRoute(QStringLiteral("/creator/mcp"),
                                    [](const QVariantMap &) { return new McpServerPage; });
        m_frame->window->resize(int(WindowManagerService::kDefaultWidth), 760);
        // The panel takes its width from the layer when it opens, so the layer must have its new
        // size first.
        QTRY_COMPARE(window().width(), int(WindowManagerService::kDefaultWidth));
        FloatingPanelDialog *panel = openPanel();
        auto *page = qobject_cast<McpServerPage *>(
            panel->navigator()->pushNamed(QStringLiteral("/creator/mcp")));
        QVERIFY(page);
        test::wait(page->waitUntilLoaded());
        PageTitleBar *bar = PageTitleBar::visibleIn(page);
        QVERIFY(bar);
        QCOMPARE(bar->title(), chinese ? QStringLiteral("MCP 服务器管理")
                                       : QStringLiteral("MCP Server Management"));
        QLabel *label = bar->titleLabel();
        // Waits for the layout: before the bar spans the page, the positions below would mean
        // nothing.
        QTRY_COMPARE(bar->width(), page->width());
        QTRY_VERIFY(label->isVisible() && label->width() > 0);
        QCOMPARE(label->toolTip(), bar->title());
        auto *add = page->findChild<QToolButton *>(QStringLiteral("addButton"));
        QVERIFY(add && add->isVisible());
        // Both rectangles are mapped to the bar so that they can be compared. QRect's right() is
        // the last column inside, so the label may touch the button but not share a column with
        // it.
        const QRect addAt(add->mapTo(bar, QPoint(0, 0)), add->size());
        const QRect labelAt(label->mapTo(bar, QPoint(0, 0)), label->size());
        QVERIFY(bar->rect().contains(addAt));
        QVERIFY2(labelAt.left() >= 0 && labelAt.right() < addAt.left(),
                 qPrintable(QStringLiteral("title %1..%2, add button from %3")
                                .arg(labelAt.left())
                                .arg(labelAt.right())
                                .arg(addAt.left())));
        auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("cardScroll"));
        QTRY_VERIFY(scroll && scroll->isVisible());
        QTRY_VERIFY(!scroll->horizontalScrollBar()->isVisible());
        // Searched for only after the page has loaded, since each stored server gives one card.
        const auto cards = page->findChildren<QWidget *>(QStringLiteral("serverCard"));
        QCOMPARE(cards.size(), 2);
        for (QWidget *card : cards) {
            auto *toggle = card->findChild<QWidget *>(QStringLiteral("activeSwitch"));
            // In the viewport's coordinates, where contains() asks for the whole switch to be in
            // view, downwards as well as sideways.
            const QRect at(toggle->mapTo(scroll->viewport(), QPoint(0, 0)), toggle->size());
            QVERIFY(scroll->viewport()->rect().contains(at));
        }
        // An empty result counts as a picture that was not saved.
        QVERIFY(!test::saveScreenshot(m_frame->window.get(), QStringLiteral("floating_panel_mcp_") +
                                                                 (chinese ? "zh" : "en"))
                     .isEmpty());
    }

    void screenshotOverAChat_data() { test::addLanguageRows(); }
    void screenshotOverAChat()
    {
        QFETCH(bool, chinese);
        // Pushed before the panel opens, so that the picture shows the panel over a chat.
        ChatBeneath chat(m_frame->root());
        test::useLanguage(chinese);
        FloatingPanelDialog *panel = openPanel();
        QVERIFY(qobject_cast<ShortcutPage *>(panel->navigator()->top()));
        QCOMPARE(panel->homeButton()->toolTip(), chinese ? QStringLiteral("快捷方式")
                                                         : QStringLiteral("Shortcut"));
        QVERIFY(!test::saveScreenshot(m_frame->window.get(), QStringLiteral("floating_panel_") +
                                                                 (chinese ? "zh" : "en"))
                     .isEmpty());
        // Pushed on the same open panel, so the second picture differs from the first only in the
        // page inside it.
        panel->navigator()->pushNamed(QStringLiteral("/creator/settings"));
        QVERIFY(!test::saveScreenshot(m_frame->window.get(),
                                      QStringLiteral("floating_panel_settings_") +
                                          (chinese ? "zh" : "en"))
                     .isEmpty());
    }
};

VANTI_REGISTER_TEST(TestFloatingPanel)
#include "tst_floatingpanel.moc"
