// New topics and backtracks of a chat session against the loopback server: the title (typed or
// asked), the archive and its check, what the clear removes, the full-text index switch, the
// memory summary offer, and the refusal while a reply is produced.
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTopicRules.h"
#include "core/chat/ChatTopics.h"
#include "core/chat/MessageManager.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/core/chat/ChatTurnFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include <QSignalSpy>
#include <QTest>

using namespace vanti;
using namespace vanti::test;

namespace {

// Stores `count` messages "t1".."tN", the user and the role in turn.
void storeTopicMessages(ChatSession &session, int count)
{
    // Counts from 1, so odd numbers are the user's and "t1" is stamped 10:00:01. The timestamps
    // rise with the number, which keeps the stored order clear.
    for (int i = 1; i <= count; ++i) {
        const Record message{{"role", i % 2 ? "user" : "assistant"},
                             {"content", toStd(QStringLiteral("t%1").arg(i))},
                             {"timestamp", toStd(QStringLiteral("2024-03-01T10:00:%1.000")
                                                     .arg(i, 2, 10, QLatin1Char('0')))}};
        wait(session.messageManager()->addMessage(message));
    }
    // The session's list follows the store with a delay, and the cases below take message ids from
    // it by position. The comparison expects the session to have started empty.
    QTRY_COMPARE(session.fields().messages.size(), count);
}

// An hour later than the messages of storeTopicMessages, so it sorts behind them.
Record lateMessage()
{
    return Record{{"role", "user"}, {"content", "late"}, {"timestamp", "2024-03-01T11:00:00.000"}};
}

QStringList visibleContents()
{
    QStringList out;
    for (const Record &row : storedRows()) {
        // The flag may be stored as a boolean or as a number, so it is read both ways; a row
        // without it counts as visible.
        if (!json::getBool(row, "is_deleted", false) && json::getInt(row, "is_deleted", 0) == 0)
            out << json::getString(row, "content");
    }
    return out;
}

QList<Record> archives()
{
    return wait(StorageService().getChatHistories(kTurnChat));
}

// The listing supplies the id, and the full archive is then read by it. With no archive or more
// than one the result is an empty record, so a check never looks at an arbitrary one of several.
Record onlyArchive()
{
    const QList<Record> listed = archives();
    if (listed.size() != 1)
        return Record();
    return wait(StorageService().getChatHistory(kTurnChat, json::getString(listed.first(), "id")))
        .value_or(Record());
}

} // namespace

// Each case stores messages in an open session, runs _startNewTopic on it and then compares three
// places: the rows still visible, the archive written and the notice shown. The arguments of
// _startNewTopic are the message to go back to, the title and whether to clear the search index.
class TestTopics : public ChatTurnCase
{
    Q_OBJECT
private slots:
    void init()
    {
        startCase();
        // Several cases expect exactly one archive or none, so those of earlier cases have to go
        // first.
        StorageService().clearAllChatHistories(kTurnChat);
    }
    void cleanup()
    {
        ToastUtils::clearSnackBars();
        endCase();
    }

    void title_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QVariant>("typed"); // a null QVariant: no title given
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("model"); // the title request's model; empty: none sent
        // A typed title is trimmed and used as it is, with no request to the model.
        QTest::newRow("typed with blanks") << "{}" << QVariant("  Trip plans  ") << "" << "Trip plans" << "";
        // A title of blanks only is treated like a missing one, and the model is asked.
        QTest::newRow("blank: asked") << "{}" << QVariant("   ") << "Asked" << "Asked" << "gpt-test";
        QTest::newRow("none: asked") << "{}" << QVariant() << "Asked" << "Asked" << "gpt-test";
        // The model's answer is trimmed and its line break becomes a space, so a title is always a
        // single line here.
        QTest::newRow("one line") << "{}" << QVariant() << "  Line one\nline two  "
                                  << "Line one line two" << "gpt-test";
        // Compare the next row: an entirely empty reply falls back to "History record", but a
        // reply that is only empty once its think block is removed leaves the title empty.
        QTest::newRow("think only") << "{}" << QVariant() << "<think>hmm</think>" << "" << "gpt-test";
        QTest::newRow("empty reply") << "{}" << QVariant() << "" << "History record" << "gpt-test";
        // A summary model is preferred for the title; the rows without one send "gpt-test".
        QTest::newRow("summary model")
            << R"({"api":{"summaryModel":"gpt-sum"}})" << QVariant() << "T" << "T" << "gpt-sum";
        // The null takes the chat model out of the settings, which leaves only the built-in
        // default.
        QTest::newRow("no model: the default")
            << R"({"api":{"chatModel":null}})" << QVariant() << "T" << "T" << "gpt-4o-mini";
    }
    void title()
    {
        QFETCH(QString, patch);
        QFETCH(QVariant, typed);
        QFETCH(QString, reply);
        QFETCH(QString, title);
        QFETCH(QString, model);
        m_server->route("POST", "/v1/chat/completions", openAiWhole(reply));
        ChatSession &session = open(*json::tryParse(patch));
        storeTopicMessages(session, 3);
        ChatTopics topics(session);
        // Keeps "no title given" apart from "a blank title given", as these are separate rows.
        const std::optional<QString> given =
            typed.isNull() ? std::nullopt : std::optional<QString>(typed.toString());
        wait(topics._startNewTopic(std::nullopt, given));
        QCOMPARE(json::getString(onlyArchive(), "title"), title);
        // An empty model column means that the title was typed, so nothing may reach the server.
        QCOMPARE(m_server->requests().size(), model.isEmpty() ? 0 : 1);
        if (!model.isEmpty()) {
            const Record body = *json::tryParse(m_server->lastRequest().body);
            QCOMPARE(json::getString(body, "model"), model);
            QVERIFY(!body.contains("temperature"));
        }
        // The messages leave the conversation only after they are archived, and the session then
        // knows that it has a history and is no longer busy.
        QVERIFY(visibleContents().isEmpty());
        QVERIFY(session.fields().hasChatHistories);
        QVERIFY(!session.isLoading());
    }

    void titleConversation_data()
    {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("conversation");
        QTest::newRow("three") << QStringList{"user", "assistant", "user"}
                               << "User: c0\nAssistant: c1\nUser: c2";
        // c0 to c3 fall outside the last six. The system message c6 is labelled "Assistant", so
        // three lines in a row carry that label.
        QTest::newRow("ten: the last six, a system message as the role")
            << QStringList{"user", "assistant", "user", "assistant", "user",
                           "assistant", "system", "assistant", "user", "assistant"}
            << "User: c4\nAssistant: c5\nAssistant: c6\nAssistant: c7\nUser: c8\nAssistant: c9";
    }
    // Calls the rule directly, with no session or server, which leaves the quoting as the only
    // thing that can fail.
    void titleConversation()
    {
        QFETCH(QStringList, roles);
        QFETCH(QString, conversation);
        QList<Record> messages;
        // Each message carries a think block that the expected text lacks, so the rule has to
        // remove it from every quoted line.
        for (int i = 0; i < roles.size(); ++i)
            messages << Record{{"role", toStd(roles[i])},
                               {"content", toStd(QStringLiteral("<think>x</think>c%1").arg(i))}};
        QCOMPARE(ChatTopicRules::titleConversation(messages), conversation);
    }

    // The request shows the model the last six stored messages, after the API's system prompt.
    void titleRequestQuotesTheLastSix()
    {
        m_server->route("POST", "/v1/chat/completions", openAiWhole("T"));
        ChatSession &session = open(Record{{"api", {{"apiSystemPrompt", "Be brief"}}}});
        // Ten messages, so t1 to t4 lie outside the quote.
        storeTopicMessages(session, 10);
        ChatTopics topics(session);
        wait(topics._startNewTopic());
        const QList<Record> sent = requestMessages(m_server->lastRequest());
        // The system prompt and one message with the whole quote: the conversation is not sent as
        // separate turns.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(requestText(sent[0]), QStringLiteral("Be brief"));
        const QString prompt = requestText(sent[1]);
        QVERIFY2(prompt.contains(QStringLiteral("User: t5\nAssistant: t6\nUser: t7\nAssistant: "
                                                "t8\nUser: t9\nAssistant: t10")),
                 qPrintable(prompt));
        // The colon makes this look for a quoted line, so "t4" elsewhere in the prompt would not
        // matter.
        QVERIFY(!prompt.contains(QStringLiteral(": t4")));
        // The limit of six applies to the title request alone; the archive takes all ten messages.
        QCOMPARE(json::getInt(onlyArchive(), "message_count"), 10);
    }

    void backtrackKeepsTheChosenMessage()
    {
        // Long-term memory is switched on so that the missing offer at the end is due to the
        // backtrack and not to the setting.
        ChatSession &session = open(Record{{"long_term_memory_enabled", true}});
        storeTopicMessages(session, 8);
        // Index 4 is the fifth message, "t5", the last one that should stay.
        const QString fifth = json::getString(session.fields().messages.at(4), "id");
        ChatTopics topics(session);
        QSignalSpy offers(&topics, &ChatTopics::memorySummaryOffered);
        // A title is given, so no answer from the server has to be prepared.
        wait(topics._startNewTopic(fifth, QStringLiteral("Before")));
        // The archive keeps the full conversation of eight, including t6 to t8, which the
        // backtrack then removes from the chat.
        QCOMPARE(onlyArchive()["messages"].size(), size_t(8));
        QCOMPARE(visibleContents(), (QStringList{"t1", "t2", "t3", "t4", "t5"}));
        QTRY_COMPARE(session.fields().messages.size(), 5);
        QCOMPARE(offers.count(), 0);
        QCOMPARE(toastText(), QStringLiteral("History record restore complete"));
    }

    void archiveCheckFailureDeletesNothing_data()
    {
        QTest::addColumn<int>("readBack"); // messages in the archive read back; -1: none
        QTest::addColumn<QString>("error");
        QTest::newRow("short") << 2
                               << "Start new topic failed: Exception: History record message "
                                  "count mismatch, saved 2 messages, should have 3 messages";
        QTest::newRow("missing") << -1
                                 << "Start new topic failed: Exception: History record save "
                                    "failed, please try again";
    }
    // Nothing may be deleted until the archive has been read back and found complete. The test
    // puts its own reader in place of the normal one and hands back a short archive or none.
    void archiveCheckFailureDeletesNothing()
    {
        QFETCH(int, readBack);
        QFETCH(QString, error);
        ChatSession &session = open();
        storeTopicMessages(session, 3);
        ChatTopics topics(session);
        // The archive itself is written normally; only what the check gets to see is changed. The
        // captured number lives in the stored lambda and not in the coroutine, so `topics` has to
        // outlive the read.
        topics.setArchiveReader([readBack](QString chatId,
                                           QString historyId) -> QCoro::Task<std::optional<Record>> {
            std::optional<Record> archive =
                co_await StorageService().getChatHistory(chatId, historyId);
            if (readBack < 0)
                co_return std::nullopt;
            // Cuts the list down to its first `readBack` messages: 2 of the 3 stored, which gives
            // the numbers in the expected notice. The value must not exceed the number archived.
            archive->at("messages").erase(archive->at("messages").begin() + readBack,
                                          archive->at("messages").end());
            co_return archive;
        });
        wait(topics._startNewTopic(std::nullopt, QStringLiteral("T")));
        QCOMPARE(toastText(), error);
        QCOMPARE(visibleContents(), (QStringList{"t1", "t2", "t3"}));
        QCOMPARE(archives().size(), 1); // the written archive stays
        // The flag stays off although an archive now exists, because the operation did not
        // complete.
        QVERIFY(!session.fields().hasChatHistories);
        QVERIFY(!session.isLoading());
        QVERIFY(!session.isRequesting());
    }

    void titleRequestFailureDeletesNothing()
    {
        // The status 500 makes the title request fail, and no title is given below, so that
        // request is needed.
        m_server->route("POST", "/v1/chat/completions", ScriptedReply::json("{}", 500));
        ChatSession &session = open();
        storeTopicMessages(session, 2);
        ChatTopics topics(session);
        wait(topics._startNewTopic());
        QVERIFY2(toastText().startsWith(QStringLiteral("Start new topic failed: ")),
                 qPrintable(toastText()));
        QCOMPARE(visibleContents(), (QStringList{"t1", "t2"}));
        // No archive either: the title is settled before anything is written, so a failure there
        // leaves no trace on disk.
        QVERIFY(archives().isEmpty());
        QVERIFY(!session.isLoading());
    }

    // A message stored after the archive was read is not archived, so it stays.
    void messageStoredMeanwhileSurvives_data()
    {
        QTest::addColumn<bool>("backtrack");
        QTest::newRow("new topic") << false;
        QTest::newRow("backtrack") << true;
    }
    void messageStoredMeanwhileSurvives()
    {
        QFETCH(bool, backtrack);
        ChatSession &session = open();
        storeTopicMessages(session, 4);
        // Index 1 is "t2", so a backtrack to it should remove t3 and t4.
        const QString second = json::getString(session.fields().messages.at(1), "id");
        ChatTopics topics(session);
        std::shared_ptr<MessageManager> manager = session.messageManager();
        // The reader serves as a hook into the moment after the archive is written and before the
        // clear. It stores the late message first and then reads the real archive, so the check
        // still passes with four messages.
        topics.setArchiveReader([manager](QString chatId,
                                          QString historyId) -> QCoro::Task<std::optional<Record>> {
            co_await manager->addMessage(lateMessage());
            co_return co_await StorageService().getChatHistory(chatId, historyId);
        });
        wait(topics._startNewTopic(backtrack ? std::optional<QString>(second) : std::nullopt,
                                   QStringLiteral("T")));
        // The clear has to go by what was archived and not by what is in the chat at that time.
        // Otherwise "late" would be deleted without being in any archive.
        QCOMPARE(visibleContents(),
                 backtrack ? (QStringList{"t1", "t2", "late"}) : (QStringList{"late"}));
        QCOMPARE(onlyArchive()["messages"].size(), size_t(4));
    }

    void clearIndexSwitch_data()
    {
        QTest::addColumn<bool>("clearIndex");
        QTest::newRow("kept") << false;
        QTest::newRow("cleared") << true;
    }
    void clearIndexSwitch()
    {
        QFETCH(bool, clearIndex);
        // Indexing depends on this setting, and without it there would be no entries to keep or
        // clear.
        ChatSession &session = open(Record{{"persistent_memory_enabled", true}});
        storeTopicMessages(session, 3);
        // A word the search keeps (two-letter words are not searched for).
        wait(session.messageManager()->addMessage(
            Record{{"role", "user"}, {"content", "kettle"}, {"timestamp", "2024-03-01T10:00:04.000"}}));
        PersistentMemoryService index;
        // The index fills in the background. All four entries, t1 to t3 and "kettle", have to be
        // there before the topic starts, or a late one could upset the counts below.
        QTRY_COMPARE(wait(index.getChatIndexCount(kTurnChat)), 4);
        ChatTopics topics(session);
        wait(topics._startNewTopic(std::nullopt, QStringLiteral("T"), clearIndex));
        QVERIFY(visibleContents().isEmpty());
        // Clearing the conversation leaves the index alone unless asked: its entries stay at 4
        // even though no message is visible any more.
        QCOMPARE(wait(index.getChatIndexCount(kTurnChat)), clearIndex ? 0 : 4);
        // The search result is empty exactly when the index was cleared. With the index kept,
        // "kettle" is still found after its message has left the chat.
        QCOMPARE(wait(session.messageManager()->searchPersistentMemory(QStringLiteral("kettle"), 5))
                     .isEmpty(),
                 clearIndex);
    }

    void summaryOfferedWithLongTermMemoryOnly_data()
    {
        QTest::addColumn<bool>("longTermMemory");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void summaryOfferedWithLongTermMemoryOnly()
    {
        QFETCH(bool, longTermMemory);
        ChatSession &session = open(Record{{"long_term_memory_enabled", longTermMemory}});
        storeTopicMessages(session, 3);
        ChatTopics topics(session);
        // Set up before the topic starts, as a spy records only the signals sent after it was
        // created.
        QSignalSpy offers(&topics, &ChatTopics::memorySummaryOffered);
        wait(topics._startNewTopic(std::nullopt, QStringLiteral("T")));
        QCOMPARE(offers.count(), longTermMemory ? 1 : 0);
        if (longTermMemory) {
            // The offer carries the messages themselves, since they are no longer in the
            // conversation by the time a summary is made.
            const auto offered = offers.first().first().value<QList<Record>>();
            QCOMPARE(offered.size(), 3);
            QVERIFY(!session.isLoading()); // the offer comes once the operation has ended
        }
    }

    void emptyConversationIsRefused()
    {
        ChatSession &session = open();
        ChatTopics topics(session);
        // The title is given, so the refusal cannot come from a failed title request; it is the
        // empty conversation that stops it, before any archive is written.
        wait(topics._startNewTopic(std::nullopt, QStringLiteral("T")));
        QCOMPARE(toastText(), QStringLiteral("Current conversation is empty"));
        QVERIFY(archives().isEmpty());
    }

    void refusedWhileAReplyStreams()
    {
        ScriptedReply slow = openAiStream({"still ", "here"}, 0);
        slow.chunks[1].held = true; // the reply streams until the test lets it end
        m_server->route("POST", "/v1/chat/completions", slow);
        ChatSession &session = open();
        storeTopicMessages(session, 2);
        // Not waited for yet: the reply cannot finish while its second piece is held, and the new
        // topic has to be tried in the meantime.
        auto sending = session._sendMessage(QStringLiteral("hi"));
        // Once the request has arrived, the session is surely in the middle of its turn.
        QTRY_COMPARE(m_server->requests().size(), 1);
        QVERIFY(session.isLoading());
        ChatTopics topics(session);
        wait(topics._startNewTopic(std::nullopt, QStringLiteral("T")));
        QCOMPARE(toastText(),
                 QStringLiteral("A reply is in progress, please wait until it has finished"));
        // Has to come before the wait on `sending`, which could not end while the piece is held.
        m_server->releaseHeld();
        wait(std::move(sending));
        QVERIFY(archives().isEmpty());
        // The refused attempt left the running turn untouched: the question and the complete reply
        // are stored behind the earlier messages.
        QCOMPARE(visibleContents(), (QStringList{"t1", "t2", "hi", "still here"}));
    }
};

VANTI_REGISTER_TEST(TestTopics)
#include "tst_topics.moc"
