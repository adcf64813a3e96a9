// The knowledge book library page driven as a user would: the settings tile and the route, the
// grouped list, adding a picked file, creating and editing books through their form,
// vectorising with the progress dialog (its own run's progress, a failure that keeps the old
// file), the global selection, deleting one book and a selection with the role question; the
// page on screen in English and Chinese.
#include "core/memory/KnowledgeLibraryState.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/FilePicker.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/knowledge/KnowledgeBookDialogs.h"
#include "ui/knowledge/KnowledgeBookList.h"
#include "ui/knowledge/KnowledgeBookSettingsPage.h"
#include "ui/knowledge/KnowledgePages.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/settings/SettingsHooks.h"

#include <QApplication>
#include <QDir>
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
using vanti::test::LoopbackServer;
using vanti::test::RecordedRequest;
using vanti::test::ScriptedReply;

namespace {

// Works the library page through its own buttons, rows and dialogs, and checks the shown list, the
// toasts, the files in the book folder and the stored records. The helpers prepare books on disk,
// find dialogs once they are visible and click row parts at their painted place. Actions that end
// later run inside waitForOperation(), which waits for the page's operationFinished signal while
// the step answers the dialogs on the way. Embedding requests go to a loopback server that can
// hold or drop a reply, which makes progress and failure repeatable. Books must be on disk before
// the page is opened or reloaded, because its list is filled by loading.
QString folder()
{
    return AppPaths::documentsDir() + QStringLiteral("/vectorBook");
}

// Writes the file and records its group, replacing a book of the same name. The cases also use it
// for vector files, which are named like their book with ".vector.json" added. The disk permission
// lasts until the function returns.
void putBook(const QString &name, const QByteArray &bytes, const QString &group = {})
{
    const DiskGuard::Allowed preparing("a test's own preparation");
    test::writeFile(folder() + QLatin1Char('/') + name, bytes);
    StorageService().updateKnowledgeBookMeta(name, group);
}

// "<missing>" stands for a file that cannot be opened, so that a missing book is not taken for an
// empty one.
QByteArray bookBytes(const QString &name)
{
    const DiskGuard::Allowed checking("a test's own check");
    QFile f(folder() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns "<missing>" for a book the storage does not list, which keeps it apart from a listed
// book without a group.
QString groupOf(const QString &name)
{
    const DiskGuard::Allowed checking("a test's own check");
    for (const Record &book : StorageService().getKnowledgeBooksWithMeta())
        if (json::getString(book, "fileName") == name)
            return json::getString(book, "group");
    return QStringLiteral("<missing>");
}

// Stores one configuration, marked active, with the given fields laid over the basic ones. A
// second call saves under the same id, so a case can change the server address halfway.
void activeConfig(const Record &fields)
{
    Record config{{"id", "c1"}, {"name", "test"}, {"isActive", "true"}};
    config.update(fields);
    StorageService().saveApiConfigs({config});
}

// Each text of a request answered with a vector of its own.
ScriptedReply vectorsFor(const RecordedRequest &request)
{
    // The index is the length of data before the push, so the vectors are numbered 0, 1, 2 in the
    // order of the input texts. The reply has as many vectors as the request had texts.
    const Record body = json::parse(request.body);
    Record data = Record::array();
    for (const Record &text : body["input"])
        data.push_back(Record{{"index", data.size()},
                              {"embedding", Record::array({0.5, double(text.size())})}});
    return ScriptedReply::json(json::dumpUtf8(Record{{"data", data}}));
}

// A book cut at markers into n chunks.
QByteArray markedBook(int n)
{
    // The marker stands between parts only: three parts hold two markers, and no empty chunk
    // arises at either end.
    QStringList parts;
    for (int i = 0; i < n; ++i)
        parts << QStringLiteral("part %1").arg(i);
    return parts.join(QStringLiteral("===[Vanti]===")).toUtf8();
}

// Read from the list's model, so it gives the rows the chosen group leaves, in their shown order.
QStringList shownNames(KnowledgeBookSettingsPage *page)
{
    QStringList out;
    for (int row = 0; row < page->model()->rowCount(); ++row)
        out << page->model()->fileName(row);
    return out;
}

QStringList chipTexts(KnowledgeBookSettingsPage *page)
{
    QStringList out;
    // Qt uses "&" in a button's text to mark its shortcut letter. It is removed from the copy so
    // that the plain label can be compared.
    for (QPushButton *chip : page->groupSelector()->chips())
        out << chip->text().remove(QLatin1Char('&'));
    return out;
}

// A closed dialog can remain a child until its deferred deletion runs, so hidden ones are passed
// over. Without a name the first visible child of the type is returned, and null when there is
// none.
template <typename W>
W *openChild(QWidget *parent, const QString &name = {})
{
    for (W *w : parent->findChildren<W *>())
        if (w->isVisible() && (name.isEmpty() || w->objectName() == name))
            return w;
    return nullptr;
}

// The event loop runs during the wait, so a dialog opened by a queued step can appear. The lambda
// stores what it finds, and a timeout gives null, which callers have to check.
template <typename W>
W *waitForChild(QWidget *parent, const QString &name = {})
{
    W *found = nullptr;
    if (!QTest::qWaitFor([&] { return (found = openChild<W>(parent, name)); },
                         vanti::test::kWaitMs))
        return nullptr;
    return found;
}

void clickButton(QWidget *dialog, const QString &name)
{
    auto *button = dialog->findChild<QPushButton *>(name);
    // On failure the macro returns from this helper alone: the case is marked as failed, but its
    // caller goes on.
    QVERIFY2(button, qPrintable(name));
    QTest::mouseClick(button, Qt::LeftButton);
}

// Deleting and laying out can post further events, hence several rounds. Deferred deletions are
// sent by hand because processEvents() alone does not deliver them here.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestKnowledgePage : public QObject
{
    Q_OBJECT

    std::unique_ptr<KnowledgeBookSettingsPage> openPage()
    {
        auto page = std::make_unique<KnowledgeBookSettingsPage>();
        page->resize(900, 640);
        page->show();
        // A QVERIFY here would not compile, as it returns without a value, so a page that does not
        // load is reported as a warning.
        if (!QTest::qWaitFor([&page] { return page->hasLoaded(); }, vanti::test::kWaitMs))
            qWarning("the library page did not load");
        settle();
        // Lays the rows out now, because clickPart() needs valid rectangles for their parts.
        page->listView()->doItemsLayout();
        return page;
    }

    // Gives the row among those now shown, or -1 for a book that the chosen group hides or that
    // does not exist.
    static int rowOf(KnowledgeBookSettingsPage *page, const QString &name)
    {
        return int(shownNames(page).indexOf(name));
    }

    // Clicks where the part is painted, so the list's own hit test takes part. The book must be in
    // the shown group, and the part must exist in that row.
    static void clickPart(KnowledgeBookSettingsPage *page, const QString &name, KnowledgeRowPart part)
    {
        const int row = rowOf(page, name);
        QVERIFY2(row >= 0, qPrintable(name));
        const QRect rect = page->listView()->partRect(row, part);
        QVERIFY(rect.isValid());
        // The rectangle is in the viewport's coordinates, so the click goes to the viewport and
        // not to the view around it.
        QTest::mouseClick(page->listView()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Runs an operation and waits until the page reports its end.
    static void waitForOperation(KnowledgeBookSettingsPage *page, const std::function<void()> &step)
    {
        // The spy is made before the step, so an operation that ends within the step is counted
        // too. wait() sees only later signals, which is why the count is asked first.
        QSignalSpy finished(page, &KnowledgeBookSettingsPage::operationFinished);
        step();
        QVERIFY(finished.count() > 0 || finished.wait(vanti::test::kWaitMs));
    }

    // Finds the action by the id in its data, not by its text, which changes with the language.
    // The menu belongs to the caller and is deleted here.
    static void triggerMenu(KnowledgeBookSettingsPage *page, const QString &name, const QString &id)
    {
        QMenu *menu = page->rowMenu(rowOf(page, name));
        QVERIFY(menu);
        for (QAction *action : menu->actions())
            if (action->data().toString() == id)
                action->trigger();
        delete menu;
    }

    static void typeDelete(KnowledgeBookSettingsPage *page, const QString &word)
    {
        // The dialog opens after the delete action, so it is waited for. A wrong word leaves it
        // open, and the caller can then type again.
        auto *dialog = waitForChild<TypedConfirmDialog>(page, QStringLiteral("typedDeleteDialog"));
        QVERIFY(dialog);
        dialog->field()->setText(word);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    }

private Q_SLOTS:
    void init()
    {
        test::useLanguage(false);
        // An old message must not satisfy a toast check of the next case.
        ToastUtils::clearSnackBars();
        // Each case starts without book files and prepares its own.
        QDir(folder()).removeRecursively();
    }
    void cleanup()
    {
        // Pending deletions and layouts run first, while the global state that resetGlobals()
        // resets is still there.
        settle();
        // The hook would otherwise go on answering file requests in later cases.
        FilePicker::setHookForTests({});
        ToastUtils::clearSnackBars();
        test::resetGlobals();
    }

    void tileAndRouteOpenThePage()
    {
        // Comes before the settings page is built, so that the tile is judged with the library
        // page already installed.
        installKnowledgePages();
        ApiSettingsPage settings;
        bool found = false;
        // Tiles share one object name, so the wanted one is told apart by its title property.
        for (auto *w : settings.findChildren<QWidget *>(QStringLiteral("settingsCard")))
            if (w->property("tileTitle").toString() == QLatin1String("Knowledge Book Settings")) {
                QVERIFY(w->isEnabled());
                found = true;
            }
        QVERIFY(found);
        // pageFactory() returns a function, which is called at once; the new page is owned here
        // and destroyed at the end of the case.
        std::unique_ptr<QWidget> made(
            SettingsHooks::pageFactory(QStringLiteral("KnowledgeBookSettingsPage"))());
        auto *page = qobject_cast<KnowledgeBookSettingsPage *>(made.get());
        QVERIFY(page);
        // The page is called what its tile is called.
        QCOMPARE(page->titleBar()->title(), QStringLiteral("Knowledge Book Settings"));
        QVERIFY(AppNavigator::hasRoute(QStringLiteral("/creator/knowledge")));
    }

    void emptyAndSingle()
    {
        auto page = openPage();
        QCOMPARE(page->titleBar()->title(), QStringLiteral("Knowledge Book Settings"));
        QVERIFY(page->emptyLabel()->isVisible());
        QCOMPARE(page->emptyLabel()->text(), QStringLiteral("No knowledge book files"));
        QVERIFY(!page->selectModeButton()->isVisible());
        QVERIFY(!page->groupSelector()->isVisible());
        QVERIFY(page->titleBar()->backButton()->isVisible());
        page.reset();
        // Written while no page is open; the page opened next finds the book when it loads.
        putBook("one.txt", "x");
        page = openPage();
        QVERIFY(!page->emptyLabel()->isVisible());
        // A single book gives no reason to select several, so the button stays hidden. The next
        // case has three books and shows it.
        QVERIFY(!page->selectModeButton()->isVisible());
    }

    // Chips in first-seen order after "All"; a row's chip filters; vector files are not rows.
    void groupsFilterTheList()
    {
        putBook("a.txt", "x", "work");
        putBook("b.md", "x");
        putBook("c.txt", "x", "home");
        // Lies in the same folder and is registered like a book, yet it gets no row of its own.
        putBook("a.txt.vector.json", "[]");
        auto page = openPage();
        QCOMPARE(shownNames(page.get()), (QStringList{"a.txt", "b.md", "c.txt"}));
        QVERIFY(page->groupSelector()->isVisible());
        // b.md has no group and therefore adds no chip.
        QCOMPARE(chipTexts(page.get()), (QStringList{"All", "work", "home"}));
        QVERIFY(page->selectModeButton()->isVisible());
        // The chip in a row selects that row's group, just as the chip above the list does.
        clickPart(page.get(), "c.txt", KnowledgeRowPart::Chip);
        QCOMPARE(shownNames(page.get()), QStringList{"c.txt"});
        QCOMPARE(page->state().selectedGroup(), QStringLiteral("home"));
        QTest::mouseClick(page->groupSelector()->chips().at(0), Qt::LeftButton);
        QCOMPARE(shownNames(page.get()).size(), 3);
    }

    // A switch of the language relabels "All" and keeps the list: every book of the chosen
    // group stays, whether that is "All" or a group of the books.
    void languageSwitchKeepsTheList_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("shown");
        // Both kinds of choice are needed: "All" is a translated label that changes with the
        // language, while "work" is a name from the books and must not change.
        QTest::newRow("all") << QString() << QStringList{"a.txt", "b.md", "c.txt"};
        QTest::newRow("a group") << QStringLiteral("work") << QStringList{"a.txt"};
    }
    void languageSwitchKeepsTheList()
    {
        QFETCH(QString, group);
        QFETCH(QStringList, shown);
        putBook("a.txt", "x", "work");
        putBook("b.md", "x");
        putBook("c.txt", "x", "home");
        auto page = openPage();
        if (!group.isEmpty())
            clickPart(page.get(), "a.txt", KnowledgeRowPart::Chip);
        QCOMPARE(shownNames(page.get()), shown);

        // Made before the event is sent, so that a refresh that starts and ends at once is not
        // missed.
        QSignalSpy refreshed(page.get(), &KnowledgeBookSettingsPage::refreshed);
        T::setChinese(true);
        // Setting the language sends nothing by itself in this case, so the event that makes the
        // page renew its texts is sent by hand.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(qApp, &change);
        QTRY_VERIFY(!refreshed.isEmpty());
        QCOMPARE(page->titleBar()->title(), QStringLiteral("知识库设置"));
        QCOMPARE(shownNames(page.get()), shown);
        QVERIFY(page->listView()->isVisible());
        QCOMPARE(chipTexts(page.get()), (QStringList{"全部", "work", "home"}));
        // The state holds the chosen group by its label. A choice of "All" therefore has to move
        // to the new label, or the filter would look for a group that no book has.
        QCOMPARE(page->state().selectedGroup(), group.isEmpty() ? QStringLiteral("全部") : group);
        // "全部" now shows every book again.
        QTest::mouseClick(page->groupSelector()->chips().at(0), Qt::LeftButton);
        QCOMPARE(shownNames(page.get()).size(), 3);
    }

    void addFromAPickedFile()
    {
        // An older book of the same name in another group, so that both its bytes and its group
        // have to be replaced.
        putBook("notes.txt", "old", "keep");
        const QString picked = test::writeFile(AppPaths::temporaryDir() + "/pick/notes.txt", "new");
        // Answers in place of the system's file dialog, which a test could not operate.
        FilePicker::setHookForTests([picked](const FilePicker::Request &) { return QStringList{picked}; });
        auto page = openPage();
        waitForOperation(page.get(), [&] {
            QTest::mouseClick(page->uploadButton(), Qt::LeftButton);
            auto *dialog = waitForChild<KnowledgeGroupDialog>(page.get());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Specify Group (Optional)"));
            // The group is trimmed here: "  work  " is stored as "work".
            dialog->field()->setText(QStringLiteral("  work  "));
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        });
        // A book of that name is replaced without a question.
        QCOMPARE(bookBytes("notes.txt"), QByteArray("new"));
        QCOMPARE(groupOf("notes.txt"), QStringLiteral("work"));
        QCOMPARE(test::toastText(), QStringLiteral("Add success"));
        // The chip "keep" has gone, because its only book moved to "work".
        QCOMPARE(chipTexts(page.get()), (QStringList{"All", "work"}));

        // A file named like a vector file is refused.
        const QString vectorLike =
            test::writeFile(AppPaths::temporaryDir() + "/pick/notes.txt.vector.json", "[]");
        FilePicker::setHookForTests([vectorLike](const FilePicker::Request &) { return QStringList{vectorLike}; });
        waitForOperation(page.get(), [&] {
            QTest::mouseClick(page->uploadButton(), Qt::LeftButton);
            auto *dialog = waitForChild<KnowledgeGroupDialog>(page.get());
            QVERIFY(dialog);
            // Skipping the group does not cancel: the file is still handed on, and only then
            // refused for its name.
            QTest::mouseClick(dialog->skipButton(), Qt::LeftButton);
        });
        QVERIFY(test::toastText().startsWith(QStringLiteral("Add failed: ")));
        // The refused file is not in the list, and the book added before it is still there.
        QCOMPARE(shownNames(page.get()), QStringList{"notes.txt"});
    }

    // Create: empty fields keep the form open; a clash asks; the title becomes the file name.
    // Edit: a content change of a vectorised book drops its vectors and offers a new run.
    void createThenEdit()
    {
        // The title "My Book" typed below becomes "My_Book.txt", with "_" for the space and the
        // ending added, so it meets this file.
        putBook("My_Book.txt", "older", "g");
        auto page = openPage();
        waitForOperation(page.get(), [&] {
            QTest::mouseClick(page->createButton(), Qt::LeftButton);
            auto *form = waitForChild<KnowledgeBookForm>(page.get());
            QVERIFY(form);
            form->titleField()->setText(QStringLiteral("My Book"));
            // Saved with a title but no content: the form answers with a toast and stays open, so
            // the same form can be completed.
            form->saveButton()->click();
            QCOMPARE(test::toastText(), QStringLiteral("Content cannot be empty"));
            QVERIFY(form->isVisible());
            form->contentArea()->setText(QStringLiteral("  typed text "));
            form->groupField()->setText(QStringLiteral(" g2 "));
            form->saveButton()->click();
            auto *overwrite = waitForChild<QMessageBox>(page.get(), QStringLiteral("overwriteDialog"));
            QVERIFY(overwrite);
            QCOMPARE(overwrite->text(),
                     QStringLiteral("File My_Book.txt already exists, do you want to overwrite it?"));
            clickButton(overwrite, QStringLiteral("confirmButton"));
        });
        // The content is stored exactly as typed, with its outer spaces.
        QCOMPARE(bookBytes("My_Book.txt"), QByteArray("  typed text "));
        // Here the group keeps its spaces too, unlike the one given for a picked file.
        QCOMPARE(groupOf("My_Book.txt"), QStringLiteral(" g2 "));
        QCOMPARE(test::toastText(), QStringLiteral("Create success"));

        putBook("My_Book.txt.vector.json", "[]");
        // The vector file was written behind the page's back, so the page has to load again before
        // it treats the book as vectorised.
        test::wait(page->reload());
        waitForOperation(page.get(), [&] {
            triggerMenu(page.get(), "My_Book.txt", QStringLiteral("edit"));
            auto *form = waitForChild<KnowledgeBookForm>(page.get());
            QVERIFY(form);
            QCOMPARE(form->windowTitle(), QStringLiteral("Edit Knowledge Book"));
            // When editing, the title is the full file name with its ending, not the title typed
            // at creation.
            QCOMPARE(form->title(), QStringLiteral("My_Book.txt"));
            QCOMPARE(form->content(), QStringLiteral("  typed text "));
            form->contentArea()->setText(QStringLiteral("changed"));
            form->saveButton()->click();
        });
        // The offer comes once the edit has ended, so it is waited for outside the operation.
        auto *offer = waitForChild<QMessageBox>(page.get(), QStringLiteral("revectorizeOfferDialog"));
        QVERIFY(offer);
        QCOMPARE(offer->text(), QStringLiteral("The file content has been changed, please re-vectorize to use it."));
        // Declining the new run does not bring the vectors back: they were made from the old text
        // and are gone either way.
        clickButton(offer, QStringLiteral("cancelButton"));
        QCOMPARE(bookBytes("My_Book.txt"), QByteArray("changed"));
        QCOMPARE(bookBytes("My_Book.txt.vector.json"), QByteArray("<missing>"));
        QVERIFY(!page->state().isVectorized("My_Book.txt"));
    }

    // The dialog follows its own run: 10 of 12 after the first batch; a run whose second
    // request fails closes it, keeps the old vector file and says why; a run that succeeds
    // reports the method and the count.
    void vectoriseWithTheProgressDialog()
    {
        // Held by pointer so that the server can be destroyed in the middle of a run.
        auto server = std::make_unique<LoopbackServer>();
        int requests = 0;
        server->route("POST", "/embeddings", [&requests](const RecordedRequest &request) {
            ScriptedReply reply = vectorsFor(request);
            // The first request is answered and the second one held, which stops the progress at a
            // known point for the checks below.
            if (++requests == 2)
                reply.firstByteDelayMs = 600000; // held until the server goes
            return reply;
        });
        activeConfig({{"embeddingModel", "m"},
                      {"embeddingApiUrl", toStd(server->baseUrl().toString())}});
        // Twelve chunks go out as a batch of ten and a batch of two, so the dialog stands at 10 of
        // 12 while the second is held.
        putBook("book.txt", markedBook(12));
        // The old file makes the page ask before a new run, and its bytes later show whether the
        // failed run touched it.
        putBook("book.txt.vector.json", "[\"old\"]");
        auto page = openPage();
        QVERIFY(page->state().isVectorized("book.txt"));
        // A spy of its own instead of waitForOperation(), because the run is inspected and broken
        // off before it ends.
        QSignalSpy finished(page.get(), &KnowledgeBookSettingsPage::operationFinished);
        clickPart(page.get(), "book.txt", KnowledgeRowPart::Vectorize);
        auto *again = waitForChild<QMessageBox>(page.get(), QStringLiteral("revectorizeDialog"));
        QVERIFY(again);
        clickButton(again, QStringLiteral("confirmButton"));
        QTRY_VERIFY(page->progressDialog());
        VectorizeProgressDialog *dialog = page->progressDialog();
        QCOMPARE(dialog->total(), 12);
        QTRY_COMPARE(dialog->done(), 10);
        QCOMPARE(dialog->progressLabel()->text(), QStringLiteral("Vectorizing... (10/12)"));
        QCOMPARE(dialog->captionLabel()->text(),
                 QStringLiteral("Use custom separator (===[Vanti]===) for segmentation"));
        dialog->reject(); // the user cannot close it
        QVERIFY(page->progressDialog() && page->progressDialog()->isVisible());
        // Destroying the server ends the held request, and with it the run fails.
        server.reset();
        QVERIFY(finished.wait(vanti::test::kWaitMs));
        QTRY_VERIFY(!page->progressDialog());
        QVERIFY(test::toastText().startsWith(QStringLiteral("Vectorizing failed: ")));
        // Ten of twelve vectors had arrived, yet the old file is unchanged: a partial result does
        // not replace it.
        QCOMPARE(bookBytes("book.txt.vector.json"), QByteArray("[\"old\"]"));

        LoopbackServer quick;
        quick.route("POST", "/embeddings", &vectorsFor);
        // The page is opened anew after the active configuration has been pointed at the second
        // server.
        activeConfig({{"embeddingModel", "m"}, {"embeddingApiUrl", toStd(quick.baseUrl().toString())}});
        page.reset();
        putBook("plain.txt", "Some plain words.");
        page = openPage();
        // This book has no vectors yet, so the run starts without a question.
        waitForOperation(page.get(), [&] {
            clickPart(page.get(), "plain.txt", KnowledgeRowPart::Vectorize);
        });
        // The text has no marker, so it is cut by natural language, and being far shorter than 500
        // characters it makes one segment.
        QCOMPARE(test::toastText(),
                 QStringLiteral("Vectorizing completed, Use natural language segmentation, each "
                                "segment is approximately 500 characters segmentation, total 1 "
                                "segments"));
        QVERIFY(page->state().isVectorized("plain.txt"));
    }

    void vectoriseNeedsAnEmbeddingModel()
    {
        // An active configuration exists but names no embedding model, which separates this case
        // from having no configuration at all.
        activeConfig({{"apiKey", "k"}});
        putBook("a.txt", "x");
        auto page = openPage();
        clickPart(page.get(), "a.txt", KnowledgeRowPart::Vectorize);
        // Compared right after the click: the refusal comes at once, before a progress dialog or a
        // request.
        QCOMPARE(test::toastText(), QStringLiteral("Please configure embedding model in API settings"));
        QVERIFY(!openChild<VectorizeProgressDialog>(page.get()));
    }

    // An unvectorised book asks and is never selected by that tap; a vectorised one toggles.
    void globalSelection()
    {
        putBook("a.txt", "x");
        putBook("b.txt", "x");
        putBook("b.txt.vector.json", "[]");
        auto page = openPage();
        // Declining the question also ends the operation, so the wait works without a run being
        // started.
        waitForOperation(page.get(), [&] {
            clickPart(page.get(), "a.txt", KnowledgeRowPart::Select);
            auto *box = waitForChild<QMessageBox>(page.get(), QStringLiteral("notVectorizedDialog"));
            QVERIFY(box);
            clickButton(box, QStringLiteral("cancelButton"));
        });
        QVERIFY(StorageService().getSelectedKnowledgeBooks().isEmpty());
        waitForOperation(page.get(), [&] { clickPart(page.get(), "b.txt", KnowledgeRowPart::Select); });
        // Read from storage, since this selection is kept there and not only in the open page.
        QCOMPARE(StorageService().getSelectedKnowledgeBooks(), QStringList{"b.txt"});
        QCOMPARE(test::toastText(), QStringLiteral("The knowledge book b.txt has been selected"));
    }

    // One book: the typed word, the role question with the roles' labels, the clean-up.
    void deleteOneWithItsRoles()
    {
        putBook("a.txt", "x");
        putBook("b.txt", "x");
        // The first list has stray spaces and an empty entry to show how it is read; the second
        // role has no name, so the question lists it by its id, "2".
        StorageService().saveRoleConfigs(
            {Record{{"id", "1"}, {"name", "Ann"}, {"enabled_knowledge_books", " a.txt , ,b.txt"}},
             Record{{"id", "2"}, {"enabled_knowledge_books", "a.txt"}}});
        auto page = openPage();
        waitForOperation(page.get(), [&] {
            triggerMenu(page.get(), "a.txt", QStringLiteral("delete"));
            // The capital letter makes the word wrong. The dialog must survive this, because the
            // same one is used again below.
            typeDelete(page.get(), QStringLiteral("Delete"));
            QCOMPARE(test::toastText(), QStringLiteral("The input confirmation word is incorrect"));
            // Looked up without waiting: the dialog has to be open still, not opened again.
            auto *dialog = openChild<TypedConfirmDialog>(page.get());
            QVERIFY(dialog);
            dialog->field()->setText(QStringLiteral("delete"));
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
            auto *roles = waitForChild<QMessageBox>(page.get(), QStringLiteral("roleQuestionDialog"));
            QVERIFY(roles);
            QCOMPARE(roles->text(), QStringLiteral("This knowledge book is attached to roles: Ann, "
                                                   "2.\nDo you want to remove it from those roles "
                                                   "as well?"));
            clickButton(roles, QStringLiteral("confirmButton"));
        });
        QCOMPARE(test::toastText(), QStringLiteral("Delete success"));
        QCOMPARE(shownNames(page.get()), QStringList{"b.txt"});
        const QList<Record> roles = StorageService().getRoleConfigs();
        // " a.txt , ,b.txt" becomes "b.txt": the entries are trimmed, the empty one is dropped,
        // and the remaining book is kept.
        QCOMPARE(json::getString(roles[0], "enabled_knowledge_books"), QStringLiteral("b.txt"));
        QCOMPARE(json::getString(roles[1], "enabled_knowledge_books"), QString());
    }

    // Ticked books across groups all go; declining the role question deletes nothing.
    void deleteASelection()
    {
        putBook("a.txt", "x", "g1");
        putBook("b.txt", "x", "g2");
        putBook("c.txt", "x");
        // Only b.txt is attached to a role, yet the answer to the role question decides about the
        // whole selection.
        StorageService().saveRoleConfigs({Record{{"id", "1"}, {"name", "Ann"}, {"enabled_knowledge_books", "b.txt"}}});
        auto page = openPage();
        QTest::mouseClick(page->selectModeButton(), Qt::LeftButton);
        QVERIFY(!page->uploadButton()->isVisible());
        // Nothing is ticked yet, so the bar for the selection is not shown.
        QVERIFY(!page->bottomBar()->isVisible());
        // In selection mode a click anywhere on the row ticks the book, not just one on its check
        // box.
        clickPart(page.get(), "a.txt", KnowledgeRowPart::Row);
        // The group is set on the state directly, so a reload is needed before the list shows
        // b.txt.
        page->state().selectGroup(QStringLiteral("g2"));
        test::wait(page->reload());
        clickPart(page.get(), "b.txt", KnowledgeRowPart::Check);
        // a.txt is hidden by the group now but still counts: ticks outlast a change of the filter.
        QCOMPARE(page->selectedLabel()->text(), QStringLiteral("Selected 2 items"));
        waitForOperation(page.get(), [&] {
            QTest::mouseClick(page->deleteSelectedButton(), Qt::LeftButton);
            typeDelete(page.get(), QStringLiteral("delete"));
            auto *roles = waitForChild<QMessageBox>(page.get(), QStringLiteral("roleQuestionDialog"));
            QVERIFY(roles);
            clickButton(roles, QStringLiteral("cancelButton"));
        });
        QCOMPARE(test::toastText(), QStringLiteral("Deletion cancelled. Please manually remove these "
                                                   "knowledge books in role configurations."));
        // a.txt has no role but was kept as well, so declining stops the deletion before its first
        // file.
        QCOMPARE(page->state().books().size(), 3);
        QVERIFY(page->state().selectionMode());
        // The ticks are still set after the refusal, so the second try needs no new selection.
        waitForOperation(page.get(), [&] {
            QTest::mouseClick(page->deleteSelectedButton(), Qt::LeftButton);
            typeDelete(page.get(), QStringLiteral("delete"));
            auto *roles = waitForChild<QMessageBox>(page.get(), QStringLiteral("roleQuestionDialog"));
            QVERIFY(roles);
            clickButton(roles, QStringLiteral("confirmButton"));
        });
        {
            // The block ends the disk permission right after this check, so the page's later work
            // runs without it.
            const DiskGuard::Allowed checking("a test's own check");
            QCOMPARE(StorageService().getKnowledgeBooks(), QStringList{"c.txt"});
        }
        QVERIFY(!page->state().selectionMode());
        // The group g2 lost its last book, so the choice falls back to "All" instead of showing an
        // empty list.
        QCOMPARE(page->state().selectedGroup(), QStringLiteral("All"));
        QVERIFY(page->uploadButton()->isVisible());
        // Leaving selection mode by the leading cross.
        putBook("d.txt", "x");
        // With d.txt there are two books again; with c.txt alone the select button would be hidden
        // and could not be clicked.
        test::wait(page->reload());
        QTest::mouseClick(page->selectModeButton(), Qt::LeftButton);
        QVERIFY(page->state().selectionMode());
        // During selection the title bar's leading button ends the mode and leaves the page open.
        QTest::mouseClick(page->titleBar()->backButton(), Qt::LeftButton);
        QVERIFY(!page->state().selectionMode());
    }

    void looks_data()
    {
        test::addLanguageRows();
    }
    void looks()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        auto server = std::make_unique<LoopbackServer>();
        server->route("POST", "/embeddings", [](const RecordedRequest &request) {
            ScriptedReply reply = vectorsFor(request);
            // Every request is held here, so the progress dialog stands still while its picture is
            // taken.
            reply.firstByteDelayMs = 600000; // held until the server goes
            return reply;
        });
        activeConfig({{"embeddingModel", "m"},
                      {"embeddingApiUrl", toStd(server->baseUrl().toString())}});
        // A long name shows how a row copes with text wider than its place; the other books give a
        // mix of groups, kinds and vector states.
        putBook("Product_manual_for_the_garden_pump_and_its_spare_parts_2024.txt", "x", "Manuals");
        putBook("notes.md", "x");
        putBook("notes.md.vector.json", "[]");
        putBook("recipes.txt", markedBook(3), "Kitchen");
        putBook("recipes.txt.vector.json", "[]");
        // Done before the page opens, so the list is already loaded with this book marked as
        // selected.
        StorageService().toggleKnowledgeBookSelection("notes.md");
        auto page = openPage();
        page->resize(1000, 640);
        settle();
        QVERIFY(!test::saveScreenshot(page.get(), "knowledge-list-" + lang).isEmpty());
        page->toggleSelectionMode();
        clickPart(page.get(), "notes.md", KnowledgeRowPart::Row);
        settle();
        QVERIFY(!test::saveScreenshot(page.get(), "knowledge-selection-" + lang).isEmpty());
        // Back to the normal list, where the parts and menus used below are available.
        page->toggleSelectionMode();
        {
            QSignalSpy closed(page.get(), &KnowledgeBookSettingsPage::operationFinished);
            triggerMenu(page.get(), "recipes.txt", QStringLiteral("edit"));
            auto *form = waitForChild<KnowledgeBookForm>(page.get());
            QVERIFY(form);
            settle();
            QVERIFY(!test::saveScreenshot(form, "knowledge-edit-" + lang).isEmpty());
            // Closing the form unsaved still ends the operation. The block waits for that end, so
            // it cannot be taken for the end of the run that follows.
            form->reject();
            QVERIFY(closed.count() > 0 || closed.wait(vanti::test::kWaitMs));
        }
        QSignalSpy finished(page.get(), &KnowledgeBookSettingsPage::operationFinished);
        clickPart(page.get(), "recipes.txt", KnowledgeRowPart::Vectorize);
        // recipes.txt already has a vector file, so the question comes first and gets a picture of
        // its own.
        auto *again = waitForChild<QMessageBox>(page.get(), QStringLiteral("revectorizeDialog"));
        QVERIFY(again);
        QVERIFY(!test::saveScreenshot(again, "knowledge-revectorize-" + lang).isEmpty());
        clickButton(again, QStringLiteral("confirmButton"));
        QTRY_VERIFY(page->progressDialog());
        settle();
        QVERIFY(!test::saveScreenshot(page->progressDialog(), "knowledge-progress-" + lang).isEmpty());
        // Dropping the server ends the held run, and the wait that follows lets the page finish it
        // before the page is destroyed.
        server.reset();
        QVERIFY(finished.wait(vanti::test::kWaitMs));
    }
};

VANTI_REGISTER_TEST(TestKnowledgePage)
#include "tst_knowledgepage.moc"
