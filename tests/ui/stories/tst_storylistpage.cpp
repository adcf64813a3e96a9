// The Story tab's list offscreen: the cards and what a click, the menu and the keys do, the
// delete confirmation, the add page and its file import, the duplicate dialog, and the look of
// the list, the add page and the dialog in English and Chinese.
#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryListState.h"
#include "core/stories/StoryReaderState.h"
#include "core/stories/StoryStore.h"
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/FilePicker.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/stories/StoryCreationPage.h"
#include "ui/stories/StoryDetailPage.h"
#include "ui/stories/ThinkingLogDialog.h"
#include "core/platform/ThinkingLog.h"
#include "tests/support/GroupRoomFixture.h"
#include <QClipboard>
#include <QMessageBox>
#include "core/stories/StoryCreationState.h"
#include "tests/core/stories/StoryPreferences.h"
#include <QCheckBox>
#include <QPlainTextEdit>
#include "ui/stories/StoryInfoPage.h"
#include "ui/stories/StoryListPage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHoverEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// A one-pixel PNG as a data reference, so that the cards show avatars.
const char *const kDot =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Builds a story of four talks and replaces its meta object whole, so name, author and detail are
// the keys left in it; duplicateDialogAnswers adds an id afterwards. Each role gets the same
// picture, which gives a card one avatar per role.
Record storyNamed(const QString &name, const QString &detail)
{
    Record data = test::storyWithTalks(4, 1);
    data["meta"] = Record{{"name", toStd(name)}, {"author", "Ann"}, {"detail", toStd(detail)}};
    for (Record &role : data["roles"])
        role["base64"] = kDot;
    return data;
}

// Writes both files straight to disk, not through StoryStore, so a page that is already open needs
// a reload to see them. The tests count on the order the list gives them: "300", the Dragon tale,
// is row 0 and "200", the Sea tale, is row 1. Changing an id here can swap the rows under their
// clicks.
void writeStories()
{
    test::writeFile(test::storyPath("300"),
                    json::dumpUtf8(storyNamed("Dragon tale",
                                              "A long description of a dragon who guards a "
                                              "mountain pass and the travellers who try to "
                                              "cross it, told over many evenings by the fire, "
                                              "with songs and quarrels along the way.")));
    test::writeFile(test::storyPath("200"), json::dumpUtf8(storyNamed("Sea tale", "Short.")));
}

std::unique_ptr<StoryListPage> openList()
{
    auto page = std::make_unique<StoryListPage>();
    page->resize(480, 720);
    page->show();
    // The spy is attached before loaded() is asked. A load that ended during show() is caught by
    // the question, a later one by the signal; waiting without asking would sit out the whole
    // timeout after an early finish.
    QSignalSpy loaded(page->state(), &StoryListState::loadFinished);
    if (!page->state()->loaded())
        loaded.wait(vanti::test::kWaitMs);
    return page;
}

// Tries each top-level widget itself, then the children inside it. An empty name accepts any
// object name. Hidden widgets are passed over, so a window that was closed but not yet deleted is
// not returned. Gives nullptr when nothing fits, which lets callers poll it in QTRY_VERIFY while a
// window is still on its way.
template <typename W> W *topLevel(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<W *>(w); found && found->isVisible() &&
                                                 (name.isEmpty() || found->objectName() == name))
            return found;
        if (auto *child = w->findChild<W *>(name); child && child->isVisible())
            return child;
    }
    return nullptr;
}

// The widget list is a copy, so closing windows inside the loop does not disturb the walk.
void closeTopLevels()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
}

} // namespace

// The tests have no members in common, but they share the process: the story folder, the toasts,
// the file picker's hook and the top-level windows. Qt Test runs init and cleanup around every
// function and every data row, so a row can start from an empty folder with no toast left from the
// row before.
class TestStoryListPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        test::clearStories();
        QDir().mkpath(test::storiesDir());
        ToastUtils::clearSnackBars();
    }
    // Runs after a failed check too, since a failing QVERIFY or QCOMPARE just returns from the
    // test function. Readers and settings pages opened through the list may still be up then, so
    // the windows are closed before the hook and the globals are reset.
    void cleanup()
    {
        closeTopLevels();
        FilePicker::setHookForTests({});
        test::resetGlobals();
    }

    void cardsOpenTheReaderAndTheMenu()
    {
        writeStories();
        auto page = openList();
        QCOMPARE(page->body(), StoryListPage::Body::List);
        StoryListView *view = page->listView();
        QCOMPARE(view->model()->rowCount(), 2);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QStringLiteral("Dragon tale"));
        QCOMPARE(view->model()->index(0, 0).data(StoryListModel::AvatarsRole).toStringList().size(),
                 2);
        // A click on the card opens the reader over the shared story config.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(1, 0)).center());
        StoryDetailPage *reader = nullptr;
        QTRY_VERIFY((reader = topLevel<StoryDetailPage>({})));
        // Compares pointers, not contents: the reader must work on the very config object the list
        // holds, so that a change made through one is seen by the other.
        QCOMPARE(reader->state()->story().get(), page->state()->stories().at(1).get());
        reader->close();
        // The "…" button opens the menu; "Story settings" opens the settings page.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->moreRect(0).center());
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = topLevel<QMenu>(QStringLiteral("storyMenu"))));
        QStringList labels;
        for (QAction *a : menu->actions())
            labels << a->text();
        QCOMPARE(labels, (QStringList{"Story settings", "Delete"}));
        // trigger() runs the action without a mouse click and leaves the popup open, so the menu
        // is closed by hand afterwards.
        menu->actions().first()->trigger();
        menu->close();
        QTRY_VERIFY(topLevel<StoryInfoPage>({}));
        QCOMPARE(topLevel<StoryInfoPage>({})->nameField()->text(), QStringLiteral("Dragon tale"));
    }

    // A card opens, and its "…" button opens the menu, only on a press and a release on the
    // same part of the same card: a press dragged elsewhere does nothing.
    void clickNeedsPressAndReleaseOnOnePart_data()
    {
        // The place strings are decoded by a lambda in the test: the first word picks the card or
        // its button, and the last character is the row. "more 0" is thus the centre of the button
        // in row 0. One digit is read, so rows stop at 9.
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("release");
        QTest::addColumn<int>("opened"); // the row opened, -1: none
        QTest::addColumn<bool>("menu");
        QTest::newRow("one card") << "card 1"
                                  << "card 1" << 1 << false;
        QTest::newRow("one button") << "more 0"
                                    << "more 0" << -1 << true;
        QTest::newRow("onto another card") << "card 0"
                                           << "card 1" << -1 << false;
        QTest::newRow("from the card onto its button") << "card 0"
                                                       << "more 0" << -1 << false;
        QTest::newRow("from the button onto the card") << "more 0"
                                                       << "card 0" << -1 << false;
    }
    void clickNeedsPressAndReleaseOnOnePart()
    {
        QFETCH(QString, press);
        QFETCH(QString, release);
        QFETCH(int, opened);
        QFETCH(bool, menu);
        writeStories();
        auto page = openList();
        StoryListView *view = page->listView();
        const auto at = [view](const QString &where) {
            const int row = where.back().digitValue();
            return where.startsWith(QLatin1String("more"))
                       ? view->moreRect(row).center()
                       : view->visualRect(view->model()->index(row, 0)).center();
        };
        QSignalSpy opens(view, &StoryListView::openRequested);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(press));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(release));
        QCOMPARE(opens.size(), opened < 0 ? 0 : 1);
        if (opened >= 0)
            QCOMPARE(opens.first().first().toInt(), opened);
        // Looked up once, without waiting: the menu has to be visible by the time the release
        // event returns. A menu shown later through the event loop would fail the "one button"
        // row.
        QCOMPARE(topLevel<QMenu>(QStringLiteral("storyMenu")) != nullptr, menu);
    }

    // Over a card the pointer is a hand; a list that hides forgets the pointer, so no card is
    // still lit when it shows again.
    void pointerOverTheCards()
    {
        writeStories();
        auto page = openList();
        StoryListView *view = page->listView();
        const QPoint over = view->visualRect(view->model()->index(0, 0)).center();
        // The event is built and sent by hand, so the outcome depends on this position and not on
        // where the platform's pointer happens to be.
        QHoverEvent move(QEvent::HoverMove, over, view->viewport()->mapToGlobal(over),
                         QPointF(-1, -1));
        QApplication::sendEvent(view->viewport(), &move);
        QCOMPARE(view->hoverPos(), over);
        QCOMPARE(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
        page->hide();
        // (-1, -1) is the view's value for no pointer. Hiding the page hides the list inside it,
        // and that has to clear the position at once.
        QCOMPARE(view->hoverPos(), QPoint(-1, -1));
    }

    void cardAvatarsFollowAWrite()
    {
        // A card's avatars are read once; a write of its story (the settings page's, the
        // reader's) that changes the roles shows on the card.
        writeStories();
        auto page = openList();
        // A plain QModelIndex is kept over the write. That works as long as the Sea tale stays in
        // row 1; a model reset or a move of the row would leave the index stale.
        const QModelIndex sea = page->listView()->model()->index(1, 0);
        QCOMPARE(sea.data(StoryListModel::AvatarsRole).toStringList().size(), 2);
        const StoryConfigRef config = page->state()->stories().at(1);
        // The config carries the story as encoded text under "content". Decoding gives a separate
        // Record, so the edit of the roles reaches the list through the write alone.
        Record data = story::decode(json::getString(*config, "content"));
        // The same picture as kDot with a data URL prefix in front. The texts differ, so the new
        // avatar can be told from the two old ones.
        const QString other = QStringLiteral("data:image/png;base64,") + QLatin1String(kDot);
        data["roles"] = Record::array({Record{{"id", "r9"}, {"name", "New"}, {"base64", toStd(other)}}});
        // Attached before the write, so that a signal sent while it runs is counted. Exactly one
        // is expected: the row is refreshed, but not twice.
        QSignalSpy changed(page->listView()->model(), &QAbstractItemModel::dataChanged);
        test::wait(StoryStore::instance().write(config, data));
        QTRY_COMPARE(sea.data(StoryListModel::AvatarsRole).toStringList(), QStringList{other});
        QCOMPARE(changed.size(), 1);
    }

    void searchAndEmptyTexts()
    {
        auto page = openList();
        QCOMPARE(page->body(), StoryListPage::Body::Empty);
        QCOMPARE(page->emptyLabel()->text(), QStringLiteral("Click top right + to add story"));
        writeStories();
        // F5 is the window's shortcut: it reaches the page once its window is the active one.
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        QTest::keyClick(page.get(), Qt::Key_F5);
        QTRY_COMPARE(page->body(), StoryListPage::Body::List);
        page->searchButton()->click();
        QTRY_VERIFY(page->searchField()->isVisible());
        // Upper-case letters find "Dragon tale", so the search ignores case; the Sea tale drops
        // out and two rows become one.
        QTest::keyClicks(page->searchField(), QStringLiteral("DRAGON"));
        QTRY_COMPARE(page->listView()->model()->rowCount(), 1);
        page->searchField()->setText(QStringLiteral("nothing like it"));
        QTRY_COMPARE(page->body(), StoryListPage::Body::Empty);
        // The Empty body serves two cases, so its label has to change: no stories at all gives the
        // hint about +, a search without a match gives this text.
        QCOMPARE(page->emptyLabel()->text(), QStringLiteral("No matching story"));
        QTest::keyClick(page->searchField(), Qt::Key_Escape);
        QTRY_VERIFY(page->searchButton()->isVisible());
        QTRY_COMPARE(page->listView()->model()->rowCount(), 2);
    }

    // Blanks around the word are dropped but the case must match: " delete " is accepted, "Delete"
    // is not.
    void deleteWord_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("exact") << "delete" << true;
        QTest::newRow("blanks around") << " delete " << true;
        QTest::newRow("capital") << "Delete" << false;
        QTest::newRow("upper case") << "DELETE" << false;
    }
    void deleteWord()
    {
        QFETCH(QString, typed);
        QFETCH(bool, deleted);
        writeStories();
        auto page = openList();
        // The Delete key acts on the current row, so row 0 is made current first. That is the
        // story in file "300", the one whose file is checked below.
        page->listView()->setCurrentIndex(page->listView()->model()->index(0, 0));
        QTest::keyClick(page->listView(), Qt::Key_Delete);
        TypedConfirmDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = page->findChild<TypedConfirmDialog *>()));
        dialog->field()->setText(typed);
        dialog->tryConfirm();
        if (deleted) {
            // The deletion may finish later, through the event loop, so the list is polled until
            // it falls from two stories to one. The file is then checked without a wait: it must
            // be gone by the time the list shrinks.
            QTRY_COMPARE(page->state()->stories().size(), 1);
            QVERIFY(!QFileInfo::exists(test::storyPath("300")));
            QCOMPARE(test::toastText(), QStringLiteral("Story deleted success"));
        } else {
            QVERIFY(dialog->isVisible());
            QCOMPARE(test::toastText(), QStringLiteral("Incorrect confirmation word"));
            QVERIFY(QFileInfo::exists(test::storyPath("300")));
        }
    }

    // The last column counts the stories after the second import. The first import leaves one, so
    // overwriting and cancelling keep one and a new story makes two. The empty message of "cancel"
    // means that no toast appears.
    void duplicateDialogAnswers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("stories");
        QTest::newRow("overwrite") << "overwriteButton" << "Story overwritten updated" << 1;
        QTest::newRow("create new") << "createNewButton" << "Story imported as new story" << 2;
        QTest::newRow("cancel") << "cancelButton" << "" << 1;
    }
    void duplicateDialogAnswers()
    {
        QFETCH(QString, button);
        QFETCH(QString, message);
        QFETCH(int, stories);
        Record data = storyNamed("Imported tale", "x");
        data["meta"]["id"] = "dup";
        const QString file = test::writeFile(QDir::tempPath() + "/vanti-storylistpage-dup.json",
                                             json::dumpUtf8(data));
        auto page = openList();
        // Answers the file picker without a native dialog. The lambda holds its own copy of the
        // path and serves both imports, until cleanup empties the hook.
        FilePicker::setHookForTests([file](const FilePicker::Request &) {
            return QStringList{file};
        });
        test::wait(page->handleImport());
        QCOMPARE(test::toastText(), QStringLiteral("Story imported success"));
        // Without this, the toast of the first import could still be read after "cancel", which
        // expects none.
        ToastUtils::clearSnackBars();
        // Started but not yet waited for: the coroutine halts at the dialog until a button is
        // pressed. Waiting here would hold up the very click that lets it go on, so the click
        // comes first and the wait after it.
        auto importing = page->handleImport();
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = topLevel<QDialog>(QStringLiteral("duplicateStoryDialog"))));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("existingTitle"))->text(),
                 QStringLiteral("Existing story: <b>Imported tale</b>"));
        dialog->findChild<QPushButton *>(button)->click();
        test::wait(std::move(importing));
        QCOMPARE(test::toastText(), message);
        QCOMPARE(page->state()->stories().size(), stories);
        QFile::remove(file);
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        writeStories();
        auto page = openList();
        const QString lang = chinese ? "zh" : "en";
        QVERIFY(!test::saveScreenshot(page.get(), "story_list_" + lang).isEmpty());
        QWidget *add = page->showAddPage();
        QVERIFY(add);
        add->resize(480, 720);
        QVERIFY(!test::saveScreenshot(add, "story_add_" + lang).isEmpty());
        add->close();
        // Built directly, without an import to provoke it. The second title contains angle
        // brackets, so the picture shows whether a title comes through as typed next to the
        // labels' bold markup.
        QDialog *dialog = StoryListPage::makeDuplicateDialog(
            QStringLiteral("Dragon tale"), QStringLiteral("Dragon tale <2>"), page.get());
        dialog->show();
        QVERIFY(!test::saveScreenshot(dialog, "story_duplicate_" + lang).isEmpty());
        dialog->close();
    }

    void creationPage_data() { test::addLanguageRows(); }
    void creationPage()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? "zh" : "en";
        // Declared before the page, so the role configs are in place when it loads and outlive it:
        // locals are destroyed in reverse order.
        test::StoryPreferences prefs(Record{
            {"role_configs", Record::array({test::roleConfig("a", "Anna"),
                                            test::roleConfig("b", "Ben")})}});
        // The callback keeps a reference to this counter, which therefore has to outlive the page.
        int created = 0;
        auto page = std::make_unique<StoryCreationPage>([&created] { ++created; });
        page->resize(560, 760);
        page->show();
        QTRY_VERIFY(page->state()->loaded());
        // Create with a title of blanks: the fields show their messages, nothing is written.
        page->titleField()->setText(QStringLiteral("   "));
        page->createButton()->click();
        QVERIFY(page->titleError()->isVisible());
        QCOMPARE(page->titleError()->text(),
                 chinese ? QStringLiteral("请输入故事标题") : QStringLiteral("Please enter story title"));
        QVERIFY(page->descriptionError()->isVisible());
        // The role dialog: ticks apply at once, in the order ticked.
        QDialog *dialog = page->showRoleSelectionDialog();
        const QList<QCheckBox *> ticks = dialog->findChildren<QCheckBox *>("roleTick");
        QCOMPARE(ticks.size(), 2);
        // Ben is ticked before Anna, against the order of the boxes. The saved story must then
        // start with Ben's id "b"; sorting the choice by the list would put "a" first.
        ticks.at(1)->click();
        ticks.at(0)->click();
        QCOMPARE(page->state()->selectedRoles().size(), 2);
        QVERIFY(!test::saveScreenshot(dialog, "story_roles_" + lang).isEmpty());
        dialog->findChild<QPushButton *>("confirmButton")->click();
        page->titleField()->setText(QStringLiteral("  Dragon tale "));
        page->descriptionField()->setPlainText(QStringLiteral("About a dragon"));
        QTRY_COMPARE(page->roleCard()->findChildren<QFrame *>("roleChip").size(), 2);
        QVERIFY(!test::saveScreenshot(page.get(), "story_creation_" + lang).isEmpty());
        page->createButton()->click();
        QTRY_COMPARE(created, 1);
        // Exactly one file also shows that the refused first click wrote nothing.
        QCOMPARE(test::storyFiles().size(), 1);
        const Record data = json::parse(
            test::readFile(test::storiesDir() + "/" + test::storyFiles().first()));
        QCOMPARE(json::getString(data["roles"][0], "id"), QStringLiteral("b"));
        QCOMPARE(json::getString(data["meta"], "title"), QStringLiteral("Dragon tale"));
    }

    void creationDialogWithoutRoles()
    {
        test::StoryPreferences prefs;
        StoryCreationPage page({});
        page.show();
        // Waits for the load, so that the message speaks of an empty role list and not of one
        // still being read.
        QTRY_VERIFY(page.state()->loaded());
        QDialog *dialog = page.showRoleSelectionDialog();
        QCOMPARE(dialog->findChild<QLabel *>("noRoles")->text(),
                 QStringLiteral("No role, please create role first"));
        dialog->reject();
    }

    void thinkingLog_data() { test::addLanguageRows(); }
    void thinkingLog()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        ThinkingLog::clear();
        // A marker text: it would be gone if copying an empty log touched the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        ThinkingLogDialog empty;
        // Made before copyAll, so that it is listening when the warning is raised.
        test::ToastLog log;
        empty.copyAll();
        QCOMPARE(log.texts(Toast::Warning),
                 QStringList{chinese ? QStringLiteral("没有可复制的推理日志")
                                     : QStringLiteral("No thinking logs to copy")});
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

        ThinkingLog::log(QStringLiteral("Building the prompt from 12 talks"));
        ThinkingLog::log(QStringLiteral("Reply parsed: 6 talks"));
        ThinkingLogDialog dialog;
        dialog.resize(800, 600);
        dialog.show();
        QCOMPARE(dialog.countLabel()->text(), chinese ? QStringLiteral("2 条日志") : QStringLiteral("2 logs"));
        QVERIFY(!test::saveScreenshot(&dialog, "story_thinking_log_" + QString(chinese ? "zh" : "en"))
                     .isEmpty());
        dialog.copyAll();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Building the prompt from 12 talks\nReply parsed: 6 talks"));
        // confirmClear returns while its box is still open, so the test can go on to find the box
        // and press its button.
        dialog.confirmClear();
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = dialog.findChild<QMessageBox *>("clearThinkingLog")));
        QPushButton *confirm = box->findChild<QPushButton *>("confirmButton");
        QVERIFY(confirm);
        confirm->click();
        QTRY_VERIFY(ThinkingLog::logs().isEmpty());
        QCOMPARE(dialog.countLabel()->text(), chinese ? QStringLiteral("0 条日志") : QStringLiteral("0 logs"));
    }

    void readerMenuEntries()
    {
        auto config = test::storyConfig("s", test::storyWithTalks(3));
        StoryDetailPage page(config);
        page.show();
        page.menuButton()->click();
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = page.findChild<QMenu *>("storyMenu")));
        QStringList names;
        for (QAction *a : menu->actions())
            names << a->objectName();
        QCOMPARE(names, (QStringList{"settings", "share", "thinking_log"}));
        // The last of the three entries is "thinking_log". Its dialog is made as a child of the
        // reader, so findChild on the page reaches it.
        menu->actions().last()->trigger();
        menu->close();
        QTRY_VERIFY(page.findChild<ThinkingLogDialog *>());
    }
};

VANTI_REGISTER_TEST(TestStoryListPage)
#include "tst_storylistpage.moc"
