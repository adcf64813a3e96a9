// The chat page's topic and message dialogs: the new-topic dialog from the input box, the
// backtrack question, the memory summary offer and the edit dialog, driven on a real page and
// looked at in both languages.
#include "core/chat/ChatSession.h"
#include "core/memory/MemoryService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chat/ChatPageFixture.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatInputBox.h"
#include "ui/chat/ChatTopicDialogs.h"
#include "ui/common/ChatPages.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace vanti;
using namespace vanti::test;
using vanti::ui::ChatDetailPage;
using vanti::ui::EditMessageDialog;
using vanti::ui::NewTopicDialog;

namespace {

// The contents of the chat's rows that are not marked deleted; a row without the mark counts as
// live. Archiving, backtracking and resetting show up in these tests as rows leaving this list,
// even where the rows themselves remain in the table.
QStringList liveTopicContents(const ChatPageFixture &f, const QString &chatId)
{
    QStringList out;
    for (const Record &row : f.rows(chatId)) {
        if (json::getInt(row, "is_deleted", 0) == 0)
            out << json::getString(row, "content");
    }
    return out;
}

// The chat with four messages, its page open.
ChatDetailPage *pageWithMessages(ChatPageFixture &f, const Record &patch, QString *chatId)
{
    // The patch is stored with the chat before the page opens, so the page starts with those
    // settings.
    const Record record = f.storeChat(patch);
    *chatId = json::getString(record, "id");
    // Tests count the archived topics of this chat (none after a cancel, one after a new topic),
    // so it must start without any.
    StorageService().clearAllChatHistories(*chatId);
    const QStringList texts{"Where shall we go?", "The lake, at dawn.", "And then?",
                            "Tea by the water."};
    // Even positions are the user's, odd ones the assistant's. The times run from 10:00:10 to
    // 10:00:13, so no two messages share one and their order is fixed. All four are stored before
    // the page is opened, so that it loads them.
    for (int i = 0; i < texts.size(); ++i)
        f.addMessage(*chatId, i % 2 ? "assistant" : "user", texts[i],
                     QStringLiteral("2024-03-01T10:00:%1.000").arg(i + 10));
    return f.openPage(record);
}

// Polls until a child of type T exists and is visible, for at most kWaitMs. An empty name matches
// any child of that type. On a timeout the answer is null even if a hidden child was found, so
// callers check the pointer before using it.
template <typename T> T *waitForChild(QWidget *parent, const QString &name = QString())
{
    T *found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            found = parent->findChild<T *>(name);
            return found && found->isVisible();
        },
        vanti::test::kWaitMs);
    return shown ? found : nullptr;
}

// Presses a dialog's button by its object name, which is also the message shown if the button is
// missing. QVERIFY2 then records the failure and returns from this helper only; the calling test
// runs on to its next check.
void click(QWidget *dialog, const char *button)
{
    auto *pushed = dialog->findChild<QPushButton *>(QLatin1String(button));
    QVERIFY2(pushed, button);
    pushed->click();
}

} // namespace

// Each test builds its own ChatPageFixture, opens a page on a stored chat, acts through the page
// or its dialogs, and then checks the stored rows rather than only what the page shows. The page
// is closed through the fixture at the end of each test.
class TestTopicDialogs : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this after each test and data row, also when a check ended it early. Toasts are
    // kept outside the page, so one left over could satisfy the next test's toastText()
    // comparison.
    void cleanup()
    {
        ToastUtils::clearSnackBars();
        resetGlobals();
    }

    // The input box's new-topic button: the dialog (with the index switch only for a chat
    // with persistent memory), then the archive under the typed title.
    void newTopicFromTheInputBox_data()
    {
        QTest::addColumn<bool>("persistentMemory");
        QTest::newRow("plain") << false;
        QTest::newRow("persistent memory") << true;
    }
    // Follows one archive from the button to the store: the dialog opens, the title is typed, the
    // live rows go, and a single archived topic carries the trimmed title.
    void newTopicFromTheInputBox()
    {
        QFETCH(bool, persistentMemory);
        ChatPageFixture f;
        QString chatId;
        ChatDetailPage *page =
            pageWithMessages(f, Record{{"persistent_memory_enabled", persistentMemory}}, &chatId);
        auto *button = page->inputBox()->findChild<QToolButton *>(QStringLiteral("newTopicButton"));
        QVERIFY(button && button->isVisible());
        button->click();
        auto *dialog = waitForChild<NewTopicDialog>(page);
        QVERIFY(dialog);
        // The switch is not merely hidden for a chat without persistent memory: its accessor
        // answers null.
        QCOMPARE(dialog->indexSwitch() != nullptr, persistentMemory);
        dialog->titleField()->setText(QStringLiteral("  Lake trip "));
        click(dialog, "continueButton");
        // The archive finishes some time after the click. Waiting for the live rows to go comes
        // first, so that the list of archived topics is read once the move is under way.
        QTRY_VERIFY(liveTopicContents(f, chatId).isEmpty());
        const QList<Record> listed = wait(StorageService().getChatHistories(chatId));
        QCOMPARE(listed.size(), 1);
        QCOMPARE(json::getString(listed.first(), "title"), QStringLiteral("Lake trip"));
        // The page loads again after the archive, so its fields are read only when that has ended.
        QTRY_VERIFY(!page->session().isLoading());
        QVERIFY(page->session().fields().hasChatHistories);
        f.closePage(page);
    }

    // Runs both questions to their Cancel button in one chat, so a change made by either would
    // show in the final counts.
    void cancelChangesNothing()
    {
        ChatPageFixture f;
        QString chatId;
        ChatDetailPage *page = pageWithMessages(f, Record::object(), &chatId);
        page->confirmAndStartNewTopic();
        auto *dialog = waitForChild<NewTopicDialog>(page);
        QVERIFY(dialog);
        click(dialog, "cancelButton");
        // Backtracking keeps the chosen message and drops the later ones, so from the first
        // message a wrongly confirmed question would leave 1 live row instead of 4.
        page->backtrackFrom(json::getString(page->session().fields().messages.first(), "id"));
        auto *box = waitForChild<QMessageBox>(page, QStringLiteral("backtrackConfirm"));
        QVERIFY(box);
        click(box, "cancelButton");
        // Nothing is expected to happen, so there is no state to wait for. Handling the pending
        // events gives a wrongly queued change its chance to show before the counts are checked.
        QCoreApplication::processEvents();
        QCOMPARE(liveTopicContents(f, chatId).size(), 4);
        QVERIFY(wait(StorageService().getChatHistories(chatId)).isEmpty());
        f.closePage(page);
    }

    void emptyConversationOpensNoDialog()
    {
        ChatPageFixture f;
        ChatDetailPage *page = f.openPage(f.storeChat());
        page->confirmAndStartNewTopic();
        QCoreApplication::processEvents();
        // A plain findChild, because waitForChild would spend its whole time limit on proving that
        // no dialog came.
        QVERIFY(!page->findChild<NewTopicDialog *>());
        QCOMPARE(toastText(), QStringLiteral("Current conversation is empty"));
        f.closePage(page);
    }

    void backtrackFromABubble()
    {
        ChatPageFixture f;
        QString chatId;
        ChatDetailPage *page = pageWithMessages(f, Record{{"long_term_memory_enabled", true}}, &chatId);
        f.server.route("POST", "/v1/chat/completions", openAiWhole("Lake"));
        // Position 1 is the first reply. It stays together with the question before it, and the
        // two messages after it go: 4 live rows become 2.
        page->backtrackFrom(json::getString(page->session().fields().messages.at(1), "id"));
        auto *box = waitForChild<QMessageBox>(page, QStringLiteral("backtrackConfirm"));
        QVERIFY(box);
        click(box, "confirmButton");
        QTRY_COMPARE(liveTopicContents(f, chatId),
                     (QStringList{"Where shall we go?", "The lake, at dawn."}));
        // The toast marks the end of the restore. Only after it does the missing summary offer in
        // the next check mean something, since long-term memory is on in this chat.
        QTRY_COMPARE(toastText(), QStringLiteral("History record restore complete"));
        QVERIFY(!page->findChild<QMessageBox *>(QStringLiteral("memorySummaryOffer")));
        f.closePage(page);
    }

    // After a new topic with long-term memory on: Skip stores nothing, Summary one memory.
    void memorySummaryOffer_data()
    {
        QTest::addColumn<bool>("summarize");
        QTest::newRow("skip") << false;
        QTest::newRow("summary") << true;
    }
    // The offer's two buttons are told apart by their effects: Summary makes a request to the
    // model and stores its answer, Skip makes no request at all.
    void memorySummaryOffer()
    {
        QFETCH(bool, summarize);
        ChatPageFixture f;
        QString chatId;
        // With the time left out, the stored memory is exactly the text the server answers, so it
        // can be compared as a whole.
        ChatDetailPage *page = pageWithMessages(
            f, Record{{"long_term_memory_enabled", true}, {"add_time_to_memory", false}}, &chatId);
        f.server.route("POST", "/v1/chat/completions", openAiWhole("They plan a lake trip."));
        page->startNewTopicWithTitle(QStringLiteral("Trip"));
        auto *box = waitForChild<QMessageBox>(page, QStringLiteral("memorySummaryOffer"));
        QVERIFY(box);
        // The offer must come after the new topic has finished loading, not on top of a page that
        // is still busy.
        QVERIFY(!page->session().isLoading());
        click(box, summarize ? "confirmButton" : "cancelButton");
        if (summarize) {
            // The toast comes at the end of the summary, so the memory is read after waiting for
            // it.
            QTRY_COMPARE(toastText(), QStringLiteral("Summary has been added to long term memory"));
            QCOMPARE(wait(MemoryService().getMemories(chatId)),
                     QStringList{QStringLiteral("They plan a lake trip.")});
        } else {
            QCoreApplication::processEvents();
            QVERIFY(f.server.requests().isEmpty());
            QVERIFY(wait(MemoryService().getMemories(chatId)).isEmpty());
        }
        f.closePage(page);
    }

    // An empty text is not taken over: the "saved empty" row expects the old message, just as the
    // cancelled one does.
    void editDialog_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("saved trimmed") << true << "  Coffee by the water. " << "Coffee by the water.";
        QTest::newRow("cancelled") << false << "Coffee" << "Tea by the water.";
        QTest::newRow("saved empty") << true << "" << "Tea by the water.";
    }
    void editDialog()
    {
        QFETCH(bool, save);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        ChatPageFixture f;
        QString chatId;
        ChatDetailPage *page = pageWithMessages(f, Record::object(), &chatId);
        page->editMessage(page->session().fields().messages.last());
        auto *dialog = waitForChild<EditMessageDialog>(page);
        QVERIFY(dialog);
        // The editor opens with the message's present text, which is the last of the four stored.
        QCOMPARE(dialog->text(), QStringLiteral("Tea by the water."));
        dialog->editor()->field()->setPlainText(typed);
        click(dialog, save ? "saveButton" : "cancelButton");
        QTRY_COMPARE(liveTopicContents(f, chatId).last(), stored);
        f.closePage(page);
    }

    // The settings page is opened through its hook with the page's record; its save, reset
    // and topic reload reach the page, and a reset while a reply streams is refused.
    void managementCallbacks()
    {
        ChatPageFixture f;
        QString chatId;
        ChatDetailPage *page = pageWithMessages(f, Record{{"role", {{"name", "Aria"}}}}, &chatId);
        // Stays empty unless the opener is called, so the check below also proves that the page
        // used its hook.
        std::optional<ui::ChatPages::ManagementCallbacks> given;
        Record opened;
        ui::ChatPages::setManagementOpener(
            [&](const Record &record, ui::ChatPages::ManagementCallbacks callbacks) {
                opened = record;
                given = std::move(callbacks);
            });
        page->openChatManagement();
        // The opener writes to this test's local variables, so it is taken out as soon as the page
        // has called it. The callbacks it received were moved into given and remain usable.
        ui::ChatPages::setManagementOpener({});
        QVERIFY(given && given->onSave && given->onReset && given->onTopicLoaded);
        QCOMPARE(json::getString(opened, "id"), chatId);

        Record edited = opened;
        // One key is removed and another changed. The checks after the save show that the edited
        // record replaces the old one: a merge would have kept the role.
        edited.erase("role");
        edited["show_top_icons"] = false;
        wait(given->onSave(edited));
        QVERIFY(!page->session().fields().showTopIcons);
        QVERIFY(!page->session().chatRecord().contains("role"));

        ScriptedReply slow = openAiStream({"still ", "here"}, 0);
        slow.chunks[1].held = true; // the reply goes on once the reset was refused
        f.server.route("POST", "/v1/chat/completions", slow);
        // Kept pending on purpose: the reply has to be in progress while the reset is tried.
        auto sending = page->session()._sendMessage(QStringLiteral("hi"));
        // One held piece means the stream has reached its second chunk and stands there, so the
        // reset below surely falls into a running reply.
        QTRY_COMPARE(f.server.heldPieces(), 1);
        given->onReset();
        QCOMPARE(toastText(),
                 QStringLiteral("A reply is in progress, please wait until it has finished"));
        f.server.releaseHeld();
        wait(std::move(sending));
        // The refused reset took nothing away: the 4 messages from before, the "hi" just sent and
        // its reply make 6.
        QCOMPARE(liveTopicContents(f, chatId).size(), 6);
        // The same callback is accepted now that no reply is running, and it empties the
        // conversation.
        given->onReset();
        QTRY_VERIFY(liveTopicContents(f, chatId).isEmpty());
        f.closePage(page);
    }

    // ---- Screenshots ----

    void screenshots_data() { addLanguageRows(); }
    // Takes the four dialogs one after another on a single page. Each is rejected after its
    // picture, so the messages stay as they were and the next dialog can still use them.
    void screenshots()
    {
        QFETCH(bool, chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        ChatPageFixture f;
        // Set before the page and its dialogs are built, so that their texts are made in this
        // language.
        useLanguage(chinese);
        QString chatId;
        ChatDetailPage *page = pageWithMessages(f, Record{{"persistent_memory_enabled", true}}, &chatId);

        page->confirmAndStartNewTopic();
        auto *topic = waitForChild<NewTopicDialog>(page);
        QVERIFY(topic);
        topic->titleField()->setText(chinese ? QStringLiteral("湖边之旅") : QStringLiteral("Lake trip"));
        VANTI_VERIFY_PICTURE(topic, QStringLiteral("new-topic-dialog-") + lang,
                             {chinese ? QStringLiteral("湖边之旅") : QStringLiteral("Lake trip")});
        topic->reject();

        page->backtrackFrom(json::getString(page->session().fields().messages.at(1), "id"));
        auto *backtrack = waitForChild<QMessageBox>(page, QStringLiteral("backtrackConfirm"));
        QVERIFY(backtrack);
        VANTI_VERIFY_PICTURE(backtrack, QStringLiteral("backtrack-confirm-") + lang, {backtrack->text()});
        backtrack->reject();

        // Asked for directly rather than through a new topic, which would archive the messages
        // that the edit dialog below needs.
        page->offerMemorySummary(page->session().fields().messages);
        auto *offer = waitForChild<QMessageBox>(page, QStringLiteral("memorySummaryOffer"));
        QVERIFY(offer);
        VANTI_VERIFY_PICTURE(offer, QStringLiteral("memory-summary-offer-") + lang, {offer->text()});
        offer->reject();

        page->editMessage(page->session().fields().messages.last());
        auto *edit = waitForChild<EditMessageDialog>(page);
        QVERIFY(edit);
        VANTI_VERIFY_PICTURE(edit, QStringLiteral("edit-message-dialog-") + lang, {});
        edit->reject();
        // Lets the events left by the rejected dialogs run before their page is closed.
        QCoreApplication::processEvents();
        f.closePage(page);
    }
};

// Q_OBJECT is used in a .cpp file here, so the moc output has to be included below, after the
// class is complete.
VANTI_REGISTER_TEST(TestTopicDialogs)
#include "tst_topicdialogs.moc"
