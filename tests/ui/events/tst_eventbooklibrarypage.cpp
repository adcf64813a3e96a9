// The event book library page driven as a user would: the settings tile and the route, the
// buttons by book count, adding through the form (its checks), the author link, importing a
// picked file as a new book, typed deletion, the editor opened from a card; the page on screen
// in English and Chinese.
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/events/EventUiTestSupport.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/events/EventBookEditorPage.h"
#include "ui/events/EventBookSettingsPage.h"
#include "ui/events/EventPages.h"
#include "ui/settings/SettingsHooks.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::events;

namespace {

// Drives the event book library page over real JSON files in the event book folder, and checks its
// cards, toasts and dialogs as well as what storage then holds. Books are written before a page
// opens, because openPage() loads the folder once and returns when the load is done. Adding,
// importing, deleting and closing an editor finish later and report through `operationFinished`,
// so a spy is set up before the step that causes them. File picker and link opener are replaced by
// static hooks, which cleanup() clears again.
QString folder()
{
    return AppPaths::documentsSubdir(QStringLiteral("eventbooks"));
}

// The file name is independent of the id inside the JSON, which lets a test store a book whose id
// does not match its file. The disk permission lasts only as long as this function.
void putBook(const QString &file, const QByteArray &bytes)
{
    const DiskGuard::Allowed preparing("a test's own preparation");
    test::writeFile(folder() + QLatin1Char('/') + file, bytes);
}

// Reads through its own StorageService object, so the answer shows what was saved and not what the
// page happens to display.
QList<Record> storedBooks()
{
    const DiskGuard::Allowed checking("a test's own check");
    return StorageService().getEventBooks();
}

// Finds a card by its "bookId" property and returns null when there is none. Callers look the card
// up again for each click, since a reload may have replaced it.
QWidget *cardOf(EventBookSettingsPage *page, const QString &id)
{
    for (QWidget *card : page->listHost()->findChildren<QWidget *>(QStringLiteral("eventCard")))
        if (card->property("bookId").toString() == id)
            return card;
    return nullptr;
}

// What of a page's title is hidden: empty when the whole title shows. A cut title must be cut
// for want of room (the buttons at the end take the rest of the bar), and must give the whole
// title as its tool tip; either failure is answered as a message.
QString titleProblem(PageTitleBar *bar)
{
    QLabel *label = bar->titleLabel();
    // The width in pixels that the whole title needs on one line in the label's own font.
    const int need = label->fontMetrics().horizontalAdvance(bar->title());
    if (need <= label->contentsRect().width())
        return {};
    if (label->toolTip() != PlainText::toolTip(bar->title()))
        return QStringLiteral("cut without the whole title as tool tip: ") + label->toolTip();
    // The first visible button after the title: the title reaches up to it.
    int next = bar->contentsRect().right() + 1;
    // Only direct children are compared, because their x() uses the same coordinates as the
    // label's. Anything left of the title, such as a button before it, is passed over, and the
    // nearest widget to the right wins. With none there, the bar's edge counts.
    for (QWidget *child : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && child->x() > label->x())
            next = std::min(next, child->x());
    const int spacing = bar->layout()->spacing();
    // QRect::right() is the last pixel inside, hence the + 1. If the label's right() is 199, the
    // spacing 8 and the next button at 260, the title could reach 252 but stops at 200: 208 < 260,
    // and 260 - 199 - 1 - 8 = 52 px are reported as free.
    if (label->geometry().right() + 1 + spacing < next)
        return QStringLiteral("cut while the bar has %1 px free")
            .arg(next - label->geometry().right() - 1 - spacing);
    return {};
}

// The names come in the order in which the labels are found under the list, and the tests compare
// that order as well.
QStringList cardNames(EventBookSettingsPage *page)
{
    QStringList names;
    for (QLabel *label : page->listHost()->findChildren<QLabel *>(QStringLiteral("bookName")))
        names << label->text();
    return names;
}

} // namespace

// Covers one page class from several sides: how it is reached, what its buttons do, and how it
// looks at different widths and in both languages.
class TestEventBookLibraryPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<EventBookSettingsPage> openPage()
    {
        auto page = std::make_unique<EventBookSettingsPage>();
        page->resize(1000, 700);
        page->show();
        // A load that times out is only warned about, as the helper has to return a page; the
        // test's own checks then fail.
        if (!QTest::qWaitFor([&page] { return page->hasLoaded(); }, vanti::test::kWaitMs))
            qWarning("the library did not load");
        settle();
        return page;
    }

private Q_SLOTS:
    void init()
    {
        test::useLanguage(false);
        ToastUtils::clearSnackBars();
        // The page shows whatever lies in the folder, so it is emptied to keep card counts and
        // button states predictable.
        QDir(folder()).removeRecursively();
    }
    void cleanup()
    {
        settle();
        // The hooks are static and outlive the test, while authorLinkOpens() installs one that
        // refers to its local variables. They must be gone before another test can call them.
        FilePicker::setHookForTests({});
        SettingsHooks::setUrlOpener({});
        ToastUtils::clearSnackBars();
        test::resetGlobals();
    }

    void tileAndRouteOpenThePage()
    {
        // The page factory and the route are looked up after this call, which has to register them
        // first.
        installEventPages();
        const SettingsHooks::PageFactory factory =
            SettingsHooks::pageFactory(QStringLiteral("EventBookSettingsPage"));
        QVERIFY(factory);
        // The factory hands over a plain QWidget owned by the caller; the cast then proves which
        // page was made.
        std::unique_ptr<QWidget> made(factory());
        QVERIFY(qobject_cast<EventBookSettingsPage *>(made.get()));
        QVERIFY(AppNavigator::hasRoute(QStringLiteral("/creator/eventbook")));
    }

    // With one book there is no multi-select and no clear-all; with two both show.
    void buttonsByBookCount()
    {
        putBook("a.json", "{\"id\":\"a\",\"meta\":{\"name\":\"Alpha\"}}");
        auto page = openPage();
        QVERIFY(!page->multiSelectButton()->isVisible());
        QVERIFY(!page->clearButton()->isVisible());
        QVERIFY(page->addButton()->isVisible());
        putBook("b.json", "{\"id\":\"b\",\"meta\":{\"name\":\"Beta\"}}");
        // The first page loaded the folder before b.json was written, so a second page is opened
        // to see both books.
        auto again = openPage();
        QVERIFY(again->multiSelectButton()->isVisible());
        QVERIFY(again->clearButton()->isVisible());
        QCOMPARE(cardNames(again.get()), QStringList({"Alpha", "Beta"}));
    }

    // The form refuses an ftp link and stays; a name of blanks is accepted.
    void addThroughTheForm()
    {
        auto page = openPage();
        QSignalSpy finished(page.get(), &EventBookSettingsPage::operationFinished);
        QTest::mouseClick(page->addButton(), Qt::LeftButton);
        auto *form = waitForChild<EventBookForm>(page.get());
        QVERIFY(form);
        // Blanks are kept as typed: the stored name is compared with the same three blanks further
        // down.
        form->nameField()->setText(QStringLiteral("   "));
        form->linkField()->setText(QStringLiteral("ftp://x"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QCOMPARE(test::toastText(),
                 QStringLiteral("Author link must start with http://, https:// or mailto:"));
        QVERIFY(form->isVisible());
        // The capital letters must pass, so the form's check of the link's beginning ignores case.
        form->linkField()->setText(QStringLiteral("HTTP://x"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
        const QList<Record> books = storedBooks();
        QCOMPARE(books.size(), 1);
        QCOMPARE(json::getString(books[0]["meta"], "name"), QStringLiteral("   "));
        // No id was typed, so the book receives one on saving; its length is all that can be
        // checked here.
        QCOMPARE(json::getString(books[0], "id").size(), 36);
    }

    // A failed write keeps the add or edit form open with what was typed; saving again writes.
    void aFailedWriteKeepsTheForm_data()
    {
        // Both rows share the steps after the form is open. They differ in how it is opened and in
        // what storage must hold after the failed write: no book, or Alpha unchanged.
        QTest::addColumn<bool>("editing");
        QTest::newRow("add") << false;
        QTest::newRow("edit") << true;
    }
    void aFailedWriteKeepsTheForm()
    {
        QFETCH(bool, editing);
        if (editing)
            putBook("a.json", "{\"id\":\"a\",\"meta\":{\"name\":\"Alpha\"},\"events\":[]}");
        auto page = openPage();
        QSignalSpy opened(page.get(), &EventBookSettingsPage::formOpened);
        if (editing) {
            // The menu belongs to the caller. Its entries are picked by their data, not their
            // text, so the lookup does not depend on the language.
            std::unique_ptr<QMenu> menu(page->cardMenu(QStringLiteral("a")));
            for (QAction *action : menu->actions())
                if (action->data().toString() == QLatin1String("edit"))
                    action->trigger();
        } else {
            QTest::mouseClick(page->addButton(), Qt::LeftButton);
        }
        QTRY_COMPARE(opened.count(), 1);
        // The form may delete itself after a successful save. A QPointer turns null in that case,
        // where a plain pointer would dangle.
        QPointer<EventBookForm> form = opened[0][0].value<EventBookForm *>();
        QVERIFY(form);
        QTRY_VERIFY(form->isVisible());
        // Both forms name the book's name alike; "Event Name" is an event's.
        QStringList labels;
        for (auto *label : form->findChildren<QLabel *>())
            labels << label->text();
        QVERIFY2(labels.contains(QStringLiteral("Name")), qPrintable(labels.join(u'|')));
        QVERIFY(!labels.contains(QStringLiteral("Event Name")));
        QCOMPARE(form->nameField()->placeholderText(), QStringLiteral("Please enter the event book name"));
        form->nameField()->setText(QStringLiteral("Kept"));
        form->authorField()->setText(QStringLiteral("Ann"));
        QSignalSpy saved(form.data(), &EventBookForm::saveFinished);
        // Armed directly before the click so that the form's own save meets the failure. It
        // applies to one write, which is why the second click further down succeeds.
        AtomicFile::failNextWriteBeforeCommitForTests();
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        // The signal comes after a failed save too, so the test knows that the attempt is over
        // before it checks that the form is still open.
        QTRY_COMPARE(saved.count(), 1);
        QVERIFY(test::toastText().startsWith(QStringLiteral("Save failed: ")));
        QVERIFY(form);
        QVERIFY(form->isVisible());
        QCOMPARE(form->nameField()->text(), QStringLiteral("Kept"));
        QCOMPARE(form->authorField()->text(), QStringLiteral("Ann"));
        const QList<Record> before = storedBooks();
        // Adding must have left nothing behind, and editing must have left the one old book with
        // its old name.
        QCOMPARE(before.size(), editing ? 1 : 0);
        if (editing)
            QCOMPARE(json::getString(before[0]["meta"], "name"), QStringLiteral("Alpha"));

        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        // Either outcome counts as closed. The null check has to come first, because the form may
        // already be deleted.
        QTRY_VERIFY(!form || !form->isVisible());
        const QList<Record> after = storedBooks();
        QCOMPARE(after.size(), 1);
        QCOMPARE(json::getString(after[0]["meta"], "name"), QStringLiteral("Kept"));
        QCOMPARE(json::getString(after[0]["meta"], "author"), QStringLiteral("Ann"));
        QTRY_COMPARE(cardNames(page.get()), QStringList{"Kept"});
    }

    // The author line opens its link with the prefix rule; a refused opening is told.
    void authorLinkOpens()
    {
        putBook("a.json", "{\"id\":\"a\",\"meta\":{\"name\":\"Alpha\",\"author\":\"Ann\","
                          "\"author_link\":\"HTTP://x\",\"desp\":\"About\"}}");
        QStringList opened;
        bool answer = true;
        // `answer` is captured by reference, so changing it later makes the same hook refuse
        // without installing a new one.
        SettingsHooks::setUrlOpener([&](const QString &url) {
            opened << url;
            return answer;
        });
        auto page = openPage();
        // A click on the card expands it, and the author link is looked for only after that.
        QTest::mouseClick(cardOf(page.get(), "a"), Qt::LeftButton);
        auto *link = waitForChild<QPushButton>(page->listHost(), QStringLiteral("authorLink"));
        QVERIFY(link);
        QCOMPARE(link->text(), QStringLiteral("Ann"));
        link->click();
        QCOMPARE(opened, QStringList{"https://HTTP://x"});
        answer = false;
        link->click();
        // The message quotes the link as stored, without the added prefix.
        QCOMPARE(test::toastText(), QStringLiteral("Cannot open link: HTTP://x"));
    }

    void importAPickedFile()
    {
        const QString path = AppPaths::temporaryDir() + QStringLiteral("/book.json");
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // The file has one event but no id and no name, so the dialog shows the fallback "未知"
            // with a count of 1, and the new card is called "Unnamed Event Book".
            test::writeFile(path, "{\"events\":[{\"id\":\"e\"}]}");
        }
        // The hook answers in place of a real file dialog, which would block the test. The path is
        // captured by value, so the hook does not depend on the local variable.
        FilePicker::setHookForTests([path](const FilePicker::Request &) { return QStringList{path}; });
        auto page = openPage();
        QSignalSpy finished(page.get(), &EventBookSettingsPage::operationFinished);
        QTest::mouseClick(page->importButton(), Qt::LeftButton);
        auto *box = waitForChild<QMessageBox>(page.get(), QStringLiteral("importDialog"));
        QVERIFY(box);
        QVERIFY(box->text().startsWith(QStringLiteral("Event Book: 未知\nEvent Count: 1\n")));
        box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
        QCOMPARE(test::toastText(), QStringLiteral("Successfully created new event book"));
        QCOMPARE(storedBooks().size(), 1);
        QTRY_COMPARE(cardNames(page.get()), QStringList{"Unnamed Event Book"});
    }

    // A capital letter is refused; the exact word deletes the file the book came from.
    void deleteWithTheTypedWord()
    {
        // The id does not match the file name, so a path built from the id would miss evil.json.
        // The book has to be deleted through the file it was read from.
        putBook("evil.json", "{\"id\":\"../x\",\"meta\":{\"name\":\"Evil\"}}");
        auto page = openPage();
        QSignalSpy finished(page.get(), &EventBookSettingsPage::operationFinished);
        QMenu *menu = page->cardMenu(QStringLiteral("../x"));
        for (QAction *action : menu->actions())
            if (action->data().toString() == QLatin1String("delete"))
                action->trigger();
        // The menu can go before the dialog is used, since the dialog is looked up under the page
        // and not under the menu.
        delete menu;
        auto *dialog = waitForChild<TypedConfirmDialog>(page.get());
        QVERIFY(dialog);
        dialog->field()->setText(QStringLiteral("Delete"));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QCOMPARE(test::toastText(), QStringLiteral("The input confirmation word is incorrect"));
        // The dialog survives the wrong word, so the same field and button are used for the second
        // try.
        dialog->field()->setText(QStringLiteral("delete"));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
        QVERIFY(storedBooks().isEmpty());
        QTRY_VERIFY(page->emptyView()->isVisible());
    }

    // The card's arrow opens the book's events; the library reads again when it closes.
    void editorOpensAndReloads()
    {
        putBook("a.json", "{\"id\":\"a\",\"meta\":{\"name\":\"Alpha\"},\"events\":[]}");
        auto page = openPage();
        // The signal carries the editor as a QWidget pointer. The test takes it from there and
        // deletes the editor itself.
        QSignalSpy opened(page.get(), &EventBookSettingsPage::editorOpened);
        auto *arrow = cardOf(page.get(), "a")->findChild<QToolButton *>(
            QStringLiteral("openEditorButton"));
        QVERIFY(arrow);
        arrow->click();
        QCOMPARE(opened.count(), 1);
        auto *editor = qobject_cast<EventBookEditorPage *>(opened[0][0].value<QWidget *>());
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasLoaded());
        QCOMPARE(editor->titleBar()->title(), QStringLiteral("Event Management - Alpha"));
        // Created only now, so that it counts nothing from before the editor closes; the signal
        // awaited below then belongs to the reload.
        QSignalSpy finished(page.get(), &EventBookSettingsPage::operationFinished);
        delete editor;
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
    }

    // The library's title (with the bulk buttons, and while selecting) and the editor's title
    // (with a long book name) take all the room the buttons leave, at the window's first width
    // of 400 px and on a wide screen; where they are cut the tool tip holds the whole title.
    void titlesTakeTheRoomTheButtonsLeave_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<int>("width");
        // Two widths by two languages give four rows, named for example "zh 400" and "en 1366".
        for (const int width : {400, 1366})
            for (const bool chinese : {false, true})
                QTest::addRow("%s %d", chinese ? "zh" : "en", width) << chinese << width;
    }
    void titlesTakeTheRoomTheButtonsLeave()
    {
        QFETCH(bool, chinese);
        QFETCH(int, width);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        // Two books are needed, as the multi-select and clear-all buttons appear only from two on
        // and they are what narrows the title.
        putBook("a.json",
                "{\"id\":\"a\",\"meta\":{\"name\":\"Harbour tales of the long winter\"}}");
        putBook("b.json", "{\"id\":\"b\",\"meta\":{\"name\":\"Hills\"}}");
        auto page = openPage();
        page->resize(width, 700);
        // The new width takes effect on the title only after the layout has run, so measuring
        // earlier would use the old geometry.
        settle();
        QVERIFY(page->multiSelectButton()->isVisible());
        QVERIFY2(titleProblem(page->titleBar()).isEmpty(),
                 qPrintable(titleProblem(page->titleBar())));
        if (width == 400)
            QVERIFY(
                !test::saveScreenshot(page.get(), "item19-eventbooks-narrow-" + lang).isEmpty());
        // Selecting changes the title bar, so the title is measured again. The mode is switched
        // off afterwards because the editor is to be opened from a card in its normal state.
        page->_toggleMultiSelectMode();
        settle();
        QVERIFY2(titleProblem(page->titleBar()).isEmpty(),
                 qPrintable(titleProblem(page->titleBar())));
        page->_toggleMultiSelectMode();
        settle();

        QSignalSpy opened(page.get(), &EventBookSettingsPage::editorOpened);
        cardOf(page.get(), "a")
            ->findChild<QToolButton *>(QStringLiteral("openEditorButton"))
            ->click();
        QCOMPARE(opened.count(), 1);
        // The unique_ptr takes over the editor, so it is destroyed even when a later check ends
        // the test early.
        std::unique_ptr<EventBookEditorPage> editor(
            qobject_cast<EventBookEditorPage *>(opened[0][0].value<QWidget *>()));
        QVERIFY(editor);
        editor->resize(width, 700);
        editor->show();
        QTRY_VERIFY(editor->hasLoaded());
        settle();
        // Only the end is compared, because the words in front of the book's name depend on the
        // language.
        QVERIFY(editor->titleBar()->title().endsWith(
            QStringLiteral("Harbour tales of the long winter")));
        QVERIFY2(titleProblem(editor->titleBar()).isEmpty(),
                 qPrintable(titleProblem(editor->titleBar())));
        if (width == 400)
            QVERIFY(!test::saveScreenshot(editor.get(), "item19-event-management-narrow-" + lang)
                         .isEmpty());
        QSignalSpy finished(page.get(), &EventBookSettingsPage::operationFinished);
        // Closing the editor makes the library read its folder again. That is awaited, so the page
        // is not destroyed in the middle of the reload.
        editor.reset();
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
    }

    void looks_data() { test::addLanguageRows(); }
    void looks()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        // The three books cover different cards: "a" has author, link and description, "b" an
        // author without a link, and "c" a long link without an author.
        putBook("a.json", "{\"id\":\"a\",\"meta\":{\"name\":\"Harbour tales\",\"author\":\"Ann\","
                          "\"author_link\":\"https://example.invalid/ann\",\"desp\":\"Stories of "
                          "the old harbour, told over ten evenings.\"}}");
        putBook("b.json", "{\"id\":\"b\",\"meta\":{\"name\":\"Hills\",\"author\":\"Bo\"}}");
        putBook("c.json", "{\"id\":\"c\",\"meta\":{\"name\":\"Quiet night\","
                          "\"author_link\":\"https://example.invalid/a/very/long/link/to/a/page\"}}");
        auto page = openPage();
        QTest::mouseClick(cardOf(page.get(), "a"), Qt::LeftButton);
        QTRY_VERIFY(page->listHost()->findChild<QLabel *>(QStringLiteral("bookDescription")));
        QTest::mouseClick(cardOf(page.get(), "c"), Qt::LeftButton);
        // Book "c" has no description whose label could be waited for, so the page's state is
        // asked whether the card is expanded.
        QTRY_VERIFY(page->state().isExpanded(QStringLiteral("c")));
        settle();
        QVERIFY(!test::saveScreenshot(page.get(), "eventbooks-list-" + lang).isEmpty());
        page->_toggleMultiSelectMode();
        // While selecting, a click marks the card instead of expanding it, and the bottom bar
        // appears once something is marked.
        QTest::mouseClick(cardOf(page.get(), "b"), Qt::LeftButton);
        QTRY_VERIFY(page->bottomBar()->isVisible());
        settle();
        QVERIFY(!test::saveScreenshot(page.get(), "eventbooks-select-" + lang).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestEventBookLibraryPage)
#include "tst_eventbooklibrarypage.moc"
