// The turn cycle of a group room against the loopback server (OpenAI wire format, each request
// answered as the role its last row names) on a real database: who answers, what is stored
// while and after a reply streams, failures, stop, regenerate and the request's settings.
#include "core/ai/AIServiceFactory.h"
#include "core/ai/openai/OpenAIClient.h"
#include "core/ai/openai/OpenAIService.h"
#include "core/chat/MessageManager.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/support/AgentWire.h"
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/HeldPrepareService.h"
#include "tests/support/TestMain.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

using namespace vanti;
using namespace vanti::test;

namespace {

// The server sends the pieces and then drops the connection without ending the reply.
ScriptedReply droppedStream(const QStringList &pieces)
{
    // Cuts the end off a complete reply: of {"Par", "tial"} the two text chunks stay, so the
    // client gets text but no sign that the reply is finished. Rows that append chunks of their
    // own switch dropMidStream off again.
    ScriptedReply reply = roleStream(pieces);
    reply.chunks.remove(reply.chunks.size() - 2, 2); // the finish piece and "[DONE]"
    reply.dropMidStream = true;
    return reply;
}

// A failed request with status 500. The message in its body is what the failure tests look for in
// the toast.
ScriptedReply serverError()
{
    return ScriptedReply::json("{\"error\":{\"message\":\"upstream exploded\"}}", 500);
}

// Reads the room through its own DbService and not from the session's working copy, so a test sees
// what really reached the database. A room that is not found gives a default Record.
Record storedRecord()
{
    DbService db;
    return wait(db.getChatRecordData(kRoomId)).value_or(Record());
}

// Judges by the first row with exactly this content, so ask only about texts that occur once in
// the room. The result is false both for a row that is still live and for a text that is not
// there.
bool rowDeleted(const QString &content)
{
    for (const Record &row : roomRows()) {
        if (json::getString(row, "content") == content)
            return json::getInt(row, "is_deleted") == 1;
    }
    return false;
}

// Lets a task go without waiting for it. A QCoro coroutine starts running when it is called and
// goes on after its Task object is destroyed, so the work still completes through the event loop.
template <typename T> void detach(QCoro::Task<T> task)
{
    Q_UNUSED(task);
}

} // namespace

// Runs whole turns: open() stores a room and starts a session on it, send() waits until the turn
// has ended, and the checks then read the requests the server got, the toasts and the stored rows.
// A role answers "<name> here." unless m_room->replies holds a scripted reply under its name,
// which must be set before that role is asked. Tests that act in the middle of a turn hook into a
// session signal or into m_room->onAsked.
class TestGroupTurn : public RoomCase
{
    Q_OBJECT

    GroupChatSession &open(const Record &patch = Record::object())
    {
        // The patch changes the stored record before the session opens it. The returned reference
        // points into m_session, so a second open() in the same test ends its life.
        m_session = openRoom(storeRoom(m_room->server, patch));
        return *m_session;
    }
    // Needs open() first. It returns when the last role is done, so the checks after it mostly
    // need no polling.
    void send(const QString &text) { wait(m_session->sendMessage(text)); }

private Q_SLOTS:
    // Qt Test calls init and cleanup around each data row too, so no row sees the room of the one
    // before.
    void init() { startCase(); }
    void cleanup() { endCase(); }

    // ---- Who answers ----

    void mentionsChooseTheRoles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("asked");
        const QStringList all{"A", "B", "C"};
        QTest::newRow("no mention: every role in room order") << "hello everyone" << all;
        QTest::newRow("mention order, not room order") << "@C hi @A" << QStringList{"C", "A"};
        // "@A," matches no role, and a text that mentions nobody goes to the whole room.
        QTest::newRow("punctuation after a name matches no role") << "@A, hi" << all;
        QTest::newRow("twice mentioned, once asked") << "@A @A twice" << QStringList{"A"};
        // One known name is enough to keep the turn from going to the whole room.
        QTest::newRow("an unknown name is ignored") << "@Zed hi @B" << QStringList{"B"};
        QTest::newRow("ideographic space ends a name")
            << QStringLiteral("@B\u3000hi") << QStringList{"B"};
        QTest::newRow("a mention at the very end") << "hi @C" << QStringList{"C"};
    }
    void mentionsChooseTheRoles()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, asked);
        GroupChatSession &session = open();
        send(text);

        QCOMPARE(m_room->asked, asked);
        QStringList replies;
        // visibleReplies() puts the sender before the text, so A's standard reply reads "A: A
        // here.".
        for (const QString &name : asked)
            replies << name + QStringLiteral(": ") + name + QStringLiteral(" here.");
        QCOMPARE(visibleReplies(), replies);
        QVERIFY(m_toasts->shown.isEmpty());
        QVERIFY(!session.isSending() && !session.isRequesting());
        // The role that answered last counts, not the last in the room: after "@C hi @A" the
        // record holds "A here.".
        QCOMPARE(json::getString(storedRecord(), "last_message"),
                 asked.last() + QStringLiteral(" here."));
    }

    // The "@" picker writes a name with its blanks: only that role answers, not the room.
    void mentionOfANameWithABlank()
    {
        const QString picked = QStringLiteral("Bérénice 小红");
        // The third role's name is the first word of the picked one and is followed by a blank in
        // the text, so it would match too if the longest name did not win.
        open(Record{{"roles", Record::array({Record{{"id", "ra"}, {"name", toStd(picked)}},
                                             Record{{"id", "rb"}, {"name", "Cato"}},
                                             Record{{"id", "rc"}, {"name", "Bérénice"}}})}});
        send(u'@' + picked + QStringLiteral(" hello"));
        QCOMPARE(m_room->asked, QStringList{picked});
        QCOMPARE(visibleReplies(),
                 QStringList{picked + QStringLiteral(": ") + picked + QStringLiteral(" here.")});
    }

    // Each role sees the replies of the roles before it, and the reply carries its avatar.
    void laterRolesSeeEarlierReplies()
    {
        open();
        send(QStringLiteral("@A @B hi"));
        // The second request is B's, and its third row carries the history. A's reply is already
        // in it, each speaker marked by a tag.
        const QString history = json::getString(m_room->bodies[1]["messages"][2], "content");
        QCOMPARE(history, QStringLiteral("Role chat history: 【User（user）】: @A @B hi\n\n"
                                         "【A（assistant）】: A here."));
        const QList<Record> messages = m_session->messages();
        QCOMPARE(json::getString(messages[1], "sender_avatar"), QStringLiteral("rel://a.png"));
        // B's reply has no avatar key at all, rather than an empty one.
        QVERIFY(!messages[2].contains("sender_avatar"));
    }

    // ---- Streaming into the stored reply ----

    void streamedWritesEveryThirdCharacter()
    {
        m_room->replies.insert(QStringLiteral("A"), roleStream({"ab", "c", "de"}, 15));
        GroupChatSession &session = open();
        QStringList stored; // the reply's content each time the list changed
        connect(&session, &GroupChatSession::messagesChanged, this, [&] {
            for (const Record &m : session.messages()) {
                if (json::getString(m, "role") != u"assistant")
                    continue;
                const QString content = json::getString(m, "content");
                // The signal may come without a change to the reply, so only a content that
                // differs from the last one is noted.
                if (stored.isEmpty() || stored.last() != content)
                    stored << content;
            }
        });
        send(QStringLiteral("@A go"));
        // The empty reply is there before any text. "ab" has two characters and is not written,
        // "c" makes three and is, and "de" makes five, which waits for the end. That gives one
        // write on the way and one final write.
        QCOMPARE(stored, (QStringList{"", "abc", "abcde"}));
        QCOMPARE(session.lastStreamWriteStats().writes, 1);
        QCOMPARE(session.lastStreamWriteStats().finalWrites, 1);
        QCOMPARE(visibleReplies(), QStringList{"A: abcde"});
    }

    void speakerTagsAreRemovedWhileStreaming()
    {
        // The second tag comes in the middle of the reply, so filtering just the start of the text
        // would not be enough.
        m_room->replies.insert(
            QStringLiteral("A"),
            roleStream({QStringLiteral("【A】: Hel"), "l", QStringLiteral("o 【B】:  there")}));
        GroupChatSession &session = open();
        QStringList seen;
        connect(&session, &GroupChatSession::messagesChanged, this, [&] {
            for (const Record &m : session.messages())
                seen << json::getString(m, "content");
        });
        QStringList shown;
        connect(&session, &GroupChatSession::streamedText, this,
                [&](qint64, const QString &text) { shown << text; });
        send(QStringLiteral("@A go"));
        QCOMPARE(visibleReplies(), QStringList{"A: Hello there"});
        // This fits a write whenever the unfiltered length is a multiple of three: the first piece
        // has 8 characters with its tag, the second makes 9, and at that point the filtered text
        // is "Hell".
        QVERIFY(seen.contains(QStringLiteral("Hell")));
        // Both ways out are checked: the message list and the text signalled live.
        for (const QString &text : seen + shown)
            QVERIFY2(!text.contains(u'【'), qPrintable(text));
    }

    void wholeRepliesWhenStreamingIsOff()
    {
        // B's reply is scripted as one whole body, since a request without streaming is not
        // answered in pieces. The tag has to go on this path too.
        m_room->replies.insert(
            QStringLiteral("B"),
            AgentWire(QStringLiteral("openai")).text({QStringLiteral("【B】: Fine.")}, false));
        open(Record{{"enable_streaming", false}});
        send(QStringLiteral("@A @B hi"));
        QCOMPARE(visibleReplies(), (QStringList{"A: A here.", "B: Fine."}));
        for (const Record &body : std::as_const(m_room->bodies))
            QVERIFY(!json::getBool(body, "stream"));
    }

    // ---- Failures ----

    void oneFailedRoleLeavesNoReply()
    {
        m_room->replies.insert(QStringLiteral("B"), serverError());
        GroupChatSession &session = open();
        QSignalSpy replaced(&session, &GroupChatSession::inputTextReplaced);
        send(QStringLiteral("hello"));

        QCOMPARE(m_room->asked, (QStringList{"A", "B", "C"}));
        QCOMPARE(visibleReplies(), (QStringList{"A: A here.", "C: C here."}));
        const QStringList errors = m_toasts->texts(Toast::Error);
        QCOMPARE(errors.size(), 1);
        // The toast names the role that failed and passes on the server's own message.
        QVERIFY2(errors[0].startsWith(QStringLiteral("Get B response failed: ")),
                 qPrintable(errors[0]));
        QVERIFY(errors[0].contains(QStringLiteral("upstream exploded")));
        QVERIFY(m_toasts->texts(Toast::Warning).isEmpty());
        // Two roles answered, so the turn counts and the user's message stays.
        QVERIFY(!rowDeleted(QStringLiteral("hello")));
        QCOMPARE(replaced.size(), 1); // only the clearing of the input
    }

    void everyRoleFailedTakesTheTurnBack()
    {
        for (const char *name : {"A", "B", "C"})
            m_room->replies.insert(QString::fromLatin1(name), serverError());
        GroupChatSession &session = open();
        QSignalSpy replaced(&session, &GroupChatSession::inputTextReplaced);
        // The blanks around the text are cut before it is stored, so the row to look for is
        // "hello", and that is also what comes back into the input.
        send(QStringLiteral("  hello  "));

        QCOMPARE(m_toasts->texts(Toast::Error).size(), 3);
        QCOMPARE(
            m_toasts->texts(Toast::Warning),
            QStringList{"All role responses failed, please check the settings or network again"});
        // The warning about the whole turn comes after the three single errors, when the last role
        // has failed too.
        QCOMPARE(m_toasts->shown.last().kind, Toast::Warning);
        // The user's row is marked as deleted and its text goes back into the input, with the
        // cursor behind its five characters, so it can be sent again.
        QVERIFY(rowDeleted(QStringLiteral("hello")));
        QVERIFY(visibleReplies().isEmpty());
        QCOMPARE(replaced.last().at(0).toString(), QStringLiteral("hello"));
        QCOMPARE(replaced.last().at(1).toInt(), 5);
        QVERIFY(!session.isSending());
    }

    void streamWithoutContentFails()
    {
        // The pieces arrive and the stream ends properly, but they hold no characters. That counts
        // as a failure of A and leaves no empty reply behind.
        m_room->replies.insert(QStringLiteral("A"), roleStream({"", ""}));
        open();
        send(QStringLiteral("@A @B hi"));
        QCOMPARE(m_toasts->texts(Toast::Error),
                 QStringList{"Get A response failed: No content received by stream request"});
        QCOMPARE(visibleReplies(), QStringList{"B: B here."});
    }

    // A reply whose text is stored stays when storing the record afterwards fails: the failure
    // is shown, the reply is not thrown away, and the next role goes on.
    void storedReplyStaysWhenTheRecordUpdateFails()
    {
        open();
        {
            DbService db;
            auto database = wait(db.database());
            // Storing A's final text stamps its "last_message" first; the record update after
            // it is refused, on every connection (the writer's too).
            {
                // Held just around this one statement, so the guard is back in force while the
                // room runs.
                const DiskGuard::Allowed preparing("a test's own preparation");
                // The trigger wants "A here." in both the old and the new data. The write that
                // first stamps it has other old data and passes, the next one that keeps it is
                // aborted, and B's stamp passes because its new data reads "B here.".
                database->exec("CREATE TRIGGER refuse_record BEFORE UPDATE OF data ON chats "
                               "WHEN OLD.data LIKE '%\"last_message\":\"A here.\"%' "
                               "AND NEW.data LIKE '%\"last_message\":\"A here.\"%' "
                               "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
            }
        }
        send(QStringLiteral("@A @B hi"));
        {
            DbService db;
            auto database = wait(db.database());
            {
                const DiskGuard::Allowed preparing("a test's own preparation");
                database->exec("DROP TRIGGER IF EXISTS refuse_record");
            }
        }
        QCOMPARE(visibleReplies(), (QStringList{"A: A here.", "B: B here."}));
        const QStringList errors = m_toasts->texts(Toast::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith(QStringLiteral("Get A response failed: ")),
                 qPrintable(errors[0]));
        // A's failed update does not block later ones: B's reply still becomes the last message.
        QCOMPARE(json::getString(storedRecord(), "last_message"), QStringLiteral("B here."));
    }

    // A stream that breaks after text keeps that text as the reply and says so.
    // A reply cut off, or stopped for its size, keeps what came and tells why; the next role
    // still answers.
    void cutReplyKeepsTheText_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<qint64>("maxReplyBytes"); // 0: the service the room builds
        QTest::addColumn<QString>("why");          // the end of the toast
        // Every text ends with an empty string, so for this row only the start of the toast is
        // checked.
        QTest::newRow("connection dropped") << droppedStream({"Par", "tial"}) << qint64(0) << "";
        // The event-stream parser's limit: a line of 17 MB that never ends.
        ScriptedReply endless = droppedStream({"Par", "tial"});
        // The server must not drop the connection here, or the drop and not the limit would end
        // the reply.
        endless.dropMidStream = false;
        endless.chunks << ScriptedReply::Chunk{0, "data: "};
        // None of these chunks holds a line break, so together with "data: " they are one line of
        // over 17 MB, past the parser's 16 MB.
        for (int i = 0; i < 17; ++i)
            endless.chunks << ScriptedReply::Chunk{0, QByteArray(1024 * 1024, 'a')};
        QTest::newRow("a line past the limit")
            << endless << qint64(0) << "The reply is longer than 16 MB in one piece and was stopped";
        // The body cap: comment lines past it, which no provider reads.
        ScriptedReply padded = droppedStream({"Par", "tial"});
        padded.dropMidStream = false;
        // A line is 2 + 1000 + 1 = 1003 bytes, and 200 of them make 200,600, well past the cap of
        // 65,536. Each line ends, so the limit for a single line stays out of play. A leading
        // colon marks a comment in an event stream.
        padded.chunks << ScriptedReply::Chunk{0, QByteArray(": " + QByteArray(1000, 'x') + "\n").repeated(200)};
        QTest::newRow("a body past the cap")
            << padded << qint64(64 * 1024) << "The reply is longer than 0.0625 MB and was stopped";
    }
    void cutReplyKeepsTheText()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(qint64, maxReplyBytes);
        QFETCH(QString, why);
        m_room->replies.insert(QStringLiteral("B"), reply);
        GroupChatSession &session = open();
        // Only the row with its own cap swaps the service; the others run with the limits of the
        // one the room built. 65,536 bytes are 0.0625 MB, the number the toast shows.
        if (maxReplyBytes > 0) {
            AIRequestLimits limits;
            limits.maxReplyBytes = maxReplyBytes;
            session.setChatService(std::make_shared<OpenAIService>(std::make_shared<OpenAIClient>(
                QStringLiteral("sk-room-test-key"), m_room->server.url(QStringLiteral("/v1")),
                limits.httpOptions())));
        }
        send(QStringLiteral("hello"));
        // The text came before the cut in each row, so B keeps "Partial", and C is asked as if B
        // had finished.
        QCOMPARE(visibleReplies(), (QStringList{"A: A here.", "B: Partial", "C: C here."}));
        const QStringList errors = m_toasts->texts(Toast::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith(QStringLiteral("Get B response failed: ")),
                 qPrintable(errors[0]));
        QVERIFY2(errors[0].endsWith(why), qPrintable(errors[0]));
    }

    // A stream that stalls is ended by the transport's idle time-out as a failed turn.
    void stalledStreamTimesOut()
    {
        ScriptedReply stalled = roleStream({"Wait", "ed"});
        // After "Wait" the connection stays open but silent, so nothing but the idle time-out can
        // end the reply within the test.
        stalled.chunks[1].delayMs = 30'000; // longer than any wait of the test
        m_room->replies.insert(QStringLiteral("A"), stalled);
        GroupChatSession &session = open();
        HttpClientOptions options;
        options.idleTimeoutMs = 1000; // a loaded machine may pause this long before the first piece
        session.setChatService(std::make_shared<OpenAIService>(
            std::make_shared<OpenAIClient>(QStringLiteral("sk-room-test-key"),
                                           m_room->server.url(QStringLiteral("/v1")), options)));
        send(QStringLiteral("@A hi"));
        // As with a cut reply, the text that came before the time-out stays.
        QCOMPARE(visibleReplies(), QStringList{"A: Wait"});
        QCOMPARE(m_toasts->texts(Toast::Error).size(), 1);
        QVERIFY(
            m_toasts->texts(Toast::Error)[0].startsWith(QStringLiteral("Get A response failed: ")));
    }

    // A room closed, or a turn stopped, while the request is being built on a worker sends
    // nothing, shows nothing, and keeps the user's message.
    void endedWhileTheRequestIsBuiltSendsNothing_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("room closed") << true;
        QTest::newRow("stopped") << false;
    }
    void endedWhileTheRequestIsBuiltSendsNothing()
    {
        QFETCH(bool, close);
        GroupChatSession &session = open();
        auto service = std::make_shared<HeldPrepareService>(m_room->server);
        // A failed check returns from the slot at once. The guard lets the held worker go in that
        // case too, and its copy of the pointer keeps the service alive until then.
        const auto releasing = qScopeGuard([service] { service->release(); });
        session.setChatService(service);
        // Not waited for yet: the turn has to be under way, with the worker held, when the room is
        // closed or stopped.
        auto sending = session.sendMessage(QStringLiteral("hello"));
        QTRY_VERIFY(service->holding());
        // Taken once the worker is held, when the turn has already stored its first rows, so the
        // later comparison shows only what closing the room changes.
        const QList<Record> rowsBefore = roomRows();
        if (close)
            session.dispose();
        else
            session.stop();
        // Only now may the request be finished, for a turn that is already over. Waiting for the
        // send afterwards gives a late request or toast the chance to show up before the checks.
        service->release();
        wait(std::move(sending));
        // Checked at both ends: the service opened no request and the server received none.
        QCOMPARE(service->opened(), 0);
        QVERIFY(m_room->server.requests().isEmpty());
        QVERIFY(m_toasts->shown.isEmpty());
        QVERIFY(!rowDeleted(QStringLiteral("hello")));
        if (close) {
            // Nothing of the closed room is touched afterwards.
            QCOMPARE(roomRows(), rowsBefore);
        } else {
            // The empty reply goes, as after a stop before any text; the others are not asked.
            QVERIFY(visibleReplies().isEmpty());
            QVERIFY(!session.isSending() && !session.isRequesting());
        }
    }

    // ---- Stop ----

    void stopKeepsTheTextAndSkipsTheRest()
    {
        ScriptedReply slow = roleStream({"Hal", "lo"});
        // Only the second piece is late, so "Hal" is there when the stop comes and "lo" is not.
        slow.chunks[1].delayMs = 30000; // longer than any wait of the test
        m_room->replies.insert(QStringLiteral("B"), slow);
        GroupChatSession &session = open();
        // The queued connection and the timer both put the stop off to the event loop, so stop()
        // never runs inside the signal the stream is just sending.
        connect(
            &session, &GroupChatSession::streamedText, this,
            [&](qint64, const QString &text) {
                if (text == u"Hal")
                    QTimer::singleShot(0, &session, [&] { session.stop(); });
            },
            Qt::QueuedConnection);
        send(QStringLiteral("hello"));

        // B was cut off by the stop, and C is not asked at all.
        QCOMPARE(m_room->asked, (QStringList{"A", "B"}));
        QCOMPARE(visibleReplies(), (QStringList{"A: A here.", "B: Hal"}));
        QVERIFY(m_toasts->shown.isEmpty());
        QVERIFY(!rowDeleted(QStringLiteral("hello")));
        // Stopping must close B's connection instead of leaving it open for the 30 seconds of the
        // late piece. The server notices the close a little later, hence the polling.
        QTRY_COMPARE(m_room->server.openConnections(), 0);
        QVERIFY(!session.isSending() && !session.isRequesting());
    }

    void stopBeforeAnyTextRemovesTheEmptyReply()
    {
        ScriptedReply slow = roleStream({"late"});
        slow.chunks[0].delayMs = 30000; // longer than any wait of the test
        m_room->replies.insert(QStringLiteral("A"), slow);
        GroupChatSession &session = open();
        // Runs when the server has A's request. The first piece is 30 seconds away, so a stop
        // after 50 ms comes before any text.
        m_room->onAsked = [&](const QString &) {
            QTimer::singleShot(50, &session, [&] { session.stop(); });
        };
        send(QStringLiteral("hello"));
        QCOMPARE(m_room->asked, QStringList{"A"});
        // The empty reply goes but the user's message stays, and nothing is shown: a stop is not
        // treated as a failure, unlike a turn in which every role failed.
        QVERIFY(visibleReplies().isEmpty());
        QVERIFY(m_toasts->shown.isEmpty());
        QVERIFY(!rowDeleted(QStringLiteral("hello")));
    }

    // ---- Regenerate ----

    void regenerateAsksTheSameRoles()
    {
        GroupChatSession &session = open();
        send(QStringLiteral("@C hi @A"));
        // Set after the first turn, so "again" can only come from a new request.
        m_room->replies.insert(QStringLiteral("C"), roleStream({"again"}));
        wait(session.regenerate());
        // The list runs over both turns. The second half repeats the mention order C, A and not
        // the room order.
        QCOMPARE(m_room->asked, (QStringList{"C", "A", "C", "A"}));
        QCOMPARE(visibleReplies(), (QStringList{"C: again", "A: A here."}));
        // Asked about C only, because A's old and new reply read the same and rowDeleted() looks
        // at the first match.
        QVERIFY(rowDeleted(QStringLiteral("C here.")));
        QVERIFY(!rowDeleted(QStringLiteral("@C hi @A")));
        QVERIFY(!session.isSending());
    }

    void regenerateWithoutRepliesWarns()
    {
        GroupChatSession &session = open();
        // Added through the manager, so no turn runs and the room holds a user message without any
        // reply.
        wait(session.messageManager()->addMessage(Record{{"role", "user"}, {"content", "alone"}}));
        wait(session.regenerate());
        QCOMPARE(m_toasts->texts(Toast::Warning),
                 QStringList{"No AI message or user message found, cannot regenerate response"});
        QVERIFY(m_room->asked.isEmpty());
    }

    // ---- The request ----

    void temperatureOnlyWhenSwitchedOn_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void temperatureOnlyWhenSwitchedOn()
    {
        QFETCH(bool, enabled);
        // Both values are set before the room is opened. The number is there in the "off" row as
        // well, so that row shows that the switch decides and not a missing value.
        PreferenceStore::instance().setBoolLater(QStringLiteral("enable_temperature"), enabled);
        PreferenceStore::instance().setDoubleLater(QStringLiteral("temperature"), 0.25);
        open();
        send(QStringLiteral("@A hi"));
        const Record body = m_room->bodies.value(0);
        QCOMPARE(json::getString(body, "model"), QStringLiteral("gpt-room"));
        // When switched off, the key is left out of the request altogether. 0.25 is exact in
        // binary, so the comparison below needs no tolerance.
        QCOMPARE(body.contains("temperature"), enabled);
        if (enabled)
            QCOMPARE(body["temperature"].get<double>(), 0.25);
    }

    // A mask picked on the settings page counts from the next request and is stored with the
    // next record update; a settings save and a record change made elsewhere during a turn
    // keep each other's keys.
    void recordChangesDuringATurnAreKept()
    {
        ScriptedReply slow = roleStream({"B", " here."}, 150);
        m_room->replies.insert(QStringLiteral("B"), slow);
        GroupChatSession &session = open();
        // Picked before the turn, so the first request has to use it although no record update has
        // stored it yet.
        session.selectMask(Record{{"id", "m1"}, {"name", "Mage"}, {"avatar", "rel://m.png"}});
        m_room->onAsked = [&](const QString &name) {
            // Acting at B's request puts the changes in the middle of the turn: A is done, and C's
            // request is still to be built and can show the new prompt.
            if (name != u"B")
                return;
            // Put off to the event loop, so the server's callback returns before wait() below runs
            // events of its own.
            QTimer::singleShot(0, &session, [&] {
                // Another writer renames the chat; the session's copy still has the old title.
                Record elsewhere = storedRecord();
                elsewhere["title"] = "Renamed";
                StorageService storage;
                // Goes straight to the store, past the session, whose later updates must not bring
                // the old title back.
                wait(storage.updateChatConfig(elsewhere));
                GroupRoomSettings settings;
                settings.systemPrompt = QStringLiteral("  Be brief.  ");
                settings.backgroundOpacity = 0.5;
                // Let go rather than waited for, so the save and the running turn overlap.
                detach(session.saveSettings(settings));
            });
        };
        send(QStringLiteral("hi all"));
        // The save was let go, so the end of the turn does not prove that it is stored. The queue
        // has to be empty before the record is read.
        QTRY_COMPARE(session.recordQueue().pendingCount(), 0);

        const Record first = m_room->bodies.value(0);
        QVERIFY(
            json::getString(first["messages"][1], "content").contains(QStringLiteral("\"Mage\"")));
        // The mask's name also replaces the plain "User" in the speaker tag of the history.
        QVERIFY(json::getString(first["messages"][2], "content")
                    .contains(QStringLiteral("【Mage（user）】: hi all")));
        const Record stored = storedRecord();
        // The keys below come from different writers: the title from the other writer, the prompt
        // and opacity from the save, the mask from the pick and the last message from the turn. A
        // writer that stored its whole copy would lose one of them.
        QCOMPARE(json::getString(stored, "title"), QStringLiteral("Renamed"));
        QCOMPARE(json::getString(stored, "system_prompt"), QStringLiteral("Be brief."));
        QCOMPARE(json::getString(stored["mask"], "name"), QStringLiteral("Mage"));
        QCOMPARE(json::getString(stored, "last_message"), QStringLiteral("C here."));
        QCOMPARE(stored["background_opacity"].get<double>(), 0.5);
        // C's request, after the save, carries the new system prompt.
        const Record third = m_room->bodies.value(2);
        bool hasPrompt = false;
        for (const Record &m : third["messages"])
            hasPrompt = hasPrompt || json::getString(m, "content") == u"Be brief.";
        QVERIFY(hasPrompt);
    }
};

VANTI_REGISTER_TEST(TestGroupTurn)
#include "tst_groupturn.moc"
