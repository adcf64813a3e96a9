// Suggested replies against the loopback server: what the request quotes, how the two slots
// fill from a streamed or one-shot reply, the notices, and one generation at a time.
#include "core/chat/ChatSession.h"
#include "core/chat/ChatSuggestions.h"
#include "core/chat/ChatTurnRules.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "tests/core/chat/ChatTurnFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/HeldPrepareService.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include <QScopeGuard>
#include <QTest>

using namespace vanti;
using namespace vanti::test;

namespace {

// Ten messages m0..m9 from the user and the role in turn.
QList<Record> tenMessages()
{
    // Ids start at 1 and contents at 0, so the message "m4" has the id 5. Even contents belong to
    // the user, and the list ends with the assistant's m9.
    QList<Record> messages;
    for (int i = 0; i < 10; ++i)
        messages << Record{{"id", i + 1},
                           {"role", i % 2 ? "assistant" : "user"},
                           {"content", QStringLiteral("m%1").arg(i).toStdString()}};
    return messages;
}

} // namespace

// Each case opens a session from the fixture, puts messages straight into its fields, sets the
// server's answer and then runs ChatSuggestions on that session. The results are read back from
// the session's fields, the server's recorded requests and the notice text.
class TestSuggestions : public ChatTurnCase
{
    Q_OBJECT
private slots:
    void init() { startCase(); }
    void cleanup()
    {
        // One row of slotFilling ends with a failure notice while the next expects none, so a
        // notice must not outlive its row.
        ToastUtils::hideCurrentSnackBar();
        endCase();
    }

    // The prompt quotes the last six visible messages, the context holds all ten; a continue
    // turn is in neither.
    void requestQuotesTheConversation()
    {
        ChatSession &session = open();
        QList<Record> messages = tenMessages();
        // The continue turn is the newest message on purpose. If it were counted before being
        // filtered out, the last six would be m5 to m9 plus this one, and the check for m4 below
        // would fail.
        messages << Record{{"id", 11}, {"role", "user"}, {"content", toStd(ChatTurnRules::continueSentinel)}};
        session.fields().messages = messages;
        m_server->route("POST", "/v1/chat/completions", openAiStream({"Yes\nNo"}));
        ChatSuggestions suggestions(session);
        test::wait(suggestions._generateSuggestedReplies());
        QCOMPARE(m_server->requests().size(), 1);
        const QList<Record> sent = requestMessages(m_server->requests().first());
        // At least one context message, then the prompt with the quote, then the instruction. The
        // checks below count from the end, so they hold however many entries come before.
        QVERIFY(sent.size() >= 3);
        QCOMPARE(requestText(sent.last()), ChatSuggestions::instruction());
        const QString prompt = requestText(sent.at(sent.size() - 2));
        // The colon before and the line break after tie the match to a quoted speaker line. m3
        // must be absent and m4 present, which pins the quote to exactly the last six.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(prompt.contains(QStringLiteral(": m%1\n").arg(i)), i >= 4);
        QVERIFY(!prompt.contains(ChatTurnRules::continueSentinel));
        // Everything before the last two entries is context. Only the presence of m0 to m9 is
        // checked, so further entries there, such as a system prompt, would not fail the test.
        QStringList context;
        for (qsizetype i = 0; i < sent.size() - 2; ++i)
            context << requestText(sent.at(i));
        for (int i = 0; i < 10; ++i)
            QVERIFY2(context.contains(QStringLiteral("m%1").arg(i)), qPrintable(context.join(u'|')));
        QVERIFY(!context.join(u'|').contains(ChatTurnRules::continueSentinel));
        QCOMPARE(session.fields().suggestedReplies, (QStringList{"Yes", "No"}));
        // A finished run leaves the list shown and both busy states off: the generating flag of
        // the suggestions and the session's own requesting state.
        QVERIFY(session.fields().showSuggestedReplies);
        QVERIFY(!session.fields().isGeneratingSuggestions);
        QVERIFY(!session.isRequesting());
    }

    // The rows differ in how the reply arrives as well as in its text. Blank replies are the case
    // to watch, since the streamed and the one-shot path end differently for them.
    void slotFilling_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("toast");
        // The pieces join to "\nA\n   \nB\nC" and break in the middle of the blank line's
        // surroundings, so the slots have to come from the text gathered so far and not from
        // single pieces.
        QTest::newRow("blank lines") << true << QStringList{"\nA\n", "   \nB", "\nC"}
                                     << QStringList{"A", "B"} << true << "";
        QTest::newRow("one line") << true << QStringList{"Only one"} << QStringList{"Only one", ""}
                                  << true << "";
        // A stream that brings nothing but spaces counts as a failure: the list is hidden and a
        // notice appears. The one-shot row with spaces below expects the opposite, a shown list
        // with two empty slots and no notice.
        QTest::newRow("streamed spaces") << true << QStringList{"   ", " "} << QStringList{"", ""}
                                         << false << "Generate suggested replies failed";
        // This also fills no slot, yet it is no failure: the stream did bring text, even though
        // nothing is left of it once the think block is gone.
        QTest::newRow("think only") << true << QStringList{"<think>hmm</think>"}
                                    << QStringList{"", ""} << true << "";
        QTest::newRow("one-shot") << false << QStringList{"First\n\nSecond"}
                                  << QStringList{"First", "Second"} << true << "";
        QTest::newRow("one-shot spaces") << false << QStringList{"   "} << QStringList{"", ""}
                                         << true << "";
    }
    void slotFilling()
    {
        QFETCH(bool, stream);
        QFETCH(QStringList, pieces);
        // With an empty patch the session streams; only the one-shot rows need to switch it off.
        ChatSession &session = open(stream ? Record::object() : Record{{"stream_enabled", false}});
        session.fields().messages = tenMessages();
        // Both forms carry the same text, for the one-shot reply joined without a separator, so a
        // row's line breaks have to be inside its pieces.
        m_server->route("POST", "/v1/chat/completions",
                        stream ? openAiStream(pieces) : openAiWhole(pieces.join(QString())));
        ChatSuggestions suggestions(session);
        // The slots as each update showed them while the generation ran.
        QList<QStringList> whileGenerating;
        // Declared after the list the lambda writes to, so it is destroyed first and takes the
        // connection with it before that list is gone. The session itself belongs to the fixture
        // and can still signal later.
        QObject watching; // the watch ends with this test
        // Connected before the run starts, so that the earliest updates are seen. Updates outside
        // the generating phase are left out, as the final slots are checked separately.
        connect(&session, &ChatSession::stateChanged, &watching, [&] {
            if (session.fields().isGeneratingSuggestions)
                whileGenerating << session.fields().suggestedReplies;
        });
        test::wait(suggestions._generateSuggestedReplies());
        // One request for either form: a blank reply is not asked for again.
        QCOMPARE(m_server->requests().size(), 1);
        QTEST(session.fields().suggestedReplies, "expected");
        QTEST(session.fields().showSuggestedReplies, "shown");
        QTEST(toastText(), "toast");
        QVERIFY(!session.fields().isGeneratingSuggestions);
        QVERIFY(!session.isRequesting());
        if (!stream) {
            // One request and no partial updates: the slots stay empty until it is done.
            for (const QStringList &shown : std::as_const(whileGenerating))
                QCOMPARE(shown, (QStringList{QString(), QString()}));
        }
    }

    // A second request while one runs is dropped.
    void oneGenerationAtATime()
    {
        ChatSession &session = open();
        session.fields().messages = tenMessages();
        // The reply comes in two pieces, with the second slot's text only in the later one, so the
        // finished slots show that the first run went on to its end.
        m_server->route("POST", "/v1/chat/completions", openAiStream({"A", "\nB"}, 50));
        ChatSuggestions suggestions(session);
        auto first = suggestions._generateSuggestedReplies();
        // Started before the first task has been waited for, so it meets the generating state that
        // the first one set.
        auto second = suggestions._generateSuggestedReplies();
        // Both tasks work on `suggestions` and are waited for before it goes out of scope. A
        // second run that was not dropped would show as a second request on the server.
        test::wait(std::move(second));
        test::wait(std::move(first));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(session.fields().suggestedReplies, (QStringList{"A", "B"}));
    }

    // A refused one-shot request ends hidden with the error's text.
    void failureShowsTheError()
    {
        ChatSession &session = open(Record{{"stream_enabled", false}});
        session.fields().messages = tenMessages();
        // The status 401 makes the request fail as a whole, in contrast to the blank stream above,
        // which fails with a fixed notice and no error text after it.
        m_server->route("POST", "/v1/chat/completions",
                        ScriptedReply::json("{\"error\":{\"message\":\"bad key\"}}", 401));
        ChatSuggestions suggestions(session);
        test::wait(suggestions._generateSuggestedReplies());
        QVERIFY(toastText().startsWith(QStringLiteral("Generate suggested replies failed: ")));
        // The wording of the error is left open; the test only asks that something follows the
        // prefix.
        QVERIFY(toastText().size() > QStringLiteral("Generate suggested replies failed: ").size());
        QVERIFY(!session.fields().showSuggestedReplies);
        QVERIFY(!session.fields().isGeneratingSuggestions);
        QVERIFY(!session.isRequesting());
    }

    // A stream cancelled by a reset or a new topic (or the session going away) ends idle and
    // quiet: no spinner left behind, nothing shown, no notice.
    void cancelledStreamEndsIdle_data()
    {
        QTest::addColumn<bool>("dispose");
        QTest::newRow("reset or new topic") << false;
        QTest::newRow("dispose") << true;
    }
    // Both rows stop the same running stream, once through cancelStreams() and once by disposing
    // of the whole session, and then let the generation finish by itself.
    void cancelledStreamEndsIdle()
    {
        QFETCH(bool, dispose);
        ChatSession &session = open();
        session.fields().messages = tenMessages();
        m_server->route("POST", "/v1/chat/completions", openAiStream({"A", "\nB", "\nC"}, 2000));
        ChatSuggestions suggestions(session);
        auto generating = suggestions._generateSuggestedReplies();
        // The stop has to hit a request that is already under way. Without this wait it could come
        // before anything was sent and the test would cover a different path.
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(session.fields().isGeneratingSuggestions);
        if (dispose)
            session.dispose();
        else
            session.cancelStreams();
        // Stopping the stream does not end the coroutine at once; its closing steps reset the
        // flags, so they are read only after the task has finished.
        test::wait(std::move(generating));
        QVERIFY(!session.fields().isGeneratingSuggestions);
        QVERIFY(!session.isRequesting());
        QCOMPARE(toastText(), QString());
        // Checked only for the session that lives on; after a dispose the test makes no demand on
        // this flag.
        if (!dispose)
            QVERIFY(!session.fields().showSuggestedReplies);
    }

    // A session closed while the suggestion request is being built on a worker sends nothing
    // and shows nothing.
    void sessionClosedWhileTheRequestIsBuiltSendsNothing()
    {
        ChatSession &session = open();
        session.fields().messages = tenMessages();
        auto service = std::make_shared<HeldPrepareService>(*m_server);
        // A failing check leaves the function early, and this guard then still lets the held
        // worker go. On the normal path release() runs twice, so it has to accept a second call.
        // The lambda keeps its own shared pointer to the service.
        const auto releasing = qScopeGuard([service] { service->release(); });
        session.setChatService(service);
        m_server->route("POST", "/v1/chat/completions", openAiStream({"Yes\nNo"}));
        ChatSuggestions suggestions(session);
        auto generating = suggestions._generateSuggestedReplies();
        // Waits until the worker is really stopped inside the building of the request; only then
        // does the dispose below fall in the gap between building and sending.
        QTRY_VERIFY(service->holding());
        // The order matters: the session is closed first and the worker released second, so the
        // built request comes back to a session that is already gone.
        session.dispose();
        service->release();
        test::wait(std::move(generating));
        // The service and the server are both asked, so a request that was opened but never
        // arrived would be noticed as well.
        QCOMPARE(service->opened(), 0);
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(!session.fields().isGeneratingSuggestions);
        QCOMPARE(session.fields().suggestedReplies, (QStringList{QString(), QString()}));
        QVERIFY(!session.isRequesting());
        QCOMPARE(toastText(), QString());
    }

    // A picked suggestion goes into the input with the caret at its end and hides the list.
    void selectPutsTheTextIntoTheInput()
    {
        // No request is needed here: the slots are set by hand, as if a generation had just filled
        // them.
        ChatSession &session = open();
        session.fields().showSuggestedReplies = true;
        session.fields().suggestedReplies = {"Sure", "No"};
        ChatSuggestions suggestions(session);
        int focus = 0;
        connect(&suggestions, &ChatSuggestions::inputFocusRequested, this, [&] { ++focus; });
        suggestions._selectSuggestedReply(QStringLiteral("Sure"));
        QCOMPARE(session.inputText(), QStringLiteral("Sure"));
        QVERIFY(!session.fields().showSuggestedReplies);
        // Picking clears only the flag that shows the list; the texts stay in the slots.
        QCOMPARE(session.fields().suggestedReplies, (QStringList{"Sure", "No"}));
        QCOMPARE(focus, 1);
        // With false as the second argument the pick asks for no focus, so the counter stays at 1.
        suggestions._selectSuggestedReply(QStringLiteral("No"), false);
        QCOMPARE(focus, 1);
    }
};

VANTI_REGISTER_TEST(TestSuggestions)
#include "tst_suggestions.moc"
