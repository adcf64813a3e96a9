// The shortcut page: each tile opens its page (or the chat settings, saved as the Settings tab
// saves them), tiles without a page are disabled, and moves by menu or by drop are stored.
#include "tests/ui/creator/CreatorTestSupport.h"

#include "core/platform/PreferenceStore.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/AppNavigator.h"
#include "ui/creator/ShortcutPage.h"
#include "ui/creator/ShortcutTile.h"
#include "ui/settings/SettingsStore.h"

#include <QMimeData>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::creator;

namespace {
// The ids here drive two things: registerPages gives each a route, and clickOpensTheTilesPage gets
// one data row for each. An id added to this list is thus tested with no further change, provided
// the shortcut page has an available tile for it.
const QStringList kPagesToday{"masks", "custom_prompts", "common_texts", "injected_prompts",
                              "mcp"};
}

// Each test runs on a fresh fixture from init() and builds its own window through openPage().
// Tests that need stored preferences or settings hooks set them before that call, so that the page
// already finds them when it is built.
class TestShortcutPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<CreatorFixture> m_fixture;
    std::unique_ptr<AppNavigator> m_navigator;

    PreferenceStore &prefs() { return m_fixture->prefs(); }
    QStringList storedFavorites()
    {
        // The marker keeps two cases apart: a key that was never written reads as "<absent>",
        // while a stored empty list comes back empty.
        return prefs().getStringList(QStringLiteral("shortcut_favorites")).value_or(QStringList{"<absent>"});
    }

    // The routes of the pages that exist, each a marker page named after its route.
    static void registerPages()
    {
        for (const QString &id : kPagesToday)
            AppNavigator::registerRoute(QStringLiteral("/creator/") + id, [id](const QVariantMap &) {
                // The name is the link to the check: clickOpensTheTilesPage recognises the opened
                // page by comparing this objectName with the route it expects.
                auto *page = new QWidget;
                page->setObjectName(QStringLiteral("/creator/") + id);
                return page;
            });
    }

    // Returns null when the window is not exposed in time. QVERIFY cannot be used in here, because
    // on failure it does a plain return and this method has a result, so callers check the pointer
    // themselves.
    ShortcutPage *openPage()
    {
        m_navigator = std::make_unique<AppNavigator>();
        m_navigator->resize(420, 720);
        auto *page = new ShortcutPage;
        // The shortcut page is the first one pushed, so the depth is 1 from here on. The tests
        // read 2 as "a page was opened" and 1 as "nothing was opened".
        m_navigator->push(page);
        m_navigator->show();
        if (!QTest::qWaitForWindowExposed(m_navigator.get()))
            return nullptr;
        return page;
    }

    // Plays a drop by sending the two events straight to the target, with no real drag or mouse. A
    // failed QVERIFY in here leaves this helper but not the calling test, which goes on to its own
    // comparisons.
    static void drop(QWidget *target, const QString &id)
    {
        QMimeData mime;
        mime.setData(QString::fromLatin1(ShortcutTile::mimeType()), id.toUtf8());
        // A point 4 pixels above the bottom edge serves both kinds of target. On a tile it lies in
        // the lower part, which places the dropped tile after it; on a section it lies in the free
        // area below the tiles. With a height of 48 it is (8, 44).
        const QPoint at(8, target->height() - 4);
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
        // The enter event has to come first: QApplication passes a drop on to the widget that
        // accepted the last drag enter. sendEvent returns after handling, so the mime data on the
        // stack lives long enough for both events.
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &dropped);
        QVERIFY(dropped.isAccepted());
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<CreatorFixture>();
        registerPages();
    }
    void cleanup()
    {
        // The window and its pages go before the fixture, so they never outlive the preferences
        // they were built on. The global state is reset last, when neither is left.
        m_navigator.reset();
        m_fixture.reset();
        test::resetGlobals();
    }

    void clickOpensTheTilesPage_data()
    {
        QTest::addColumn<QString>("id");
        for (const QString &id : kPagesToday)
            QTest::newRow(qPrintable(id)) << id;
    }
    void clickOpensTheTilesPage()
    {
        QFETCH(QString, id);
        ShortcutPage *page = openPage();
        QVERIFY(page);
        ShortcutTile *tile = page->tile(id);
        QVERIFY(tile);
        QVERIFY(tile->isAvailable());
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(12, tile->height() / 2));
        // Depth 2 is the shortcut page plus the one just opened.
        QCOMPARE(m_navigator->depth(), 2);
        QCOMPARE(m_navigator->top()->objectName(), QStringLiteral("/creator/") + id);
    }

    void tilesWithoutAPageAreDisabled_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("knowledge") << "knowledge";
        QTest::newRow("eventbook") << "eventbook";
        QTest::newRow("livepage") << "livepage";
    }
    void tilesWithoutAPageAreDisabled()
    {
        QFETCH(QString, id);
        ShortcutPage *page = openPage();
        QVERIFY(page);
        ShortcutTile *tile = page->tile(id);
        QVERIFY(tile);
        // The tile is there but unavailable: a missing tile would already have failed above.
        QVERIFY(!tile->isAvailable());
        QCOMPARE(tile->toolTip(), QStringLiteral("This feature is not available yet"));
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(12, tile->height() / 2));
        QCOMPARE(m_navigator->depth(), 1);
    }

    void chatOpensTheSettingsInsideThePageAndSavesThem()
    {
        int pageSize = 0;
        SettingsHooks::setGlobalPageSizeSink([&](int size) { pageSize = size; });
        QWidget *parentGiven = nullptr;
        ChatSettingsValues shown;
        // This editor stands in for a dialog and saves at once, while the click is still being
        // handled. The values it got and its parent can therefore be compared directly after the
        // click, and only the effects of the save need waiting for. The saved numbers differ from
        // those shown, such as 12 against 10 for the history count, so a save that wrote nothing
        // cannot pass.
        SettingsHooks::setChatSettingsEditor(
            [&](QWidget *parent, const ChatSettingsValues &values,
                std::function<void(const ChatSettingsValues &)> onSave) {
                parentGiven = parent;
                shown = values;
                onSave(ChatSettingsValues{QStringLiteral("Be brief."), 12, 8000, true, 0.7, 30,
                                          25000, 40});
            });
        ShortcutPage *page = openPage();
        QVERIFY(page);
        ShortcutTile *tile = page->tile(QStringLiteral("chat"));
        QVERIFY(tile->isAvailable());
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(12, tile->height() / 2));
        QCOMPARE(parentGiven, page);
        QCOMPARE(shown.historyCount, 10);
        QCOMPARE(shown.groupMaxTokens, 20000);
        // The page size goes to the message lists once the values are written.
        QTRY_COMPARE(pageSize, 40);
        // A new store is asked, so the comparison sees what was written and not what the page
        // remembers. The wait above has to come first, or the old values could still be read.
        const ChatSettingsValues stored = SettingsStore().getChatSettings();
        QCOMPARE(stored.systemPrompt, QStringLiteral("Be brief."));
        QCOMPARE(stored.historyCount, 12);
        QCOMPARE(stored.maxTokens, 8000);
        QCOMPARE(stored.enableTemperature, true);
        QCOMPARE(stored.temperature, 0.7);
        QCOMPARE(stored.groupHistoryCount, 30);
        QCOMPARE(stored.groupMaxTokens, 25000);
        QCOMPARE(stored.messagePageSize, 40);
        // Still 1: the chat tile works through the editor hook and pushes no page.
        QCOMPARE(m_navigator->depth(), 1);
    }

    void menuMovesAreStored()
    {
        ShortcutPage *page = openPage();
        QVERIFY(page);
        ShortcutTile *masks = page->tile(QStringLiteral("masks"));
        masks->moreButton()->click();
        QTRY_VERIFY(visibleMenu());
        QMenu *menu = visibleMenu();
        QAction *move = menu->findChild<QAction *>(QStringLiteral("moveAction"));
        QVERIFY(move);
        QCOMPARE(move->text(), QStringLiteral("Move to Favorites"));
        move->trigger();
        // Triggering an action from code does not close its menu. Left open, this menu could be
        // the one visibleMenu() finds after the next click.
        menu->close();
        // No list was stored by this test, so the move starts from the page's default favourites.
        // The first five ids are those defaults, in order, and the moved tile is added at the end.
        QTRY_COMPARE(storedFavorites(),
                     (QStringList{"chat", "common_texts", "mcp", "livepage", "knowledge", "masks"}));
        // The tiles are rebuilt in their new sections.
        QTRY_VERIFY(page->tile(QStringLiteral("masks")) &&
                    page->favoritesSection()->isAncestorOf(page->tile(QStringLiteral("masks"))));
        // Tiles are looked up again by id after a move, since the rebuild replaces the widgets and
        // an older pointer may no longer be valid.
        ShortcutTile *chat = page->tile(QStringLiteral("chat"));
        chat->moreButton()->click();
        QTRY_VERIFY(visibleMenu());
        menu = visibleMenu();
        move = menu->findChild<QAction *>(QStringLiteral("moveAction"));
        QCOMPARE(move->text(), QStringLiteral("Move to Others"));
        move->trigger();
        menu->close();
        QTRY_COMPARE(storedFavorites(),
                     (QStringList{"common_texts", "mcp", "livepage", "knowledge", "masks"}));
    }

    void dropsAreStoredWithHiddenIds()
    {
        // The list must be set before the page opens. "cloud" has no tile, yet the moves below
        // have to keep it in the stored list.
        prefs().setStringListLater(QStringLiteral("shortcut_favorites"),
                                   {"chat", "cloud", "mcp"});
        ShortcutPage *page = openPage();
        QVERIFY(page);
        QVERIFY(!page->tile(QStringLiteral("cloud")));
        // An other onto a favourite tile lands right after it.
        drop(page->tile(QStringLiteral("chat")), QStringLiteral("masks"));
        // "masks" goes in at index 1, directly after "chat". The hidden "cloud" moves from index 1
        // to 2 and stays ahead of "mcp".
        QTRY_COMPARE(storedFavorites(), (QStringList{"chat", "masks", "cloud", "mcp"}));
        // A favourite onto the others' free area is appended there.
        QTRY_VERIFY(page->tile(QStringLiteral("mcp")));
        drop(page->othersSection(), QStringLiteral("mcp"));
        // Taking "mcp" out leaves the hidden id as the last favourite.
        QTRY_COMPARE(storedFavorites(), (QStringList{"chat", "masks", "cloud"}));
        QTRY_COMPARE(page->state().others().last(), QStringLiteral("mcp"));
        // Reordering the others stores nothing.
        const QStringList before = storedFavorites();
        QTRY_VERIFY(page->tile(QStringLiteral("eventbook")));
        drop(page->tile(QStringLiteral("eventbook")), QStringLiteral("knowledge"));
        // The new order is waited for first. Comparing the favourites before the drop has taken
        // effect would prove nothing.
        QTRY_VERIFY(page->state().others().indexOf(QStringLiteral("knowledge")) ==
                    page->state().others().indexOf(QStringLiteral("eventbook")) + 1);
        QCOMPARE(storedFavorites(), before);
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        // An editor that never calls back is enough, as nothing clicks the chat tile here.
        SettingsHooks::setChatSettingsEditor(
            [](QWidget *, const ChatSettingsValues &, std::function<void(const ChatSettingsValues &)>) {});
        ShortcutPage *page = openPage();
        QVERIFY(page);
        // A drag in flight: the dragged tile faded, one tile under it, the others' placeholder.
        page->tile(QStringLiteral("masks"))->setDragging(true);
        page->tile(QStringLiteral("mcp"))->setDropHover(true);
        page->othersSection()->setAreaHover(true);
        // An empty result means that no picture was saved. That is the whole check: the picture is
        // not compared with another one here.
        QVERIFY(!test::saveScreenshot(m_navigator.get(),
                                      QStringLiteral("shortcut_drag_%1")
                                          .arg(chinese ? QStringLiteral("zh") : QStringLiteral("en")))
                     .isEmpty());
    }
};

VANTI_REGISTER_TEST(TestShortcutPage)
#include "tst_shortcutpage.moc"
