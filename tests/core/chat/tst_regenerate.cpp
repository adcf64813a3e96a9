// Regenerate and undo against the loopback server: the refusals, the turn taken back and sent
// again (with the rewrite instruction when a suggestion is given), the undo snapshot and its
// button, and a failing resend that brings the previous turn back.
#include "core/chat/ChatRegenerate.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTurnRules.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "tests/core/chat/ChatTurnFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include <QTest>

using namespace vanti;
using namespace vanti::test;

namespace {

using Choice = ChatRegenerate::Choice;

QCoro::Task<Choice> answerWith(Choice choice)
{
    co_return choice;
}

Choice confirm(const QString &suggestion = QString())
{
    return Choice{Choice::Kind::Confirm, suggestion};
}

Choice undoChoice()
{
    return Choice{Choice::Kind::Undo, {}};
}

// The stored rows as "role:content" (visible ones only, or every row with its flag).
QStringList visibleRows()
{
    QStringList out;
    for (const Record &row : storedRows()) {
        if (json::getInt(row, "is_deleted", 0) == 0)
            out << json::getString(row, "role") + u':' + json::getString(row, "content");
    }
    return out;
}

QString idOf(const Record &row)
{
    return QString::number(json::getInt(row, "id", 0));
}

QString idOfVisible(const QString &content)
{
    for (const Record &row : storedRows()) {
        if (json::getInt(row, "is_deleted", 0) == 0 && json::getString(row, "content") == content)
            return idOf(row);
    }
    return {};
}

QString contentOf(const QString &id)
{
    for (const Record &row : storedRows()) {
        if (idOf(row) == id)
            return json::getString(row, "content");
    }
    return {};
}

} // namespace

class TestRegenerate : public ChatTurnCase
{
    Q_OBJECT

    std::unique_ptr<ChatRegenerate> m_regenerate;
    QList<bool> m_offers;    // what each dialog offered: its undo button or not
    QList<Choice> m_answers; // what the next dialogs answer (Cancel when none is left)

    // A session of the test chat holding `rows` ("role:content", oldest first), with the
    // dialog answered from m_answers.
    ChatSession &openWith(const QStringList &rows, const Record &patch = Record::object())
    {
        ChatSession &session = open(patch);
        int second = 0;
        for (const QString &row : rows) {
            const QString timestamp =
                QStringLiteral("2024-01-01T10:00:%1.000").arg(second++, 2, 10, QLatin1Char('0'));
            const Record message{{"role", toStd(row.section(u':', 0, 0))},
                                 {"content", toStd(row.section(u':', 1))},
                                 {"timestamp", toStd(timestamp)}};
            wait(session.messageManager()->addMessage(message));
        }
        m_regenerate = std::make_unique<ChatRegenerate>(session);
        m_regenerate->setAsk([this](bool offerUndo) {
            m_offers << offerUndo;
            return answerWith(m_answers.isEmpty() ? Choice{} : m_answers.takeFirst());
        });
        return session;
    }

    void regenerate(const Choice &answer)
    {
        m_answers << answer;
        wait(m_regenerate->_regenerateAIResponse());
    }

    // Every later chat request is answered "reply 1", "reply 2", ...
    void answerNumbered()
    {
        auto count = std::make_shared<int>(0);
        m_server->route("POST", "/v1/chat/completions", [count](const RecordedRequest &) {
            return openAiStream({QStringLiteral("reply %1").arg(++*count)});
        });
    }

private slots:
    void init()
    {
        startCase();
        m_offers.clear();
        m_answers.clear();
    }
    void cleanup()
    {
        m_regenerate.reset();
        ToastUtils::hideCurrentSnackBar();
        endCase();
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("warning");
        QTest::newRow("empty") << QStringList{} << "Chat history is empty, cannot regenerate";
        QTest::newRow("last is the user's")
            << QStringList{"user:hi", "assistant:hello", "user:again"}
            << "Cannot regenerate, last message is not AI response";
        QTest::newRow("no user message") << QStringList{"assistant:one", "assistant:two"}
                                         << "No user message found, cannot regenerate response";
    }
    // Each refusal is a warning and nothing else: no dialog, no request, nothing deleted.
    void refusals()
    {
        QFETCH(QStringList, rows);
        openWith(rows);
        m_server->route("POST", "/v1/chat/completions", openAiStream({"never"}));
        regenerate(confirm());
        QTEST(toastText(), "warning");
        QVERIFY(m_offers.isEmpty());
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(visibleRows(), rows);
    }

    // The turn is the newest user message and both replies after it; the newer reply's text is
    // kept for undo, and the user text is sent again without extra context.
    void turnWithTwoReplies()
    {
        ChatSession &session = openWith(
            {"user:u0", "assistant:a0", "user:u1", "assistant:r1", "assistant:r2"});
        session.setInputText(QStringLiteral("a draft"));
        m_server->route("POST", "/v1/chat/completions", openAiStream({"new ", "reply"}));
        regenerate(confirm());

        QCOMPARE(m_offers, QList<bool>{false});
        QCOMPARE(visibleRows(), (QStringList{"user:u0", "assistant:a0", "user:u1",
                                             "assistant:new reply"}));
        int deleted = 0;
        for (const Record &row : storedRows())
            deleted += int(json::getInt(row, "is_deleted", 0));
        QCOMPARE(deleted, 3);
        QCOMPARE(m_server->requests().size(), 1);
        const QList<Record> sent = requestMessages(m_server->requests().first());
        QCOMPARE(json::getString(sent.last(), "role"), QStringLiteral("user"));
        QCOMPARE(requestText(sent.last()), QStringLiteral("u1"));
        const std::optional<Record> &snapshot = session.fields().undoSnapshot;
        QVERIFY(snapshot);
        QCOMPARE(json::getString(*snapshot, "previousAssistantContent"), QStringLiteral("r2"));
        QCOMPARE(json::getString(*snapshot, "currentAssistantId"), idOfVisible("new reply"));
        QCOMPARE(session.inputText(), QStringLiteral("a draft"));
        QVERIFY(!session.isRequesting());
    }

    // A continue turn is resent as a continue turn, and stays hidden as one.
    void continueTurnIsResentAsOne()
    {
        ChatSession &session = openWith(
            {"user:Hi", "assistant:Hello", "user:" + ChatTurnRules::continueSentinel, "assistant:more"});
        m_server->route("POST", "/v1/chat/completions", openAiStream({"even more"}));
        regenerate(confirm());
        QCOMPARE(visibleRows(), (QStringList{"user:Hi", "assistant:Hello",
                                             "user:" + ChatTurnRules::continueSentinel,
                                             "assistant:even more"}));
        QCOMPARE(json::getString(session.fields().undoSnapshot.value(), "previousAssistantContent"),
                 QStringLiteral("more"));
    }

    // A suggestion becomes the request's last system row: the rewrite instruction naming the
    // suggestion and the replaced text.
    void suggestionAddsTheInstruction()
    {
        openWith({"user:Tell me a story", "assistant:Once upon a time"});
        m_server->route("POST", "/v1/chat/completions", openAiStream({"Shorter story"}));
        regenerate(confirm(QStringLiteral("much shorter")));

        QCOMPARE(m_server->requests().size(), 1);
        const QList<Record> sent = requestMessages(m_server->requests().first());
        QVERIFY(sent.size() >= 2);
        QCOMPARE(json::getString(sent.last(), "role"), QStringLiteral("system"));
        const QString instruction = requestText(sent.last());
        QVERIFY(instruction.contains(QStringLiteral("<Rewrite Suggestions>much shorter</Rewrite Suggestions>")));
        QVERIFY(instruction.contains(
            QStringLiteral("<Previously Generated Content>Once upon a time</Previously Generated Content>")));
        QVERIFY(!instruction.contains(QStringLiteral("{{")));
        QCOMPARE(requestText(sent.at(sent.size() - 2)), QStringLiteral("Tell me a story"));
    }

    // The user's override of the rewrite template is the one rendered.
    void customRewritePrompt()
    {
        const Record custom{{"chatRewritePrompt", "Redo ({{rewrite_suggestion}}) of: {{previous_content}}"}};
        QCOMPARE(ChatRegenerate::rewriteInstruction(custom, QStringLiteral("warmer"),
                                                    QStringLiteral("Hi.")),
                 QStringLiteral("Redo (warmer) of: Hi."));
    }

    // The undo button: absent on the first regenerate, present on the next, absent again after
    // an undo; an undo puts the replaced text into the regenerated reply.
    void undoButtonFollowsTheSnapshot()
    {
        ChatSession &session = openWith({"user:Hello", "assistant:first"});
        answerNumbered();
        regenerate(confirm()); // "first" -> "reply 1"
        regenerate(confirm()); // "reply 1" -> "reply 2"
        const QString regenerated = idOfVisible("reply 2");
        QVERIFY(!regenerated.isEmpty());
        regenerate(undoChoice());
        QCOMPARE(contentOf(regenerated), QStringLiteral("reply 1"));
        QCOMPARE(toastText(), QStringLiteral("Reverted to previous content"));
        QVERIFY(!session.fields().undoSnapshot);
        regenerate(Choice{}); // cancelled
        QCOMPARE(m_offers, (QList<bool>{false, true, true, false}));
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(visibleRows(), (QStringList{"user:Hello", "assistant:reply 1"}));
    }

    // A replaced reply without text leaves no snapshot: nothing to go back to.
    void emptyReplyLeavesNoSnapshot()
    {
        ChatSession &session = openWith({"user:Hello", "assistant:"});
        answerNumbered();
        regenerate(confirm());
        QVERIFY(!session.fields().undoSnapshot);
        regenerate(Choice{});
        QCOMPARE(m_offers, (QList<bool>{false, false}));
    }

    // Undo after further turns writes into the regenerated reply, not into the newest one.
    void undoAfterFurtherTurns()
    {
        ChatSession &session = openWith({"user:Hello", "assistant:old text"});
        answerNumbered();
        regenerate(confirm());
        const QString regenerated = idOfVisible("reply 1");
        send(session, QStringLiteral("And then?"));
        QCOMPARE(visibleRows().last(), QStringLiteral("assistant:reply 2"));
        regenerate(undoChoice());
        QCOMPARE(contentOf(regenerated), QStringLiteral("old text"));
        QCOMPARE(visibleRows(), (QStringList{"user:Hello", "assistant:old text", "user:And then?",
                                             "assistant:reply 2"}));
    }

    // A turn whose user text is empty is never sent again: it comes back as it was.
    void unsendableTurnComesBack()
    {
        ChatSession &session = openWith({"user:Hi", "assistant:Hello", "user:", "assistant:x"});
        m_server->route("POST", "/v1/chat/completions", openAiStream({"never"}));
        regenerate(confirm());
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(visibleRows(), (QStringList{"user:Hi", "assistant:Hello", "user:", "assistant:x"}));
        QVERIFY(!session.fields().undoSnapshot->contains("currentAssistantId"));
        QVERIFY(!session.isRequesting());
    }

    // A resend refused by the server brings the previous turn back (visible, unsynced, in the
    // full-text index once), leaves the input box as it was, and keeps no reply id: undo then
    // changes nothing.
    void failedResendRestoresTheTurn()
    {
        ChatSession &session = openWith({"user:question", "assistant:answer"},
                                         Record{{"persistent_memory_enabled", true}});
        const QString userId = idOfVisible("question");
        const QString replyId = idOfVisible("answer");
        wait(DbService().markMessagesAsSynced(kTurnChat, {userId, replyId}));
        session.setInputText(QStringLiteral("a draft"));
        m_server->route("POST", "/v1/chat/completions",
                        ScriptedReply::json("{\"error\":{\"message\":\"bad key\"}}", 401));
        regenerate(confirm(QStringLiteral("kinder")));

        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!toastText().isEmpty()); // the send's advice
        // The failed turn's own messages are taken back without waiting.
        QTRY_COMPARE(visibleRows(), (QStringList{"user:question", "assistant:answer"}));
        QCOMPARE(idOfVisible("question"), userId);
        QCOMPARE(idOfVisible("answer"), replyId);
        for (const Record &row : messageRows(kTurnChat, "id, is_deleted, is_synced")) {
            const QString id = idOf(row);
            if (id == userId || id == replyId)
                QCOMPARE(json::getInt(row, "is_synced", -1), 0);
        }
        QTRY_COMPARE(session.fields().messages.size(), 2);
        QCOMPARE(session.inputText(), QStringLiteral("a draft"));

        auto db = wait(DbService().database());
        Statement indexed(*db, "SELECT message_id FROM fts_messages WHERE chat_id = ?");
        indexed.bind(1, kTurnChat);
        QStringList ids;
        while (indexed.step())
            ids << indexed.text(0);
        ids.sort();
        QStringList expected{userId, replyId};
        expected.sort();
        QCOMPARE(ids, expected);

        const std::optional<Record> &snapshot = session.fields().undoSnapshot;
        QVERIFY(snapshot);
        QCOMPARE(json::getString(*snapshot, "previousAssistantContent"), QStringLiteral("answer"));
        QVERIFY(!snapshot->contains("currentAssistantId"));
        ToastUtils::clearSnackBars();
        regenerate(undoChoice());
        QCOMPARE(m_offers, (QList<bool>{false, true}));
        QCOMPARE(visibleRows(), (QStringList{"user:question", "assistant:answer"}));
        QCOMPARE(toastText(), QString());
    }
};

VANTI_REGISTER_TEST(TestRegenerate)
#include "tst_regenerate.moc"
