// The event book editor and its event dialog driven as a user would: the menu by event count,
// adding and editing through the dialog (the number conflict, a failed write that keeps the
// dialog), typed deletion, merging a picked file, exporting with reveal and share; the pages
// on screen in English and Chinese.
#include "core/events/EventBookEditorState.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/ShareFacility.h"
#include "core/platform/Text.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/OutsideText.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/events/EventUiTestSupport.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/events/EventBookEditorPage.h"
#include "ui/events/EventEditPage.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::events;

namespace {

// The share facility of the test: records the files and answers what it is told.
class RecordingShare : public ShareFacility
{
public:
    // Replaced at each call and not appended to, so a size of 1 means the last share carried one
    // file.
    QList<File> files;
    std::optional<QString> text;
    // What shareFiles() reports back. A test sets it before it starts the export.
    Status answer = Status::completed;

    // Answers unavailable and records nothing, so an export shared as plain text would leave the
    // file list empty and fail the size check.
    QCoro::Task<Status> shareText(QString, std::optional<QString>) override
    {
        co_return Status::unavailable;
    }
    // The body has nothing to await, so the files and text are recorded before the answer goes
    // back to the caller.
    QCoro::Task<Status> shareFiles(QList<File> shared, std::optional<QString>,
                                   std::optional<QString> with) override
    {
        files = shared;
        text = with;
        co_return answer;
    }
};

// The file a book id maps to: "b1" gives eventbooks/b1.json under the documents folder. It has to
// match where StorageService writes, since storedBook() reads the result of a save straight from
// disk.
QString bookFile(const QString &id)
{
    return AppPaths::documentsSubdir(QStringLiteral("eventbooks")) + QLatin1Char('/') + id +
           QStringLiteral(".json");
}

// Writes book "b1" through the real storage service. The events come as the text of a JSON array.
// QVERIFY returns from this helper alone, so a failed save marks the test as failed while the
// caller runs on.
void storeBook(const QString &events, const QString &name = QStringLiteral("Quest"))
{
    Record book{{"id", "b1"}, {"meta", {{"name", toStd(name)}}}, {"events", json::parse(events)}};
    // A named object, so that it lasts until the end of the function and covers the save. A
    // temporary would be gone before the next line.
    const DiskGuard::Allowed preparing("a test's own preparation");
    QVERIFY(StorageService().saveEventBook(book).done);
}

// Reads the book from disk and not from the page, so a check sees what was really written. Empty
// bytes give an empty Record instead of going to the parser.
Record storedBook(const QString &id = QStringLiteral("b1"))
{
    const DiskGuard::Allowed checking("a test's own check");
    const QByteArray bytes = test::readFile(bookFile(id));
    return bytes.isEmpty() ? Record() : json::parse(bytes);
}

// The data values in menu order. They are compared in place of the labels, so the check covers the
// order and does not depend on the translation.
QStringList menuValues(QMenu *menu)
{
    QStringList values;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            values << action->data().toString();
    return values;
}

// Takes ownership of the menu: it is deleted here, and the caller must not touch it afterwards. A
// value that no action carries triggers nothing, which shows up as a failure in whatever the test
// waits for next.
void trigger(QMenu *menu, const QString &value)
{
    for (QAction *action : menu->actions())
        if (action->data().toString() == value)
            action->trigger();
    delete menu;
}

// Finds the titles by object name at whatever depth inside the list host, so wrapping a card in
// another layout does not break it, but renaming the label does.
QStringList cardTitles(EventBookEditorPage *page)
{
    QStringList titles;
    for (QLabel *label : page->listHost()->findChildren<QLabel *>(QStringLiteral("eventTitle")))
        titles << label->text();
    return titles;
}

// Null when no card has the id. Tests call it again for each use instead of keeping the pointer,
// because the page may rebuild its cards after a change.
QWidget *cardOf(EventBookEditorPage *page, const QString &id)
{
    for (QWidget *card : page->listHost()->findChildren<QWidget *>(QStringLiteral("eventCard")))
        if (card->property("eventId").toString() == id)
            return card;
    return nullptr;
}

} // namespace

// Qt Test calls init() before and cleanup() after each data row, on one shared object. The share
// recorder and the revealed paths therefore survive from row to row and have to be reset in
// init().
class TestEventEditor : public QObject
{
    Q_OBJECT

    std::shared_ptr<RecordingShare> m_share = std::make_shared<RecordingShare>();
    // Filled by the reveal hook that init() sets, in the order the paths were revealed.
    QStringList m_revealed;

    // Returns a shown, loaded page that the test owns, so it is destroyed when the test function
    // ends, before cleanup() runs. A load that times out is only warned about, since QVERIFY uses
    // a plain return and cannot stand in a function with a result.
    std::unique_ptr<EventBookEditorPage> openPage(const QString &id = QStringLiteral("b1"))
    {
        auto page = std::make_unique<EventBookEditorPage>(id);
        page->resize(1000, 700);
        page->show();
        if (!QTest::qWaitFor([&page] { return page->hasLoaded(); }, vanti::test::kWaitMs))
            qWarning("the editor did not load");
        settle();
        return page;
    }

    // Runs a step and waits until the page reports the end of what it started.
    static void waitForOperation(EventBookEditorPage *page, const std::function<void()> &step)
    {
        // The spy has to exist before the step runs, or a signal sent from inside the step would
        // be missed.
        QSignalSpy finished(page, &EventBookEditorPage::operationFinished);
        step();
        // The count comes first because wait() reacts only to a signal sent after it starts. If
        // the operation had already ended, wait() alone would run into the timeout.
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
    }

    // Without an id it presses the add button, with one it picks "edit" from that card's menu. The
    // result can be null, so callers verify it before use.
    static EventEditPage *openDialog(EventBookEditorPage *page, const QString &editId = {})
    {
        if (editId.isEmpty()) {
            QTest::mouseClick(page->addButton(), Qt::LeftButton);
        } else {
            trigger(page->cardMenu(editId), QStringLiteral("edit"));
        }
        return waitForChild<EventEditPage>(page);
    }

    // Clicks Save and waits for the save to end.
    static void clickSave(EventEditPage *dialog)
    {
        // Connected before the click, for the same reason as in waitForOperation(). The number
        // conflict tests press the button directly, because they have a second dialog to answer
        // after the click.
        QSignalSpy done(dialog, &EventEditPage::saveFinished);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QVERIFY(done.count() > 0 || done.wait(vanti::test::kWaitMs));
    }

private Q_SLOTS:
    void init()
    {
        // The texts compared in the tests are the English ones. looks() switches the language
        // itself, after this.
        test::useLanguage(false);
        ToastUtils::clearSnackBars();
        // Clears the whole folder, so "b1" exists only if the test stores it and "fresh" is really
        // unknown.
        QDir(AppPaths::documentsSubdir(QStringLiteral("eventbooks"))).removeRecursively();
        *m_share = RecordingShare();
        // The recorder was reset by assignment and keeps its address, so the facility installed
        // here and m_share are the same object.
        ShareFacility::install(m_share);
        m_revealed.clear();
        // The lambda holds this object, and cleanup() takes the hook out again.
        SystemOpenUtils::setRevealHookForTests([this](const QString &path) { m_revealed << path; });
    }
    void cleanup()
    {
        // Comes first, so that events still pending run while the hooks and the share recorder are
        // in place.
        settle();
        FilePicker::setHookForTests({});
        ShareFacility::install(nullptr);
        SystemOpenUtils::setRevealHookForTests({});
        ToastUtils::clearSnackBars();
        test::resetGlobals();
    }

    // A single event leaves out "multi_select" and "clear". With two events they come ahead of
    // export and import.
    void menuByEventCount_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("one event") << "[{\"id\":\"a\",\"number\":10}]"
                                   << QStringList{"export", "import"};
        QTest::newRow("two events")
            << "[{\"id\":\"a\",\"number\":10},{\"id\":\"b\",\"number\":20}]"
            << QStringList{"multi_select", "clear", "export", "import"};
    }
    void menuByEventCount()
    {
        QFETCH(QString, events);
        QFETCH(QStringList, values);
        storeBook(events);
        auto page = openPage();
        QMenu *menu = page->makeMenu();
        QCOMPARE(menuValues(menu), values);
        // This menu was only read, not passed to trigger(), so the test has to delete it.
        delete menu;
        QCOMPARE(page->titleBar()->title(), QStringLiteral("Event Management - Quest"));
    }

    // An unknown id opens an empty unnamed book; the first added event creates its file, and
    // the card shows in number order with the others.
    void addThroughTheDialog()
    {
        auto page = openPage(QStringLiteral("fresh"));
        QCOMPARE(page->titleBar()->title(),
                 QStringLiteral("Event Management - Unnamed Event Book"));
        QVERIFY(page->emptyView()->isVisible());
        EventEditPage *dialog = openDialog(page.get());
        QVERIFY(dialog);
        // The number offered for the first event of an empty book.
        QCOMPARE(dialog->numberField()->text(), QStringLiteral("10"));
        QVERIFY(openChild<QLabel>(dialog->unlockEditor(), QStringLiteral("unlockNoneNote")));
        QTest::keyClicks(dialog->titleField(), QStringLiteral("Arrival"));
        // The dialog may be deleted once it closes. The guard then turns null, and the check below
        // does not read a dead pointer.
        QPointer<EventEditPage> guard(dialog);
        clickSave(dialog);
        QTRY_VERIFY(!guard || !guard->isVisible());
        const Record stored = storedBook(QStringLiteral("fresh"));
        QCOMPARE(stored["events"].size(), size_t(1));
        QCOMPARE(json::getString(stored["events"][0], "title"), QStringLiteral("Arrival"));
        // The placeholder name from the title bar is also written to the file.
        QCOMPARE(json::getString(stored["meta"], "name"), QStringLiteral("Unnamed Event Book"));
        // Retried, because the list may be refreshed a little after the save reports its end.
        QTRY_COMPARE(cardTitles(page.get()), QStringList{"Arrival"});
    }

    // A number another event holds: the conflict dialog, then the page as it was. The other
    // event's title came with the book and shows as it stands.
    void numberConflict_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << QStringLiteral("Gate");
        QTest::newRow("written as markup") << test::kHostileText;
    }
    void numberConflict()
    {
        QFETCH(QString, title);
        // Built as a Record and then dumped, so that quotes or other special characters in the
        // title are escaped and the book stays valid JSON.
        Record events = Record::array();
        events.push_back(Record{{"id", "a"}, {"number", 10}, {"title", toStd(title)}});
        storeBook(json::dumpQ(events));
        auto page = openPage();
        EventEditPage *dialog = openDialog(page.get());
        QVERIFY(dialog);
        // setText() replaces the number the dialog offered. Typed keys would be added to it.
        dialog->numberField()->setText(QStringLiteral("10"));
        dialog->titleField()->setText(QStringLiteral("Second"));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        auto *conflict = waitForChild<QMessageBox>(dialog, QStringLiteral("numberConflictDialog"));
        QVERIFY(conflict);
        // Both %1 marks take the title, so the plain row expects "Gate" at the end of the first
        // line and again on the second. The rest of the message is left open.
        QVERIFY(conflict->text().startsWith(
            QStringLiteral("Number 10 is used by the following event: %1\n%1\n").arg(title)));
        const QStringList problems = test::outsideTextProblems(conflict);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        conflict->findChild<QPushButton *>(QStringLiteral("returnButton"))->click();
        QTRY_VERIFY(!openChild<QMessageBox>(dialog, QStringLiteral("numberConflictDialog")));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->titleField()->text(), QStringLiteral("Second"));
        // Still the one stored event: returning from the conflict wrote nothing.
        QCOMPARE(storedBook()["events"].size(), size_t(1));
        dialog->reject();
    }

    // A failed write keeps the dialog open with what was entered and says why.
    void aFailedSaveKeepsTheDialog()
    {
        storeBook("[]");
        auto page = openPage();
        EventEditPage *dialog = openDialog(page.get());
        QVERIFY(dialog);
        dialog->titleField()->setText(QStringLiteral("Kept"));
        // Armed after storeBook() and right before the save, because the next write is the one
        // that fails. Set earlier, it would hit the preparation instead.
        AtomicFile::failNextWriteBeforeCommitForTests();
        clickSave(dialog);
        // Only the start is compared, since the reason follows it.
        QVERIFY(test::toastText().startsWith(QStringLiteral("Save failed: ")));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->titleField()->text(), QStringLiteral("Kept"));
        QCOMPARE(storedBook()["events"].size(), size_t(0));
        // The same dialog is saved again without new input. The failure was used up by the first
        // write, so this one reaches the disk.
        clickSave(dialog);
        QTRY_COMPARE(storedBook()["events"].size(), size_t(1));
    }

    // The card's menu edits; unticked events and the status editor keep their input.
    void editThroughTheCardMenu()
    {
        // unlockCondition is a string that itself holds JSON, hence the double escaping: event "b"
        // stores the text ["a"], which means that "a" is ticked.
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"Gate\"},"
                  "{\"id\":\"b\",\"number\":20,\"title\":\"Storm\",\"unlockType\":\"events\","
                  "\"unlockCondition\":\"[\\\"a\\\"]\"}]");
        auto page = openPage();
        EventEditPage *dialog = openDialog(page.get(), QStringLiteral("b"));
        QVERIFY(dialog);
        QCOMPARE(dialog->unlockTypePicker()->currentData().toString(), QStringLiteral("events"));
        QTRY_VERIFY(openChild<QToolButton>(dialog->unlockEditor(),
                                           QStringLiteral("selectedEventChip")));
        // Switch to status, add a condition, and back: the tick is still there.
        dialog->unlockTypePicker()->setCurrentIndex(
            dialog->unlockTypePicker()->findData(QStringLiteral("status")));
        // Setting the index from code does not make a combo box send activated(), which is kept
        // for a choice by the user, so the test sends it itself.
        Q_EMIT dialog->unlockTypePicker()->activated(dialog->unlockTypePicker()->currentIndex());
        auto *add = waitForChild<QPushButton>(dialog->unlockEditor(),
                                              QStringLiteral("addConditionButton"));
        QVERIFY(add);
        add->click();
        auto *firstKey =
            waitForChild<QLineEdit>(dialog->unlockEditor(), QStringLiteral("conditionKey"));
        QVERIFY(firstKey);
        QTest::keyClicks(firstKey, QStringLiteral("hp"));
        dialog->unlockTypePicker()->setCurrentIndex(
            dialog->unlockTypePicker()->findData(QStringLiteral("events")));
        Q_EMIT dialog->unlockTypePicker()->activated(dialog->unlockTypePicker()->currentIndex());
        // The chip for "a" is back although the status editor was shown in between.
        QTRY_VERIFY(openChild<QToolButton>(dialog->unlockEditor(),
                                           QStringLiteral("selectedEventChip")));
        dialog->unlockTypePicker()->setCurrentIndex(
            dialog->unlockTypePicker()->findData(QStringLiteral("status")));
        Q_EMIT dialog->unlockTypePicker()->activated(dialog->unlockTypePicker()->currentIndex());
        // Looked up again instead of using firstKey, because the editor may have been rebuilt by
        // the two switches.
        auto *key = waitForChild<QLineEdit>(dialog->unlockEditor(), QStringLiteral("conditionKey"));
        QVERIFY(key);
        QCOMPARE(key->text(), QStringLiteral("hp"));
        clickSave(dialog);
        const Record stored = storedBook();
        QCOMPARE(json::getString(stored["events"][1], "unlockType"), QStringLiteral("status"));
        // The type chosen at the moment of saving decides what is stored: the typed key "hp" with
        // the untouched operator "eq" and an empty value. The ticked event is not written along
        // with it.
        QCOMPARE(json::getString(stored["events"][1], "unlockCondition"),
                 QStringLiteral("[{\"key\":\"hp\",\"op\":\"eq\",\"value\":\"\"}]"));
    }

    // The typed word: a capital letter is refused, the exact word deletes.
    void deleteWithTheTypedWord()
    {
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"Gate\"},"
                  "{\"id\":\"b\",\"number\":20,\"title\":\"Storm\"}]");
        auto page = openPage();
        // Created before the dialog opens, so the end of the deletion is caught even if it is
        // reported from inside the confirming click.
        QSignalSpy finished(page.get(), &EventBookEditorPage::operationFinished);
        trigger(page->cardMenu(QStringLiteral("a")), QStringLiteral("delete"));
        auto *dialog = waitForChild<TypedConfirmDialog>(page.get());
        QVERIFY(dialog);
        dialog->field()->setText(QStringLiteral("Delete"));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        // Compared without waiting, so the refusal has to appear during the click itself.
        QCOMPARE(test::toastText(), QStringLiteral("Incorrect confirm word"));
        QVERIFY(dialog->isVisible());
        dialog->field()->setText(QStringLiteral("delete"));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
        QCOMPARE(storedBook()["events"].size(), size_t(1));
        // No retry here: the list must already be up to date when operationFinished is sent.
        QCOMPARE(cardTitles(page.get()), QStringList{"Storm"});
    }

    // Multi-select: the bottom bar counts the ticks and deletes them after the typed word.
    void deleteTheSelection()
    {
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"Gate\"},"
                  "{\"id\":\"b\",\"number\":20,\"title\":\"Storm\"},"
                  "{\"id\":\"c\",\"number\":30,\"title\":\"Dawn\"}]");
        auto page = openPage();
        trigger(page->makeMenu(), QStringLiteral("multi_select"));
        QVERIFY(page->state().multiSelectMode());
        QVERIFY(!page->addButton()->isVisible());
        // In this mode a click on a card ticks it. Outside it the same click expands the card, as
        // looks() relies on.
        QTest::mouseClick(cardOf(page.get(), "a"), Qt::LeftButton);
        // The bar shows from the first tick on, before a second card is chosen.
        QTRY_VERIFY(page->bottomBar()->isVisible());
        QTest::mouseClick(cardOf(page.get(), "c"), Qt::LeftButton);
        QTRY_COMPARE(page->selectedLabel()->text(), QStringLiteral("Selected 2 events"));
        QSignalSpy finished(page.get(), &EventBookEditorPage::operationFinished);
        QTest::mouseClick(page->deleteSelectedButton(), Qt::LeftButton);
        auto *dialog = waitForChild<TypedConfirmDialog>(page.get());
        QVERIFY(dialog);
        dialog->field()->setText(QStringLiteral("delete"));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
        QCOMPARE(storedBook()["events"].size(), size_t(1));
        // The page leaves the mode by itself once the deletion is done.
        QVERIFY(!page->state().multiSelectMode());
    }

    // The file holds two events. Id "a" is already in the book and is skipped, while the one
    // without an id counts as new, so 2 are announced and 1 is imported.
    void mergeAPickedFile()
    {
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"Gate\"}]");
        const QString path = AppPaths::temporaryDir() + QStringLiteral("/merge.json");
        {
            // The block ends this permission before the page opens, so the merge itself runs
            // without it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            test::writeFile(path, "{\"meta\":{\"name\":\"Other\"},\"events\":["
                                  "{\"id\":\"a\",\"title\":\"Dup\"},{\"title\":\"New\"}]}");
        }
        // Answers the picker with the path and shows no file dialog. The path is captured by value
        // because the hook stays set until cleanup().
        FilePicker::setHookForTests([path](const FilePicker::Request &) { return QStringList{path}; });
        auto page = openPage();
        QSignalSpy finished(page.get(), &EventBookEditorPage::operationFinished);
        trigger(page->makeMenu(), QStringLiteral("import"));
        auto *box = waitForChild<QMessageBox>(page.get(), QStringLiteral("mergeDialog"));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Source Event Book: Other\nEvent Count: 2\n"
                                             "Only import new events"));
        box->findChild<QPushButton *>(QStringLiteral("mergeButton"))->click();
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
        QCOMPARE(test::toastText(), QStringLiteral("Import Success 1 new events"));
        const Record stored = storedBook();
        QCOMPARE(stored["events"].size(), size_t(2));
        QCOMPARE(json::getString(stored["events"][1], "title"), QStringLiteral("New"));
        // The picked event had no completeType; the merge filled in "prompt".
        QCOMPARE(json::getString(stored["events"][1], "completeType"), QStringLiteral("prompt"));
    }

    // A dismissed share expects an empty toast. The file is exported and revealed in both rows.
    void exportRevealsAndShares_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("toast");
        QTest::newRow("shared") << int(ShareFacility::Status::completed)
                                << QStringLiteral("Export Success");
        QTest::newRow("dismissed") << int(ShareFacility::Status::dismissed) << QString();
    }
    void exportRevealsAndShares()
    {
        QFETCH(int, answer);
        QFETCH(QString, toast);
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"Gate\"}]", QStringLiteral("My book"));
        // Set before the export starts, since init() has put the answer back to completed.
        m_share->answer = ShareFacility::Status(answer);
        auto page = openPage();
        waitForOperation(page.get(),
                         [&page] { trigger(page->makeMenu(), QStringLiteral("export")); });
        QCOMPARE(m_revealed.size(), 1);
        // The space in "My book" becomes an underscore in the file name, while the share text
        // below keeps the name as it is.
        QVERIFY(QFileInfo(m_revealed[0]).fileName().startsWith(QStringLiteral("My_book_")));
        QCOMPARE(m_share->files.size(), 1);
        QCOMPARE(m_share->text, std::optional<QString>(QStringLiteral("Event Book: My book")));
        const DiskGuard::Allowed checking("a test's own check");
        const Record exported = json::parse(test::readFile(m_revealed[0]));
        // The stored event has no completeType, so the export adds the default and does not copy
        // the event unchanged.
        QCOMPARE(json::getString(exported["events"][0], "completeType"), QStringLiteral("prompt"));
        QCOMPARE(test::toastText(), toast);
    }

    // The list of other events to complete holds one row here: a long scene is cut with an
    // ellipsis, never scrolled sideways behind a bar that covers the row.
    void longSceneInTheEventListIsCutNotScrolled()
    {
        // Two events are stored, but the dialog for "c" does not list "c" itself, which leaves the
        // single row for "a".
        storeBook(
            "[{\"id\":\"a\",\"number\":1,\"title\":\"Gate\",\"desp\":\"The travellers reach the "
            "old gate at dusk and wait for the storm\"},"
            "{\"id\":\"c\",\"number\":2,\"title\":\"Dawn\",\"desp\":\"x\",\"unlockType\":"
            "\"events\",\"unlockCondition\":\"[]\"}]");
        auto page = openPage();
        EventEditPage *dialog = openDialog(page.get(), QStringLiteral("c"));
        QVERIFY(dialog);
        // Narrow enough that the long scene cannot fit on one line.
        dialog->resize(420, 700);
        auto *list = waitForChild<QListWidget>(dialog, QStringLiteral("eventSelectionList"));
        QVERIFY(list);
        QCOMPARE(list->count(), 1);
        // The layout has to be finished before the scroll bar and the row rectangle mean anything.
        settle();
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        // The row is shown whole.
        QVERIFY(list->visualItemRect(list->item(0)).bottom() < list->viewport()->height());
        dialog->reject();
        settle();
    }

    void looks_data() { test::addLanguageRows(); }
    void looks()
    {
        QFETCH(bool, chinese);
        // Before the page is built, so that its texts are created in the right language.
        test::useLanguage(chinese);
        // Part of each picture's name, so the second language does not overwrite the first.
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        // Covers a long scene, two status conditions, a condition on other events and an event
        // without a number. The image address lies in a reserved domain that never resolves, so
        // the pictures do not depend on a network.
        storeBook(
            "[{\"id\":\"a\",\"number\":10,\"title\":\"The old gate\",\"desp\":\"The travellers "
            "reach the gate of the old city at dusk; the guards ask for a password nobody "
            "knows, and a storm gathers over the hills behind them.\"},"
            "{\"id\":\"b\",\"number\":20,\"title\":\"Storm\",\"desp\":\"Rain\",\"unlockType\":"
            "\"status\",\"unlockCondition\":\"[{\\\"key\\\":\\\"hp\\\",\\\"op\\\":\\\"gt\\\","
            "\\\"value\\\":\\\"3\\\"},{\\\"key\\\":\\\"mood\\\",\\\"op\\\":\\\"empty\\\","
            "\\\"value\\\":\\\"\\\"}]\",\"completeType\":\"prompt\",\"compeletCondition\":"
            "\"The storm is over\",\"backgroundImage\":\"https://example.invalid/storm.png\"},"
            "{\"id\":\"c\",\"title\":\"Dawn\",\"desp\":\"A new day\",\"unlockType\":\"events\","
            "\"unlockCondition\":\"[\\\"a\\\",\\\"b\\\"]\"}]",
            QStringLiteral("Chronicle"));
        auto page = openPage();
        page->resize(1000, 720);
        settle();
        QVERIFY(!test::saveScreenshot(page.get(), "events-list-" + lang).isEmpty());
        QTest::mouseClick(cardOf(page.get(), "b"), Qt::LeftButton);
        QTRY_VERIFY(page->state().isExpanded(QStringLiteral("b")));
        // Expanding may replace the card, so it is fetched anew and checked for null before its
        // unlock line is searched.
        QTRY_VERIFY(cardOf(page.get(), "b") &&
                    cardOf(page.get(), "b")->findChild<QLabel *>(QStringLiteral("unlockLine")));
        settle();
        QVERIFY(!test::saveScreenshot(page.get(), "events-expanded-" + lang).isEmpty());

        EventEditPage *events = openDialog(page.get(), QStringLiteral("c"));
        QVERIFY(events);
        events->resize(1000, 720);
        auto *eventList = waitForChild<QListWidget>(events, QStringLiteral("eventSelectionList"));
        QVERIFY(eventList);
        events->findChild<QScrollArea *>()->ensureWidgetVisible(eventList, 0, 160);
        settle();
        QVERIFY(!test::saveScreenshot(events, "events-other-events-" + lang).isEmpty());
        events->reject();
        // Lets this dialog finish closing. openDialog() finds a dialog by its type and could
        // otherwise return the old one.
        settle();

        EventEditPage *dialog = openDialog(page.get(), QStringLiteral("b"));
        QVERIFY(dialog);
        dialog->resize(1000, 720);
        settle();
        QVERIFY(!test::saveScreenshot(dialog, "events-dialog-" + lang).isEmpty());
        // Down to the status conditions.
        auto *scroll = dialog->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // The condition rows must exist before scrolling, as they change the height of the
        // content.
        QVERIFY(waitForChild<QLineEdit>(dialog->unlockEditor(), QStringLiteral("conditionKey")));
        scroll->ensureWidgetVisible(dialog->unlockTypePicker(), 0, 0);
        // Puts the picker 40 pixels below the top edge: at a height of 600 in the content the bar
        // goes to 560. The scroll bar limits the value to its own range.
        scroll->verticalScrollBar()->setValue(dialog->unlockTypePicker()->mapTo(
            scroll->widget(), QPoint(0, 0)).y() - 40);
        settle();
        QVERIFY(!test::saveScreenshot(dialog, "events-conditions-" + lang).isEmpty());
        // Event "a" holds 10, so moving "b" there brings up the conflict dialog for the last
        // picture.
        dialog->numberField()->setText(QStringLiteral("10"));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        auto *conflict = waitForChild<QMessageBox>(dialog, QStringLiteral("numberConflictDialog"));
        QVERIFY(conflict);
        settle();
        QVERIFY(!test::saveScreenshot(conflict, "events-conflict-" + lang).isEmpty());
        // Closed from the inside out: first the conflict, then the dialog that waits for its
        // answer.
        conflict->findChild<QPushButton *>(QStringLiteral("returnButton"))->click();
        QTRY_VERIFY(!openChild<QMessageBox>(dialog, QStringLiteral("numberConflictDialog")));
        dialog->reject();
        settle();
    }
};

VANTI_REGISTER_TEST(TestEventEditor)
#include "tst_eventeditor.moc"
