// The memory summary of an archived topic against the loopback server: how much of the
// conversation fits the chat's budget, the request, and the three outcomes.
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTopicRules.h"
#include "core/chat/ChatTopics.h"
#include "core/memory/MemoryService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "tests/core/chat/ChatTurnFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include <QFile>
#include <QTest>

using namespace vanti;
using namespace vanti::test;

namespace {

// Oldest message first. The system message and the think block are there to be left out: neither
// may show up in the conversation that is sent.
QList<Record> archivedTopic()
{
    return {Record{{"role", "system"}, {"content", "hidden"}},
            Record{{"role", "user"}, {"content", "hello"}},
            Record{{"role", "assistant"}, {"content", "<think>x</think>hi there"}}};
}

// Reads the memories back through a new service object, so the checks see what was stored for the
// chat and not the state of the session.
QStringList memories()
{
    return wait(MemoryService().getMemories(kTurnChat));
}

} // namespace

// The cases that send a request script the completions route, open a session with the settings
// they need, and run the summary to its end. They then look at what it left behind: the recorded
// request, the toast or the stored memories.
class TestMemorySummary : public ChatTurnCase
{
    Q_OBJECT
private slots:
    // Memories are kept in a file per chat, and these cases share one chat. Removing the file lets
    // each case count from none; if it doesn't exist, the removal merely returns false.
    void init()
    {
        startCase();
        QFile::remove(AppPaths::documentsDir() + QStringLiteral("/memories/") + kTurnChat
                      + QStringLiteral(".json"));
    }
    // The outcome checks read the toast text, so a toast left standing could be taken for the next
    // case's notice.
    void cleanup()
    {
        ToastUtils::clearSnackBars();
        endCase();
    }

    void fit_data()
    {
        QTest::addColumn<int>("room");
        QTest::addColumn<QString>("newest"); // the newest message's content
        QTest::addColumn<QString>("fitted");
        // "U: hello\n" is 9 characters, "R: hi there\n" 12.
        QTest::newRow("all fit, oldest first, system skipped")
            << 100 << "hi there" << "U: hello\nR: hi there\n";
        QTest::newRow("a total equal to the room fits") << 21 << "hi there" << "U: hello\nR: hi there\n";
        // The two lines need 9 + 12 = 21 characters. With room for 20, the newest line is kept and
        // the older one goes as a whole, not cut short.
        QTest::newRow("one over: the older one is left out") << 20 << "hi there" << "R: hi there\n";
        // The newest line takes 3 + 30 + 1 = 34 characters. The older one, with 9, would fit by
        // itself, but the fitting stops at the first message that doesn't, so nothing is taken.
        QTest::newRow("the newest alone too long") << 20 << QString(30, u'x') << "";
        // The room may be negative, when the rest of the request already exceeds the budget. It
        // counts as none.
        QTest::newRow("no room") << -5 << "hi there" << "";
    }
    void fit()
    {
        QFETCH(int, room);
        QFETCH(QString, newest);
        QFETCH(QString, fitted);
        QList<Record> messages = archivedTopic();
        // The last message is the newest, so this replaces the assistant's reply, think block
        // included.
        messages.last()["content"] = toStd(newest);
        QCOMPARE(ChatTopicRules::fitConversation(messages, room, QStringLiteral("U"),
                                                 QStringLiteral("R")),
                 fitted);
        // 1000 - 300 - 70 would be 630, so another 50 is held back here.
        QCOMPARE(ChatTopicRules::summaryRoom(1000, 300, 70), 580);
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QStringList>("stored"); // "{time}": the recording-time suffix
        const QString added = QStringLiteral("Summary has been added to long term memory");
        // The thought and the outer spaces are removed before the time suffix is added, and the
        // new memory goes after the existing one.
        QTest::newRow("defaults: time suffix")
            << "{}" << 200 << "  <think>plan</think>They met.  " << added
            << QStringList{"old", "They met.{time}"};
        // Adding to "old" makes two memories; the cap of 1 then drops the older one and keeps the
        // new summary.
        QTest::newRow("no time, cap 1")
            << R"({"add_time_to_memory":false,"max_memories":1})" << 200 << "They met." << added
            << QStringList{"They met."};
        // Nothing is left once the thought is removed, which gets another notice than a reply with
        // no text at all. In both cases the stored memories stay untouched.
        QTest::newRow("think only") << "{}" << 200 << "<think>hmm</think>"
                                    << "No valid summary content generated" << QStringList{"old"};
        QTest::newRow("empty reply") << "{}" << 200 << ""
                                     << "Summary failed no response received" << QStringList{"old"};
        // The expected notice stops before the error detail, which is why the test compares only
        // the start of the toast.
        QTest::newRow("request failed") << "{}" << 500 << ""
                                        << "Summary conversation failed: " << QStringList{"old"};
    }
    void outcome()
    {
        QFETCH(QString, patch);
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(QString, notice);
        QFETCH(QStringList, stored);
        // With the clock held still, the suffix written during the summary and the one worked out
        // below for the comparison are the same.
        Clock::setFixed(QDateTime(QDate(2024, 5, 6), QTime(7, 8)));
        m_server->route("POST", "/v1/chat/completions",
                        status == 200 ? openAiWhole(reply) : ScriptedReply::json("{}", status));
        ChatSession &session = open(*json::tryParse(patch));
        // Has to be stored before the summary runs: the rows expect "old" to survive, or to be
        // pushed out by the cap.
        wait(MemoryService().saveMemory(kTurnChat, {QStringLiteral("old")}, false));
        ChatTopics topics(session);
        wait(topics._summarizeAndAddToMemory(archivedTopic()));
        QVERIFY2(toastText().startsWith(notice), qPrintable(toastText()));
        stored.replaceInStrings(QStringLiteral("{time}"), MemoryService::timeSuffix());
        QCOMPARE(memories(), stored);
        // Both flags must be down after a failed or empty reply too, not only after a success.
        QVERIFY(!session.isRequesting());
        QVERIFY(!session.isLoading());
        Clock::reset();
    }

    // Without "max_memories" the chat keeps at most 1000 memories.
    void defaultCapIsAThousand()
    {
        m_server->route("POST", "/v1/chat/completions", openAiWhole("Newest"));
        ChatSession &session = open(Record{{"add_time_to_memory", false}});
        QStringList existing;
        // Fills the chat exactly to the cap with "m0" to "m999". One more memory then pushes out
        // "m0", so the list begins with "m1" and still holds 1000.
        for (int i = 0; i < 1000; ++i)
            existing << QStringLiteral("m%1").arg(i);
        wait(MemoryService().saveMemory(kTurnChat, existing, false));
        ChatTopics topics(session);
        wait(topics._summarizeAndAddToMemory(archivedTopic()));
        const QStringList now = memories();
        QCOMPARE(now.size(), 1000);
        QCOMPARE(now.first(), QStringLiteral("m1"));
        QCOMPARE(now.last(), QStringLiteral("Newest"));
    }

    // The request: the API's system prompt, the template with the fitted conversation and the
    // existing memories, the instruction; the summary model, no temperature.
    void request()
    {
        m_server->route("POST", "/v1/chat/completions", openAiWhole("S"));
        // Temperature is switched on for the chat, so its absence from the request shows that the
        // summary leaves it out by itself.
        ChatSession &session = open(Record{{"api", {{"apiSystemPrompt", "Sys"}, {"summaryModel", "gpt-sum"}}},
                                           {"enableTemperature", true}});
        wait(MemoryService().saveMemory(kTurnChat, {QStringLiteral("likes tea")}, false));
        // The user's own template quotes the existing memories too.
        session.fields().customPrompts = Record{
            {"historySummaryPrompt", "Known: {{existing_memories}}\nTalk: {{conversation_history}}"}};
        ChatTopics topics(session);
        wait(topics._summarizeAndAddToMemory(archivedTopic()));
        const Record body = *json::tryParse(m_server->lastRequest().body);
        QCOMPARE(json::getString(body, "model"), QStringLiteral("gpt-sum"));
        QVERIFY(!body.contains("temperature"));
        QVERIFY(!body.contains("tools"));
        const QList<Record> sent = requestMessages(m_server->lastRequest());
        QCOMPARE(sent.size(), 3);
        QCOMPARE(requestText(sent[0]), QStringLiteral("Sys"));
        // The existing memories and the conversation fill the two placeholders. The system message
        // "hidden" and the assistant's thought are both missing from the talk.
        QCOMPARE(requestText(sent[1]),
                 QStringLiteral("Known: likes tea\nTalk: User: hello\nAssistant: hi there\n"));
        QCOMPARE(requestText(sent[2]), ChatTopicRules::summaryInstruction());
    }

    // A budget smaller than the template leaves the conversation out; the request still goes.
    void tinyBudgetSendsNoConversation()
    {
        m_server->route("POST", "/v1/chat/completions", openAiWhole("S"));
        // With 10 tokens in all, the template alone uses up the budget and leaves the conversation
        // no room.
        ChatSession &session = open(Record{{"override_global_settings", true},
                                           {"conversation_max_tokens", 10}});
        ChatTopics topics(session);
        wait(topics._summarizeAndAddToMemory(archivedTopic()));
        QCOMPARE(m_server->requests().size(), 1);
        const QList<Record> sent = requestMessages(m_server->lastRequest());
        // Counted from the end, where the instruction is last and the filled template stands
        // before it, so the check holds with or without a system prompt in front.
        QVERIFY(!requestText(sent.at(sent.size() - 2)).contains(QStringLiteral("hello")));
    }

    // In agent mode the summary still comes from a plain summary service: no tools are sent.
    void agentModeUsesAPlainService()
    {
        m_server->route("POST", "/v1/chat/completions", openAiWhole("S"));
        // Both agent mode and a tool are enabled, so a request built with the chat's own settings
        // would have tools to send.
        ChatSession &session = open(Record{{"api", {{"agentMode", true}}},
                                           {"enabled_tools", {{"query_chat_messages", true}}}});
        ChatTopics topics(session);
        wait(topics._summarizeAndAddToMemory(archivedTopic()));
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!json::tryParse(m_server->lastRequest().body)->contains("tools"));
        // The chat started without memories, so the one found is the summary just added.
        QCOMPARE(memories().size(), 1);
    }
};

VANTI_REGISTER_TEST(TestMemorySummary)
#include "tst_memorysummary.moc"
