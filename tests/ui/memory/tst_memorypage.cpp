// The memory page driven as a user would (the title bar's menu, the add and edit dialog, the
// search field, the selection bar, dragging rows by their handle, the typed confirmation of
// clearing, a row's menu) and checked on what is stored and what is shown; a memory file that
// cannot be read; the page in its three modes on screen.
#include "core/memory/MemoryPageState.h"
#include "core/memory/MemoryService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/ShareFacility.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/CoroWait.h"
#include "tests/support/RecordingShareFacility.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/memory/MemoryEditDialog.h"
#include "ui/memory/MemoryListModel.h"
#include "ui/memory/MemoryListView.h"
#include "ui/memory/MemoryManagementPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// The one chat id of these tests: the helpers derive the file path from it and openPage() opens
// the page on it, so what a case stores is what the page loads.
const QString kMemoryPageChat = QStringLiteral("3f2a7c1e-0000-4000-8000-0000000000bb");

// Builds the path by hand instead of asking the service. It has to match the place MemoryService
// reads, or the page would open on an empty chat whatever a case had stored.
QString memoryPath()
{
    return AppPaths::documentsSubdir(QStringLiteral("memories")) + QLatin1Char('/') +
           kMemoryPageChat + QStringLiteral(".json");
}

// Writes the JSON file directly, past the service, so a case can start from orders with gaps or
// from disabled memories. Call it before openPage(), which waits for the page to load.
void storeMemories(const QList<MemoryItem> &items)
{
    Record array = Record::array();
    for (const MemoryItem &item : items)
        array.push_back(item.toJson());
    test::writeFile(memoryPath(), json::dumpUtf8(array));
}

// Shorthand for cases that care about the texts only: each memory is enabled and its order is its
// index, since the list's size is read before the append. "a", "b" get the orders 0 and 1.
void storeContents(const QStringList &contents)
{
    QList<MemoryItem> items;
    for (const QString &content : contents)
        items.append({content, true, items.size()});
    storeMemories(items);
}

// Reads back through a service of its own instead of the page's, so a change that reached only the
// page's model does not pass for a stored one.
QList<MemoryItem> stored()
{
    MemoryService service;
    return test::wait(service.getMemoryItems(kMemoryPageChat));
}

// Compares texts and their sequence only. Cases about the enabled flag or the order values compare
// the whole items from stored() instead.
QStringList storedContents()
{
    QStringList out;
    for (const MemoryItem &item : stored())
        out << item.content;
    return out;
}

// Takes the rows from the page's model, so a running search narrows the result: with "TEA" typed
// in searchField() it holds two of the three stored memories.
QStringList shownContents(MemoryManagementPage *page)
{
    QStringList out;
    for (int row = 0; row < page->model()->rowCount(); ++row)
        out << page->model()->item(row).content;
    return out;
}

// Brings the page to rest without a fixed sleep. Deferred deletions are sent explicitly because
// processEvents() does not deliver them by itself, and the rounds repeat because handling one
// event can post another, for instance a deletion that asks for a new layout.
void settleMemoryPage()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Searches the whole tree below the parent and returns the first visible match, or null, which
// lets callers poll it. The visibility check matters: a closed dialog can stay a child until its
// deletion is delivered. An empty name accepts any widget of the type. The parent keeps ownership.
template <typename W>
W *openChild(QWidget *parent, const QString &name = {})
{
    for (W *w : parent->findChildren<W *>())
        if (w->isVisible() && (name.isEmpty() || w->objectName() == name))
            return w;
    return nullptr;
}

QStringList labelsOf(const QList<QPair<QString, QString>> &entries)
{
    QStringList out;
    for (const auto &entry : entries)
        out << entry.second;
    return out;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so a row never sees the files, toasts or
// shared paths of another. The cases mostly follow one course: store a file, open the page, act on
// its widgets inside waitForChange(), then compare the stored memories with the shown ones.
class TestMemoryPage : public QObject
{
    Q_OBJECT

    std::shared_ptr<test::RecordingShareFacility> m_share;

    // Loading finishes in the event loop, so the page is polled until its state says it has
    // loaded. A timeout only warns, because QVERIFY returns without a value and cannot be used in
    // a function that returns one; the case's own checks then fail. The caller owns the page,
    // which is destroyed at the end of the case, before cleanup().
    std::unique_ptr<MemoryManagementPage> openPage()
    {
        auto page = std::make_unique<MemoryManagementPage>(kMemoryPageChat,
                                                           std::make_shared<MemoryService>());
        page->resize(760, 640);
        page->show();
        if (!QTest::qWaitFor([&page] { return page->state().hasLoaded(); }, vanti::test::kWaitMs))
            qWarning("the memory page did not load");
        settleMemoryPage();
        // Item views put off their layout. Doing it now gives the rows their geometry, which
        // partRect() needs to place a click.
        page->listView()->doItemsLayout();
        return page;
    }

    // Waits for the page's dialog of that type, fills nothing, answers it.
    MemoryEditDialog *waitForEditDialog(QWidget *page)
    {
        // The lambda assigns and tests in one expression, so the pointer found by the successful
        // poll is the one returned. qWaitFor() runs the event loop between polls, which gives the
        // dialog its chance to open.
        MemoryEditDialog *dialog = nullptr;
        if (!QTest::qWaitFor([&] { return (dialog = openChild<MemoryEditDialog>(page)); },
                             vanti::test::kWaitMs))
            return nullptr;
        return dialog;
    }

    // Works as waitForEditDialog() does, but asks for the object name too, so that a different
    // question on the page is not answered by mistake. Null after the timeout, hence the QVERIFY
    // in the callers before they touch the box.
    QMessageBox *waitForBox(QWidget *page, const QString &name)
    {
        QMessageBox *box = nullptr;
        if (!QTest::qWaitFor([&] { return (box = openChild<QMessageBox>(page, name)); },
                             vanti::test::kWaitMs))
            return nullptr;
        return box;
    }

    // Runs a change from its dialog or box and waits until the page shows its outcome.
    static void waitForChange(MemoryManagementPage *page, const std::function<void()> &step)
    {
        // The spy has to exist before the step runs, because a change may finish inside the step
        // itself. The count is therefore checked first: wait() reacts only to a further signal and
        // would run into the timeout if the single one had already come.
        QSignalSpy finished(page, &MemoryManagementPage::changeFinished);
        step();
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
    }

private Q_SLOTS:
    void init()
    {
        // The cases compare English labels, so each starts in English; screenshots() switches the
        // language itself.
        test::useLanguage(false);
        ToastUtils::clearSnackBars();
        // With the directory gone a case without a store call starts from a chat that has no file,
        // which emptyChat() relies on.
        QDir(AppPaths::documentsSubdir(QStringLiteral("memories"))).removeRecursively();
        // A new recorder for each row: its list of paths starts empty, so exportingASearch() can
        // expect exactly one.
        m_share = std::make_shared<test::RecordingShareFacility>();
        ShareFacility::install(m_share);
    }
    void cleanup()
    {
        // The case's page is already destroyed here. What it left in the event queue is delivered
        // first, while the share facility and the globals are still in place.
        settleMemoryPage();
        ToastUtils::clearSnackBars();
        ShareFacility::install(nullptr);
        test::resetGlobals();
    }

    // The entries that act on several memories are expected with two memories and absent with one.
    // The lists are compared whole, so the sequence of the menu counts as well.
    void menuByCount_data()
    {
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("one memory") << QStringList{"a"}
                                    << QStringList{"Search memory", "Add memory"};
        QTest::newRow("two memories")
            << QStringList{"a", "b"}
            << QStringList{"Search memory", "Add memory", "Batch select", "排序", "Clear all"};
    }
    void menuByCount()
    {
        QFETCH(QStringList, contents);
        QFETCH(QStringList, entries);
        storeContents(contents);
        auto page = openPage();
        QCOMPARE(labelsOf(page->menuEntries()), entries);
        QCOMPARE(page->titleBar()->title(), QStringLiteral("Long term memory management"));
        QVERIFY(page->titleBar()->backButton()->isVisible());
        QVERIFY(page->jumpButton()->isVisible());
        QVERIFY(!page->warningLabel()->isVisible());
    }

    void emptyChat()
    {
        // Nothing is stored beforehand: a missing file has to read as an empty list.
        auto page = openPage();
        QVERIFY(page->emptyLabel()->isVisible());
        QCOMPARE(page->emptyLabel()->text(), QStringLiteral("No memory content"));
    }

    // A text of four lines (a word, an empty line, blanks, a word) adds two memories; with the
    // box ticked each gets its own time suffix.
    void adding_data()
    {
        QTest::addColumn<bool>("addTime");
        QTest::newRow("plain") << false;
        QTest::newRow("with time") << true;
    }
    void adding()
    {
        QFETCH(bool, addTime);
        // The memory already there shows that adding appends: "old" must stay first, and the two
        // new ones make three.
        storeContents({"old"});
        auto page = openPage();
        page->pickMenuEntry(QStringLiteral("add"));
        MemoryEditDialog *dialog = waitForEditDialog(page.get());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add memory"));
        QVERIFY(!dialog->addTimeBox()->isChecked());
        dialog->textArea()->setText(QStringLiteral("tea\n\n   \ncoffee"));
        dialog->addTimeBox()->setChecked(addTime);
        waitForChange(page.get(), [&] { QTest::mouseClick(dialog->saveButton(), Qt::LeftButton); });
        const QStringList contents = storedContents();
        QCOMPARE(contents.size(), 3);
        const QString suffix = addTime ? MemoryService::timeSuffix() : QString();
        // mid(1) leaves out "old". The suffix goes on each line's own text, not once on the whole
        // input, and the blank lines yield no memory of their own.
        QCOMPARE(contents.mid(1), (QStringList{"tea" + suffix, "coffee" + suffix}));
        QCOMPARE(shownContents(page.get()), contents);
    }

    // The counterpart of adding(): a line break separates memories when adding but belongs to the
    // content when editing.
    void editingIntoTwoLinesKeepsOneMemory()
    {
        storeContents({"a", "b"});
        auto page = openPage();
        QMenu *menu = page->rowMenu(1);
        QVERIFY(menu);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Edit"));
        // The actions belong to the menu, so this one is triggered before the menu is deleted.
        // Entry 0 edits; entry 1, used in deletingFromTheRowMenu(), deletes.
        menu->actions().at(0)->trigger();
        delete menu;
        MemoryEditDialog *dialog = waitForEditDialog(page.get());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit memory"));
        QCOMPARE(dialog->text(), QStringLiteral("b"));
        dialog->textArea()->setText(QStringLiteral("line one\nline two"));
        waitForChange(page.get(), [&] { QTest::mouseClick(dialog->saveButton(), Qt::LeftButton); });
        QCOMPARE(storedContents(), (QStringList{"a", "line one\nline two"}));
    }

    // "TEA" finds "green tea" and "teaches", so the search ignores case and matches inside words.
    // Three blanks occur in none of the memories and still show them all: a text of blanks counts
    // as no search.
    void searchField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("capitals") << QStringLiteral("TEA")
                                  << QStringList{"likes green tea", "teaches piano"};
        QTest::newRow("blanks") << QStringLiteral("   ")
                                << QStringList{"likes green tea", "lives in Oslo", "teaches piano"};
        QTest::newRow("no match") << QStringLiteral("coffee") << QStringList();
    }
    void searchField()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        storeContents({"likes green tea", "lives in Oslo", "teaches piano"});
        auto page = openPage();
        page->pickMenuEntry(QStringLiteral("search"));
        QLineEdit *field = page->searchBar()->field();
        QCOMPARE(field->placeholderText(), QStringLiteral("Search memory..."));
        QTest::keyClicks(field, typed);
        QCOMPARE(shownContents(page.get()), shown);
        // The label for an empty list also appears when memories exist but the search finds none.
        QCOMPARE(page->emptyLabel()->isVisible(), shown.isEmpty());
        // The bar slides open, and a click sent while it is still moving could miss the close
        // button.
        QTRY_COMPARE(page->searchBar()->maximumHeight(), QWIDGETSIZE_MAX); // fully open
        QTest::mouseClick(page->searchBar()->closeButton(), Qt::LeftButton);
        // Closing the bar drops the search text too, so all three rows are back, not just the bar
        // gone.
        QCOMPARE(shownContents(page.get()).size(), 3);
        QCOMPARE(page->state().searchText(), QString());
    }

    // "Select All" under a search takes the visible memories only; the export writes them in
    // list order and says so once the share succeeded.
    void exportingASearch()
    {
        storeContents({"green tea", "oslo", "tea"});
        auto page = openPage();
        page->pickMenuEntry(QStringLiteral("batch"));
        QVERIFY(page->bottomBar()->isVisible());
        QVERIFY(!page->menuButton()->isVisible());
        // The menu button is hidden in this mode, so the search is opened by a direct call.
        page->showSearch();
        QTest::keyClicks(page->searchBar()->field(), "tea");
        QTest::mouseClick(page->selectAllButton(), Qt::LeftButton);
        // "tea" matches "green tea" and "tea" but not "oslo", which gives the 2.
        QCOMPARE(page->selectedLabel()->text(), QStringLiteral("Selected 2 items"));
        waitForChange(page.get(), [&] { QTest::mouseClick(page->exportButton(), Qt::LeftButton); });
        QCOMPARE(m_share->paths.size(), 1);
        const QString path = m_share->paths.front();
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("memories_")));
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(AppPaths::temporaryDir()).absolutePath());
        // One memory per line, without a line break after the last.
        QCOMPARE(test::readFile(path), QByteArray("green tea\ntea"));
        QCOMPARE(m_share->fileSubjects, QStringList{"Long term memory"});
        QTRY_COMPARE(test::toastText(), QStringLiteral("Export Success"));
        // The mode and the selection stay.
        QCOMPARE(page->state().mode(), MemoryPageState::Mode::MultiSelect);
        QCOMPARE(page->state().selectedCount(), 2);
    }

    // A dismissed share is the user's own choice and shows no toast; a failed one shows the
    // error's text after "Export failed: ".
    void exportWithoutSuccess_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("toast");
        QTest::newRow("dismissed") << false << QString();
        QTest::newRow("failed") << true << QStringLiteral("Export failed: no file target");
    }
    void exportWithoutSuccess()
    {
        QFETCH(bool, fail);
        QFETCH(QString, toast);
        storeContents({"a", "b"});
        m_share->fileStatus = ShareFacility::Status::dismissed;
        // Both rows set the dismissed status above; this flag alone makes the second row fail.
        m_share->failFiles = fail;
        auto page = openPage();
        page->toggleMultiSelectMode();
        // Nothing is selected yet, so this click only brings the reminder, which is read at once
        // without waiting for a change.
        QTest::mouseClick(page->exportButton(), Qt::LeftButton);
        QCOMPARE(test::toastText(), QStringLiteral("Please select at least one memory"));
        QTest::mouseClick(page->selectAllButton(), Qt::LeftButton);
        // Removes the reminder. Left in place it would be read as the outcome in the dismissed
        // row, which expects no text at all.
        ToastUtils::clearSnackBars();
        waitForChange(page.get(), [&] { QTest::mouseClick(page->exportButton(), Qt::LeftButton); });
        QCOMPARE(test::toastText(), toast);
    }

    void deletingWithNothingSelected()
    {
        storeContents({"a", "b"});
        auto page = openPage();
        page->toggleMultiSelectMode();
        QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
        QMessageBox *box = waitForBox(page.get(), QStringLiteral("confirmDeleteSelectedDialog"));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Confirm to delete selected 0 memories?"));
        // Confirming with a count of 0 still finishes as a change and leaves the selection mode,
        // while both memories stay stored.
        waitForChange(page.get(), [&] {
            box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        });
        QCOMPARE(page->state().mode(), MemoryPageState::Mode::Normal);
        QVERIFY(!page->bottomBar()->isVisible());
        QCOMPARE(storedContents(), (QStringList{"a", "b"}));
    }

    // Two memories of one content are ticked, shown and deleted together.
    void sharedContentGoesTogether()
    {
        // The selection is kept by content, not by row: ticking row 0 gives a count of 1 although
        // two rows hold "x", and deleting removes rows 0 and 2.
        storeContents({"x", "y", "x"});
        auto page = openPage();
        page->toggleMultiSelectMode();
        MemoryListView *list = page->listView();
        // The mode has just changed which parts a row has, so the rows are laid out again before
        // the check box is looked up.
        list->doItemsLayout();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->partRect(0, MemoryRowPart::Check).center());
        QCOMPARE(page->selectedLabel()->text(), QStringLiteral("Selected 1 items"));
        QVERIFY(page->state().isSelected(QStringLiteral("x")));
        QMessageBox *box = page->confirmDeleteSelected();
        waitForChange(page.get(), [&] {
            box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        });
        QCOMPARE(storedContents(), QStringList{"y"});
    }

    void switchingAMemory()
    {
        storeContents({"a", "b"});
        auto page = openPage();
        MemoryListView *list = page->listView();
        waitForChange(page.get(), [&] {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->partRect(1, MemoryRowPart::Switch).center());
        });
        // Comparing the whole item shows that the switch changed the flag alone: content and order
        // 1 are as before.
        QCOMPARE(stored().at(1), (MemoryItem{"b", false, 1}));
        QVERIFY(!page->model()->item(1).enabled);
    }

    void deletingFromTheRowMenu()
    {
        storeContents({"a", "b"});
        auto page = openPage();
        MemoryListView *list = page->listView();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->partRect(0, MemoryRowPart::More).center());
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = openChild<QMenu>(page.get(), QStringLiteral("rowMenu"))));
        menu->actions().at(1)->trigger();
        // trigger() runs the action but does not close the menu as a real click would, so that is
        // done here before the box is answered.
        menu->close();
        QMessageBox *box = waitForBox(page.get(), QStringLiteral("confirmDeleteDialog"));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Confirm to delete this memory?"));
        waitForChange(page.get(), [&] {
            box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        });
        QCOMPARE(storedContents(), QStringList{"b"});
    }

    // Dragging the first of three rows by its handle below the third gives 2, 3, 1 stored as
    // orders 0, 1, 2.
    void draggingARow()
    {
        // The orders 4, 9, 12 have gaps on purpose, so the result shows that a drop renumbers the
        // rows from 0. "two" is disabled to show that the flag moves with its memory.
        storeMemories({{"one", true, 4}, {"two", false, 9}, {"three", true, 12}});
        auto page = openPage();
        page->pickMenuEntry(QStringLiteral("reorder"));
        QVERIFY(page->doneButton()->isVisible());
        QCOMPARE(page->doneButton()->text(), QStringLiteral("完成"));
        MemoryListView *list = page->listView();
        list->doItemsLayout();
        const QPoint handle = list->partRect(0, MemoryRowPart::Handle).center();
        // The center of a default QRect is (0, 0), so a null point here means that the row has no
        // handle to grab.
        QVERIFY(!handle.isNull());
        const QRect last = list->visualRect(page->model()->index(2, 0));
        // Two pixels above the lower edge of the third row: still inside it, but near enough to
        // its end to mean "after this row".
        const QPoint below(handle.x(), last.bottom() - 2);
        waitForChange(page.get(), [&] {
            QTest::mousePress(list->viewport(), Qt::LeftButton, {}, handle);
            // A move has no button of its own, so button() is NoButton, while buttons() carries
            // the left one still held, which tells a drag from mere hovering. sendEvent() delivers
            // it at once, before the release.
            QMouseEvent move(QEvent::MouseMove, below, list->viewport()->mapToGlobal(below),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &move);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, below);
        });
        QCOMPARE(stored(), (QList<MemoryItem>{{"two", false, 0}, {"three", true, 1},
                                              {"one", true, 2}}));
        QCOMPARE(shownContents(page.get()), (QStringList{"two", "three", "one"}));
        QTest::mouseClick(page->doneButton(), Qt::LeftButton);
        QCOMPARE(page->state().mode(), MemoryPageState::Mode::Normal);
    }

    // Near misses of the word: it is compared as typed, with neither case nor surrounding blanks
    // forgiven.
    void clearingAsksForTheWord_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("capital") << QStringLiteral("Delete");
        QTest::newRow("leading space") << QStringLiteral(" delete");
    }
    void clearingAsksForTheWord()
    {
        QFETCH(QString, typed);
        storeContents({"a", "b"});
        auto page = openPage();
        TypedConfirmDialog *dialog = page->showClearAllDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Confirm clear all"));
        QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("Please enter delete"));
        QTest::keyClicks(dialog->field(), typed);
        dialog->confirmButton()->click();
        QCOMPARE(test::toastText(), QStringLiteral("Incorrect confirm word"));
        // A wrong word leaves the dialog open for another try and the file untouched.
        QVERIFY(dialog->isVisible());
        QCOMPARE(storedContents(), (QStringList{"a", "b"}));

        // setText() replaces the wrong word; typing on would only append to it, giving
        // "Deletedelete".
        dialog->field()->setText(QStringLiteral("delete"));
        waitForChange(page.get(), [&] { dialog->confirmButton()->click(); });
        // Clearing removes the file itself; an empty array left behind would fail here.
        QVERIFY(!QFile::exists(memoryPath()));
        QVERIFY(page->emptyLabel()->isVisible());
    }

    // A file that cannot be read is kept: the page says so, and the first change asks to set
    // it aside; "Cancel" changes nothing, "Confirm" starts a new list with the change.
    void anUnreadableFile_data()
    {
        QTest::addColumn<bool>("setAside");
        QTest::newRow("declined") << false;
        QTest::newRow("accepted") << true;
    }
    void anUnreadableFile()
    {
        QFETCH(bool, setAside);
        // Cut off inside the second object, so the text as a whole is not valid JSON although its
        // first memory is complete.
        const QByteArray damaged("[{\"content\":\"a\",\"order\":0},{\"cont");
        test::writeFile(memoryPath(), damaged);
        auto page = openPage();
        QVERIFY(page->warningLabel()->isVisible());
        QVERIFY(page->warningLabel()->text().contains(QStringLiteral("cannot be read")));

        page->pickMenuEntry(QStringLiteral("add"));
        MemoryEditDialog *dialog = waitForEditDialog(page.get());
        QVERIFY(dialog);
        dialog->textArea()->setText(QStringLiteral("fresh"));
        // Not run through waitForChange(): the save first leads to the question below, and the
        // change goes on only once that is answered.
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QMessageBox *box = waitForBox(page.get(), QStringLiteral("setAsideDialog"));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Keep the unreadable file aside and start a new list?"));
        if (!setAside) {
            box->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
            QTRY_VERIFY(!openChild<QMessageBox>(page.get(), QStringLiteral("setAsideDialog")));
            settleMemoryPage();
            QCOMPARE(test::readFile(memoryPath()), damaged);
            QVERIFY(page->warningLabel()->isVisible());
            // Still a single file in the directory, so declining has not made a copy either.
            QCOMPARE(QDir(QFileInfo(memoryPath()).absolutePath()).entryList(QDir::Files).size(), 1);
            return;
        }
        waitForChange(page.get(), [&] {
            box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        });
        QCOMPARE(storedContents(), QStringList{"fresh"});
        QVERIFY(!page->warningLabel()->isVisible());
        // The old file stays beside the new one under a name with a varying end, hence the
        // wildcard. It must exist once and hold the damaged bytes unchanged.
        const QStringList aside = QDir(QFileInfo(memoryPath()).absolutePath())
                                      .entryList({kMemoryPageChat + ".json.unreadable-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(test::readFile(QFileInfo(memoryPath()).absolutePath() + '/' + aside.front()),
                 damaged);
    }

    // Supplies the rows for the "chinese" column that screenshots() fetches.
    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        // Chosen for the look of the rows: a short text, one long enough to need several lines, a
        // disabled memory and one in Chinese.
        storeMemories({{"Likes green tea, especially in the morning before work", true, 0},
                       {"Lives in Oslo with a cat called Pepper. Moved there three years ago "
                        "after finishing university, and still finds the winters long and dark; "
                        "talks about going back south one day",
                        true, 1},
                       {"Is learning to play the piano", false, 2},
                       {"喜欢绿茶", true, 3}});
        auto page = openPage();
        page->resize(900, 640);
        settleMemoryPage();
        const QString title = page->titleBar()->title();
        VANTI_VERIFY_PICTURE(page.get(), "memory_normal_" + lang, {title});
        page->toggleMultiSelectMode();
        page->selectAllButton()->click();
        // All four are selected by now; taking one out leaves three, so the picture has both
        // ticked and unticked rows. The state is changed directly, behind the list's back, so
        // allChanged() has to tell the view to draw the rows again.
        page->state().toggleSelection(QStringLiteral("喜欢绿茶"));
        page->model()->allChanged();
        settleMemoryPage();
        VANTI_VERIFY_PICTURE(page.get(), "memory_select_" + lang,
                             {title, page->selectedLabel()->text(), page->exportButton()->text()});
        // Goes straight from selecting to reordering, without passing through the normal mode.
        page->toggleReorderMode();
        settleMemoryPage();
        VANTI_VERIFY_PICTURE(page.get(), "memory_reorder_" + lang, {title, QStringLiteral("完成")});
    }
};

VANTI_REGISTER_TEST(TestMemoryPage)
#include "tst_memorypage.moc"
