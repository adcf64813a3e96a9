// The notebook page and its entry form driven as a user would (chips, search, a row's "…"
// button and context menu, the plain confirmations, the auto-load menu, the form and its
// category drop-down) and checked on what is stored and what is shown.
#include "tests/core/prompts/NotebookFixture.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/prompts/PromptPagesSupport.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/prompts/NotebookState.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/prompts/NotebookDataEditScreen.h"
#include "ui/prompts/NotebookEntryModel.h"
#include "ui/prompts/NotebookListView.h"
#include "ui/prompts/NotebookManagementPage.h"
#include "ui/prompts/PromptPages.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::promptpages;

namespace {

// Chat id for the entries written through put() and for the pages from openPage(). It is also the
// tail of the auto-load preference key checked below.
const QString kNotebookPageChat = QStringLiteral("chat-notes");

// A popup menu is a window of its own, so it is looked up among the application's top-level
// widgets and not among the page's children. Hidden menus are skipped, and null comes back when
// none with that object name is on screen, so callers verify the result first.
QMenu *visibleMenu(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(w);
            menu && menu->isVisible() && menu->objectName() == QLatin1String(name))
            return menu;
    return nullptr;
}

// The menu is closed before the action runs, so the popup is already gone when the action opens
// something such as a message box. The text must match exactly, which ties callers to the current
// language. QFAIL records the failure and returns from this helper alone, so the calling test
// carries on to its next check.
void pickMenuEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            menu->close();
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no menu entry ") + text));
}

// Searches the whole subtree and skips hidden widgets, so a dialog that was closed but not yet
// destroyed does not count. The null result lets QTRY_VERIFY poll until a screen appears.
template <typename W>
W *visibleChild(QWidget *parent)
{
    for (W *w : parent->findChildren<W *>())
        if (w->isVisible())
            return w;
    return nullptr;
}

// Reads the model in row order as "category/key", without values. An entry with an empty category
// would read "/key".
QStringList shownKeys(NotebookManagementPage *page)
{
    QStringList out;
    for (int row = 0; row < page->model()->rowCount(); ++row)
        out << page->model()->entry(row).category + u'/' + page->model()->entry(row).key;
    return out;
}

} // namespace

// QTest runs init() and cleanup() around every test function and around each data row, so a row
// starts with English texts, fresh preferences and an empty kvdata table. A typical test stores
// entries first, then opens the page, acts on its widgets, and compares both stored() and
// shownKeys().
class TestNotebookPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // Lives as long as the test object, so rows outlast a single test and init() has to delete
    // them. The page is given a chat id and no database, so these tests rely on both reaching the
    // same storage.
    DbService m_db;

    // Writes straight to storage, past the form and its checks, which is how an empty category can
    // be set up. It waits for the write, so a page opened afterwards finds the entry.
    void put(const QString &category, const QString &key, const QString &value)
    {
        test::wait(m_db.setKvData(kNotebookPageChat, category, key, value));
    }

    // Gives strings of the form "category/key=value". The order does not follow insertion:
    // addThroughTheForm() writes weather/today first and still expects character/hero ahead of it.
    QStringList stored() { return test::notebook::storedEntries(m_db, kNotebookPageChat); }

    // Returns a shown page once its state reports a finished load. A timeout gives a warning only,
    // because QVERIFY contains a plain return and cannot be used in a function that returns a
    // value; the caller's own checks then fail.
    std::unique_ptr<NotebookManagementPage> openPage()
    {
        auto page = std::make_unique<NotebookManagementPage>(kNotebookPageChat);
        // A fixed size keeps text wrapping, row heights and the pictures the same from run to run.
        page->resize(760, 640);
        page->show();
        if (!QTest::qWaitFor([&page] { return page->state().hasLoaded(); }, vanti::test::kWaitMs))
            qWarning("the notebook page did not load");
        settle();
        return page;
    }

    // Four entries in three categories, and several tests depend on the details: the total of 4,
    // "name" occurring in player_name alone, and the three-line lantern value that makes its row
    // grow when unfolded. Check those tests before adding or rewording an entry.
    void putSample()
    {
        put("character", "player_name", "Alice, a traveller from the northern hills who "
                                        "carries a lantern that never goes out. She speaks "
                                        "softly and remembers every name she hears.");
        put("character", "mood", "calm");
        put("scene", "current_location", "The old mill by the river");
        put("item", "lantern", "Never goes out.\nFound in the attic.\nWarm to the touch.");
    }

private Q_SLOTS:
    void init()
    {
        // English is the starting point because most expected texts are English literals. Tests
        // with a language column switch after this and before opening the page.
        test::useLanguage(false);
        // A toast left from an earlier test could satisfy a later toastText() check, or break the
        // cancelled delete, which expects no toast.
        ToastUtils::clearSnackBars();
        m_prefs = std::make_unique<test::FreshPreferences>();
        {
            // The inner braces end this object's life right after the DELETE, so the permission
            // does not reach into the test body.
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Clears the rows of all chats, not just kNotebookPageChat, since
            // reachableByTheCreatorRoute() also writes under chat "0".
            test::wait(m_db.database())->exec("DELETE FROM kvdata");
        }
    }
    void cleanup()
    {
        // Undoes refuseBadKey(). It stands here and not at the end of the one test that uses it,
        // because a failed check leaves that test early while cleanup() still runs.
        test::notebook::allowBadKey(m_db);
        settle();
        ToastUtils::clearSnackBars();
        m_prefs.reset();
        test::resetGlobals();
    }

    // Without entries there is not even an "All Categories" chip and nothing to clear, but
    // searching and adding stay on offer.
    void emptyChat()
    {
        auto page = openPage();
        QCOMPARE(page->currentBody(), page->emptyView());
        QCOMPARE(page->emptyView()->findChild<QLabel *>("emptyText")->text(),
                 QStringLiteral("No notebook data"));
        QVERIFY(page->groupSelector()->chips().isEmpty());
        // isHidden() tells whether the button itself was hidden, whereas isVisible() also needs
        // its parents on screen. That is why absence is tested with the first and presence with
        // the second.
        QVERIFY(page->clearButton()->isHidden());
        QVERIFY(page->searchButton()->isVisible());
        QVERIFY(page->addButton()->isVisible());
        QCOMPARE(page->titleBar()->title(), QStringLiteral("Notebook Management"));
        QVERIFY(page->titleBar()->backButton()->isVisible());
    }

    // Two entries in the same category share one chip, and the "All Categories" chip is added
    // beside it.
    void oneCategoryGivesTwoChips()
    {
        put("item", "a", "1");
        put("item", "b", "2");
        auto page = openPage();
        QCOMPARE(chipTexts(page->groupSelector()), QStringList({"All Categories", "item"}));
        QCOMPARE(page->currentBody(), page->listView());
        QVERIFY(page->clearButton()->isVisible());
    }

    void chipOrder_data()
    {
        test::addLanguageRows();
    }
    // By first character the order is A (U+0041), Z (U+005A), a (U+0061), 人 (U+4EBA), 全 (U+5168).
    // The label for all categories therefore comes first in English and last in Chinese, and
    // "Zeta" precedes "apple" in both.
    void chipOrder()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        put("apple", "a", "1");
        put("Zeta", "z", "2");
        put("人物", "r", "3");
        auto page = openPage();
        // The notebook's label is not the selector's own "All": it is sorted by code units.
        QCOMPARE(chipTexts(page->groupSelector()),
                 chinese ? QStringList({"Zeta", "apple", "人物", "全部分类"})
                         : QStringList({"All Categories", "Zeta", "apple", "人物"}));
    }

    // Auto-load is a setting per category, so its button shows while a single category is selected
    // and hides under "All Categories".
    void chipsFilterAndAutoLoad()
    {
        putSample();
        auto page = openPage();
        QCOMPARE(shownKeys(page.get()).size(), 4);
        QVERIFY(page->autoLoadButton()->isHidden());

        clickChip(page->groupSelector(), QStringLiteral("character"));
        // mood comes before player_name although putSample() stores it second: rows are ordered by
        // key, not by insertion.
        QCOMPARE(shownKeys(page.get()), QStringList({"character/mood", "character/player_name"}));
        QVERIFY(page->autoLoadButton()->isVisible());
        QVERIFY(!page->autoLoadAction()->isChecked());
        QCOMPARE(page->autoLoadAction()->text(), QStringLiteral("Auto-load in Chat"));

        page->autoLoadAction()->trigger();
        // The toast is polled for because the change may finish after trigger() returns. The tick
        // and the stored preference are read once it has appeared.
        QTRY_COMPARE(test::toastText(), QStringLiteral("Auto-load enabled"));
        QVERIFY(page->autoLoadAction()->isChecked());
        // The preference is a JSON array of category names under a key ending in the chat id.
        // Switching off the last category leaves "[]" and does not remove the names' list itself.
        QCOMPARE(m_prefs->store().string("notebook_auto_load_categories_" + kNotebookPageChat),
                 QStringLiteral("[\"character\"]"));

        // Going to another category and back shows that the tick follows the selected chip and not
        // the last toggle: scene is off while character stays on.
        clickChip(page->groupSelector(), QStringLiteral("scene"));
        QVERIFY(!page->autoLoadAction()->isChecked());
        clickChip(page->groupSelector(), QStringLiteral("character"));
        QVERIFY(page->autoLoadAction()->isChecked());
        page->autoLoadAction()->trigger();
        QTRY_COMPARE(test::toastText(), QStringLiteral("Auto-load disabled"));
        QCOMPARE(m_prefs->store().string("notebook_auto_load_categories_" + kNotebookPageChat),
                 QStringLiteral("[]"));

        clickChip(page->groupSelector(), QStringLiteral("All Categories"));
        QVERIFY(page->autoLoadButton()->isHidden());
    }

    // Covers the whole cycle from the keyboard: Ctrl+F opens the field and focuses it, typing
    // filters without Enter, and Escape closes the field and drops the filter.
    void searchFiltersAsYouType()
    {
        putSample();
        auto page = openPage();
        QTest::keyClick(page.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(page->searchField()->hasFocus());
        QVERIFY(page->searchButton()->isHidden());
        QCOMPARE(page->searchField()->placeholderText(), QStringLiteral("Search data..."));
        // Upper case on purpose: it has to find "player_name", so matching ignores case.
        QTest::keyClicks(page->searchField(), "NAME");
        QCOMPARE(shownKeys(page.get()), QStringList({"character/player_name"}));
        // keyClicks() appends, so the search text is now "NAMEzz" and matches nothing.
        QTest::keyClicks(page->searchField(), "zz");
        QCOMPARE(page->currentBody(), page->emptyView());
        // The clear button goes away with the visible rows, even though the four entries are still
        // stored.
        QVERIFY(page->clearButton()->isHidden());
        QTest::keyClick(page->searchField(), Qt::Key_Escape);
        QCOMPARE(shownKeys(page.get()).size(), 4);
        QVERIFY(page->searchButton()->isVisible());
        QCOMPARE(page->state().searchText(), QString());
    }

    void clickingARowUnfoldsItsValue()
    {
        putSample();
        auto page = openPage();
        NotebookListView *list = page->listView();
        // The row is found by its content, so the test does not depend on where sorting puts the
        // lantern.
        const int row = int(shownKeys(page.get()).indexOf("item/lantern"));
        // Item views postpone their layout. Forcing it here gives visualRect() and partRect()
        // current geometry; with an outdated one the click could land on another row.
        list->doItemsLayout();
        const int folded = list->visualRect(page->model()->index(row, 0)).height();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->partRect(row, NotebookRowPart::Row).center());
        // The unfolded state is looked up by key alone, without the category.
        QVERIFY(page->state().isExpanded("lantern"));
        list->doItemsLayout();
        QVERIFY(list->visualRect(page->model()->index(row, 0)).height() > folded);
        // The first click hit the middle of the row and unfolded it; this one hits the expand part
        // and folds it again, so both places toggle.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->partRect(row, NotebookRowPart::Expand).center());
        QVERIFY(!page->state().isExpanded("lantern"));
    }

    void deleteFromTheMoreButton_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("contextMenu");
        QTest::newRow("… then Delete") << true << false;
        QTest::newRow("right click then Delete") << true << true;
        QTest::newRow("cancelled") << false << false;
    }
    // Runs the same deletion from the "…" button and from the context menu, plus a cancelled one.
    // Row 1 is item/b, so item/a=1 is what must remain after confirming.
    void deleteFromTheMoreButton()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, contextMenu);
        put("item", "a", "1");
        put("item", "b", "2");
        auto page = openPage();
        NotebookListView *list = page->listView();
        list->doItemsLayout();
        if (contextMenu) {
            const QPoint at = list->partRect(1, NotebookRowPart::Row).center();
            // The context menu event is built and sent by hand, with the position in viewport
            // coordinates and again in global ones, so no right mouse click is involved.
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &event);
        } else {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->partRect(1, NotebookRowPart::More).center());
        }
        QMenu *menu = visibleMenu("rowMenu");
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 2);
        pickMenuEntry(menu, QStringLiteral("Delete"));
        // The box is found right after the action was triggered, which works because showing it
        // does not block. A box run with exec() would hold the test inside pickMenuEntry().
        auto *box = visibleChild<QMessageBox>(page.get());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Confirm Delete"));
        QCOMPARE(box->text(), QStringLiteral("Confirm delete this data?"));
        if (confirm)
            box->findChild<QPushButton *>("confirmButton")->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
        // For the cancelled row there is no change to poll for. Settling first gives an unwanted
        // deletion the chance to show up before the single comparisons below.
        settle();
        if (confirm) {
            QTRY_COMPARE(stored(), QStringList({"item/a=1"}));
            QTRY_COMPARE(test::toastText(), QStringLiteral("Data deleted successfully"));
            QTRY_COMPARE(shownKeys(page.get()), QStringList({"item/a"}));
        } else {
            QCOMPARE(stored(), QStringList({"item/a=1", "item/b=2"}));
            QCOMPARE(test::toastText(), QString());
        }
    }

    void clearAsksFirst_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toast");
        // The entries expected to survive, as "category/key" without values, in the order stored()
        // gives them.
        QTest::addColumn<QStringList>("left");
        QTest::newRow("all")
            << false << "All Categories"
            << "Clear the data of all categories? This cannot be undone." << "All data cleared"
            << QStringList{};
        QTest::newRow("one category")
            << false << "character"
            << "Clear the data of category \"character\"? This cannot be undone."
            << "Category \"character\" data cleared"
            << QStringList{"item/lantern", "scene/current_location"};
        QTest::newRow("zh all") << true << "全部分类" << "确定要清除所有分类中的数据吗？此操作不可恢复。"
                                << "已清除所有数据" << QStringList{};
    }
    // The confirmation names what will be cleared, and the selected chip decides which it is. With
    // "character" chosen, two of the four sample entries go and the lantern and the mill remain.
    void clearAsksFirst()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, category);
        QFETCH(QString, text);
        QFETCH(QString, toast);
        QFETCH(QStringList, left);
        test::useLanguage(chinese);
        putSample();
        auto page = openPage();
        clickChip(page->groupSelector(), category);
        QVERIFY(page->clearButton()->isVisible());
        QCOMPARE(page->clearButton()->toolTip(), chinese ? QStringLiteral("清除分类数据")
                                                         : QStringLiteral("Clear category data"));
        page->clearButton()->click();
        auto *box = visibleChild<QMessageBox>(page.get());
        QVERIFY(box);
        QCOMPARE(box->text(), text);
        auto *clear = box->findChild<QPushButton *>("confirmButton");
        QCOMPARE(clear->text(), chinese ? QStringLiteral("清空") : QStringLiteral("Clear"));
        clear->click();
        // Waiting for the toast comes first, because stored() below is read and compared only
        // once.
        QTRY_COMPARE(test::toastText(), toast);
        QStringList keys;
        // Keeps the part before the first '=', so "item/lantern=Never goes out…" becomes
        // "item/lantern" and the long values need not be repeated in the data rows.
        for (const QString &row : stored())
            keys << row.section(u'=', 0, 0);
        QCOMPARE(keys, left);
        // After clearing, the page is back on "All Categories", also when a single category had
        // been selected and emptied.
        QVERIFY(page->state().isAllSelected());
    }

    void addThroughTheForm()
    {
        put("weather", "today", "rain");
        auto page = openPage();
        page->addButton()->click();
        NotebookDataEditScreen *screen = nullptr;
        // The form may appear some time after the click. QTRY_VERIFY evaluates the assignment
        // again on each attempt, so the pointer is set when the check passes.
        QTRY_VERIFY((screen = visibleChild<NotebookDataEditScreen>(page.get())));
        QCOMPARE(screen->windowTitle(), QStringLiteral("Add Data"));
        // The form proposes "character" although this chat holds nothing but a weather entry.
        QCOMPARE(screen->categoryField()->text(), QStringLiteral("character"));
        QCOMPARE(screen->keyField()->text(), QString());

        // The two checks: the screen stays open.
        screen->saveButton()->click();
        // Key and value are both empty here, and the message is about the key: that check comes
        // first.
        QCOMPARE(test::toastText(), QStringLiteral("Key cannot be empty"));
        // The spaces around the key and the value are part of the test. "  hero " is stored as
        // "hero" and " brave \n" as "brave", while a value of blanks alone counts as empty.
        QTest::keyClicks(screen->keyField(), "  hero ");
        screen->valueArea()->setText("   ");
        screen->saveButton()->click();
        QCOMPARE(test::toastText(), QStringLiteral("Value cannot be empty"));
        QVERIFY(screen->isVisible());

        screen->valueArea()->setText(" brave \n");
        // Ctrl+S saves, as the Save button does.
        QApplication::setActiveWindow(screen);
        // The shortcut is matched against the active window, which is why the form is activated
        // just before this.
        QTest::keyClick(screen->keyField(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(stored(), QStringList({"character/hero=brave", "weather/today=rain"}));
        QTRY_COMPARE(test::toastText(), QStringLiteral("Data saved successfully"));
        QTRY_COMPARE(shownKeys(page.get()), QStringList({"character/hero", "weather/today"}));
    }

    // The back button discards a form that would have passed both checks, so the empty storage is
    // due to leaving and not to a refused entry.
    void leavingTheFormStoresNothing()
    {
        auto page = openPage();
        page->addButton()->click();
        NotebookDataEditScreen *screen = nullptr;
        QTRY_VERIFY((screen = visibleChild<NotebookDataEditScreen>(page.get())));
        QTest::keyClicks(screen->keyField(), "k");
        screen->valueArea()->setText("v");
        screen->findChild<PageTitleBar *>()->backButton()->click();
        settle();
        QVERIFY(!visibleChild<NotebookDataEditScreen>(page.get()));
        QCOMPARE(stored(), QStringList());
    }

    // Renames onto a key that already exists. From hp=10 and mp=5, saving hp as mp with value 12
    // leaves the single entry mp=12: the old key is removed and the other entry overwritten.
    void editRenamesTheEntry()
    {
        put("character", "hp", "10");
        put("character", "mp", "5");
        auto page = openPage();
        // Picks the action by its id, "edit", and not by its label, so it works in either
        // language. Row 0 is hp, which sorts before mp.
        page->pickRowMenuEntry(0, QStringLiteral("edit"));
        NotebookDataEditScreen *screen = nullptr;
        QTRY_VERIFY((screen = visibleChild<NotebookDataEditScreen>(page.get())));
        QCOMPARE(screen->windowTitle(), QStringLiteral("Edit Data"));
        QCOMPARE(screen->keyField()->text(), QStringLiteral("hp"));
        QCOMPARE(screen->categoryField()->text(), QStringLiteral("character"));
        QCOMPARE(screen->valueArea()->text(), QStringLiteral("10"));
        screen->keyField()->setText("mp");
        screen->valueArea()->setText("12");
        screen->saveButton()->click();
        QTRY_COMPARE(stored(), QStringList({"character/mp=12"}));
        QTRY_COMPARE(shownKeys(page.get()), QStringList({"character/mp"}));
    }

    // A rename has to write the new key and drop the old one. When the write is refused, the old
    // entry must still be there, both in storage and in the list, and the reason must reach the
    // user.
    void failedRenameIsReportedAndKeepsTheEntry()
    {
        put("character", "hp", "10");
        // Set before the form is saved, so that storing the key "bad" fails with the text expected
        // in the toast. cleanup() lifts it again.
        test::notebook::refuseBadKey(m_db);
        auto page = openPage();
        page->pickRowMenuEntry(0, QStringLiteral("edit"));
        NotebookDataEditScreen *screen = nullptr;
        QTRY_VERIFY((screen = visibleChild<NotebookDataEditScreen>(page.get())));
        screen->keyField()->setText("bad");
        screen->saveButton()->click();
        QTRY_COMPARE(test::toastText(), QStringLiteral("Operation failed: refused by test"));
        QCOMPARE(stored(), QStringList({"character/hp=10"}));
        QCOMPARE(shownKeys(page.get()), QStringList({"character/hp"}));
    }

    // The drop-down merges the chat's categories with character, item and scene, without
    // duplicates and sorted. Stored weather and item give four choices, item once. An empty
    // category is listed as two quotation marks, since a blank menu line could not be read.
    void formCategoryChoices_data()
    {
        QTest::addColumn<QStringList>("categories");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("chat's own")
            << QStringList{"weather", "item"} << QStringList{"character", "item", "scene", "weather"};
        QTest::newRow("stored empty category first")
            << QStringList{"", "scene"} << QStringList{"\"\"", "character", "item", "scene"};
    }
    void formCategoryChoices()
    {
        QFETCH(QStringList, categories);
        QFETCH(QStringList, menu);
        for (const QString &category : categories)
            put(category, "k", "v");
        auto page = openPage();
        page->addButton()->click();
        NotebookDataEditScreen *screen = nullptr;
        QTRY_VERIFY((screen = visibleChild<NotebookDataEditScreen>(page.get())));
        // The choices are loaded after the form opens; reading the menu earlier could miss the
        // chat's own categories.
        test::wait(screen->waitForChoices());
        QMenu *drop = screen->categoryButton()->menu();
        QCOMPARE(menuTexts(drop), menu);
        // Choosing an entry copies its text into the category field. The last one is used because
        // in both rows it is an ordinary name and not the quoted empty one.
        drop->actions().last()->trigger();
        QCOMPARE(screen->categoryField()->text(), menu.last());
        screen->reject();
    }

    // Without arguments the route opens chat "0", and with a chatId it opens that chat. Each of
    // the two chats holds one entry, so a page showing the wrong chat, or a mix, would be noticed.
    void reachableByTheCreatorRoute()
    {
        put("item", "a", "1");
        test::wait(m_db.setKvData(QStringLiteral("0"), QStringLiteral("scene"),
                                  QStringLiteral("zero"), QStringLiteral("z")));
        // Has to come before pushNamed(), which finds the notebook page by its route name.
        installPromptPages();
        AppNavigator navigator;
        navigator.resize(800, 600);
        navigator.show();
        auto *home = new QWidget;
        navigator.push(home);
        auto *page = qobject_cast<NotebookManagementPage *>(
            navigator.pushNamed(QStringLiteral("/creator/notebook")));
        QVERIFY(page);
        QCOMPARE(page->state().chatId(), QStringLiteral("0"));
        QTRY_COMPARE(shownKeys(page), QStringList({"scene/zero"}));
        page->titleBar()->backButton()->click();
        // Back on the page's title bar pops it from the navigator, so the second visit also starts
        // from the home widget.
        QCOMPARE(navigator.top(), home);

        auto *forChat = qobject_cast<NotebookManagementPage *>(navigator.pushNamed(
            QStringLiteral("/creator/notebook"), {{QStringLiteral("chatId"), kNotebookPageChat}}));
        QVERIFY(forChat);
        QTRY_COMPARE(shownKeys(forChat), QStringList({"item/a"}));
    }

    void screenshots_data() { test::addLanguageRows(); }
    // Walks one page through its states and takes a picture of each, in both languages. The steps
    // build on each other: the filter and the row menu belong to the category selected before
    // them.
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        // Part of each picture's name, so the two languages do not share a file.
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        {
            // This page lives in its own block and is gone before the sample is stored; the page
            // opened below then loads the filled notebook.
            auto page = openPage();
            VANTI_VERIFY_PICTURE(page.get(), "notebook_empty_" + lang, {});
        }
        putSample();
        put("", "loose_note", "An entry without a category.");
        auto page = openPage();
        page->toggleExpand(QStringLiteral("player_name"));
        settle();
        VANTI_VERIFY_PICTURE(page.get(), "notebook_all_" + lang, {"character"});

        clickChip(page->groupSelector(), QStringLiteral("character"));
        page->autoLoadAction()->trigger();
        // The tick is awaited so that the menu pictured further down shows auto-load switched on.
        QTRY_VERIFY(page->autoLoadAction()->isChecked());
        page->showSearch();
        QTest::keyClicks(page->searchField(), "a");
        QTRY_COMPARE(page->searchBar()->maximumHeight(), QWIDGETSIZE_MAX); // fully open
        VANTI_VERIFY_PICTURE(page.get(), "notebook_category_" + lang, {"character"});
        VANTI_VERIFY_PICTURE(page->autoLoadButton()->menu(), "notebook_autoload_" + lang, {});
        page->autoLoadButton()->menu()->hide();
        // Typing in the search field changed the rows, so the layout is brought up to date before
        // row 0 is clicked.
        page->listView()->doItemsLayout();
        QTest::mouseClick(page->listView()->viewport(), Qt::LeftButton, {},
                          page->listView()->partRect(0, NotebookRowPart::More).center());
        QMenu *rowMenu = visibleMenu("rowMenu");
        QVERIFY(rowMenu);
        VANTI_VERIFY_PICTURE(rowMenu, "notebook_row_menu_" + lang, {});
        rowMenu->close();

        page->pickRowMenuEntry(0, QStringLiteral("edit"));
        NotebookDataEditScreen *screen = nullptr;
        QTRY_VERIFY((screen = visibleChild<NotebookDataEditScreen>(page.get())));
        // Waits for the category choices, so the form is pictured in its final state.
        test::wait(screen->waitForChoices());
        VANTI_VERIFY_PICTURE(screen, "notebook_edit_" + lang, {"player_name"});
        screen->reject();
        settle();

        // Opens the same question as the clear button and hands back the box without waiting for
        // an answer. It is rejected after the picture, so nothing is cleared.
        QMessageBox *clear = page->confirmClear();
        VANTI_VERIFY_PICTURE(clear, "notebook_clear_" + lang, {clear->text()});
        clear->reject();
    }
};

// The class is declared in a .cpp with Q_OBJECT, so the moc file included below has to follow its
// definition; without it the meta-object code would be missing at link time.
VANTI_REGISTER_TEST(TestNotebookPage)
#include "tst_notebookpage.moc"
