// The topic history page and the topic viewer driven as a user would, on real archive files
// and the real database: states, rename, delete, clear all, the viewer's bubbles and copy,
// and loading a topic back into the chat.
#include "tests/support/CoroWait.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/ToastFrame.h"

#include "core/chat/MessageManager.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "ui/chatsettings/ChatHistoryPage.h"
#include "ui/chatsettings/ChatHistoryViewerPage.h"
#include "ui/chatsettings/TopicMessageView.h"
#include "ui/chatsettings/TopicTab.h"
#include "ui/common/PageDialog.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/TypedConfirmDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::toastText;

namespace {

// The one chat id that the message manager, the archive folder and the pages share, so cleaning up
// after a test has a single manager instance to release.
const QString kHistoryChat = QStringLiteral("history-chat");

// Worked out on each call, not stored once, so the path is asked for while the running test's
// fixture stands. Tests write and delete archives here behind the page's back, as `<id>.json`.
QString historyFolder()
{
    return AppPaths::documentsDir() + QStringLiteral("/chats/") + kHistoryChat + QStringLiteral("/history");
}

// Keeps the order of the messages, so a comparison with an expected list checks the sequence as
// well as the texts.
QStringList contents(const QList<Record> &messages)
{
    QStringList out;
    for (const Record &m : messages)
        out << json::getString(m, "content");
    return out;
}

// Presses the button of a message box with that text.
void press(QMessageBox *box, const QString &text)
{
    // The match is exact, so callers depend on the English set in init(). It returns straight
    // after the click because the handler may close the box.
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    // QFAIL marks the test as failed but leaves only this helper; the calling test runs on to its
    // next check.
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

} // namespace

// Each test builds a conversation with add(), turns it into a topic with archive(), then drives a
// page from openPage(). Results are read back from the database or the storage service, not only
// from the widgets.
class TestChatHistoryPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ShellFixture> m_shell;
    // Declared after the shell fixture so that it is destroyed first; cleanup() keeps the same
    // order by hand.
    std::unique_ptr<StorageService> m_storage;

    // Asks the database and not the MessageManager, so the tests compare what was really stored.
    QList<Record> visible() { return test::wait(DbService().getChatMessages(kHistoryChat)); }

    // `second` becomes the seconds of the timestamp, padded to two digits: 1 gives 08:08:01.000.
    // It must stay between 0 and 59, and tests pass rising numbers so that the time order equals
    // the order of adding.
    void add(const QString &role, const QString &content, int second)
    {
        const Record m{{"role", toStd(role)}, {"content", toStd(content)},
                       {"timestamp", toStd(QStringLiteral("2024-08-08T08:08:%1.000").arg(second, 2, 10, QLatin1Char('0')))}};
        test::wait(MessageManager::forChat(kHistoryChat)->addMessage(m));
    }

    // The conversation so far becomes a topic and the chat starts anew.
    QString archive(const QString &title)
    {
        // The messages are read and saved before the chat is cleared; the other way round the
        // topic would be empty. The returned id is also the archive's file name without its
        // ending.
        const QString id = test::wait(m_storage->saveChatHistory(kHistoryChat, visible(), title));
        test::wait(MessageManager::forChat(kHistoryChat)->clearMessages());
        return id;
    }

    // A page whose first load has ended.
    std::unique_ptr<ChatHistoryPage> openPage()
    {
        auto page = std::make_unique<ChatHistoryPage>(m_storage.get(), kHistoryChat);
        page->resize(480, 640);
        page->show();
        // Leaving Loading is enough, whether the page ends in List or Empty. A timeout only warns
        // here, and the test's own check of the state then reports the failure.
        if (!QTest::qWaitFor([&] { return page->state() != ChatHistoryPage::State::Loading; },
                             vanti::test::kWaitMs))
            qWarning("the topic list did not load");
        return page;
    }

private Q_SLOTS:
    // Starts each test with an empty message table, no archives and no toasts, in English because
    // the tests compare visible texts.
    void init()
    {
        m_shell = std::make_unique<test::ShellFixture>();
        T::setChinese(false);
        m_storage = std::make_unique<StorageService>();
        {
            // The inner block ends this permission together with the one statement that needs it,
            // before the test proper starts.
            const DiskGuard::Allowed preparing("a test's own preparation");
            test::wait(DbService().database())->exec("DELETE FROM messages");
        }
        QDir(historyFolder()).removeRecursively();
        // A toast left by the previous test could otherwise be what toastText() finds in this one.
        ToastUtils::clearSnackBars();
    }
    void cleanup()
    {
        // Taken down in reverse: the chat's manager and the storage go while the shell fixture
        // they were used under still exists.
        MessageManager::releaseInstance(kHistoryChat);
        m_storage.reset();
        m_shell.reset();
        test::resetGlobals();
    }

    // init() has removed the folder and nothing is archived here, so a missing folder has to end
    // as an empty list, with nothing offered to clear.
    void noHistoryFolder()
    {
        auto page = openPage();
        QCOMPARE(page->state(), ChatHistoryPage::State::Empty);
        QCOMPARE(page->titleBar()->title(), QStringLiteral("Chat History"));
        QVERIFY(!page->clearAllAction()->isVisible());
        QVERIFY(page->findChild<QLabel *>("noHistory")->isVisible());
    }

    // The archive just saved comes first and the one dated 2020 second, although the second was
    // written to the folder later.
    void rowsShowTitleAndSubtitle()
    {
        add("user", "hello", 1);
        archive("First topic");
        // An archive written elsewhere: no title, no message count.
        test::writeFile(historyFolder() + QStringLiteral("/100.json"),
                        "{\"id\":\"100\",\"created_at\":\"2020-05-06T07:08:09.000\",\"messages\":[]}");
        auto page = openPage();
        QCOMPARE(page->state(), ChatHistoryPage::State::List);
        QVERIFY(page->clearAllAction()->isVisible());
        QCOMPARE(page->list()->count(), 2);
        QCOMPARE(page->rowTitle(0), QStringLiteral("First topic"));
        // Only the end is compared, because the subtitle begins with the time of saving, which
        // this test does not fix.
        QVERIFY(page->rowSubtitle(0).endsWith(QStringLiteral(" · Message count: 1")));
        QCOMPARE(page->rowTitle(1), QStringLiteral("History record"));
        // The time is cut to minutes, 07:08:09 becoming 07:08. With no count in the file the
        // separator stays and nothing follows it.
        QCOMPARE(page->rowSubtitle(1), QStringLiteral("2020-05-06 07:08 · "));
    }

    // An empty title is a stored value of its own, unlike a missing one: the row shows nothing
    // instead of "History record".
    void renameToEmptyText()
    {
        add("user", "hello", 1);
        archive("Named");
        auto page = openPage();
        auto *dialog = qobject_cast<QDialog *>(page->editTitle(0));
        QVERIFY(dialog);
        auto *field = dialog->findChild<TextareaWithFullScreen *>();
        QCOMPARE(field->text(), QStringLiteral("Named"));
        field->field()->clear();
        // The spy has to exist before the click, or a quick reload could pass unseen.
        QSignalSpy reloaded(page.get(), &ChatHistoryPage::loaded);
        dialog->findChild<QPushButton *>("saveTitle")->click();
        QTRY_VERIFY(reloaded.size() >= 1);
        QCOMPARE(page->rowTitle(0), QString());
        QCOMPARE(json::getString(page->histories().first(), "title"), QString());
        // The key must still be there with its empty value; an archive without it would fall back
        // to "History record" in the list.
        QVERIFY(page->histories().first().contains("title"));
    }

    // A title that cannot be stored (the topic was deleted meanwhile) closes the dialog and
    // says why on the page the user is left on; a toast on the closing dialog would go with it.
    void aFailedRenameIsToldOnThePage()
    {
        add("user", "hello", 1);
        const QString id = archive("Named");
        test::ToastFrame frame;
        auto page = openPage();
        page->activateWindow();
        // Page and dialog are each waited for until active, so that the window the toast ends up
        // on follows from the dialog closing and not from a late activation.
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        // The dialog may be deleted while it closes, so a QPointer is held and the later check
        // accepts either gone or hidden.
        QPointer<QDialog> dialog = qobject_cast<QDialog *>(page->editTitle(0));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // Removed only once the dialog is open: the edit begins on a topic that exists and fails
        // at the moment of saving.
        QVERIFY(QFile::remove(historyFolder() + QLatin1Char('/') + id + QStringLiteral(".json")));
        dialog->findChild<QPushButton *>("saveTitle")->click();
        QTRY_COMPARE(test::toastText(),
                     QStringLiteral("Update title failed: History record not found"));
        QVERIFY(!dialog || !dialog->isVisible());
        ToastOverlay *shown = frame.shownLayer();
        QVERIFY(shown);
        QCOMPARE(shown->window(), page.get());
        QVERIFY(shown->isVisible());
    }

    // Both answers are tried on the same row. Deleting the last topic must also move the page from
    // List to Empty.
    void deleteAfterConfirmation()
    {
        add("user", "one", 1);
        archive("A");
        auto page = openPage();
        // Cancel (or closing the box any other way) keeps the row.
        auto *box = qobject_cast<QMessageBox *>(page->confirmDelete(0));
        press(box, "Cancel");
        // Gives a deletion wrongly started by Cancel a chance to run before the archives are
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(test::wait(m_storage->getChatHistories(kHistoryChat)).size(), 1);
        box = qobject_cast<QMessageBox *>(page->confirmDelete(0));
        QCOMPARE(box->text(), QStringLiteral("Are you sure you want to delete this history record?"));
        press(box, "Delete");
        QTRY_COMPARE(page->state(), ChatHistoryPage::State::Empty);
        QCOMPARE(toastText(), QStringLiteral("History record deleted"));
    }

    // The refused rows differ from the word by one capital, one leading and one trailing space, so
    // the input may be neither trimmed nor compared without regard to case.
    void clearAllWantsExactlyClean_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("Clean") << QStringLiteral("Clean") << false;
        QTest::newRow(" clean") << QStringLiteral(" clean") << false;
        QTest::newRow("clean ") << QStringLiteral("clean ") << false;
        QTest::newRow("clean") << QStringLiteral("clean") << true;
    }
    void clearAllWantsExactlyClean()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cleared);
        add("user", "one", 1);
        archive("A");
        add("user", "two", 2);
        archive("B");
        auto page = openPage();
        TypedConfirmDialog *dialog = page->showClearAllDialog();
        QVERIFY(dialog->findChild<QLineEdit *>()->placeholderText() == QStringLiteral("Please enter clean"));
        dialog->field()->setText(typed);
        dialog->tryConfirm();
        // A refusal leaves the dialog open for another try and both archives in place. The rows
        // for it end here, since the checks below are for a cleared list.
        if (!cleared) {
            QCOMPARE(toastText(), QStringLiteral("Input confirmation word is incorrect"));
            QVERIFY(dialog->isVisible());
            QCOMPARE(test::wait(m_storage->getChatHistories(kHistoryChat)).size(), 2);
            return;
        }
        QTRY_COMPARE(page->state(), ChatHistoryPage::State::Empty);
        QCOMPARE(toastText(), QStringLiteral("All history records cleared"));
        QVERIFY(!page->clearAllAction()->isVisible());
    }

    // The history is built in memory, since the viewer works on the record it is given; no archive
    // file is needed.
    void viewerBubblesAndCopy()
    {
        const Record history{{"id", "7"}, {"messages", Record::array({
            Record{{"role", "system"}, {"content", "rules"}},
            Record{{"role", "user"}, {"content", "<Continue the Chat/>"}},
            Record{{"role", "assistant"}, {"content", "**bold** and `code`"}}})}};
        ChatHistoryViewerPage viewer(history, {});
        viewer.resize(480, 640);
        viewer.show();
        TopicMessageView *view = viewer.messageView();
        QCOMPARE(view->count(), 3);
        // 0 is centred, 1 is right and -1 is left, for the system, user and assistant messages in
        // turn. The rectangles below confirm that the painted bubbles follow these values.
        QCOMPARE(view->alignmentOf(0), 0);
        QCOMPARE(view->alignmentOf(1), 1);
        QCOMPARE(view->alignmentOf(2), -1);
        const int width = view->viewport()->width();
        const QRect system = view->bubbleRect(0);
        // One pixel is allowed because both the rectangle's centre and half the width are rounded
        // to whole numbers.
        QVERIFY(qAbs(system.center().x() - width / 2) <= 1);
        QVERIFY(view->bubbleRect(1).right() > width / 2);
        QVERIFY(view->bubbleRect(2).left() < width / 2);
        const QPoint at = view->bubbleRect(2).center();
        // Sent to the viewport, which is the widget that receives the mouse in a scrolling view;
        // bubbleRect() is used in its coordinates.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        // The copy is the message's source text with its Markdown marks, not the text as it is
        // drawn.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("**bold** and `code`"));
        QCOMPARE(toastText(), QStringLiteral("Copy to clipboard success"));
    }

    // Cancelling must neither call the viewer's callback nor touch the messages stored for the
    // chat.
    void reloadCancelLeavesChat()
    {
        add("user", "current", 1);
        bool called = false;
        ChatHistoryViewerPage viewer(Record{{"id", "1"}, {"messages", Record::array()}},
                                     [&](const QList<Record> &) { called = true; });
        auto *box = qobject_cast<QMessageBox *>(viewer.confirmReload());
        press(box, "Cancel");
        QVERIFY(!called);
        QCOMPARE(contents(visible()), QStringList{"current"});
    }

    // Follows the whole way from the tab through the list and the viewer. The chat holds "newer"
    // when the topic of two messages is loaded, and holds just "old 1" and "old 2" afterwards, so
    // loading replaces and does not append.
    void topicLoadedClosesWithTrue()
    {
        add("user", "old 1", 1);
        add("assistant", "old 2", 2);
        archive("Old");
        add("user", "newer", 3);
        TopicTab tab(m_storage.get(), kHistoryChat);
        tab.resize(480, 640);
        tab.show();
        QSignalSpy loaded(&tab, &TopicTab::topicLoaded);
        ChatHistoryPage *page = tab.openHistory();
        QTRY_COMPARE(page->state(), ChatHistoryPage::State::List);
        QSignalSpy finished(page, &ChatHistoryPage::finished);
        test::wait(page->viewHistoryDetails(0));
        ChatHistoryViewerPage *shown = nullptr;
        // viewHistoryDetails() does not hand over the viewer it opens, so it is looked for among
        // the descendants of the top-level windows.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *v = top->findChild<ChatHistoryViewerPage *>())
                shown = v;
        }
        QVERIFY(shown);
        QCOMPARE(shown->messageView()->count(), 2);
        auto *box = qobject_cast<QMessageBox *>(shown->confirmReload());
        press(box, "Confirm");
        // Once the tab has announced the topic, the history page must have finished exactly once,
        // with true as its result.
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(contents(visible()), (QStringList{"old 1", "old 2"}));
    }

    // A topic archive of more values than a content file may hold is still listed; opened, it
    // is said to be damaged or too large, not missing, and nothing is decoded whole.
    void archivePastTheBoundIsToldDamaged()
    {
        // 400000 repeated empty strings and a last one make 400001 values in only about 1.2
        // million bytes, so the number of values is what is excessive.
        test::writeFile(
            historyFolder() + QStringLiteral("/9.json"),
            R"({"id":"9","title":"Huge","created_at":"2024-08-08T08:08:08.000","messages":[)" +
                QByteArray("\"\",").repeated(400000) + "\"\"]}");
        auto page = openPage();
        QCOMPARE(page->state(), ChatHistoryPage::State::List);
        QCOMPARE(json::getString(page->histories().first(), "title"), QStringLiteral("Huge"));
        test::wait(page->viewHistoryDetails(0));
        QCOMPARE(toastText(), QStringLiteral("Load history record failed: The file is damaged or "
                                             "too large to read"));
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY(!top->findChild<ChatHistoryViewerPage *>());
    }

    // The file vanishes after the page has listed it. The failed load must leave the current
    // conversation as it was and the page open.
    void archiveGoneBeforeReload()
    {
        add("user", "old", 1);
        const QString id = archive("Old");
        add("user", "current 1", 2);
        add("user", "current 2", 3);
        auto page = openPage();
        QVERIFY(QFile::remove(historyFolder() + QLatin1Char('/') + id + QStringLiteral(".json")));
        QSignalSpy finished(page.get(), &ChatHistoryPage::finished);
        test::wait(page->loadHistoryMessages(id));
        // Only the start is compared; the rest of the toast depends on the cause.
        QVERIFY(toastText().startsWith(QStringLiteral("Load history record failed: ")));
        QVERIFY(finished.isEmpty());
        QCOMPARE(contents(visible()), (QStringList{"current 1", "current 2"}));
        // The same topic loaded twice gives the same conversation.
        add("user", "again", 4);
        // This topic holds the two current messages and "again". If loading appended, the second
        // load would double the conversation.
        const QString second = archive("Again");
        test::wait(page->loadHistoryMessages(second));
        const QStringList once = contents(visible());
        test::wait(page->loadHistoryMessages(second));
        QCOMPARE(contents(visible()), once);
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // Replaces the English from init() before any text or page is made, since the page takes
        // its labels from the language in force.
        test::useLanguage(chinese);
        add("user", chinese ? QStringLiteral("我们去海边吧") : QStringLiteral("Shall we go to the sea?"), 1);
        add("assistant", chinese ? QStringLiteral("好啊！**现在**就出发。") : QStringLiteral("Yes! Let's leave **now**."), 2);
        archive(chinese ? QStringLiteral("海边旅行") : QStringLiteral("A trip to the sea"));
        // Gives the second topic a message of its own, as archive() has just emptied the chat.
        add("user", QStringLiteral("…"), 3);
        archive(chinese ? QStringLiteral("第二个话题") : QStringLiteral("Second topic"));
        auto page = openPage();
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("topic-list-") + lang,
                             {chinese ? QStringLiteral("海边旅行") : QStringLiteral("A trip to the sea"),
                              chinese ? QStringLiteral("第二个话题") : QStringLiteral("Second topic")});
        const Record history = *test::wait(m_storage->getChatHistory(
            kHistoryChat, json::getString(page->histories().last(), "id")));
        Record withSystem = history;
        // The system message goes in front of the other two, so the picture shows centred, right
        // and left bubbles together.
        withSystem["messages"].insert(withSystem["messages"].begin(),
                                      Record{{"role", "system"}, {"content", chinese ? "旅行设定" : "Travel setting"}});
        ChatHistoryViewerPage viewer(withSystem, {});
        viewer.resize(480, 640);
        viewer.show();
        // The messages are painted; the picture checks the page around them.
        VANTI_VERIFY_PICTURE(&viewer, QStringLiteral("topic-viewer-") + lang, {});
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc output has to be included at the end of this
// same file.
VANTI_REGISTER_TEST(TestChatHistoryPage)
#include "tst_chathistorypage.moc"
