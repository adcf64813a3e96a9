// A chat page's message and record operations on a real session: the edit, the delete with
// the hidden continue turn, the reset, and the save handed back by the chat's settings page.
#include "core/ai/agent/AgentService.h"
#include "core/chat/ChatMessageActions.h"
#include "core/chat/ChatServiceSettings.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTurnRules.h"
#include "core/chat/MessageManager.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/core/chat/ChatTurnFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include <QTest>

using namespace vanti;
using namespace vanti::test;

namespace {

// Reads the message list held in the session's fields, in list order. It stands for what the page
// shows and may trail the database, so some tests poll it with QTRY_COMPARE.
QStringList shownContents(const ChatSession &session)
{
    QStringList out;
    for (const Record &m : session.fields().messages)
        out << json::getString(m, "content");
    return out;
}

// Reads the stored rows instead of the session's list, so a delete counts only once it has reached
// the database. Deleted rows stay in the table with is_deleted set; a row without that key counts
// as live.
QStringList liveContents()
{
    QStringList out;
    for (const Record &row : storedRows()) {
        if (json::getInt(row, "is_deleted", 0) == 0)
            out << json::getString(row, "content");
    }
    return out;
}

// Adds the messages one at a time, awaiting each, so they are stored in the order given; they all
// carry the same timestamp, which therefore cannot order them. The closing check compares the size
// of the whole list, so the chat must be empty when this is called.
void storeMessages(ChatSession &session, const QList<QPair<QString, QString>> &messages)
{
    for (const auto &[role, content] : messages)
        wait(session.messageManager()->addMessage(
            Record{{"role", toStd(role)}, {"content", toStd(content)}, {"timestamp", "2024-04-01T09:00:00.000"}}));
    QTRY_COMPARE(session.fields().messages.size(), messages.size());
}

// Reads the chat's record back through a storage service of its own, so a check on it covers what
// was saved and not the session's copy.
Record latestStoredRecord()
{
    return wait(StorageService().getLatestChatRecordById(kTurnChat));
}

} // namespace

class TestMessageActions : public ChatTurnCase
{
    Q_OBJECT
private slots:
    void init() { startCase(); }
    void cleanup()
    {
        // A toast raised by one test must not be found by a later one that reads toastText().
        ToastUtils::clearSnackBars();
        endCase();
    }

    void edit_data()
    {
        QTest::addColumn<QString>("typed"); // the dialog's result; empty: cancelled or empty
        QTest::addColumn<QString>("content");
        QTest::newRow("empty or cancelled") << "" << "before";
        QTest::newRow("trimmed") << "  after \n" << "after";
        // Three blanks are not an empty result, so the edit goes ahead and trimming leaves an
        // empty message. Only a truly empty string leaves the old content alone.
        QTest::newRow("blanks only") << "   " << "";
    }
    void edit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, content);
        ChatSession &session = open();
        storeMessages(session, {{"user", "q"}, {"assistant", "before"}});
        ChatMessageActions actions(session);
        wait(actions._editMessage(session.fields().messages.last(), typed));
        // List and database are both compared without polling: the edit has to have updated both
        // by the time its task ends.
        QCOMPARE(shownContents(session).last(), content);
        QCOMPARE(liveContents().last(), content);
        QCOMPARE(session.fields().messages.last().value("role", ""), "assistant");
    }

    // The third message is a user turn whose content is the continue sentinel. Deleting its reply
    // "more" must take that turn along, or a user message nobody typed would stay in the chat as
    // its last entry.
    void deletingTheReplyToAContinueTurnDeletesBoth()
    {
        ChatSession &session = open();
        storeMessages(session, {{"user", "q"},
                                {"assistant", "a"},
                                {"user", ChatTurnRules::continueSentinel},
                                {"assistant", "more"}});
        ChatMessageActions actions(session);
        wait(actions._deleteMessage(session.fields().messages.last()));
        // The rows must be right as soon as the task ends, while the shown list is given time to
        // follow.
        QCOMPARE(liveContents(), (QStringList{"q", "a"}));
        QTRY_COMPARE(shownContents(session), (QStringList{"q", "a"}));
        // An ordinary reply goes alone.
        wait(actions._deleteMessage(session.fields().messages.last()));
        // The message before "a" is "q", not the sentinel, so "q" stays.
        QCOMPARE(liveContents(), (QStringList{"q"}));
    }

    void reset_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("picker");
        // The placeholders are filled in when the message is written: {{user}} becomes "User" and
        // {{char}} the role's name, "Alice".
        QTest::newRow("role play: the first message")
            << R"({"role_play_enabled":true,"role":{"name":"Alice","first_message":"Hi {{user}}, I am {{char}}"}})"
            << QStringList{"Hi User, I am Alice"} << false;
        // The role still has a first message here, but with role play off it is not written.
        QTest::newRow("no role play: empty")
            << R"({"role_play_enabled":false,"role":{"name":"Alice","first_message":"Hi {{user}}"}})"
            << QStringList{} << false;
        // Having only alternate greetings writes no message; the reset raises the picker flag and
        // leaves the chat empty.
        QTest::newRow("empty first message with greetings: the picker")
            << R"({"role_play_enabled":true,"role":{"name":"Alice","first_message":"","alternate_greetings":["Yo","Hey"]}})"
            << QStringList{} << true;
    }
    void reset()
    {
        QFETCH(QString, patch);
        QFETCH(QStringList, left);
        QFETCH(bool, picker);
        ChatSession &session = open(*json::tryParse(patch));
        storeMessages(session, {{"user", "q"}, {"assistant", "a"}});
        // Set beforehand so that the check at the end shows the reset clearing it.
        session.fields().hasOldMessages = true;
        ChatMessageActions actions(session);
        // The clock is fixed only around the reset, so the 2031 date looked for in the stored
        // record marks the reset's own write.
        Clock::setFixed(QDateTime(QDate(2031, 1, 2), QTime(3, 4)));
        wait(actions._resetChat());
        // This comes before the comparisons because a failing QCOMPARE returns from the function
        // at once and would skip it.
        Clock::reset();
        QCOMPARE(liveContents(), left);
        QTRY_COMPARE(shownContents(session), left);
        QCOMPARE(session.fields().showGreetingPicker, picker);
        QVERIFY(!session.fields().hasOldMessages);
        // The reset time moves the chat up in the chat list.
        QVERIFY(json::getString(latestStoredRecord(), "updated_at").startsWith(QStringLiteral("2031-01-02")));
    }

    void resetRefusedWhileAReplyStreams()
    {
        ScriptedReply slow = openAiStream({"still ", "here"}, 0);
        slow.chunks[1].held = true; // the reply streams until the test lets it end
        m_server->route("POST", "/v1/chat/completions", slow);
        ChatSession &session = open();
        // The turn is started but not awaited. Once the server has its request, the reply is under
        // way and the reset has something to be refused for.
        auto sending = session._sendMessage(QStringLiteral("hi"));
        QTRY_COMPARE(m_server->requests().size(), 1);
        ChatMessageActions actions(session);
        wait(actions._resetChat());
        QCOMPARE(toastText(),
                 QStringLiteral("A reply is in progress, please wait until it has finished"));
        // The held chunk has to be released before the turn is awaited, since the turn cannot end
        // without it.
        m_server->releaseHeld();
        wait(std::move(sending));
        // Both messages survive and the reply is whole ("still " and "here"), so the refused reset
        // neither deleted anything nor cut the stream short.
        QCOMPARE(liveContents(), (QStringList{"hi", "still here"}));
    }

    void save_data()
    {
        QTest::addColumn<QString>("patch");  // the chat's record
        QTest::addColumn<QString>("edited"); // keys the settings page hands back
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<bool>("hasRole");
        QTest::addColumn<int>("maxTokens");
        QTest::addColumn<int>("historyCount");
        const QStringList defaults = ChatServiceSettings::defaultPinnedButtons();
        // Both sides carry pins and a role, and they are settled in opposite ways: the pins stay
        // the chat's "search", while the role becomes the "B" handed back.
        QTest::newRow("the chat's pins win")
            << R"({"pinned_buttons":["search"],"role":{"name":"A"}})"
            << R"({"pinned_buttons":["feedback"],"role":{"name":"B"}})"
            << QStringList{"search"} << true << 10000 << 10;
        // A role or mask absent from the record handed back counts as taken away, so the save must
        // delete the stored keys and not merely leave them out of an update.
        QTest::newRow("no role chosen: removed")
            << R"({"pinned_buttons":["search"],"role":{"name":"A"},"mask":{"name":"M"}})"
            << R"({"title":"T"})" << QStringList{"search"} << false << 10000 << 10;
        // The switch alone changes nothing: without the two conversation keys the limits are the
        // same 10000 and 10 as in the rows that do not override.
        QTest::newRow("override without keys") << R"({"pinned_buttons":["search"]})"
                                               << R"({"override_global_settings":true})"
                                               << QStringList{"search"} << false << 10000 << 10;
        QTest::newRow("override with keys")
            << R"({"pinned_buttons":["search"]})"
            << R"({"override_global_settings":true,"conversation_max_tokens":500,"conversation_history_count":3})"
            << QStringList{"search"} << false << 500 << 3;
        QTest::newRow("no pins: the default six")
            << R"({"pinned_buttons":null})" << R"({"title":"T"})" << defaults << false << 10000 << 10;
    }
    void save()
    {
        QFETCH(QString, patch);
        QFETCH(QString, edited);
        QFETCH(QStringList, pins);
        QFETCH(bool, hasRole);
        QFETCH(int, maxTokens);
        QFETCH(int, historyCount);
        ChatSession &session = open(*json::tryParse(patch));
        // Record updates still queued from opening the chat are let through first, so the copy
        // taken next is settled and none of them lands after the save.
        QTRY_COMPARE(session.recordQueue().pendingCount(), 0);
        // The settings page hands back its copy with the edits.
        Record record = session.chatRecord();
        // These keys go first so that only the row's "edited" text can bring them back. Merging is
        // recursive, so a role left in place would be blended with the new one instead of
        // replaced.
        record.erase("pinned_buttons");
        record.erase("role");
        record.erase("mask");
        record.merge_patch(*json::tryParse(edited));
        ChatMessageActions actions(session);
        wait(actions._saveManagedRecord(record));
        QCOMPARE(session.fields().pinnedButtons, pins);
        const Record stored = latestStoredRecord();
        QCOMPARE(stored.contains("role"), hasRole);
        QVERIFY(!stored.contains("mask"));
        QCOMPARE(session.chatRecord().contains("role"), hasRole);
        // A const record may only be indexed by a key it holds, so the name is read only in the
        // row that expects a role.
        if (hasRole)
            QCOMPARE(json::getString(stored["role"], "name"), QStringLiteral("B"));
        QCOMPARE(session.fields().maxTokens, maxTokens);
        QCOMPARE(session.fields().historyCount, historyCount);
    }

    // Agent mode switched on in the settings: the next turn goes through the agent, with the
    // chat's tools; the vision service follows the new config.
    void agentModeSwitchedOn()
    {
        m_server->route("POST", "/v1/chat/completions", openAiWhole("done"));
        // The chat starts with a vision model and without agent mode, so the two checks below fix
        // the state that the save has to turn round.
        ChatSession &session = open(Record{{"stream_enabled", false}, {"api", {{"visionModel", "gpt-vision"}}}});
        QVERIFY(!std::dynamic_pointer_cast<AgentService>(session.chatService()));
        QVERIFY(session.visionService());
        Record edited = session.chatRecord();
        edited["api"]["agentMode"] = "1";
        // Taking the key out is how the vision service is switched off; the save must drop the
        // service the session already holds.
        edited["api"].erase("visionModel");
        edited["enabled_tools"] = Record{{"query_chat_messages", true}};
        ChatMessageActions actions(session);
        wait(actions._saveManagedRecord(edited));
        QVERIFY(std::dynamic_pointer_cast<AgentService>(session.chatService()));
        QVERIFY(!session.visionService());
        send(session, QStringLiteral("hi"));
        // Guards the first() below, which needs a list that is not empty.
        QVERIFY(!m_server->requests().isEmpty());
        const QByteArray body = m_server->requests().first().body;
        // The tool's name in the request body shows that the new service is really used for the
        // turn and was given the chat's enabled tools.
        QVERIFY2(body.contains("query_chat_messages"), body.constData());
    }
};

VANTI_REGISTER_TEST(TestMessageActions)
#include "tst_messageactions.moc"
