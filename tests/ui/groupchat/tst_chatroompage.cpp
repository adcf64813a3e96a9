// The group room page: the route, sending through the session, Stop, the exit rule, leaving,
// the input box's keys and mentions, and who each bubble names.
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/TestMain.h"

#include "core/chat/ChatMessageListModel.h"
#include "core/chat/MessageManager.h"
#include "core/groupchat/GroupChatSession.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "ui/bubbles/ChatBubbleInputs.h"
#include "ui/bubbles/ChatBubbleLayout.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ChatPages.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/groupchat/ChatRoomPage.h"
#include "ui/groupchat/GroupChatInputBox.h"
#include "ui/groupchat/GroupChatMessageList.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;

namespace roompagetest {

// Drives a room page with scripted model replies and checks what follows in its widgets, its
// session's messages and the stored rows. A case starts with startCase(), opens its page through
// openPage() and ends by destroying the page before endCase(). Typed text runs from the input box
// through the session to the stored reply, and since replies arrive later, checks on them poll or
// first run a coroutine to its end. The exit rule reads its time from m_nowMs through Clock, so no
// case sleeps for it. The mention, bubble-name and read-aloud tables call the room's helpers
// directly and open no page.
void pressCtrlEnter(QWidget *field)
{
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
}

} // namespace roompagetest

using namespace roompagetest;

// The page is held by pointer so that cleanup() can destroy it at a known moment rather than with
// the test object.
class TestChatRoomPage : public RoomCase
{
    Q_OBJECT

    std::unique_ptr<ChatRoomPage> m_page;
    // In milliseconds; init() multiplies it by 1000 for the clock. The source lambda reads the
    // member at each call, so adding to it moves time at once.
    qint64 m_nowMs = 1'700'000'000'000;

    // Stores the fixture's room with the given patch and builds the page from the record that
    // comes back. The reference holds until cleanup() or the next call, which destroys the earlier
    // page.
    ChatRoomPage &openPage(const Record &patch = Record::object())
    {
        m_page = std::make_unique<ChatRoomPage>(storeRoom(m_room->server, patch));
        m_page->resize(480, 800);
        m_page->show();
        return *m_page;
    }

private Q_SLOTS:
    void init()
    {
        startCase();
        Clock::setSource([this] { return m_nowMs * 1000; });
    }
    void cleanup()
    {
        // The page goes first, while the clock source and the room it was built on are still in
        // place.
        m_page.reset();
        Clock::reset();
        endCase();
    }

    void routeBuildsTheRoom()
    {
        // Checks the registration alone; no page is built from the route.
        ChatRoomPage::install();
        QVERIFY(AppNavigator::hasRoute(ChatPages::kGroupChatRoute));
    }

    void sendsThroughTheSession()
    {
        ChatRoomPage &page = openPage();
        QCOMPARE(page.titleBar()->title(), QStringLiteral("Room"));
        QPlainTextEdit *field = page.inputBox()->field();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("@B hi"));
        pressCtrlEnter(field);
        // An entry reads "sender: content", so this one-entry list also shows that no role but the
        // mentioned B answered.
        QTRY_COMPARE(visibleReplies(), QStringList{"B: B here."});
        QTRY_VERIFY(!page.session().isSending());
        QVERIFY(field->toPlainText().isEmpty());
        QTRY_COMPARE(page.model().rowCount(), 2);
        // The label is "Stop" while a reply runs, so "Send" shows that the button has switched
        // back.
        QCOMPARE(page.inputBox()->sendButton()->text(), QStringLiteral("Send"));
    }

    void stopDuringAReplyKeepsThePartialBubble()
    {
        ScriptedReply slow = roleStream({"Hal", "lo"});
        // Only the second chunk is held back, which freezes A's reply at "Hal" while the case
        // looks at the page and presses Stop.
        slow.chunks[1].delayMs = 30000; // longer than any wait of the test
        m_room->replies.insert(QStringLiteral("A"), slow);
        ChatRoomPage &page = openPage();
        page.inputBox()->setText(QStringLiteral("@A hi"), 5);
        pressCtrlEnter(page.inputBox()->field());
        QTRY_VERIFY(page.inputBox()->isSending());
        QCOMPARE(page.inputBox()->sendButton()->text(), QStringLiteral("Stop"));
        // Back is refused while the reply runs.
        QVERIFY(!page.goBack());
        // The refusal is a Warning, while the press-again notice of an idle page is an Info, so
        // the level tells the two apart.
        QCOMPARE(m_toasts->texts(Toast::Warning).size(), 1);
        // Index 1 is the reply, after the user's message at 0. Stop has to wait for "Hal", or
        // there would be no partial text to keep.
        QTRY_VERIFY(json::getString(page.model().messages().value(1), "content") == u"Hal");
        page.inputBox()->sendButton()->click();
        QTRY_VERIFY(!page.inputBox()->isSending());
        QTRY_COMPARE(visibleReplies(), QStringList{"A: Hal"});
        QVERIFY(page.inputBox()->regenerateButton()->isEnabled());
    }

    void exitTakesTwoPressesWithinTenSeconds()
    {
        ChatRoomPage &page = openPage();
        // A spy records only what is emitted after it is made, so it comes before the first press.
        QSignalSpy left(&page, &ChatRoomPage::left);
        QVERIFY(!page.goBack());
        QCOMPARE(m_toasts->texts(Toast::Info), QStringList{"Please click back again to exit group chat"});
        // Exactly 10,000 ms is already too late: the limit itself lies outside the window.
        m_nowMs += 10'000;
        QVERIFY(!page.goBack()); // too late: the notice again
        QCOMPARE(m_toasts->texts(Toast::Info).size(), 2);
        // Counted from the second press: 19,999 ms have passed since the first one, so leaving now
        // proves that the late press opened a new window.
        m_nowMs += 9'999;
        QVERIFY(page.goBack());
        QCOMPARE(left.size(), 1);
        QVERIFY(page.session().isDisposed());
    }

    // Leaving marks an assistant message without content as deleted; its row stays in storage. A
    // user's message without content is kept.
    void leavingRemovesEmptyRepliesOnly()
    {
        ChatRoomPage &page = openPage();
        // The manager is set some time after the page opens, so it is waited for before its first
        // use.
        QTRY_VERIFY(page.session().messageManager() != nullptr);
        std::shared_ptr<MessageManager> manager = page.session().messageManager();
        wait(manager->addMessage(Record{{"role", "user"}, {"content", ""}}));
        wait(manager->addMessage(Record{{"role", "assistant"}, {"content", ""}, {"sender", "A"}}));
        QTRY_COMPARE(page.session().messages().size(), 2);
        // An unsent draft does not hold the exit back; two presses are still enough.
        page.inputBox()->setText(QStringLiteral("draft"), 5);
        QVERIFY(!page.goBack());
        // The clock stands still between these two presses, so the second falls inside the window.
        QVERIFY(page.goBack());
        QTRY_COMPARE(json::getInt(roomRows()[1], "is_deleted"), 1);
        QCOMPARE(json::getInt(roomRows()[0], "is_deleted"), 0);
    }

    void keys()
    {
        ChatRoomPage &page = openPage();
        QPlainTextEdit *field = page.inputBox()->field();
        QSignalSpy sent(page.inputBox(), &GroupChatInputBox::sendRequested);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("  "));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->toPlainText(), QStringLiteral("  \n"));
        pressCtrlEnter(field);
        // The field holds two spaces and a line break here. Blank text is not sent, even with the
        // sending key.
        QCOMPARE(sent.size(), 0);
        QTest::keyClicks(field, QStringLiteral("x"));
        // Key_Enter is the keypad's key and Key_Return the main one. Qt reports them separately,
        // so both are tried, each with another modifier.
        QTest::keyClick(field, Qt::Key_Enter, Qt::MetaModifier);
        QCOMPARE(sent.size(), 1);
        // The signal carries the text as typed: the leading blanks and the line break are still
        // there.
        QCOMPARE(sent[0][0].toString(), QStringLiteral("  \nx"));
    }

    void mentionInsertion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("caret");
        QTest::newRow("empty, unfocused") << "" << 0 << false << "@A " << 3;
        // Without focus the cursor is ignored: it stands at 0, yet the mention goes to the end.
        // The caret follows the three characters of "@A ", so 2 + 3 = 5.
        QTest::newRow("unfocused appends") << "hi" << 0 << false << "hi@A " << 5;
        QTest::newRow("focused mid-text") << "hello" << 2 << true << "he@A llo" << 5;
        // Cursor 9 lies beyond the two characters and is brought back to 2, which again gives
        // caret 5.
        QTest::newRow("cursor past the end") << "ab" << 9 << true << "ab@A " << 5;
    }

    void mentionInsertion()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(bool, focused);
        const auto result =
            GroupChatInputBox::mentionInserted(text, cursor, focused, QStringLiteral("A"));
        QTEST(result.text, "expected");
        QTEST(result.caret, "caret");
    }

    void roleStripMentions()
    {
        ChatRoomPage &page = openPage();
        GroupChatInputBox *box = page.inputBox();
        box->mentionButton()->click();
        // The strip grows to its height over time, so the full height is polled for before a chip
        // is clicked.
        QTRY_COMPARE(box->roleStrip()->maximumHeight(), GroupChatInputBox::kRoleStripHeight);
        const auto chips = box->roleStrip()->findChildren<QToolButton *>(QStringLiteral("roleChip"));
        QCOMPARE(chips.size(), 3);
        chips[1]->click();
        QCOMPARE(box->text(), QStringLiteral("@B "));
    }

    void bubbleNames_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("chatMask");
        QTest::addColumn<QString>("roleName");
        QTest::addColumn<QString>("roleAvatar");
        QTest::addColumn<QString>("maskAvatar");
        QTest::newRow("member") << "{\"role\":\"assistant\",\"content\":\"x\",\"sender\":\"B\",\"sender_avatar\":\"b.png\"}"
                                << "" << "B" << "b.png" << "";
        // A member's message that names no sender falls back to the name "AI".
        QTest::newRow("member without sender")
            << "{\"role\":\"assistant\",\"content\":\"x\"}" << "" << "AI" << "" << "";
        // The message's own avatar wins over the mask's: u.png, not m.png. The next row has none
        // and keeps m.png.
        QTest::newRow("user with avatar")
            << "{\"role\":\"user\",\"content\":\"x\",\"user_mask\":\"M\",\"user_avatar\":\"u.png\"}"
            << "{\"name\":\"Room mask\",\"avatar\":\"m.png\"}" << "" << "" << "u.png";
        QTest::newRow("user keeps the room mask")
            << "{\"role\":\"user\",\"content\":\"x\"}" << "{\"name\":\"Room mask\",\"avatar\":\"m.png\"}"
            << "" << "" << "m.png";
    }

    void bubbleNames()
    {
        QFETCH(QString, message);
        QFETCH(QString, chatMask);
        ChatBubbleInputs inputs;
        inputs.message = *json::tryParse(message);
        inputs.isUser = json::getString(inputs.message, "role") == u"user";
        if (!chatMask.isEmpty())
            inputs.mask = *json::tryParse(chatMask);
        // No roles are passed, so names and avatars can come only from the message and the room's
        // mask.
        GroupChatMessageList::applySender(inputs, inputs.message, {});
        QTEST(inputs.role ? json::getString(*inputs.role, "name") : QString(), "roleName");
        QTEST(inputs.role ? json::getString(*inputs.role, "avatar") : QString(), "roleAvatar");
        QTEST(inputs.mask ? json::getString(*inputs.mask, "avatar") : QString(), "maskAvatar");
    }

    // Speech needs a speechModel in the API settings, a voice on the sender's role and a message
    // that is not the user's. Each false row breaks one of these.
    void readAloud_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("canSpeak");
        const QString reply = "{\"role\":\"assistant\",\"content\":\"x\",\"sender\":\"B\"}";
        QTest::newRow("voiced member") << reply << "{\"speechModel\":\"tts-1\"}" << true;
        QTest::newRow("no speechModel") << reply << "{\"chatModel\":\"m\"}" << false;
        QTest::newRow("empty speechModel") << reply << "{\"speechModel\":\"\"}" << false;
        QTest::newRow("member without a voice")
            << "{\"role\":\"assistant\",\"content\":\"x\",\"sender\":\"C\"}"
            << "{\"speechModel\":\"tts-1\"}" << false;
        QTest::newRow("user") << "{\"role\":\"user\",\"content\":\"x\"}"
                              << "{\"speechModel\":\"tts-1\"}" << false;
    }

    void readAloud()
    {
        QFETCH(QString, message);
        QFETCH(QString, api);
        // C is a known role without language_params, which tests a missing voice rather than an
        // unknown sender.
        const QList<Record> roles{Record{{"name", "B"}, {"language_params", "voice=alloy"}},
                                  Record{{"name", "C"}}};
        ChatBubbleInputs inputs;
        inputs.message = *json::tryParse(message);
        inputs.isUser = json::getString(inputs.message, "role") == u"user";
        inputs.apiConfig = *json::tryParse(api);
        GroupChatMessageList::applySender(inputs, inputs.message, roles);
        ChatBubbleLayout bubble(inputs, {}, false);
        QTEST(bubble.isSpeechAvailable() && !inputs.isUser, "canSpeak");
    }

    void failingReadAloudShowsItsError()
    {
        ChatRoomPage &page = openPage();
        wait(page.toggleReadAloud(Record{{"role", "assistant"}, {"content", "hi"}, {"sender", "A"}}));
        // Only the start of the text is compared below, as the reason behind it depends on how the
        // synthesis fails.
        QCOMPARE(m_toasts->texts(Toast::Error).size(), 1);
        QVERIFY(m_toasts->texts(Toast::Error)[0].startsWith(QStringLiteral("Speech synthesis failed: ")));
    }

    void avatarMentionAndEdit()
    {
        ChatRoomPage &page = openPage();
        page.mentionSender(Record{{"role", "assistant"}, {"content", "x"}, {"sender", "C"}});
        QCOMPARE(page.inputBox()->text(), QStringLiteral("@C "));
        page.mentionSender(Record{{"role", "assistant"}, {"content", "x"}});
        // A message without a sender is mentioned as "AI", the name its bubble shows, and the
        // mention joins the one already in the box.
        QCOMPARE(page.inputBox()->text(), QStringLiteral("@C @AI "));

        QTRY_VERIFY(page.session().messageManager() != nullptr);
        wait(page.session().sendMessage(QStringLiteral("@A hi")));
        const Record reply = page.session().messages().value(1);
        // The dialog is returned while still open, so the case can fill it in and press its
        // buttons itself.
        QDialog *dialog = page.editMessage(reply);
        // Saving trims the ends: "  edited " is stored as "edited".
        dialog->findChild<TextareaWithFullScreen *>()->setText(QStringLiteral("  edited "));
        dialog->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
        QTRY_COMPARE(visibleReplies(), QStringList{"A: edited"});
        // Read anew from the session, so that the record handed over is the edited one and not the
        // earlier copy in reply.
        page.deleteMessage(page.session().messages().value(1));
        QTRY_VERIFY(visibleReplies().isEmpty());
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in a .cpp file.
VANTI_REGISTER_TEST(TestChatRoomPage)
#include "tst_chatroompage.moc"
