/*
 * Runs the page that lists live pages against a real database, with rows written through
 * LivePageManager instead of a mock. A test stores its rows first and then opens the page, because
 * the page reads the database as it loads and the checks look at what its model and widgets hold
 * afterwards. Deleting is driven as a running task: the test starts it, answers the confirm dialog
 * and only then waits for the result. The database files are removed after every test, so each one
 * starts from an empty list.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"

#include "core/livepages/LivePageManager.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ChatPages.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/livepages/LivePageListPage.h"
#include "ui/livepages/LivePageListView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

using namespace vanti;
using namespace vanti::ui;

namespace listtest {

// Blocks until the page is stored, then looks it up again by slug to learn its id, so a test needs
// a different slug for each page it stores. Pass std::nullopt as icon for a page without one;
// leaving the argument out gives it the die.
QString storePage(const QString &name, const QString &slug, bool showIcon = true,
                  std::optional<QString> icon = QStringLiteral("🎲"),
                  std::optional<QString> note = std::nullopt)
{
    StorageService storage;
    LivePageManager manager(storage);
    LivePageManager::NewPage page;
    page.name = name;
    page.slug = slug;
    page.htmlCode = QStringLiteral("<p>x</p>");
    page.showIcon = showIcon;
    page.icon = std::move(icon);
    page.note = std::move(note);
    test::wait(manager.createLivePage(page));
    return test::wait(manager.getLivePageBySlug(slug))->id;
}

} // namespace listtest

using namespace listtest;

class TestLivePageList : public QObject
{
    Q_OBJECT

    QString m_dbPath;

    // Returns when loading has ended or the wait has run out. A page that never finishes loading
    // is not reported here; it shows up as a failed check in the test that called this.
    static std::unique_ptr<LivePageListPage> openPage()
    {
        auto page = std::make_unique<LivePageListPage>();
        page->resize(900, 700);
        page->show();
        // Callers check what the loaded page shows.
        const bool loaded =
            QTest::qWaitFor([&page] { return !page->isLoading(); }, vanti::test::kWaitMs);
        Q_UNUSED(loaded);
        return page;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        // Read once, after PathUtils is initialised, and kept so that cleanup can find the files
        // again after each test.
        m_dbPath = DbService::getDatabasePath();
    }

    void cleanup()
    {
        // A failed check returns from the test at once and can leave the confirm dialog open, so
        // leftover dialogs are closed before the next test runs.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
        // The connection is closed before the files go, since an open database file cannot be
        // removed on every platform and would keep its rows for the next test.
        test::closeSharedDatabase(m_dbPath);
        test::removeDatabaseFiles(m_dbPath);
        test::resetGlobals();
    }

    void openerAndRouteShowThePage()
    {
        // Installing registers both ways in that are tried below: the opener behind ChatPages and
        // the named route.
        LivePageListPage::install();
        AppNavigator navigator;
        navigator.resize(900, 700);
        navigator.show();
        QVERIFY(ChatPages::hasLivePageListOpener());
        QVERIFY(ChatPages::openLivePageList());
        QVERIFY(qobject_cast<LivePageListPage *>(navigator.top()));
        QVERIFY(qobject_cast<LivePageListPage *>(navigator.pushNamed(QStringLiteral("/creator/livepage"))));
        // The opener and the route each pushed a page of their own, hence two; the route does not
        // reuse the page already on top.
        QCOMPARE(navigator.depth(), 2);
    }

    void emptyState()
    {
        auto page = openPage();
        QVERIFY(page->emptyState()->isVisible());
        // Exactly one of the two views is up. isVisible() can tell because openPage has shown the
        // page itself; inside a hidden page both would read as not visible.
        QVERIFY(!page->list()->isVisible());
        QVERIFY(page->createFirstButton()->isVisible());
    }

    void iconShownOnlyWhenOnAndPresent()
    {
        storePage(QStringLiteral("Shown"), QStringLiteral("shown"));
        storePage(QStringLiteral("Hidden"), QStringLiteral("hidden"), false);
        // The other way to have no icon: the switch is on, but nothing is set to show. The row
        // before it has an icon with the switch off.
        storePage(QStringLiteral("None"), QStringLiteral("none"), true, std::nullopt,
                  QStringLiteral("a note"));
        auto page = openPage();
        QVERIFY(page->list()->isVisible());
        const LivePageListModel *model = page->list()->pagesModel();
        QCOMPARE(model->rowCount(), 3);
        // Keyed by the displayed name, so the checks do not depend on the order in which the list
        // sorts its rows.
        QHash<QString, QString> icons;
        for (int row = 0; row < 3; ++row)
            icons.insert(model->index(row).data().toString(),
                         model->index(row).data(LivePageListModel::IconTextRole).toString());
        QCOMPARE(icons.value(QStringLiteral("Shown")), QStringLiteral("🎲"));
        QCOMPARE(icons.value(QStringLiteral("Hidden")), QString());
        QCOMPARE(icons.value(QStringLiteral("None")), QString());
        // Only the six characters of the prefix are compared, because the slug after it depends on
        // which page comes first.
        QCOMPARE(model->index(0).data(LivePageListModel::SlugLineRole).toString().left(6),
                 QStringLiteral("slug: "));
    }

    void typedWord_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("deleted");
        // The two rows pin the comparison: blanks around the word are forgiven, a different case
        // is not.
        QTest::newRow("trailing blank passes") << "delete " << true;
        QTest::newRow("capital refused") << "Delete" << false;
    }
    void typedWord()
    {
        QFETCH(QString, typed);
        QFETCH(bool, deleted);
        test::ToastLog toasts;
        storePage(QStringLiteral("Dice"), QStringLiteral("dice"));
        auto page = openPage();
        // Taken as a copy, because a successful deletion makes the list read its rows again while
        // the task is still using the record.
        const LivePageConfig record = page->list()->pagesModel()->pages().first();
        // Only started here. The task stays suspended until the dialog is answered, so waiting for
        // it at this point would block before the test could type anything.
        auto deleting = page->_deleteLivePage(record);
        TypedConfirmDialog *dialog = nullptr;
        // The dialog may appear a little after the task starts, so the lookup is repeated until it
        // finds one. The inner parentheses make the assignment the value being tested.
        QTRY_VERIFY((dialog = page->findChild<TypedConfirmDialog *>(QStringLiteral("livePageDeleteDialog"))));
        dialog->field()->setText(typed);
        dialog->confirmButton()->click();
        if (!deleted) {
            // A wrong word gives a warning and leaves the dialog open for another try; the
            // deletion is still pending until reject() ends it with false, and the row stays.
            QCOMPARE(toasts.texts(Toast::Warning), QStringList{QStringLiteral("Incorrect confirm word")});
            QVERIFY(dialog->isVisible());
            dialog->reject();
            QCOMPARE(test::wait(std::move(deleting)), false);
            QCOMPARE(page->list()->pagesModel()->rowCount(), 1);
            return;
        }
        QCOMPARE(test::wait(std::move(deleting)), true);
        QCOMPARE(toasts.texts(Toast::Info), QStringList{QStringLiteral("Delete success")});
        // The list was read again: the empty state shows.
        QCOMPARE(page->list()->pagesModel()->rowCount(), 0);
        QVERIFY(page->emptyState()->isVisible());
    }

    void screenshots_data()
    {
        test::addLanguageRows();
    }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        {
            // Scoped so that the page for the empty shot is destroyed before the rows are stored.
            auto empty = openPage();
            empty->resize(1366, 768);
            QVERIFY(!test::saveScreenshot(empty.get(), QStringLiteral("livepage-list-empty-") + lang).isEmpty());
        }
        // The three rows cover different layouts: a note long enough to need wrapping or cutting,
        // a page with its icon switched off, and a Chinese name without an icon.
        storePage(QStringLiteral("Status panel"), QStringLiteral("status-panel"), true, QStringLiteral("📊"),
                  QStringLiteral("Shows the role's health, mana and level as bars that fill and empty as the "
                                 "story goes on, with a line for every effect that is active right now."));
        storePage(QStringLiteral("Dice"), QStringLiteral("dice"), false);
        storePage(QStringLiteral("地图"), QStringLiteral("map"), true, std::nullopt, QStringLiteral("城镇地图"));
        auto page = openPage();
        page->resize(1366, 768);
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("livepage-list-") + lang).isEmpty());
    }
};

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
VANTI_REGISTER_TEST(TestLivePageList)
#include "tst_livepagelist.moc"
