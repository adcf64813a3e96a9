// The chat page: its registry, back presses, drafts, the close clean-up, greetings, the split
// of the free height, the start-up refresh of the record's configs and the cloud download.
#include "tests/support/CoroWait.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/TestPictures.h"
#include "tests/ui/chat/ChatPageFixture.h"

#include "core/chat/ChatAfterReply.h"
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/ChatPageRules.h"
#include "core/chat/ChatPageState.h"
#include "core/chat/ChatSession.h"
#include "core/chat/CloudMessageDownloader.h"
#include "core/chat/MessageManager.h"
#include "core/net/SseParser.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "core/voice/MpvPlayer.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatGreetingPanel.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatStatusBar.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/BackgroundVideo.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageTitleBar.h"
#include "ui/livepages/LivePageOverlayDialog.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;

namespace chatpagetest {

// A cloud client that answers from a script and records what it was asked.
struct CloudScript
{
    // isReady() reads this through the shared script at each call, so a test can set it to false
    // after installCloud() and still affect clients that are built later.
    bool ready = true;
    // Counts the clients the factory built, not the downloads. A value of 0 means no client was
    // ever made; a value above 0 with an empty asked list means one was made but never queried.
    int created = 0;
    QStringList asked; // "chat since"
    // Returned whole on every download, whatever start time was asked for. The script does no
    // filtering, so a test has to check the requested time through asked.
    QList<Record> answer;
};

// The client keeps nothing of its own. Everything it records goes to the shared script, so a test
// can still read it after the client, which is handed away in a unique_ptr, has been destroyed.
class ScriptedCloud : public CloudMessageDownloader
{
public:
    explicit ScriptedCloud(std::shared_ptr<CloudScript> script) : m_script(std::move(script)) {}
    QCoro::Task<void> init() override { co_return; }
    bool isReady() const override { return m_script->ready; }
    QCoro::Task<QList<Record>> downloadUpdatedMessages(QString chatId, QString since) override
    {
        // Recorded before the answer is returned, so a call that yields no rows still leaves its
        // entry.
        m_script->asked << chatId + QLatin1Char(' ') + since;
        co_return m_script->answer;
    }

private:
    std::shared_ptr<CloudScript> m_script;
};

// Replaces the downloader's static factory, which cleanup() empties again. The factory holds its
// own shared reference to the script, so either side may go first. Install it before opening the
// page under test: a chat with auto_sync_enabled starts a download on opening, without a call from
// the test.
std::shared_ptr<CloudScript> installCloud()
{
    auto script = std::make_shared<CloudScript>();
    CloudMessageDownloader::setFactory([script]() -> std::unique_ptr<CloudMessageDownloader> {
        ++script->created;
        return std::make_unique<ScriptedCloud>(script);
    });
    return script;
}

// Looks the question up by object name among the top-level windows, since the page hands out no
// pointer to it. The visibility check skips a box that was already answered but not yet deleted.
// Returns null while no question is open, which suits QTRY_VERIFY.
QMessageBox *refreshDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->objectName() == QLatin1String("confirmRefreshChat") && box->isVisible())
            return box;
    }
    return nullptr;
}

// The greetings go in as they are, because the tests pass a list, a single string and even a
// number to see how the page reads each of them.
Record roleWithGreetings(const Record &greetings)
{
    return Record{{"id", "role-1"}, {"alternate_greetings", greetings}};
}

// Whether every stored row is deleted.
bool allDeleted(const QList<Record> &rows)
{
    // An empty list also counts as all deleted. A caller that has to prove a deletion should first
    // see that the rows were stored, as closingBeforeTheReplyTakesTheTurnBack() does by waiting
    // for two of them.
    return std::all_of(rows.cbegin(), rows.cend(),
                       [](const Record &row) { return row["is_deleted"].get<qint64>() == 1; });
}

} // namespace chatpagetest

using namespace chatpagetest;

// Tests of the chat page against a stored chat. A typical test stores a record through the
// fixture, opens the page on it, drives the widgets or the state and session objects behind them,
// and closes the page before the fixture goes out of scope. Since much of the work finishes later
// in the event loop or on worker threads, results that arrive late are awaited with the QTRY
// macros, while plain comparisons mark what must hold at once.
class TestChatPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, also when a failed check
    // returned early. The cloud factory and the fixed clock are static, so without this they would
    // leak into the next test.
    void cleanup()
    {
        CloudMessageDownloader::setFactory({});
        Clock::reset();
    }

    // ---- Registry ----

    void registryKeepsOnePagePerChat()
    {
        ChatPageFixture f;
        const Record record = f.storeChat(Record{{"title", "First"}});
        ChatDetailPage *page = f.openPage(record);
        Record again = record;
        again["title"] = "Second";
        // The lookup goes by chat, not by record content: the second record differs only in its
        // title, and the page that is already open comes back with its title unchanged.
        QCOMPARE(ChatDetailPage::forRecord(again), page);
        QCOMPARE(json::getString(page->session().chatRecord(), "title"), QStringLiteral("First"));

        f.closePage(page);
        QVERIFY(!ChatDetailPage::find(json::getString(record, "id")));
        // The title tells the new page from the old one. Comparing addresses would prove nothing,
        // since the freed address of the first page may be used again.
        ChatDetailPage *fresh = f.openPage(again);
        QVERIFY(fresh != nullptr);
        QCOMPARE(json::getString(fresh->session().chatRecord(), "title"), QStringLiteral("Second"));
        f.closePage(fresh);
    }

    // Opening a cycle on a session is enough to make it count as requesting; no message has to be
    // sent. The test leaves both cycles open to show that a page stops counting because it was
    // disposed or closed, not because its cycle ended.
    void anyRequestingIgnoresClosedPages()
    {
        ChatPageFixture f;
        ChatDetailPage *open = f.openPage(f.storeChat());
        ChatDetailPage *closing = f.openPage(f.storeChat());
        QVERIFY(!ChatDetailPage::anyRequesting());
        closing->session().cycles().open();
        QVERIFY(ChatDetailPage::anyRequesting());
        // After dispose() the page object still exists, and closePage() gets it further down, yet
        // its open cycle no longer counts.
        closing->dispose();
        QVERIFY(!ChatDetailPage::anyRequesting());
        open->session().cycles().open();
        QVERIFY(ChatDetailPage::anyRequesting());
        f.closePage(closing);
        f.closePage(open);
        QVERIFY(!ChatDetailPage::anyRequesting());
    }

    void confirmRefresh_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("expected");
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("confirm") << "confirm" << true;
        // The first column is the start of a button's object name, so "cancel" leads to
        // "cancelButton". "close" belongs to no button; it takes the branch that rejects the box,
        // and that must count as a refusal.
        QTest::newRow("closed") << "close" << false;
    }

    void confirmRefresh()
    {
        QFETCH(QString, answer);
        QFETCH(bool, expected);
        ChatPageFixture f;
        ChatDetailPage *page = f.openPage(f.storeChat());
        // Nobody waits for a reply: no question.
        QCOMPARE(test::wait(ChatDetailPage::confirmRefreshIfRequesting(page)), false);
        QVERIFY(!refreshDialog());

        // Stands for a reply that is being waited for. No request is sent, so nothing ends this
        // cycle until closeAll() below.
        page->session().cycles().open();
        // The task is kept and not awaited yet: it can finish only after the box is answered, and
        // the answer is given by the lines that follow. Waiting here would block on a question
        // nobody replies to.
        auto asking = ChatDetailPage::confirmRefreshIfRequesting(page);
        QTRY_VERIFY(refreshDialog());
        QMessageBox *box = refreshDialog();
        QCOMPARE(box->windowTitle(), QStringLiteral("Refresh Chat?"));
        if (answer == QLatin1String("close"))
            box->reject();
        else
            box->findChild<QPushButton *>(answer + QStringLiteral("Button"))->click();
        QCOMPARE(test::wait(std::move(asking)), expected);
        page->session().cycles().closeAll();
        f.closePage(page);
    }

    // ---- Going back ----

    void backPresses()
    {
        ChatPageFixture f;
        // The clock is fixed so that the ten-second window of the first press is measured exactly
        // and does not depend on how fast the test runs.
        Clock::setFixed(QDateTime(QDate(2025, 3, 1), QTime(12, 0)));
        ChatDetailPage *page = f.openPage(f.storeChat());
        ChatPageState &state = page->state();
        // Sets an absolute offset from noon, not a step from the last value: at(10) after at(3)
        // means 12:00:10, ten seconds after the presses made at the start.
        const auto at = [](int seconds) {
            Clock::setFixed(QDateTime(QDate(2025, 3, 1), QTime(12, 0)).addSecs(seconds));
        };

        // Any press while a request runs: the warning, the page stays.
        const auto cycle = page->session().cycles().open();
        QCOMPARE(state.handleBack(), ChatPageState::BackOutcome::WaitForRequest);
        QCOMPARE(toastText(),
                 QStringLiteral("Processing request, please wait for completion before exiting"));
        // Ends the request so that the next press is judged by the time window alone. A press made
        // during a request is refused and does not arm the exit, which is why the next outcome is
        // PressAgain and not a leave.
        page->session().cycles().close(cycle);

        QCOMPARE(state.handleBack(), ChatPageState::BackOutcome::PressAgain);
        QCOMPARE(toastText(), QStringLiteral("Press again to exit chat"));
        // Armed, but a request started: still refused.
        at(3);
        const auto second = page->session().cycles().open();
        QCOMPARE(state.handleBack(), ChatPageState::BackOutcome::WaitForRequest);
        page->session().cycles().close(second);
        // After 10 s the first press is forgotten.
        at(10);
        // The limit itself is already too late: the arming press came at second 0, and at second
        // 10 it no longer counts. The refused press at second 3 did not extend the window either.
        // The press on the next line therefore arms the exit anew.
        QVERIFY(!state.popAttempted());
        QCOMPARE(state.handleBack(), ChatPageState::BackOutcome::PressAgain);
        // A second press within 10 s leaves, through the page's back button.
        at(19);
        // The last arming press was at second 10, so second 19 is 9 seconds later and inside the
        // window, although it is 19 seconds after the first press. The spy must exist before the
        // click, because the signal is counted right after it.
        QSignalSpy left(page, &ChatDetailPage::left);
        page->titleBar()->backButton()->click();
        QCOMPARE(left.count(), 1);
        f.closePage(page);
    }

    void escapeAndButtonPressBack()
    {
        ChatPageFixture f;
        ChatDetailPage *page = f.openPage(f.storeChat());
        page->activateWindow();
        page->inputField()->setFocus();
        // The key goes to the input field, which has the focus while a user types. The field must
        // let Escape through to the page and not swallow it.
        QTest::keyClick(page->inputField(), Qt::Key_Escape);
        QCOMPARE(toastText(), QStringLiteral("Press again to exit chat"));
        QVERIFY(page->state().popAttempted());
        QVERIFY(page->titleBar()->backButton()->isVisible());
        f.closePage(page);
    }

    void leavingThroughTheNavigator()
    {
        ChatPageFixture f;
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        ChatDetailPage::install();
        AppNavigator nav;
        // A plain widget lies at the bottom of the stack, so that leaving the chat has something
        // to return to and the depth ends at 1, not 0.
        nav.push(new QWidget);
        nav.resize(480, 800);
        nav.show();
        // The route builds the page; opening the chat again finds it.
        QPointer<QWidget> page = nav.pushNamed(ChatDetailPage::kRoute, ChatDetailPage::routeArguments(record));
        auto *chat = qobject_cast<ChatDetailPage *>(page.data());
        QVERIFY(chat);
        QCOMPARE(ChatDetailPage::open(record), chat);
        QCOMPARE(nav.depth(), 2);
        // Opened again from a page above it: it comes to the top, once in the stack.
        nav.push(new QWidget);
        // Before this call the stack is base, chat, blank; afterwards it is base, blank, chat. The
        // page is moved and not pushed a second time, so the depth stays 3.
        QCOMPARE(ChatDetailPage::open(record), chat);
        QCOMPARE(nav.top(), chat);
        QCOMPARE(nav.depth(), 3);
        // Index 1 is now the blank page that was pushed above the chat. Removing it leaves base
        // and chat, so the two back presses below act on the chat alone.
        nav.removeWidget(nav.widget(1));
        QCOMPARE(nav.depth(), 2);
        QTRY_VERIFY(chat->session().isReady());
        chat->inputField()->setPlainText(QStringLiteral("see you"));

        // Alt+Left: twice to leave.
        nav.goBack();
        // The navigator asks the page first. The first press only arms the exit and the depth
        // stays 2; the second one, made straight after it and so within the ten seconds, pops the
        // page.
        QCOMPARE(nav.depth(), 2);
        nav.goBack();
        QCOMPARE(nav.depth(), 1);
        // The page is destroyed later than it is popped, so the event loop has to run until the
        // QPointer turns null. The raw pointer chat must not be used from here on.
        QTRY_VERIFY(!page);
        QVERIFY(!ChatDetailPage::find(chatId));
        // Leaving through the navigator stores the unsent text just as closing the page does. It
        // is read with a fresh StorageService, which shows that the draft is not kept in the page
        // or in one service object.
        QCOMPARE(StorageService().getDraftMessage(chatId), QStringLiteral("see you"));
    }

    // ---- Drafts ----

    void draftSavedRestoredAndDeleted()
    {
        ChatPageFixture f;
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        ChatDetailPage *page = f.openPage(record);
        page->inputField()->setPlainText(QStringLiteral("half a thought"));
        // Each change of the text replaces the stored draft, so only the latest version is found,
        // without the page having to close.
        page->inputField()->setPlainText(QStringLiteral("half a thought, finished"));
        QCOMPARE(StorageService().getDraftMessage(chatId), QStringLiteral("half a thought, finished"));
        // An emptied box keeps the draft until the page closes.
        page->inputField()->clear();
        QCOMPARE(StorageService().getDraftMessage(chatId), QStringLiteral("half a thought, finished"));
        page->inputField()->setPlainText(QStringLiteral("kept on close"));
        f.closePage(page);
        QCOMPARE(StorageService().getDraftMessage(chatId), QStringLiteral("kept on close"));

        // Restored when the chat opens again; deleted when it closes empty.
        page = f.openPage(record);
        // The draft reaches the box some time after the page has opened, so it is awaited.
        // Clearing the box before that would test nothing, as the text could still arrive
        // afterwards.
        QTRY_COMPARE(page->inputField()->toPlainText(), QStringLiteral("kept on close"));
        page->inputField()->clear();
        f.closePage(page);
        QCOMPARE(StorageService().getDraftMessage(chatId), QString());
        QVERIFY(test::written(PreferenceStore::instance().flushAsync()));
    }

    // ---- Closing ----

    void closeRemovesRepliesThatNeverGotText()
    {
        // The five rows separate the two conditions for removal: the text is exactly empty, and
        // the role is not the user's. An empty user message stays, empty assistant and system
        // messages go, and a single space counts as text, so no trimming takes place.
        ChatPageFixture f;
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        const qint64 user = f.addMessage(chatId, QStringLiteral("user"), QString());
        const qint64 reply = f.addMessage(chatId, QStringLiteral("assistant"), QString());
        const qint64 system = f.addMessage(chatId, QStringLiteral("system"), QString());
        const qint64 blank = f.addMessage(chatId, QStringLiteral("assistant"), QStringLiteral(" "));
        const qint64 text = f.addMessage(chatId, QStringLiteral("assistant"), QStringLiteral("hi"));
        ChatDetailPage *page = f.openPage(record);
        // All five rows are shown while the page is open, the empty ones too. The removal belongs
        // to closing, not to loading.
        QCOMPARE(page->model().rowCount(), 5);
        f.closePage(page);

        // Removal only sets is_deleted; the rows stay in the table and the fixture still returns
        // them. They are matched by id, so the check does not rest on the order in which they are
        // read.
        QMap<qint64, int> deleted;
        for (const Record &row : f.rows(chatId))
            deleted.insert(row["id"].get<qint64>(), int(row["is_deleted"].get<qint64>()));
        QCOMPARE(deleted.value(user), 0);
        QCOMPARE(deleted.value(reply), 1);
        QCOMPARE(deleted.value(system), 1);
        QCOMPARE(deleted.value(blank), 0);
        QCOMPARE(deleted.value(text), 0);
    }

    // A page closed while a reply streams in: the reply keeps what it received, although the
    // loaded copy of it was still empty.
    // Picked images are appended and shown as thumbnails; a cancelled or failing picker and
    // an index past the end change nothing.
    void selectAndRemoveImages()
    {
        ChatPageFixture f;
        ChatDetailPage *page = f.openPage(f.storeChat());
        // Counts the widgets afresh at each call, so the same lambda can check the strip after
        // adding and after removing.
        const auto thumbnails = [page] {
            return page->inputBox()->findChildren<QWidget *>(QStringLiteral("imageThumbnail")).size();
        };
        // The hook answers in place of the system's file dialog, which a test could not operate.
        // It is replaced before each pick, and the second pick must add to the first one, not
        // replace it.
        FilePicker::setHookForTests([](const FilePicker::Request &) {
            return QStringList{QStringLiteral("/pics/a.png"), QStringLiteral("/pics/b.png")};
        });
        test::wait(page->_selectImages());
        FilePicker::setHookForTests([](const FilePicker::Request &) { return QStringList{QStringLiteral("/pics/c.png")}; });
        test::wait(page->_selectImages());
        const QStringList picked{QStringLiteral("/pics/a.png"), QStringLiteral("/pics/b.png"),
                                 QStringLiteral("/pics/c.png")};
        QCOMPARE(page->session().fields().selectedImages, picked);
        QCOMPARE(thumbnails(), 3);

        // An empty list is what a cancelled dialog gives; the images picked earlier must survive
        // it.
        FilePicker::setHookForTests([](const FilePicker::Request &) { return QStringList(); });
        test::wait(page->_selectImages());
        // A throwing picker must be handled inside _selectImages(), or the exception would come
        // out of the wait below. The return type is spelled out because a lambda that only throws
        // would be deduced to return void.
        FilePicker::setHookForTests([](const FilePicker::Request &) -> QStringList {
            throw std::runtime_error("no portal");
        });
        test::wait(page->_selectImages());
        FilePicker::setHookForTests({});
        QCOMPARE(page->session().fields().selectedImages, picked);

        // With three images the valid indexes are 0 to 2, so 3 is the first one past the end. Both
        // this and -1 must be ignored. Index 1 then takes out b.png and keeps the order of the
        // other two.
        page->state()._removeImage(3);
        page->state()._removeImage(-1);
        QCOMPARE(page->session().fields().selectedImages, picked);
        page->state()._removeImage(1);
        QCOMPARE(page->session().fields().selectedImages,
                 (QStringList{QStringLiteral("/pics/a.png"), QStringLiteral("/pics/c.png")}));
        QCOMPARE(thumbnails(), 2);
        f.closePage(page);
    }

    void closeKeepsAReplyThatReceivedText()
    {
        ChatPageFixture f;
        f.server.route("POST", "/v1/chat/completions",
                       openAiStream({QStringLiteral("Hello"), QStringLiteral(" there"),
                                     QStringLiteral(" and more")},
                                    400));
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        ChatDetailPage *page = f.openPage(record);
        page->inputField()->setPlainText(QStringLiteral("Hi"));
        // The send is started but not awaited, because the page has to be closed while it is still
        // running. It is awaited after the close.
        auto sending = page->session()._sendMessage();
        QTRY_VERIFY(page->model().rowCount() == 2);
        const QString replyId = page->model().messageId(1);
        // The first piece arrived and is shown; the stored row still trails it.
        QTRY_VERIFY(page->model().isStreaming(replyId));
        // Brings the model up to date with the text received so far, so that the next check does
        // not depend on when the model would have refreshed itself.
        page->model().flushStreamUpdates();
        QCOMPARE(json::getString(page->model().message(1), "content"), QStringLiteral("Hello"));
        f.closePage(page);
        // The send has to come to an end even though its page has been closed. Waiting for it here
        // also keeps it from running on into the end of the fixture.
        test::wait(std::move(sending));
        QVERIFY(test::settleWorkers()); // the received text is written by itself

        // The writer commits the received text on its own thread.
        QTRY_VERIFY(json::getString(f.rows(chatId).value(1), "content").startsWith(QStringLiteral("Hello")));
        // Only the start of the text is compared above, since a further piece may have arrived
        // before the close took effect. The two rows are the user's message and the reply, and the
        // reply must not fall under the clean-up of empty replies.
        const QList<Record> rows = f.rows(chatId);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1]["is_deleted"].get<qint64>(), 0);
    }

    // ---- A reply that never ends its line ----

    // A server that sends "data: " and then more than the longest line a stream may hold, in
    // small pieces: while it comes the user's message shows and the box is empty; then the
    // reply ends as a cut stream does (the reason in the user's language, the text back in the
    // box, no row left), and sending again stores the turn once.
    void endlessLineEndsTheReply()
    {
        ChatPageFixture f;
        QList<QByteArray> pieces{QByteArray("data: ")};
        const QByteArray piece(64 * 1024, 'a');
        // The comparison includes the limit, so at least one piece is sent beyond it. With a limit
        // of 16 MiB, 256 pieces of 64 KiB would just reach it and the loop appends 257. QByteArray
        // shares its data, so the list holds one buffer many times, not 16 MB.
        for (qsizetype sent = 0; sent <= SseParser::kMaxEventBytes; sent += piece.size())
            pieces << piece;
        // The queued replies are used in order: the first send meets the endless line, the second
        // one gets a short and proper reply. No piece contains a line break, so the parser never
        // sees a complete event.
        f.server.enqueue(ScriptedReply::rawChunks(pieces, 1));
        f.server.enqueue(openAiStream({QStringLiteral("Fine.")}));
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        ChatDetailPage *page = f.openPage(record);
        page->inputField()->setPlainText(QStringLiteral("Hi there"));
        page->inputBox()->findChild<QToolButton *>(QStringLiteral("sendButton"))->click();

        QVERIFY(f.server.waitForRequests(1, kWaitMs));
        // These checks must hold while the long line is still coming in: the user's message and
        // the waiting reply are both listed and the box is already empty.
        QTRY_COMPARE(page->model().rowCount(), 2);
        QCOMPARE(json::getString(page->model().message(0), "content"), QStringLiteral("Hi there"));
        QCOMPARE(page->inputField()->toPlainText(), QString());

        // The text coming back into the box marks the end of the failed reply. The rows are waited
        // for separately below, since the model and the database follow in their own time.
        QTRY_COMPARE(page->inputField()->toPlainText(), QStringLiteral("Hi there"));
        QVERIFY2(
            toastText().contains(QStringLiteral("The reply is longer than 16 MB in one piece")),
            qPrintable(toastText()));
        QTRY_COMPARE(page->model().rowCount(), 0);
        QTRY_VERIFY(allDeleted(f.rows(chatId)));

        // Nothing is typed here. The click sends the text that the failure put back into the box,
        // just as a user would try again.
        page->inputBox()->findChild<QToolButton *>(QStringLiteral("sendButton"))->click();
        // The three conditions are awaited together because none is enough alone: there are two
        // rows as soon as the send begins, and no request is running before it begins.
        QTRY_VERIFY(!page->session().isRequesting() && page->model().rowCount() == 2 &&
                    json::getString(page->model().message(1), "content") ==
                        QStringLiteral("Fine."));
        // The table still holds the rows of the failed turn, marked as deleted. Leaving those out
        // shows what a user would see, and there the turn must appear once.
        QStringList visible;
        for (const Record &row : f.rows(chatId))
            if (row["is_deleted"].get<qint64>() == 0)
                visible << json::getString(row, "role") + u':' + json::getString(row, "content");
        QCOMPARE(visible, (QStringList{"user:Hi there", "assistant:Fine."}));
        f.closePage(page);
    }

    // ---- A status bar tag that spans a fence ----

    // Fences taken out of a message join the halves of a status bar tag around them. Sent by
    // the user and answered with a reply of that shape, the page reads the status bar of each
    // as it becomes the last message, and the chat opens again with the reply's fields.
    void statusBarTagAcrossAFence()
    {
        ChatPageFixture f;
        // Taking out the fences turns this into "<statusBar></statusBar>", and the reply below
        // into "<statusBar><mood>calm</mood></statusBar>". The closing tag exists only after the
        // removal, so a search in the original text would find an opening tag without its end.
        const QString sent = QStringLiteral("<statusBar>```</status```Bar>");
        const QString reply = QStringLiteral("<statusBar><mood>calm</mood>```</status```Bar>");
        f.server.route("POST", "/v1/chat/completions", openAiStream({reply}));
        const Record record = f.storeChat();
        ChatDetailPage *page = f.openPage(record);
        page->inputField()->setPlainText(sent);
        page->inputBox()->findChild<QToolButton *>(QStringLiteral("sendButton"))->click();
        QTRY_VERIFY(!page->session().isRequesting() && page->model().rowCount() == 2 &&
                    json::getString(page->model().message(1), "content") == reply);
        // The fences are removed only for reading the status bar. The message itself keeps its
        // text unchanged.
        QCOMPARE(json::getString(page->model().message(0), "content"), sent);
        QCOMPARE(json::dumpQ(page->session().fields().statusBarFields),
                 QStringLiteral(R"({"mood":"calm"})"));
        f.closePage(page);

        // On reopening there is no reply to read from the stream, so the fields have to come from
        // the last stored message and must equal those found during the live reply.
        page = f.openPage(record);
        QCOMPARE(page->model().rowCount(), 2);
        QCOMPARE(json::dumpQ(page->session().fields().statusBarFields),
                 QStringLiteral(R"({"mood":"calm"})"));
        f.closePage(page);

        // A chat whose last stored message is the user's own of that shape opens too.
        const Record other = f.storeChat();
        f.addMessage(json::getString(other, "id"), QStringLiteral("user"), sent);
        page = f.openPage(other);
        QCOMPARE(page->model().rowCount(), 1);
        // The tag pair is there once the fences are gone, but nothing stands between its halves,
        // so the result is an empty object and not an error.
        QCOMPARE(json::dumpQ(page->session().fields().statusBarFields), QStringLiteral("{}"));
        f.closePage(page);
    }

    // A page closed while the reply has brought nothing yet takes the turn back: its messages
    // go and its text stays as the chat's draft, so that sending it again stores it once.
    void closingBeforeTheReplyTakesTheTurnBack()
    {
        ChatPageFixture f;
        // The line is begun but never ended, so no text can be taken from it, and the last chunk
        // is held back for kWaitMs. The request therefore stays open with an empty reply while the
        // page is closed.
        ScriptedReply held = ScriptedReply::rawChunks({QByteArray("data: "), QByteArray(100, 'a')});
        held.chunks.append(ScriptedReply::Chunk{kWaitMs, QByteArray("never")});
        f.server.enqueue(held);
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        ChatDetailPage *page = f.openPage(record);
        page->inputField()->setPlainText(QStringLiteral("Hi there"));
        page->inputBox()->findChild<QToolButton *>(QStringLiteral("sendButton"))->click();
        QVERIFY(f.server.waitForRequests(1, kWaitMs));
        // Both rows must be stored before the page closes. Otherwise there would be nothing to
        // take back, and the later check for deleted rows would pass on an empty table.
        QTRY_COMPARE(f.rows(chatId).size(), qsizetype(2));
        QCOMPARE(page->inputField()->toPlainText(), QString());

        f.closePage(page);
        // The clean-up is written by workers after the page has gone, so they are given time to
        // finish before the rows and the draft are read.
        QVERIFY(test::settleWorkers());
        QTRY_VERIFY(allDeleted(f.rows(chatId)));
        QCOMPARE(StorageService().getDraftMessage(chatId), QStringLiteral("Hi there"));
        page = f.openPage(record);
        QTRY_COMPARE(page->inputField()->toPlainText(), QStringLiteral("Hi there"));
        QCOMPARE(page->model().rowCount(), 0);
        f.closePage(page);
    }

    // ---- Greetings ----

    void alternateGreetings_data()
    {
        QTest::addColumn<QString>("greetings"); // JSON
        QTest::addColumn<QStringList>("expected");
        // In a list, blank entries are dropped, the others keep their outer spaces, and a number
        // is turned into text: four entries become "Hi", " Yo " and "3".
        QTest::newRow("list") << "[\"Hi\", \"  \", \" Yo \", 3]"
                              << QStringList{"Hi", " Yo ", "3"};
        QTest::newRow("separators") << "\"Hi|||  ||| Yo \"" << QStringList{"Hi", " Yo "};
        // The value is JSON inside a C++ string, so the doubled backslash reaches the JSON parser
        // as a line break. The empty line between the two greetings is dropped.
        QTest::newRow("line breaks") << "\"Hi\\n\\nYo\"" << QStringList{"Hi", "Yo"};
        QTest::newRow("empty") << "\"\"" << QStringList{};
        // A number is accepted only as an entry of a list. Standing alone in place of the list it
        // gives no greeting.
        QTest::newRow("number") << "7" << QStringList{};
        // Once the text contains "|||", line breaks no longer separate greetings but stay part of
        // them, so "a\nb|||c" gives two entries and not three.
        QTest::newRow("both: ||| wins") << "\"a\\nb|||c\"" << QStringList{"a\nb", "c"};
    }

    void alternateGreetings()
    {
        QFETCH(QString, greetings);
        QFETCH(QStringList, expected);
        ChatPageFixture f;
        const Record record = f.storeChat(
            Record{{"role", roleWithGreetings(*json::tryParse(greetings))}, {"role_play_enabled", true}});
        ChatDetailPage *page = f.openPage(record);
        QCOMPARE(page->session().fields().alternateGreetings, expected);
        // The panel follows the parsed list, not the raw field: a value that is present but yields
        // no greeting leaves it hidden.
        QCOMPARE(page->greetingPanel()->isShown(), !expected.isEmpty());
        f.closePage(page);
    }

    void pickedGreetingFillsNames_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << false << "Hi User, I am Assistant.";
        QTest::newRow("zh") << true << QStringLiteral("Hi 用户, I am 助手.");
    }

    void pickedGreetingFillsNames()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, expected);
        ChatPageFixture f;
        T::setChinese(chinese);
        const Record record = f.storeChat(
            Record{{"role", roleWithGreetings(Record::array({"Hi {{user}}, I am {{char}}."}))},
                   {"role_play_enabled", true}});
        ChatDetailPage *page = f.openPage(record);
        QVERIFY(page->greetingPanel()->isShown());
        // The greeting is passed with its placeholders, as it stands in the role; they are filled
        // when it is picked. The record holds neither a name for the role nor a mask, so the
        // general names of the current language are used.
        test::wait(page->state()._selectAlternateGreeting(QStringLiteral("Hi {{user}}, I am {{char}}.")));
        QVERIFY(!page->session().fields().showGreetingPicker);
        // The flag for the picker is cleared by the time the call returns, while the message list
        // and the panel catch up later and are therefore awaited.
        QTRY_COMPARE(page->model().rowCount(), 1);
        QCOMPARE(json::getString(page->model().message(0), "content"), expected);
        QCOMPARE(json::getString(page->model().message(0), "role"), QStringLiteral("assistant"));
        QTRY_VERIFY(!page->greetingPanel()->isShown());
        f.closePage(page);
    }

    void greetingPanelHeight_data()
    {
        QTest::addColumn<QStringList>("greetings");
        QTest::addColumn<int>("height");
        QTest::newRow("three one-line") << QStringList{"a", "b", "c"} << 180;
        QTest::newRow("six one-line") << QStringList{"a", "b", "c", "d", "e", "f"} << 300;
        QTest::newRow("one of six lines") << QStringList{"1\n2\n3\n4\n5\n6"} << 300;
        // The height follows lines, not greetings, and "|||" breaks a line too: this one greeting
        // counts as a, b and c and gets the height of three one-line greetings. In the same way
        // one greeting of six lines is as high as six short ones.
        QTest::newRow("a|||b and a second line") << QStringList{"a|||b\nc"} << 180;
        QTest::newRow("none") << QStringList{} << 0;
    }

    void greetingPanelHeight()
    {
        QFETCH(QStringList, greetings);
        QFETCH(int, height);
        QCOMPARE(ChatPageRules::greetingPanelHeight(greetings), height);
        ChatGreetingPanel panel;
        panel.setState(true, greetings);
        // The panel moves to its height step by step. Ending the animation makes the maximum
        // height equal the target, so both can be compared with the value from the rules.
        panel.finishAnimations();
        QCOMPARE(panel.targetHeight(), height);
        QCOMPARE(panel.maximumHeight(), height);
    }

    // ---- Layout ----

    void displayRatio_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("blank");
        QTest::addColumn<int>("messages");
        // Both shares are cut to whole numbers: 100 - 50.5 = 49.5 becomes 49, and 50.5 becomes 50.
        // They add up to 99, so they are weights for dividing the height and not percentages.
        QTest::newRow("50.5") << 50.5 << 49 << 50;
        QTest::newRow("30") << 30.0 << 70 << 30;
        QTest::newRow("100: no blank area") << 100.0 << 0 << 100;
    }

    void displayRatio()
    {
        QFETCH(double, ratio);
        QFETCH(int, blank);
        QFETCH(int, messages);
        const ChatPageRules::DisplayShares shares = ChatPageRules::displayShares(ratio);
        QCOMPARE(shares.blank, blank);
        QCOMPARE(shares.messages, messages);

        ChatPageFixture f;
        ChatDetailPage *page = f.openPage(f.storeChat(Record{{"chat_display_ratio", ratio}}));
        QCOMPARE(page->blankArea()->isVisible(), blank > 0);
        // At a ratio of 100 the blank area is hidden and there is no split to measure.
        if (blank > 0) {
            // The expected part is taken over the sum of both shares, for 50.5 that is 49 / 99,
            // about 0.495. The tolerance of 0.02 leaves room for heights being whole pixels.
            const double split = double(page->blankArea()->height())
                                 / (page->blankArea()->height() + page->messageArea()->height());
            QVERIFY2(std::abs(split - blank / double(blank + messages)) < 0.02,
                     qPrintable(QString::number(split)));
        }
        f.closePage(page);
    }

    void statusBarKeepsRoomUnderTheList()
    {
        ChatPageFixture f;
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        f.addMessage(chatId, QStringLiteral("assistant"),
                     QStringLiteral("Fine.\n<statusBar>\n<mood>🙂|calm</mood>\n</statusBar>"));
        ChatDetailPage *page = f.openPage(record);
        QTRY_VERIFY(page->statusBar()->isVisible());
        // The list leaves this space below its last message for the status bar. Without the bar it
        // must fall back to 0, as the second half of the test checks.
        QCOMPARE(page->messageList()->bottomSpace(), 30);
        f.closePage(page);

        // The same message as before, so the only difference is the chat's switch: a status bar in
        // the text must neither show nor take up room when the chat turns it off.
        const Record hidden = f.storeChat(Record{{"show_status_bar", false}});
        f.addMessage(json::getString(hidden, "id"), QStringLiteral("assistant"),
                     QStringLiteral("Fine.\n<statusBar>\n<mood>🙂|calm</mood>\n</statusBar>"));
        page = f.openPage(hidden);
        QVERIFY(!page->statusBar()->isVisible());
        QCOMPARE(page->messageList()->bottomSpace(), 0);
        f.closePage(page);
    }

    void pinnedLivePageOpensTheOverlay()
    {
        ChatPageFixture f;
        StorageService storage;
        test::wait(storage.saveLivePage(Record{{"id", "lp-1"},
                                               {"name", "Dice"},
                                               {"slug", "dice"},
                                               {"icon", " 🎲 "},
                                               {"html_code", "<p>dice</p>"},
                                               {"created_at", 1},
                                               {"updated_at", 1}}));
        // Two slugs are pinned but only "dice" has a stored page. The other one must be skipped
        // without a button and without stopping the strip from showing.
        ChatDetailPage *page = f.openPage(
            f.storeChat(Record{{"livepage_pinned_slugs", Record::array({"dice", "missing"})}}));
        QTRY_VERIFY(page->livePageBar()->isVisible());
        // The buttons are found by object name, "livePage_" followed by the slug.
        auto *button = page->livePageBar()->findChild<QToolButton *>(QStringLiteral("livePage_dice"));
        QVERIFY(button);
        // The stored icon has a space on either side, which the button drops.
        QCOMPARE(button->text(), QStringLiteral("🎲"));
        QVERIFY(!page->livePageBar()->findChild<QToolButton *>(QStringLiteral("livePage_missing")));
        button->click();
        // The strip opens the page with its data (none shown yet, no sample: a preview).
        QTRY_VERIFY(page->findChild<LivePageOverlayDialog *>());
        auto *dialog = page->findChild<LivePageOverlayDialog *>();
        QCOMPARE(dialog->inputs().slug, QStringLiteral("dice"));
        QCOMPARE(dialog->inputs().data, (Record{{"preview", true}}));
        // No web view is installed here: once the environment is read, the notice shows.
        QTRY_VERIFY(dialog->isShowingNotice());
        dialog->reject();
        f.closePage(page);
    }

    void loadMorePages()
    {
        ChatPageFixture f;
        // With pages of 100, the 250 messages load as 100, 100 and 50. The size is set before the
        // page opens, because opening it already loads the first part.
        MessageManager::setGlobalPageSize(100);
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        DbService db;
        QList<Record> rows;
        // The index is spread over minutes and seconds, padded to two digits, so that the times
        // sort in the order of the messages: number 125 gets 10:02:05. Even numbers are the user's
        // and odd ones the assistant's.
        for (int i = 0; i < 250; ++i)
            rows << Record{{"role", i % 2 ? "assistant" : "user"},
                           {"content", toStd(QStringLiteral("message %1").arg(i))},
                           {"timestamp", toStd(QStringLiteral("2024-01-01T10:%1:%2.000")
                                                   .arg(i / 60, 2, 10, QLatin1Char('0'))
                                                   .arg(i % 60, 2, 10, QLatin1Char('0')))},
                           {"uuid", toStd(QStringLiteral("u-%1").arg(i))}};
        test::wait(db.saveChatMessages(chatId, rows));
        ChatDetailPage *page = f.openPage(record);
        QCOMPARE(page->model().rowCount(), 100);
        QVERIFY(page->session().fields().hasMoreMessages);
        // Items are counted from the bottom, so the 100 loaded messages take positions 0 to 99 and
        // position 100 is what stands above the oldest of them.
        QCOMPARE(page->messageList()->itemsFromBottom().value(100), ChatPageRules::ListItem::LoadMore);

        // A load while one runs does nothing.
        page->session().fields().isLoadingMore = true;
        test::wait(page->state()._loadMoreMessages());
        QCOMPARE(page->model().rowCount(), 100);
        // The flag was set by hand to stand for a running load, so it has to be cleared by hand
        // too; the refused call leaves it alone.
        page->session().fields().isLoadingMore = false;
        test::wait(page->state()._loadMoreMessages());
        QCOMPARE(page->model().rowCount(), 200);
        QVERIFY(!page->session().fields().isLoadingMore);
        test::wait(page->state()._loadMoreMessages());
        QCOMPARE(page->model().rowCount(), 250);
        QVERIFY(!page->session().fields().hasMoreMessages);
        // Once everything is loaded, the place above the oldest message goes from the load-more
        // item to the notice. One more load then changes nothing, and row 0 of the model is the
        // oldest message of the chat.
        QCOMPARE(page->messageList()->itemsFromBottom().value(250), ChatPageRules::ListItem::AiNotice);
        test::wait(page->state()._loadMoreMessages());
        QCOMPARE(page->model().rowCount(), 250);
        QCOMPARE(json::getString(page->model().message(0), "content"), QStringLiteral("message 0"));
        f.closePage(page);
    }

    void videoLayers()
    {
        ChatPageFixture f;
        // The switch is static and reaches beyond this page: it is set before the page creates its
        // video layers and turned back after the last page has closed.
        BackgroundVideo::setBackendDisabledForTests(true);
        // Only a talking video: no layer until the role talks, and no picture layer.
        ChatDetailPage *page = f.openPage(f.storeChat(Record{
            {"role", {{"id", "r1"}, {"background", "bg.png"}, {"talking_video", "talk.mp4"}}}}));
        QVERIFY(!page->idleVideo());
        QVERIFY(!page->talkingVideo());
        // The role has a picture, but the picture layer stays empty. The picture is used as the
        // fallback of the talking video instead, as checked below.
        QCOMPARE(page->roleImage()->imagePath(), QString());
        page->session().fields().isTalking = true;
        // Changing the field does not tell the page anything. It rebuilds its layers in answer to
        // this signal, and does so before the signal call returns, as the next check does not
        // wait.
        Q_EMIT page->session().stateChanged();
        QVERIFY(page->talkingVideo());
        QCOMPARE(page->talkingVideo()->videoPath(), QStringLiteral("talk.mp4"));
        QCOMPARE(page->talkingVideo()->fallbackImagePath(), QStringLiteral("bg.png"));
        f.closePage(page);

        // An empty standing video wins over the idle one: the picture shows.
        page = f.openPage(f.storeChat(Record{
            {"role", {{"id", "r1"}, {"background", "bg.png"}, {"standing_video", ""}, {"idle_video", "idle.mp4"}}}}));
        QVERIFY(!page->idleVideo());
        // The key standing_video counts even with an empty value, so idle.mp4 is not considered.
        // With no talking video either, the picture moves to the picture layer, unlike in the
        // first case.
        QCOMPARE(page->roleImage()->imagePath(), QStringLiteral("bg.png"));
        f.closePage(page);
        BackgroundVideo::setBackendDisabledForTests(false);
    }

    void afterReplySignalsReachThePage()
    {
        ChatPageFixture f;
        BackgroundVideo::setBackendDisabledForTests(true);
        ChatDetailPage *page = f.openPage(f.storeChat(Record{
            {"role", {{"id", "r1"}, {"idle_video", "idle.mp4"}, {"talking_video", "talk.mp4"}}}}));
        ChatAfterReply &afterReply = page->session().afterReply();
        QVERIFY(page->idleVideo());
        // The idle and the talking layer replace each other: after each switch exactly one of the
        // two exists. The calls are made directly, so no reply or speech is needed to see that the
        // page follows.
        afterReply._switchToTalkingVideo();
        QVERIFY(page->talkingVideo());
        QVERIFY(!page->idleVideo());
        afterReply._switchToStandingVideo();
        QVERIFY(page->idleVideo());
        QVERIFY(!page->talkingVideo());

        ChatLivePageRequest request;
        request.slug = QStringLiteral("dice");
        request.name = QStringLiteral("Dice");
        request.data = Record{{"roll", 6}};
        // Emitted by hand with data, unlike the click in pinnedLivePageOpensTheOverlay(). The
        // dialog must take over the given record and not fall back to the preview data.
        Q_EMIT afterReply.livePageRequested(request);
        auto *dialog = page->findChild<LivePageOverlayDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->inputs().data, request.data);
        dialog->reject();
        f.closePage(page);
        BackgroundVideo::setBackendDisabledForTests(false);
    }

    // A failed read-aloud says once what failed, in the user's language: the synthesis (the
    // speech endpoint answers with an error), or the playback of the audio it gave (the
    // endpoint answers 200 with audio, and there is no sound output to play it on).
    void readAloudFailureSaysOnceWhatFailed_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<bool>("serverFails");
        QTest::addColumn<QString>("toast");
        // The expected text shows how the server's answer is put to the user: the status code
        // comes first, then the message taken out of the JSON body, without the braces around it.
        QTest::newRow("synthesis, English") << false << true
            << "Speech synthesis failed: Status Code: 500\nError: voice unavailable";
        QTest::newRow("synthesis, Chinese") << true << true
            << QStringLiteral("语音合成失败：Status Code: 500\nError: voice unavailable");
        QTest::newRow("playback, English") << false << false
            << "Audio playback failed: no sound output device is available";
        QTest::newRow("playback, Chinese") << true << false
            << QStringLiteral("音频播放失败: 没有可用的声音输出设备");
    }
    void readAloudFailureSaysOnceWhatFailed()
    {
        QFETCH(bool, chinese);
        QFETCH(bool, serverFails);
        QFETCH(QString, toast);
        T::setChinese(chinese);
        ChatPageFixture f;
        int asked = 0;
        f.server.route("POST", "/v1/audio/speech", [&](const RecordedRequest &) {
            // Counting the requests shows below that a failure is not tried again: both the error
            // answer and the unplayable audio must come from a single call.
            ++asked;
            return serverFails ? ScriptedReply::text("{\"error\":\"voice unavailable\"}", 500,
                                                     "application/json")
                               : ScriptedReply::text(toneMp3('a'), 200, "audio/mpeg");
        });
        // No sound output: the only output the player may use finds no device configuration.
        const QByteArray alsaConfig = qgetenv("ALSA_CONFIG_PATH");
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(QDir::temp().filePath(QStringLiteral("no-such-alsa.conf"))));
        // With "alsa" as the only output and its configuration path leading to a file that does
        // not exist, opening the sound device fails even on a machine that has one.
        MpvPlayer::setAudioOutput(QStringLiteral("alsa"));
        // A scope guard and not plain lines at the end, because a failed check returns early from
        // the test. A variable that was not set before is removed again and not left behind as an
        // empty one, which would be a different state.
        const auto restore = qScopeGuard([alsaConfig] {
            MpvPlayer::setAudioOutput(QStringLiteral("null"));
            if (alsaConfig.isNull())
                qunsetenv("ALSA_CONFIG_PATH");
            else
                qputenv("ALSA_CONFIG_PATH", alsaConfig);
            T::setChinese(false);
        });
        const Record record = f.storeChat(Record{{"api", {{"speechModel", "tts-1"}}},
                                                 {"role", {{"id", "r1"}, {"name", "Ann"},
                                                           {"language_params", "voice=alloy"}}}});
        f.addMessage(json::getString(record, "id"), QStringLiteral("assistant"), QStringLiteral("Hello"));
        ChatDetailPage *page = f.openPage(record);
        test::wait(page->state().toggleReadAloud(page->model().message(0)));
        QCOMPARE(asked, 1);
        // The player may tell that it has no output only after the read-aloud has begun.
        QTRY_COMPARE(toastText(), toast);
        // Whichever step failed, the talking state must be cleared again; otherwise the page would
        // go on behaving as if the role were speaking.
        QVERIFY(!page->session().fields().isTalking);
        f.closePage(page);
    }

    void readAloudFailureShowsTheError()
    {
        ChatPageFixture f;
        const Record record = f.storeChat();
        f.addMessage(json::getString(record, "id"), QStringLiteral("assistant"), QStringLiteral("Hello"));
        ChatDetailPage *page = f.openPage(record);
        // The chat's API config has no speech model.
        test::wait(page->state().toggleReadAloud(page->model().message(0)));
        // Only the start is compared, since the rest depends on the reason the speech service
        // gives for the missing model.
        QVERIFY2(toastText().startsWith(QStringLiteral("Speech synthesis failed: ")), qPrintable(toastText()));
        QVERIFY(!page->session().fields().isTalking);
        f.closePage(page);
    }

    // ---- Start-up ----

    void resetChatMetaData_data()
    {
        QTest::addColumn<QString>("record");  // the chat's embedded copies
        QTest::addColumn<QString>("expected"); // keys refreshed, "" when none
        // The mask is refreshed on its own here. The api entry is left out although a1 exists,
        // because api and role are refreshed only together and this role is gone.
        QTest::newRow("role deleted, mask found: mask only")
            << "{\"api\":{\"id\":\"a1\"},\"role\":{\"id\":\"gone\"},\"mask\":{\"id\":\"m1\"}}"
            << "mask";
        QTest::newRow("api and role found, no mask id")
            << "{\"api\":{\"id\":\"a1\"},\"role\":{\"id\":\"r1\"}}" << "api role";
        QTest::newRow("all found")
            << "{\"api\":{\"id\":\"a1\"},\"role\":{\"id\":\"r1\"},\"mask\":{\"id\":\"m1\"}}"
            << "api role mask";
        // An id that matches no stored config leaves the chat's own copy alone; with no change at
        // all there is no record to store.
        QTest::newRow("nothing found")
            << "{\"api\":{\"id\":\"x\"},\"role\":{\"id\":\"y\"},\"mask\":{\"id\":\"z\"}}" << "";
        // A missing role or an api without an id stops the whole refresh, so the mask is left out
        // as well although m1 would be found. This differs from a role that is named but not
        // stored.
        QTest::newRow("no role") << "{\"api\":{\"id\":\"a1\"},\"mask\":{\"id\":\"m1\"}}" << "";
        QTest::newRow("api without id")
            << "{\"api\":{},\"role\":{\"id\":\"r1\"},\"mask\":{\"id\":\"m1\"}}" << "";
    }

    void resetChatMetaData()
    {
        QFETCH(QString, record);
        QFETCH(QString, expected);
        const QList<Record> apis{Record{{"id", "a1"}, {"chatModel", "fresh"}}};
        const QList<Record> roles{Record{{"id", "r1"}, {"name", "Fresh role"}}};
        const QList<Record> masks{Record{{"id", "m1"}, {"name", "Fresh mask"}}};
        const std::optional<Record> changes =
            ChatPageRules::refreshedMetaData(*json::tryParse(record), apis, roles, masks);
        QStringList keys;
        // No result leaves the list of keys empty, which matches the "" of the data rows. The keys
        // are joined in the order of the record, so the expected text also fixes that order: api,
        // role, mask.
        if (changes)
            for (auto it = changes->begin(); it != changes->end(); ++it)
                keys << toQ(it.key());
        QCOMPARE(keys.join(QLatin1Char(' ')), expected);
        // The whole stored config replaces the embedded copy, so the name is there although the
        // chat's copy held only an id.
        if (changes && changes->contains("role"))
            QCOMPARE(json::getString((*changes)["role"], "name"), QStringLiteral("Fresh role"));
    }

    void resetChatMetaDataStoresTheRecord()
    {
        ChatPageFixture f;
        StorageService storage;
        storage.saveMaskConfigs({Record{{"id", "m1"}, {"name", "New mask name"}, {"isActive", "true"}}});
        // The role id has no stored config, the mask id has one. The chat must therefore keep its
        // old copy of the role while the mask takes the new name.
        const Record record = f.storeChat(Record{{"role", {{"id", "deleted-role"}, {"name", "Old"}}},
                                                 {"mask", {{"id", "m1"}, {"name", "Old mask"}}}});
        ChatDetailPage *page = f.openPage(record);
        QTRY_COMPARE(json::getString(page->session().chatRecord()["mask"], "name"),
                     QStringLiteral("New mask name"));
        QCOMPARE(json::getString(page->session().chatRecord()["role"], "name"), QStringLiteral("Old"));
        // The refreshed record is read back from the database as well, since a change held only by
        // the open session would be lost on closing.
        const auto stored = test::wait(DbService().getChatRecordData(json::getString(record, "id")));
        QVERIFY(stored);
        QCOMPARE(json::getString((*stored)["mask"], "name"), QStringLiteral("New mask name"));
        f.closePage(page);
    }

    void autoDownloadOffMakesNoRequest()
    {
        ChatPageFixture f;
        auto script = installCloud();
        ChatDetailPage *page = f.openPage(f.storeChat(Record{{"auto_sync_enabled", false}}));
        test::wait(page->state()._triggerAutoDownload());
        // Neither the opening of the page nor the explicit call may build a client: the chat's
        // switch is checked before the factory is used.
        QCOMPARE(script->created, 0);
        f.closePage(page);

        // No client installed: not ready, nothing asked.
        CloudMessageDownloader::setFactory({});
        page = f.openPage(f.storeChat(Record{{"auto_sync_enabled", true}}));
        test::wait(page->state()._triggerAutoDownload());
        f.closePage(page);
        // A client that is not ready is never asked.
        script = installCloud();
        // Set before the page opens, since the opening itself may already ask a client whether it
        // is ready.
        script->ready = false;
        page = f.openPage(f.storeChat(Record{{"auto_sync_enabled", true}}));
        test::wait(page->state()._triggerAutoDownload());
        // The exact number is left open, because opening the page and the explicit call may each
        // build a client. What matters is that one was built and still received no question.
        QVERIFY(script->created > 0);
        QVERIFY(script->asked.isEmpty());
        f.closePage(page);
    }

    void autoDownloadStoresSyncedRows()
    {
        ChatPageFixture f;
        const Record record = f.storeChat(Record{{"auto_sync_enabled", true}});
        const QString chatId = json::getString(record, "id");
        // Without rows the download starts from the default time.
        QCOMPARE(test::wait(ChatPageState::autoDownloadSince(chatId)),
                 QStringLiteral("2020-01-01T00:00:00Z"));
        f.addMessage(chatId, QStringLiteral("user"), QStringLiteral("old"),
                     QStringLiteral("2024-01-01T10:00:00.000"));
        // The newest row is deleted right after it is stored. Its time must still set the start of
        // the download, so the request below asks from 2024-03-01 and not from the older row that
        // is left.
        const qint64 newest = f.addMessage(chatId, QStringLiteral("assistant"), QStringLiteral("gone"),
                                           QStringLiteral("2024-03-01T10:00:00.000"));
        test::wait(DbService().deleteChatMessage(chatId, QString::number(newest)));

        // Installed only now, so that the page opened below is what triggers the one expected
        // request; nothing in this test calls the download itself.
        auto script = installCloud();
        script->answer = {Record{{"id", "cloud-1"},
                                 {"role", "assistant"},
                                 {"content", "from the cloud"},
                                 {"timestamp", "2024-03-02T09:00:00.000"},
                                 {"updated_at", "2024-03-02T09:00:00.000"}}};
        ChatDetailPage *page = f.openPage(record);
        QTRY_COMPARE(script->asked.size(), 1);
        QCOMPARE(script->asked.first(), chatId + QStringLiteral(" 2024-03-01T10:00:00.000"));
        // The three rows are the old message, the deleted one and the one from the cloud. The page
        // shows two of them, since the deleted one stays hidden.
        QTRY_VERIFY(f.rows(chatId).size() == 3);
        const Record row = f.rows(chatId).last();
        // The id given by the cloud is kept in uuid. The row is also marked as synced, which tells
        // it from messages written on this device.
        QCOMPARE(json::getString(row, "uuid"), QStringLiteral("cloud-1"));
        QCOMPARE(json::getString(row, "content"), QStringLiteral("from the cloud"));
        QCOMPARE(row["is_synced"].get<qint64>(), 1);
        QCOMPARE(row["is_deleted"].get<qint64>(), 0);
        // The page shows it.
        QTRY_COMPARE(page->model().rowCount(), 2);
        f.closePage(page);
    }

    // ---- Screenshots ----

    void screenshots_data() { addLanguageRows(); }

    void screenshots()
    {
        QFETCH(bool, chinese);
        ChatPageFixture f;
        useLanguage(chinese);
        // A role picture behind the conversation, the list over the lower 70 %.
        const QString picture = QDir::temp().filePath(QStringLiteral("chat-page-background.png"));
        // The role's background is a path, so the generated picture has to be written to a file
        // before the record can refer to it.
        QVERIFY(scenery(QSize(480, 800)).save(picture));
        const Record record = f.storeChat(
            Record{{"role", {{"id", "r1"}, {"name", "Aria"}, {"background", toStd(picture)}}},
                   {"mask", {{"id", "m1"}, {"name", "Lin"}}},
                   {"chat_display_ratio", 70}});
        const QString chatId = json::getString(record, "id");
        // The two messages bring many kinds of content into one picture: a thinking block, bold
        // and italic text, a table, a folding section and a status bar with two fields.
        f.addMessage(chatId, QStringLiteral("user"), QStringLiteral("How is the camp tonight?"));
        f.addMessage(chatId, QStringLiteral("assistant"),
                     QStringLiteral("<think>The user asks about the camp; answer warmly.</think>\n"
                                    "The fire is **warm** and the night is *quiet*.\n\n"
                                    "| Item | Left |\n|---|---|\n| Wood | 4 |\n| Water | 2 |\n\n"
                                    "<details><summary>Supplies</summary>Enough for two days.</details>\n"
                                    "<statusBar>\n<mood>🙂|calm</mood>\n<HP>80</HP>\n</statusBar>"));
        ChatDetailPage *page = f.openPage(record);
        QTRY_VERIFY(page->statusBar()->isVisible());
        // Fixes the scroll position, so that the picture does not depend on where the list came to
        // rest while its contents were still being laid out.
        page->messageList()->scrollToBottom();
        // The messages and the title are painted; the picture checks the page around them.
        VANTI_VERIFY_PICTURE(page, QStringLiteral("chat-page-%1").arg(chinese ? "zh" : "en"),
                             {chinese ? QStringLiteral("输入消息...") : QStringLiteral("Input message...")});
        f.closePage(page);

        const Record greetings = f.storeChat(
            Record{{"role", roleWithGreetings(Record::array(
                                {"*waves* Hello, {{user}}! Ready for the trip?",
                                 "You again? Sit down.|||Tea or coffee?",
                                 "The storm has passed."}))},
                   {"role_play_enabled", true}});
        page = f.openPage(greetings);
        QVERIFY(page->greetingPanel()->isShown());
        // The panel slides open, and a picture taken on the way would differ from run to run.
        // Ending the animation and letting the event loop deliver the layout and paint events
        // gives the same state each time.
        page->greetingPanel()->finishAnimations();
        QCoreApplication::processEvents();
        VANTI_VERIFY_PICTURE(page, QStringLiteral("chat-greetings-%1").arg(chinese ? "zh" : "en"), {});
        f.closePage(page);
    }
};

VANTI_REGISTER_TEST(TestChatPage)
#include "tst_chatpage.moc"
