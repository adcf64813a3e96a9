// The injected prompt library page on a real preference store, driven with the mouse and the
// keyboard: reordering under a filter, label clicks, typed confirmations, multi-select, the
// menus, adding and editing, import and export.
#include "tests/core/prompts/InjectedPromptFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/LanguageSwitch.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/ToastFrame.h"
#include "tests/ui/prompts/PromptPagesSupport.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/prompts/InjectedPromptLibrary.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusyDialog.h"
#include "ui/common/FilePicker.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/prompts/InjectedPromptListModel.h"
#include "ui/prompts/InjectedPromptsManager.h"
#include "ui/prompts/InjectedPromptsPage.h"
#include "ui/prompts/PromptEditScreen.h"
#include "ui/prompts/PromptImportDialog.h"
#include "ui/prompts/PromptPages.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/settings/SettingsHooks.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::injected;
using namespace vanti::test::promptpages;

namespace librarypagetest {

// Group g (A, B, C) sits at places 0, 2 and 4 with the prompts of group h between, so a move under
// a filter has hidden rows to get right. The word "keep" picks the same three prompts as group g,
// so filtering by group and by search can be compared. Both contents hold an "e", which the
// language test uses as a query that matches every prompt.
const char *const kOrderLibrary =
    "[{'id':'a','name':'A','content':'keep','group':'g'},"
    "{'id':'x','name':'x','content':'other','group':'h'},"
    "{'id':'b','name':'B','content':'keep','group':'g'},"
    "{'id':'y','name':'y','content':'other','group':'h'},"
    "{'id':'c','name':'C','content':'keep','group':'g'}]";

// Contents cut across the groups: "alpha" is in P1, P3 and P5, while group B holds P3 and P4.
// Group B together with "alpha" therefore leaves P3 alone. P5 has no group and shows up only when
// no group is chosen.
const char *const kSelectLibrary =
    "[{'id':'p1','name':'P1','content':'alpha','group':'A'},"
    "{'id':'p2','name':'P2','content':'beta','group':'A'},"
    "{'id':'p3','name':'P3','content':'alpha','group':'B'},"
    "{'id':'p4','name':'P4','content':'beta','group':'B'},"
    "{'id':'p5','name':'P5','content':'alpha'}]";

// Reads one field straight from the store, past the page and its model. It always returns a
// string, so it can be polled by QTRY_COMPARE: "<absent>" means the prompt is there without that
// field, "<gone>" that no stored prompt has the id.
QString storedField(const QString &id, const char *key)
{
    for (const Record &prompt : storedPrompts())
        if (InjectedPrompt::id(prompt) == id)
            return InjectedPrompt::text(prompt, key).value_or(QStringLiteral("<absent>"));
    return QStringLiteral("<gone>");
}

// Types key by key, as a user would, so the word is added to whatever the field already holds. The
// button is clicked for a wrong word too, because refusing it is the dialog's job and part of what
// is tested.
void typeAndConfirm(TypedConfirmDialog *dialog, const QString &word)
{
    QTest::keyClicks(dialog->field(), word);
    dialog->confirmButton()->click();
}

// A stand-in for the desktop's opener, so that exports reveal nothing on the test machine.
class QuietOpener
{
public:
    // Puts a directory holding an xdg-open that exits at once in front of PATH. The change applies
    // to the whole process, so an instance should live only as long as the export it covers.
    QuietOpener() : m_path(qgetenv("PATH"))
    {
        const QString script = m_bin.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly))
            file.write("#!/bin/sh\nexit 0\n");
        // Closed before anything can run it: the text has to be flushed to disk, and Linux refuses
        // to execute a file still open for writing.
        file.close();
        // Without the execute bit the search through PATH would pass over this script and reach
        // the real opener.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
        // The old PATH stays behind the new directory, so all other programs are still found.
        qputenv("PATH", m_bin.path().toUtf8() + ':' + m_path);
    }
    // The body runs before the members are destroyed, so PATH is restored before m_bin removes its
    // directory.
    ~QuietOpener() { qputenv("PATH", m_path); }

private:
    QTemporaryDir m_bin;
    QByteArray m_path;
};

} // namespace librarypagetest

using namespace librarypagetest;

// Qt Test calls each slot once per row of its matching _data slot, with init() before and
// cleanup() after every row. Most tests act through the widgets and then compare up to three
// places that must agree: the stored list, the page's library and the model behind the view.
// PromptListWrites adds how often the list was stored, which shows up needless writes that leave
// the same content.
class TestInjectedPromptsPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;

    // Fills the store first, because the page reads and even converts the stored list while it is
    // being built. Needs the m_prefs made by init(). The text is copied into a QString here, so
    // the pointer has to stay valid only during the call.
    std::unique_ptr<InjectedPromptsPage> openPage(const char *library)
    {
        storePromptList(m_prefs->store(), QString::fromUtf8(library));
        auto page = std::make_unique<InjectedPromptsPage>();
        page->resize(900, 900);
        page->show();
        settle();
        return page;
    }

private Q_SLOTS:
    // The expected texts are the English ones, hence the language is set before any page exists.
    // Old toasts are cleared because toastText() could otherwise report one left by an earlier
    // row.
    void init()
    {
        test::useLanguage(false);
        ToastUtils::clearSnackBars();
        m_prefs = std::make_unique<test::FreshPreferences>();
    }
    // Runs after a failed row as well, so tests need not undo their hooks themselves. The file
    // picker hooks capture local variables by reference, and those are gone by now, so the hook
    // has to be emptied before anything could call it.
    void cleanup()
    {
        SettingsHooks::reset();
        FilePicker::setHookForTests({});
        ShareFacility::install(nullptr);
        // Lets pending events finish while the preference store still exists; only then is it
        // released.
        settle();
        m_prefs.reset();
        test::resetGlobals();
    }

    // "from" is a row of the filtered list and "place" is a gap in it: 0 is before the first row,
    // 3 is behind the last of three. "stored" is the whole list afterwards, hidden prompts
    // included.
    void reorderUnderAFilter_data()
    {
        QTest::addColumn<QString>("filter"); // "group:<name>", "search:<text>" or ""
        QTest::addColumn<bool>("keys");      // Alt+Up / Alt+Down instead of the handle
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("place");
        QTest::addColumn<QStringList>("stored");
        // Moving down puts the prompt right behind the shown row above the gap. Taking A out of A
        // x B y C leaves x B y C, and A goes behind B: x B A y C. The hidden y stays after it.
        QTest::newRow("group, A dragged between B and C")
            << "group:g" << false << 0 << 2 << QStringList{"x", "B", "A", "y", "C"};
        // Moving up puts the prompt right before the shown row below the gap. Taking C out leaves
        // A x B y, and C goes before B: A x C B y, so the hidden x stays in front of it.
        QTest::newRow("group, C dragged between A and B")
            << "group:g" << false << 2 << 1 << QStringList{"A", "x", "C", "B", "y"};
        // The capitals also check that the search ignores case, since the contents say "keep".
        // Place 3 is the gap behind the last shown row.
        QTest::newRow("search, A dragged behind C")
            << "search:KEEP" << false << 0 << 3 << QStringList{"x", "B", "y", "C", "A"};
        QTest::newRow("no filter, y dragged to the top")
            << "" << false << 3 << 0 << QStringList{"y", "A", "x", "B", "C"};
        // One key step equals a drag over one shown row, not one stored row: A passes both x and
        // B, with the same result as the first drag.
        QTest::newRow("group, Alt+Down on A")
            << "group:g" << true << 0 << 2 << QStringList{"x", "B", "A", "y", "C"};
        QTest::newRow("group, Alt+Up on C")
            << "group:g" << true << 2 << 1 << QStringList{"A", "x", "C", "B", "y"};
    }
    void reorderUnderAFilter()
    {
        QFETCH(QString, filter);
        QFETCH(bool, keys);
        QFETCH(int, from);
        QFETCH(int, place);
        QFETCH(QStringList, stored);
        auto page = openPage(kOrderLibrary);
        if (filter.startsWith(u"group:")) {
            clickChip(page->groupSelector(), filter.mid(6));
        } else if (filter.startsWith(u"search:")) {
            // The shortcut goes to the page, not to the field, and has to open the bar and move
            // the focus into it.
            QTest::keyClick(page.get(), Qt::Key_F, Qt::ControlModifier);
            QVERIFY(page->searchField()->hasFocus());
            QTest::keyClicks(page->searchField(), filter.mid(7));
        }
        const QStringList shown = filter.isEmpty() ? QStringList{"A", "x", "B", "y", "C"}
                                                   : QStringList{"A", "B", "C"};
        QCOMPARE(namesOf(page->model()->prompts()), shown);
        // Created after the page is open, so neither filling the store nor opening the page is
        // counted.
        PromptListWrites writes(m_prefs->store());
        // Read before the move, because afterwards the same row number belongs to another prompt.
        const QString movedId = page->model()->idAt(from);

        // Keys move by one shown row, so only the direction is derived from the two numbers: from
        // 0 to place 2 gives Down, from 2 to place 1 gives Up.
        if (keys)
            keyMove(page->listView(), from, place < from ? Qt::Key_Up : Qt::Key_Down);
        else
            dragRow(page->listView(), from, place);

        QCOMPARE(storedNames(), stored);
        // One move is one write of the list, however many hidden prompts it passes.
        QCOMPARE(writes.count(), 1);
        QCOMPARE(namesOf(page->library().prompts()), stored);
        // The moved prompt stays the current row.
        QCOMPARE(page->model()->idAt(page->listView()->currentIndex().row()), movedId);
    }

    // A row has two gaps that mean "stay": for row 1 these are place 1 and place 2. The keys at
    // either end of the list must do nothing as well, neither wrapping round nor storing the
    // unchanged order.
    void droppingARowOnItsOwnPlaceStoresNothing()
    {
        auto page = openPage(kOrderLibrary);
        PromptListWrites writes(m_prefs->store());
        dragRow(page->listView(), 1, 2); // right behind itself
        dragRow(page->listView(), 1, 1); // right before itself
        keyMove(page->listView(), 0, Qt::Key_Up);
        keyMove(page->listView(), 4, Qt::Key_Down);
        QCOMPARE(writes.count(), 0);
    }

    // Status runs global, manual, disabled and back to global; role runs system, user, assistant
    // and back to system. A value outside the cycle goes to its first entry, so "odd" becomes
    // "global". A missing field counts as that first entry already, so its first click gives
    // "manual" or "user".
    void labelClicksCycleStatusAndRole_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("status"); // else the role label
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("global status") << 0 << true << "manual" << "disabled";
        QTest::newRow("disabled status") << 1 << true << "global" << "manual";
        QTest::newRow("unknown status") << 2 << true << "global" << "manual";
        QTest::newRow("no status") << 3 << true << "manual" << "disabled";
        QTest::newRow("system role") << 0 << false << "user" << "assistant";
        QTest::newRow("assistant role") << 1 << false << "system" << "user";
        QTest::newRow("unknown role") << 2 << false << "system" << "user";
        QTest::newRow("no role") << 3 << false << "user" << "assistant";
    }
    void labelClicksCycleStatusAndRole()
    {
        QFETCH(int, row);
        QFETCH(bool, status);
        QFETCH(QString, first);
        QFETCH(QString, second);
        auto page = openPage("[{'id':'s1','name':'S1','enableStatus':'global','role':'system'},"
                             "{'id':'s2','name':'S2','enableStatus':'disabled','role':'assistant'},"
                             "{'id':'s3','name':'S3','enableStatus':'odd','role':'narrator'},"
                             "{'id':'s4','name':'S4'}]");
        // The stored result is looked up by id, so it does not depend on where the row is in the
        // view.
        const QString id = page->model()->idAt(row);
        const char *key = status ? "enableStatus" : "role";
        const PromptRowPart part = status ? PromptRowPart::Status : PromptRowPart::Role;

        clickPart(page->listView(), row, part);
        // The change runs under a panel the user cannot close.
        BusyDialog *busy = page->findChild<BusyDialog *>();
        // Checked without waiting: the panel has to be up by the time the click returns, before
        // the change has had a chance to finish.
        QVERIFY(busy && busy->isVisible());
        // Escape and close() are separate ways out of a dialog, and both must be refused while the
        // change is running.
        QTest::keyClick(busy, Qt::Key_Escape);
        busy->close();
        QVERIFY(busy->isVisible());
        QTRY_COMPARE(storedField(id, key), first);
        // Waits until the panel is deleted, not just hidden. The second click would otherwise meet
        // a page that is still blocked.
        QTRY_VERIFY(!page->findChild<BusyDialog *>());

        clickPart(page->listView(), row, part);
        QTRY_COMPARE(storedField(id, key), second);
        // The other prompts keep what they had.
        QCOMPARE(storedField(row == 0 ? "s2" : "s1", "enableStatus"),
                 row == 0 ? QString("disabled") : QString("global"));
    }

    // Uses 40 rows so that the list is longer than the page and has a scroll position to lose.
    void aChangeKeepsTheListWhereItWas()
    {
        QString list = QStringLiteral("[");
        for (int i = 0; i < 40; ++i)
            list += QStringLiteral("{'id':'r%1','name':'Row %1','content':'c'},").arg(i);
        // Drops the comma after the last entry, which JSON does not allow.
        list.chop(1);
        // The temporary byte array lives until the end of this statement, and openPage() has
        // copied the text by then.
        auto page = openPage((list + QStringLiteral("]")).toUtf8().constData());
        QScrollBar *bar = page->listView()->verticalScrollBar();
        bar->setValue(bar->maximum());
        const int scrolled = bar->value();
        QVERIFY(scrolled > 0);
        // Picks whichever row lies 40 pixels above the lower edge, so the test does not depend on
        // the exact row height.
        const int row = page->listView()->indexAt(QPoint(40, page->listView()->viewport()->height() - 40)).row();
        // A row beyond 20 shows that the view really is scrolled down; a reset to the top would
        // then be noticed.
        QVERIFY(row > 20);
        clickPart(page->listView(), row, PromptRowPart::Status);
        // Without a filter the row number is also the number in the id. These prompts have no
        // status, which counts as global, so one click gives "manual".
        QTRY_COMPARE(storedField(QStringLiteral("r%1").arg(row), "enableStatus"), QStringLiteral("manual"));
        QTRY_VERIFY(!page->findChild<BusyDialog *>());
        QCOMPARE(bar->value(), scrolled);
        // A new search starts at the top.
        page->showSearch();
        // "Row" is in every name, so the list stays as long as before. The bar can be at 0 only
        // because the search reset it, not because there is nothing left to scroll.
        QTest::keyClicks(page->searchField(), "Row");
        QCOMPARE(bar->value(), 0);
    }

    // Status and role changes report a missing prompt in different words, so each has its own row.
    void aChangeOfAVanishedPromptIsReported_data()
    {
        QTest::addColumn<bool>("status");
        QTest::addColumn<QString>("toast");
        QTest::newRow("status") << true << "Update status failed: Exception: Prompt not found";
        QTest::newRow("role") << false
                              << "Update role failed: Exception: Prompt with specified ID not found";
    }
    void aChangeOfAVanishedPromptIsReported()
    {
        QFETCH(bool, status);
        QFETCH(QString, toast);
        // Declared before the page, so it is destroyed after it and can watch toasts for the
        // page's whole life.
        test::ToastFrame frame;
        auto page = openPage(kOrderLibrary);
        page->activateWindow();
        // The test later checks which window carries the toast, so the page has to be the active
        // window before the change starts.
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        // Goes through a StorageService of its own, so the page is not told and still lists "a"
        // when the change is made.
        StorageService().deleteInjectedPrompt("a"); // another screen deletes it
        auto change = status ? page->toggleEnableStatus("a") : page->toggleRoleType("a");
        test::wait(std::move(change));
        QCOMPARE(toastText(), toast);
        // The list on screen stays as it was.
        QCOMPARE(page->model()->idAt(0), QStringLiteral("a"));
        // The panel may still be waiting for its deletion; what counts is that it is no longer
        // visible.
        QVERIFY(!page->findChild<BusyDialog *>() || !page->findChild<BusyDialog *>()->isVisible());
        // The reason shows on the page, not on the busy panel that closed after the change.
        ToastOverlay *shown = frame.shownLayer();
        QVERIFY(shown);
        QCOMPARE(shown->window(), page.get());
        QVERIFY(shown->isVisible());
    }

    void legacyValuesAreRewrittenOnOpening()
    {
        // Both legacy names of the chat history, the library's and the picker's, mean it.
        storePromptList(m_prefs->store(),
                        "[{'id':'1','name':'a','enableStatus':'手动启用','position':'相对'},"
                        "{'id':'2','name':'b','position':'聊天记录'},"
                        "{'id':'3','name':'c','position':'聊天历史'}]");
        // Starts after the old values are stored and before the page is built, so it counts just
        // the conversion.
        PromptListWrites writes(m_prefs->store());
        InjectedPromptsPage page;
        // All three prompts are converted in a single write, during construction: the page is
        // never shown here.
        QCOMPARE(writes.count(), 1);
        QCOMPARE(storedField("1", "enableStatus"), QStringLiteral("manual"));
        QCOMPARE(storedField("1", "position"), QStringLiteral("relative"));
        QCOMPARE(storedField("2", "position"), QStringLiteral("chat_history"));
        QCOMPARE(storedField("3", "position"), QStringLiteral("chat_history"));
        InjectedPromptsPage again;
        // A second page finds nothing left to convert and must not store the list again; the count
        // stays at 1.
        QCOMPARE(writes.count(), 1);
    }

    // The label acts like the chip of the same name: it selects the group, and the model shrinks
    // to the prompts in it.
    void groupLabelChoosesItsGroup()
    {
        auto page = openPage(kOrderLibrary);
        clickPart(page->listView(), 1, PromptRowPart::Group); // x, group h
        QCOMPARE(page->library().selectedGroup(), QStringLiteral("h"));
        QCOMPARE(namesOf(page->model()->prompts()), (QStringList{"x", "y"}));
    }

    // A switch of the language while the page is open (the floating panel keeps it behind its
    // own settings page) keeps the list: "All" becomes "全部" and still lists every prompt, a
    // chosen group stays chosen, and a search afterwards filters the same list.
    void languageSwitchKeepsTheList_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("all") << QString() << QStringList{"A", "x", "B", "y", "C"};
        QTest::newRow("a group") << QStringLiteral("h") << QStringList{"x", "y"};
    }
    void languageSwitchKeepsTheList()
    {
        QFETCH(QString, group);
        QFETCH(QStringList, shown);
        auto page = openPage(kOrderLibrary);
        // Only a named group needs a click, as a newly opened page starts on "All".
        if (!group.isEmpty())
            clickChip(page->groupSelector(), group);
        QCOMPARE(namesOf(page->model()->prompts()), shown);

        // Switches while the page is open. The selected group is kept as its visible label, so the
        // selected "All" has to be renamed too; an unrenamed one would look like a group that no
        // prompt belongs to.
        test::switchLanguage(true);
        QCOMPARE(namesOf(page->model()->prompts()), shown);
        QCOMPARE(chipTexts(page->groupSelector()), (QStringList{"全部", "g", "h"}));
        QCOMPARE(page->library().selectedGroup(), group.isEmpty() ? QStringLiteral("全部") : group);
        // Every prompt's content holds an "e": the search keeps the list as it was.
        page->showSearch();
        QTest::keyClicks(page->searchField(), "e");
        QCOMPARE(namesOf(page->model()->prompts()), shown);
        QTest::keyClick(page->searchField(), Qt::Key_Escape);
        // Choosing the entry under its new label has to lift the group filter again, also when "h"
        // was selected before.
        clickChip(page->groupSelector(), QStringLiteral("全部"));
        QCOMPARE(page->model()->rowCount(), 5);
    }

    // A click anywhere on the row unfolds it, and the fold part closes it again. The state is
    // checked in the library, the effect in the height of the row.
    void rowClicksFoldAndUnfold()
    {
        auto page = openPage(kOrderLibrary);
        PromptListView *view = page->listView();
        settle();
        const int folded = view->visualRect(page->model()->index(0, 0)).height();
        clickPart(view, 0, PromptRowPart::Row);
        QVERIFY(page->library().isUnfolded("a"));
        // The view works out its rows again only when events run; without this the height could
        // still be the folded one.
        settle();
        QVERIFY(view->visualRect(page->model()->index(0, 0)).height() > folded);
        clickPart(view, 0, PromptRowPart::Fold);
        QVERIFY(!page->library().isUnfolded("a"));
    }

    // The word must match exactly: capitals and blanks on either side count as wrong. The toast
    // column decides which half of the test applies: empty means accepted, a text means refused.
    void typedConfirmations_data()
    {
        QTest::addColumn<QString>("dialog"); // "delete", "clear", "selection"
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("stored"); // empty: nothing changed
        QTest::addColumn<QString>("toast");
        const QStringList all{"A", "x", "B", "y", "C"};
        QTest::newRow("delete accepted") << "delete" << "delete" << QStringList{"x", "B", "y", "C"} << "";
        QTest::newRow("delete with a trailing blank")
            << "delete" << "delete " << all << "Incorrect confirmation word";
        QTest::newRow("delete in capitals") << "delete" << "Delete" << all << "Incorrect confirmation word";
        // The empty list is the expected result here, a library with nothing left in it. Refused
        // rows name all five prompts instead.
        QTest::newRow("clear accepted") << "clear" << "clear" << QStringList{} << "";
        QTest::newRow("clear capitalised") << "clear" << "Clear" << all << "Incorrect confirmation word";
        QTest::newRow("clear with a leading blank")
            << "clear" << " clear" << all << "Incorrect confirmation word";
        // The test selects rows 0 and 2, which are A and B, so x, y and C remain.
        QTest::newRow("selection accepted")
            << "selection" << "delete" << QStringList{"x", "y", "C"} << "";
        // Deleting a selection words its refusal differently from the other two dialogs.
        QTest::newRow("selection with a trailing blank")
            << "selection" << "delete " << all << "Input not match";
    }
    void typedConfirmations()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, word);
        QFETCH(QStringList, stored);
        QFETCH(QString, toast);
        auto page = openPage(kOrderLibrary);

        TypedConfirmDialog *confirm = nullptr;
        if (dialog == u"delete") {
            // Through the row's "…" button and its menu.
            whenMenuOpens("Delete");
            clickPart(page->listView(), 0, PromptRowPart::More);
            confirm = page->findChild<TypedConfirmDialog *>("deletePromptDialog");
        } else if (dialog == u"clear") {
            // Arranged before the click, because the entry is chosen while the click is still
            // being handled. The dialog therefore exists as soon as the click returns and can be
            // looked up directly.
            whenMenuOpens("Clear Prompts");
            QTest::mouseClick(page->menuButton(), Qt::LeftButton);
            confirm = page->findChild<TypedConfirmDialog *>("clearPromptsDialog");
        } else {
            whenMenuOpens("Multi Select Mode");
            QTest::mouseClick(page->menuButton(), Qt::LeftButton);
            QVERIFY(page->library().isMultiSelectMode());
            // In this mode the tick and the rest of the row both select, so one of each is used.
            clickPart(page->listView(), 0, PromptRowPart::Tick);
            clickPart(page->listView(), 2, PromptRowPart::Row);
            page->deleteSelectedButton()->click();
            confirm = page->findChild<TypedConfirmDialog *>("deleteSelectedDialog");
        }
        QVERIFY(confirm && confirm->isVisible());
        // Counts from the open dialog onwards, so a refused word can be shown to have stored
        // nothing.
        PromptListWrites writes(m_prefs->store());
        typeAndConfirm(confirm, word);
        settle();
        // A refused word leaves the dialog open for another try. It is closed by hand here before
        // the page goes away.
        if (!toast.isEmpty()) {
            QCOMPARE(toastText(), toast);
            QVERIFY(confirm->isVisible());
            QCOMPARE(writes.count(), 0);
            confirm->reject();
            return;
        }
        QCOMPARE(storedNames(), stored);
        QCOMPARE(namesOf(page->model()->prompts()), stored);
        // The "nothing here" label has to be visible exactly when the list is empty, which of
        // these rows only "clear accepted" reaches.
        QCOMPARE(page->emptyLabel()->isVisible(), stored.isEmpty());
        // A completed deletion ends multi-select mode and drops the selection, so no ids of
        // deleted prompts are kept.
        QVERIFY(!page->library().isMultiSelectMode());
        QVERIFY(page->library().selection().isEmpty());
    }

    // With nothing selected the method returns no dialog and explains itself in a toast.
    void deletingTheSelectionNeedsASelection()
    {
        auto page = openPage(kOrderLibrary);
        page->toggleMultiSelectMode();
        QVERIFY(!page->confirmDeleteSelected());
        QCOMPARE(toastText(), QStringLiteral("Please select prompts to delete first"));
    }

    void multiSelectAcrossAGroupAndASearch()
    {
        auto page = openPage(kSelectLibrary);
        // The search is opened before the mode is entered, to show further down that the bar stays
        // usable in it.
        QTest::mouseClick(page->searchButton(), Qt::LeftButton);
        whenMenuOpens("Multi Select Mode");
        QTest::mouseClick(page->menuButton(), Qt::LeftButton);

        // The mode: a close button instead of back, no actions, the bottom bar.
        QCOMPARE(page->titleBar()->backButton()->isVisible(), true);
        QVERIFY(!page->addButton()->isVisible());
        QVERIFY(!page->menuButton()->isVisible());
        QVERIFY(page->bottomBar()->isVisible());
        QVERIFY(page->searchBar()->isVisible());

        clickChip(page->groupSelector(), "A");
        clickPart(page->listView(), 1, PromptRowPart::Row); // P2
        clickChip(page->groupSelector(), "B");
        // Typed with group B chosen, so both filters apply at once: B gives P3 and P4, "alpha"
        // keeps P3.
        QTest::keyClicks(page->searchField(), "alpha");
        QCOMPARE(namesOf(page->model()->prompts()), QStringList{"P3"});
        // Adds only the rows on screen to what is already selected. P2, picked under group A and
        // hidden now, stays selected, while P4, hidden by the search, is not added: the result is
        // p2 and p3.
        page->selectAllButton()->click();
        QCOMPARE(page->library().selection(), (QStringList{"p2", "p3"}));
        QCOMPARE(page->selectionLabel()->text(), QStringLiteral("Selected 2 items"));

        whenMenuOpens("Set as Disabled");
        QTest::mouseClick(page->bulkMenuButton(), Qt::LeftButton);
        // Only the first check waits. Once p2 has its new status p3 must have it too, so the
        // selection is expected to change in one step.
        QTRY_COMPARE(storedField("p2", "enableStatus"), QStringLiteral("disabled"));
        QCOMPARE(storedField("p3", "enableStatus"), QStringLiteral("disabled"));
        QCOMPARE(storedField("p1", "enableStatus"), QStringLiteral("<absent>"));
        QTRY_VERIFY(!page->findChild<BusyDialog *>());
        // Unlike a deletion, a status change keeps both the mode and the selection, so another
        // action can follow on the same prompts.
        QVERIFY(page->library().isMultiSelectMode());
        QCOMPARE(page->library().selection(), (QStringList{"p2", "p3"}));

        page->deleteSelectedButton()->click();
        auto *confirm = page->findChild<TypedConfirmDialog *>("deleteSelectedDialog");
        QVERIFY(confirm);
        typeAndConfirm(confirm, "delete");
        // P2 is deleted although the current filters hide it: the selection decides, not what is
        // on screen.
        QCOMPARE(storedNames(), (QStringList{"P1", "P4", "P5"}));
        QVERIFY(!page->library().isMultiSelectMode());
        QVERIFY(page->addButton()->isVisible());
        QVERIFY(!page->bottomBar()->isVisible());
    }

    // In multi-select mode the title bar's button ends the mode and empties the selection; the
    // page itself stays open.
    void closeButtonLeavesTheModeNotThePage()
    {
        auto page = openPage(kSelectLibrary);
        page->toggleMultiSelectMode();
        clickPart(page->listView(), 0, PromptRowPart::Tick);
        QCOMPARE(page->selectionLabel()->text(), QStringLiteral("Selected 1 items"));
        page->titleBar()->backButton()->click();
        QVERIFY(!page->library().isMultiSelectMode());
        QVERIFY(page->library().selection().isEmpty());
        QVERIFY(page->isVisible());
    }

    // Multi-select and clear are offered only from two prompts on. The second openPage() builds
    // its page before the first one is released, so for a moment two pages exist on the same
    // store.
    void menuFollowsTheLibrarySize()
    {
        auto page = openPage("[{'id':'1','name':'only','content':'c'}]");
        QCOMPARE(menuTexts(page->menuButton()->menu()),
                 (QStringList{"Export Prompts", "Import Prompts"}));

        // Two prompts offer the bulk entries, even when a search shows one of them.
        page = openPage("[{'id':'1','name':'only','content':'c'},{'id':'2','name':'two','content':'zzz'}]");
        page->showSearch();
        QTest::keyClicks(page->searchField(), "zzz");
        // Makes sure the search really hides a prompt; otherwise the menu check below would prove
        // nothing about filtering.
        QCOMPARE(page->model()->rowCount(), 1);
        QCOMPARE(menuTexts(page->menuButton()->menu()),
                 (QStringList{"Multi Select Mode", "Clear Prompts", "-", "Export Prompts",
                              "Import Prompts"}));
    }

    void searchBarClosesAndEmptiesTheQuery()
    {
        auto page = openPage(kOrderLibrary);
        QTest::keyClick(page.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(!page->searchButton()->isVisible());
        // The blanks and mixed capitals must not matter: the query still finds the three prompts
        // that contain "keep".
        QTest::keyClicks(page->searchField(), "  KeEp ");
        QCOMPARE(page->model()->rowCount(), 3);
        QTest::keyClick(page->searchField(), Qt::Key_Escape);
        // Leaving the search empties the query at once, so all five prompts are back without
        // waiting.
        QVERIFY(page->library().searchQuery().isEmpty());
        QCOMPARE(page->model()->rowCount(), 5);
        QVERIFY(page->searchButton()->isVisible());
        // The bar needs a moment to slide shut and is hidden only after that, hence the waiting
        // check.
        QTRY_VERIFY(!page->searchBar()->isVisible());
        page->showSearch();
        QVERIFY(page->searchField()->text().isEmpty());

        // Called while the bar is already open; it must stay open and ready for typing.
        page->showSearch();
        QTest::keyClicks(page->searchField(), "nothing like it");
        QVERIFY(page->emptyLabel()->isVisible());
        QCOMPARE(page->emptyLabel()->text(), QStringLiteral("No injected prompts"));
    }

    void addAndEditThroughTheEditScreen()
    {
        auto page = openPage(kOrderLibrary);
        // Set up before the click that opens the screen. A failing QCOMPARE inside the function
        // returns from the function only, so the screen would then be left without its save click,
        // though the test is still marked as failed.
        whenOpen<PromptEditScreen>(page.get(), [](PromptEditScreen *screen) {
            QCOMPARE(screen->windowTitle(), QStringLiteral("Add Injected Prompt"));
            // The blanks around the name and the group are there to be cut off: "New" and "g" are
            // what must be stored.
            screen->nameField()->setText(" New ");
            screen->groupField()->setText(" g ");
            screen->contentArea()->setText("Body");
            screen->saveButton()->click();
        });
        QTest::mouseClick(page->addButton(), Qt::LeftButton);
        // A new prompt goes to the end of the list. Saving continues after the click returns, so
        // the result is waited for.
        QTRY_COMPARE(storedNames(), (QStringList{"A", "x", "B", "y", "C", "New"}));
        const Record added = storedPrompts().last();
        QVERIFY(!InjectedPrompt::id(added).isEmpty());
        QCOMPARE(InjectedPrompt::group(added), QStringLiteral("g"));
        QTRY_COMPARE(page->model()->rowCount(), 6);

        // Editing from the row's right-click menu; the id stays.
        whenMenuOpens("Edit");
        whenOpen<PromptEditScreen>(page.get(), [](PromptEditScreen *screen) {
            QCOMPARE(screen->windowTitle(), QStringLiteral("Edit Injected Prompt"));
            QCOMPARE(screen->nameField()->text(), QStringLiteral("x"));
            screen->nameField()->setText("x2");
            screen->saveButton()->click();
        });
        // The rows may have moved since the addition, and the click position below is computed
        // from their current geometry.
        settle();
        const QPoint at = partCentre(page->listView(), 1, PromptRowPart::Row);
        // QTest's mouse clicks do not produce a context menu event, so it is built by hand. It
        // carries the position within the viewport, to find the row, and the same point on the
        // screen, to place the menu.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at,
                               page->listView()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(page->listView()->viewport(), &menu);
        QTRY_COMPARE(storedField("x", "name"), QStringLiteral("x2"));
        // Row 1 still being this prompt shows that editing keeps its place in the list as well as
        // its id.
        QTRY_COMPARE(InjectedPrompt::name(page->model()->prompt(1)), QStringLiteral("x2"));
    }

    // Going back with an unsaved name must neither store anything nor leave the screen behind as a
    // child of the page.
    void leavingTheEditScreenChangesNothing()
    {
        auto page = openPage(kOrderLibrary);
        PromptListWrites writes(m_prefs->store());
        whenOpen<PromptEditScreen>(page.get(), [](PromptEditScreen *screen) {
            screen->nameField()->setText("changed");
            screen->findChild<PageTitleBar *>()->backButton()->click();
        });
        test::wait(page->editPrompt("b"));
        settle();
        QCOMPARE(writes.count(), 0);
        QCOMPARE(storedNames(), (QStringList{"A", "x", "B", "y", "C"}));
        QVERIFY(!page->findChild<PromptEditScreen *>());
    }

    void importAPresetThenMergeAnExportTwice()
    {
        // The export puts the current time in milliseconds into its file name. With the clock
        // standing still, the name can be worked out again further down.
        Clock::setFixed(QDateTime(QDate(2024, 3, 7), QTime(10, 0)));
        auto page = openPage("[{'id':'own','name':'Own','content':'mine','enableStatus':'global'}]");
        const QString preset = test::fixturePath(QStringLiteral("prompts/preset.json"));
        // Only a request to open a file gets an answer; any other gets an empty list, as if
        // nothing had been chosen. The path is captured by reference and has to outlive every call
        // of the hook.
        FilePicker::setHookForTests([&preset](const FilePicker::Request &request) {
            return request.mode == FilePicker::Mode::OpenFile ? QStringList{preset} : QStringList{};
        });
        // Both dialogs are prepared before the import starts, since importPrompts() runs through
        // them in one go: first the question about the foreign format, then the choice of how to
        // import.
        whenOpen<QMessageBox>(page.get(), [](QMessageBox *box) {
            QCOMPARE(box->windowTitle(), QStringLiteral("Detected non-Vanti format preset"));
            box->findChild<QPushButton *>("extractButton")->click();
        });
        whenOpen<PromptImportDialog>(page.get(), [](PromptImportDialog *dialog) {
            QCOMPARE(dialog->findChild<QLabel *>("countLabel")->text(),
                     QStringLiteral("Prompt count: 6"));
            QVERIFY(dialog->modeButton(PromptImportDialog::Mode::Merge)->isChecked());
            dialog->importButton()->click();
        });
        test::wait(page->importPrompts());
        QCOMPARE(toastText(), QStringLiteral("Successfully imported 6 new prompts"));
        const QList<Record> stored = storedPrompts();
        QCOMPARE(stored.size(), 7);
        // Starts at 1 because entry 0 is the library's own prompt, which merging leaves in front.
        // The six behind it are switched to manual and share one group, whatever the preset said.
        for (qsizetype i = 1; i < stored.size(); ++i) {
            QCOMPARE(InjectedPrompt::enableStatus(stored[i]), QStringLiteral("manual"));
            QCOMPARE(InjectedPrompt::group(stored[i]), QStringLiteral("Tavern Preset_7"));
        }
        QCOMPARE(page->model()->rowCount(), 7);
        QVERIFY(page->library().groups().contains("Tavern Preset_7"));

        // The per-chat picker lists them.
        InjectedPromptsManager picker({}, {});
        // The picker loads its prompts asynchronously; its state is complete only after this.
        test::wait(picker.waitUntilLoaded());
        // Six and not seven: "Own" is global, so it is not among the prompts chosen by hand.
        QCOMPARE(picker.state().manualPrompts().size(), 6);
        QCOMPARE(picker.state().groups(), (QStringList{"All", "Tavern Preset_7"}));

        // The library's export, merged back: nothing new, nothing stored, twice.
        QuietOpener opener;
        auto share = std::make_shared<RecordingShareFacility>();
        // Records what would be shared instead of handing it on. cleanup() removes it again.
        ShareFacility::install(share);
        test::wait(page->exportPrompts());
        QCOMPARE(toastText(), QStringLiteral("Export Success"));
        QCOMPARE(share->paths.size(), 1);
        QCOMPARE(share->texts, QStringList{"Injected Prompt Config"});
        const QString exported = share->paths.first();
        QVERIFY(exported.endsWith(QStringLiteral("Injected_Prompt_%1.json").arg(Clock::nowMs())));
        // Replaces the earlier hook, so the next import reads the file just exported.
        FilePicker::setHookForTests([&exported](const FilePicker::Request &) {
            return QStringList{exported};
        });
        PromptListWrites writes(m_prefs->store());
        // The second round checks that a merge without new prompts leaves nothing behind that
        // would change the next one.
        for (int round = 0; round < 2; ++round) {
            // The toast of the export, or of the round before, must be gone, or the check at the
            // end of the round could pass on an old message.
            ToastUtils::clearSnackBars();
            whenOpen<PromptImportDialog>(page.get(), [](PromptImportDialog *dialog) {
                QCOMPARE(dialog->findChild<QLabel *>("countLabel")->text(),
                         QStringLiteral("Prompt count: 7"));
                dialog->importButton()->click();
            });
            test::wait(page->importPrompts());
            // The dialog counts all seven prompts in the file, but the library already has each of
            // them, so none is added and the list is not stored.
            QCOMPARE(toastText(), QStringLiteral("No new prompts to import"));
        }
        QCOMPARE(writes.count(), 0);
    }

    // "toast" is only the start of the message, because "Import failed: " is followed by details
    // that the test does not fix.
    void importWarningsLeaveTheLibrary_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("toast");
        QTest::newRow("not an injected prompts file")
            << "top_level_array.json" << "Invalid injected prompt format";
        QTest::newRow("third without content") << "third_without_content.json" << "Missing content field";
        QTest::newRow("not JSON") << "not_json.json" << "Import failed: ";
    }
    void importWarningsLeaveTheLibrary()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, toast);
        auto page = openPage(kOrderLibrary);
        const QString path = test::fixturePath(QStringLiteral("prompts/") + fixture);
        FilePicker::setHookForTests([&path](const FilePicker::Request &) { return QStringList{path}; });
        PromptListWrites writes(m_prefs->store());
        // No dialog is prepared here: each of these files has to be turned down before the import
        // dialog would open.
        test::wait(page->importPrompts());
        QVERIFY2(toastText().startsWith(toast), qPrintable(toastText()));
        QCOMPARE(writes.count(), 0);
        QVERIFY(!page->findChild<PromptImportDialog *>());
    }

    // Unlike deleting, exporting does not insist on a selection: with nothing ticked it writes a
    // valid file with an empty list.
    void exportOfAnEmptySelectionWritesAnEmptyList()
    {
        auto page = openPage(kOrderLibrary);
        QuietOpener opener;
        auto share = std::make_shared<RecordingShareFacility>();
        ShareFacility::install(share);
        page->toggleMultiSelectMode();
        whenMenuOpens("Export Selected");
        QTest::mouseClick(page->bulkMenuButton(), Qt::LeftButton);
        // The export goes on after the menu click has returned, so its path is waited for before
        // the file is read.
        QTRY_COMPARE(share->paths.size(), 1);
        QFile file(share->paths.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compares the exact bytes, which also fixes the compact form without blanks or line
        // breaks.
        QCOMPARE(file.readAll(), QByteArray("{\"prompts\":[]}"));
    }

    void reachableFromSettingsAndTheCreatorRoute()
    {
        // Stored directly rather than by openPage(), because here the navigator creates the page.
        storePromptList(m_prefs->store(), QString::fromUtf8(kOrderLibrary));
        installPromptPages();
        AppNavigator navigator;
        auto *settings = new ApiSettingsPage;
        navigator.push(settings);
        navigator.resize(900, 800);
        navigator.show();
        QWidget *tile = nullptr;
        // The tile is recognised by its title property, as the cards share one object name. The
        // title is the English one set by init().
        for (QWidget *card : settings->findChildren<QWidget *>(QStringLiteral("settingsCard")))
            if (card->property("tileTitle").toString() == u"Prompt Injection")
                tile = card;
        QVERIFY(tile && tile->isEnabled());
        QTest::keyClick(tile, Qt::Key_Return);
        // The cast gives null if some other screen is on top, so this also checks where the tile
        // leads.
        auto *page = qobject_cast<InjectedPromptsPage *>(navigator.top());
        QVERIFY(page);
        QCOMPARE(page->model()->rowCount(), 5);
        page->titleBar()->backButton()->click();
        // The page has been left at this point, so its pointer is not used again.
        QCOMPARE(navigator.top(), settings);

        QVERIFY(qobject_cast<InjectedPromptsPage *>(
            navigator.pushNamed(QStringLiteral("/creator/injected_prompts"))));
        // In multi-select mode the same button leaves the mode first, then the page.
        auto *creator = qobject_cast<InjectedPromptsPage *>(navigator.top());
        creator->toggleMultiSelectMode();
        creator->titleBar()->backButton()->click();
        QCOMPARE(navigator.top(), creator);
        creator->titleBar()->backButton()->click();
        QCOMPARE(navigator.top(), settings);
    }

    // One row per language, each with its own picture names, so the two sets do not overwrite each
    // other.
    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // Replaces the English set by init(), and has to come before the page builds its texts.
        test::useLanguage(chinese);
        auto page = openPage(
            "[{'id':'1','name':'Narrator voice','content':'Describe the scene in the third "
            "person.\\nKeep it short.','role':'system','position':'relative','enableStatus':'global','group':'Style'},"
            "{'id':'2','name':'Remember the user','content':'Mention what the user said before.',"
            "'role':'user','position':'chat_history','depth':4,'enableStatus':'manual','group':'Memory'},"
            "{'id':'3','name':'Quiet mode','content':'Answer in one line.','role':'assistant',"
            "'position':'absolute','enableStatus':'disabled'},"
            "{'id':'4','name':'Tavern main','content':'Be helpful.','role':'system',"
            "'position':'chat_history','enableStatus':'manual','group':'Tavern Preset_7'},"
            "{'id':'5','name':'World rules','content':'Magic has a price.','role':'narrator',"
            "'enableStatus':'odd','group':'Style'}]");
        page->resize(820, 760);
        // Unfolds the first prompt, whose content has two lines, so that one picture shows folded
        // and unfolded rows together.
        page->toggleExpand("1");
        const QString lang = chinese ? "zh" : "en";
        VANTI_VERIFY_PICTURE(page.get(), "injected_prompts_" + lang, {});

        page->showSearch();
        page->toggleMultiSelectMode();
        page->togglePromptSelection("2");
        page->togglePromptSelection("4");
        // While the bar slides open its height is limited. The limit is lifted at the end, and a
        // picture taken earlier would depend on timing.
        QTRY_COMPARE(page->searchBar()->maximumHeight(), QWIDGETSIZE_MAX); // fully open
        VANTI_VERIFY_PICTURE(page.get(), "injected_prompts_multi_" + lang, {});

        // Built directly with a count of 6, so no file is needed. It lives on the stack with the
        // page as its parent, which works because locals are destroyed in reverse order: the
        // dialog is gone before the page deletes its children.
        PromptImportDialog import(6, page.get());
        VANTI_VERIFY_PICTURE(&import, "injected_prompts_import_" + lang, {"6"});
        TypedConfirmDialog *clear = page->confirmClear();
        VANTI_VERIFY_PICTURE(clear, "injected_prompts_clear_" + lang, {});
        // Closed without confirming, so the library is left alone and the next picture shows the
        // busy panel without this dialog.
        clear->reject();
        BusyDialog busy(page.get());
        VANTI_VERIFY_PICTURE(&busy, "injected_prompts_busy_" + lang, {});
    }
};

// The class is declared in a .cpp file, so the moc code for its slots has to be included after it,
// as the line below does.
VANTI_REGISTER_TEST(TestInjectedPromptsPage)
#include "tst_injectedpromptspage.moc"
