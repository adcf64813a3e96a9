// The AI role update page against a loopback chat server: what it sends, how it reads the
// answer, the comparison it shows and the map it hands back through the navigator.
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/TextDiff.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/roles/RoleAITestSupport.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/roles/RoleUpdateAIPage.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::LoopbackServer;
using vanti::test::ScriptedReply;

namespace roleupdatetest {

// The four keys mix plain strings with an array, and they leave out "tags" and "scenario" so that
// answers below can add them. Tests build the role afresh for every comparison, so this function
// has to return the same keys in the same order each time.
Record sampleRole()
{
    return Record{{"name", "Aria"},
                  {"description", "A quiet knight."},
                  {"personality", "Calm"},
                  {"alternate_greetings", Record::array({"Hello", "Good day"})}};
}

// The messages of the last chat request.
Record sentMessages(const LoopbackServer &server)
{
    // A body that doesn't parse gives a default Record, so the callers' checks fail as ordinary
    // test failures instead of reading from a missing value.
    const auto body = json::tryParse(server.lastRequest().body);
    return body ? json::valueOrNull(*body, "messages") : Record();
}

QString systemPromptSent(const LoopbackServer &server)
{
    const Record messages = sentMessages(server);
    // The guard keeps messages[0] from being read on an empty or non-array value. The fallback is
    // an empty string, which also passes a check that something is absent, so tests pair such
    // checks with one for text that must be present.
    return messages.is_array() && !messages.empty() ? json::getString(messages[0], "content") : QString();
}

// Goes through the real input field, then runs the page's submit coroutine to its end, so a test
// can check the page on the next line. A test that expects a request must enqueue the reply before
// calling this.
void submit(RoleUpdateAIPage &page, const QString &description)
{
    page.descriptionField()->setText(description);
    test::wait(page._submitModification());
}

// The comparison's text as the view shows it: every run, in order.
QString expectedComparison(const Record &before, const Record &after)
{
    QString text;
    // Each run's text is appended whatever its kind, so the result covers both sides of the
    // comparison. The expectation uses the same TextDiff call as its source, so it checks which
    // two maps the page compares and how they are printed, not the diff algorithm itself.
    for (const auto &run : TextDiff::compute(json::dumpPretty(before), json::dumpPretty(after)))
        text += run.text;
    return text;
}

} // namespace roleupdatetest

using namespace roleupdatetest;

class TestRoleUpdateAIPage : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::ShellFixture> m_shell;
    // Declared after the shell, so it is destroyed first, the same order that cleanup() uses.
    std::unique_ptr<LoopbackServer> m_server;

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row. The server has to exist
    // before the API config is saved, because the config is built from it. English is set because
    // the toast checks compare English text, and the route must be installed before a navigator
    // can push the page by name.
    void init()
    {
        test::resetGlobals();
        T::setChinese(false);
        m_shell = std::make_unique<test::ShellFixture>();
        m_server = std::make_unique<LoopbackServer>();
        StorageService().saveApiConfigs({test::roleai::loopbackApiConfig(*m_server)});
        ToastUtils::clearSnackBars();
        ShellTheme::apply(QColor(0x67, 0x50, 0xa4));
        RoleUpdateAIPage::installRoute();
    }
    void cleanup()
    {
        // Teardown reverses init(): the server goes first, then the shell, and the globals are
        // reset last so that the next test starts from a known state. Qt Test calls this after a
        // failed test too.
        m_server.reset();
        m_shell.reset();
        test::resetGlobals();
    }

    void fencedAnswerIsCompared()
    {
        RoleUpdateAIPage page(sampleRole());
        page.show();
        m_server->enqueue(test::openAiWhole(
            QStringLiteral("```json\n{\"name\": \"Aria\", \"description\": \"A loud knight.\"}\n```")));
        submit(page, QStringLiteral("  make her loud  "));

        QVERIFY(page.isShowingComparison());
        QVERIFY(page.acceptButton()->isVisible());
        // The answer replaces the role and is not merged into it: "personality" and
        // "alternate_greetings" are missing from the answer, so they are missing here too. The
        // dump also fixes the key order.
        QCOMPARE(json::dump(page.modifiedMap()), std::string(R"({"name":"Aria","description":"A loud knight."})"));
        QCOMPARE(page.comparisonView()->toPlainText(), expectedComparison(sampleRole(), page.modifiedMap()));
        // The role goes out as compact JSON in the system prompt, the description trimmed.
        const Record messages = sentMessages(*m_server);
        // Exactly two messages go out: the system prompt at index 0, which systemPromptSent()
        // reads, and the user's request at index 1.
        QCOMPARE(messages.size(), size_t(2));
        QVERIFY(systemPromptSent(*m_server).contains(json::dumpQ(sampleRole())));
        QCOMPARE(json::getString(messages[1], "role"), QStringLiteral("user"));
        QCOMPARE(json::getString(messages[1], "content"), QStringLiteral("make her loud"));
        QVERIFY(page.submitButton()->isEnabled());
    }

    // A code fence is only accepted when it makes up the whole answer, so the first row is refused
    // although it holds a valid object. The array is valid JSON of the wrong type, and the last
    // row is no JSON at all.
    void answersThatAreNoObjectAreRefused_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("prose around the fence") << "Here you go:\n```json\n{\"name\": \"B\"}\n```\nEnjoy!";
        QTest::newRow("array") << "[{\"name\": \"B\"}]";
        QTest::newRow("plain text") << "I cannot do that.";
    }
    void answersThatAreNoObjectAreRefused()
    {
        QFETCH(QString, answer);
        RoleUpdateAIPage page(sampleRole());
        page.show();
        m_server->enqueue(test::openAiWhole(answer));
        submit(page, QStringLiteral("change"));
        // Only the fixed start of the message is compared, because the text after the colon
        // depends on the answer. The second argument prints the actual toast when the check fails.
        QVERIFY2(test::toastText().startsWith(QStringLiteral(
                     "AI modification failed: Exception: AI return data format incorrect: ")),
                 qPrintable(test::toastText()));
        QVERIFY(!page.isShowingComparison());
        // A refused answer leaves the map at the initial role, and the submit button is usable
        // again for another try.
        QCOMPARE(page.modifiedMap(), sampleRole());
        QVERIFY(page.submitButton()->isEnabled());
    }

    void noApiConfigIsTold()
    {
        // Overwrites the config saved by init(). Each StorageService() is a temporary object, yet
        // the page sees this empty list because they all work on the same stored data.
        StorageService().saveApiConfigs({});
        RoleUpdateAIPage page(sampleRole());
        submit(page, QStringLiteral("change"));
        QCOMPARE(test::toastText(), QStringLiteral("AI modification failed: Exception: No available API config"));
        QVERIFY(m_server->requests().isEmpty());
    }

    void blankDescriptionSendsNothing()
    {
        RoleUpdateAIPage page(sampleRole());
        // Three spaces trim to nothing, so the page stops before any request, and no reply needs
        // to be enqueued.
        submit(page, QStringLiteral("   "));
        QCOMPARE(test::toastText(), QStringLiteral("Please input modify description"));
        QVERIFY(m_server->requests().isEmpty());
    }

    // {{original}} stands for the built-in prompt and {{role_data}} for the role as compact JSON.
    // The second column tells whether the built-in prompt should end up between PREFIX and SUFFIX.
    void customPromptIsUsed_data()
    {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<bool>("builtInKept");
        QTest::newRow("with original") << "PREFIX {{original}} SUFFIX" << true;
        QTest::newRow("without original") << "Only this: {{role_data}}" << false;
    }
    void customPromptIsUsed()
    {
        QFETCH(QString, custom);
        QFETCH(bool, builtInKept);
        StorageService().saveCustomPrompts(Record{{"roleUpdateAISystemPrompt", toStd(custom)}});
        RoleUpdateAIPage page(sampleRole());
        m_server->enqueue(test::openAiWhole(QStringLiteral("{\"name\": \"B\"}")));
        submit(page, QStringLiteral("change"));
        const QString sent = systemPromptSent(*m_server);
        // In the first row the custom text has no {{role_data}} of its own, so the role can only
        // come from the inserted built-in prompt. Placeholders inside the inserted text must
        // therefore be filled as well.
        QVERIFY(sent.contains(json::dumpQ(sampleRole())));
        QVERIFY(!sent.contains(QStringLiteral("{{role_data}}")));
        QVERIFY(!sent.contains(QStringLiteral("{{original}}")));
        QCOMPARE(sent.startsWith(QStringLiteral("PREFIX ")), builtInKept);
        QCOMPARE(sent.endsWith(QStringLiteral(" SUFFIX")), builtInKept);
        // Without {{original}} nothing is added around the custom text: the prompt is exactly
        // "Only this: " followed by the compact role.
        if (!builtInKept)
            QCOMPARE(sent, QStringLiteral("Only this: ") + json::dumpQ(sampleRole()));
    }

    void resubmitComparesWithTheInitialRole()
    {
        RoleUpdateAIPage page(sampleRole());
        page.show();
        m_server->enqueue(test::openAiWhole(QStringLiteral("{\"name\": \"First\"}")));
        submit(page, QStringLiteral("one"));
        QVERIFY(page.isShowingComparison());
        // Discarding returns to the input view: the map goes back to the initial role, while the
        // typed description stays so that the user can refine it.
        page._discardChanges();
        QVERIFY(!page.isShowingComparison());
        QVERIFY(!page.acceptButton()->isVisible());
        QCOMPARE(page.modifiedMap(), sampleRole());
        QCOMPARE(page.descriptionField()->text(), QStringLiteral("one"));

        m_server->enqueue(test::openAiWhole(QStringLiteral("{\"name\": \"Second\"}")));
        submit(page, QStringLiteral("two"));
        // The left side must still be the sample role. Comparing against the discarded {"name":
        // "First"} would lose the description, personality and greetings from the expected text.
        QCOMPARE(page.comparisonView()->toPlainText(),
                 expectedComparison(sampleRole(), Record{{"name", "Second"}}));
        // The second request still carries the role as received.
        QVERIFY(systemPromptSent(*m_server).contains(json::dumpQ(sampleRole())));
    }

    void routeWithoutArgumentUsesAnEmptyRole()
    {
        AppNavigator navigator;
        // A plain widget serves as the bottom page, so the role page is pushed on top of
        // something.
        navigator.push(new QWidget);
        auto *page = qobject_cast<RoleUpdateAIPage *>(navigator.pushNamed(RoleUpdateAIPage::routeName));
        QVERIFY(page);
        m_server->enqueue(test::openAiWhole(QStringLiteral("{}")));
        submit(*page, QStringLiteral("anything"));
        // A missing argument has to become an empty object in the prompt, with the placeholder
        // filled rather than left standing.
        QVERIFY(systemPromptSent(*m_server).contains(QStringLiteral("{}")));
        QVERIFY(!systemPromptSent(*m_server).contains(QStringLiteral("{{role_data}}")));
    }

    void acceptHandsTheAnswerBack()
    {
        AppNavigator navigator;
        navigator.push(new QWidget);
        // The page is on top as soon as this call returns, but the result stays pending until the
        // page closes. So the test drives the page first and waits only after _acceptChanges();
        // waiting earlier would leave nothing to finish it.
        auto waiting = navigator.pushNamedForResult(RoleUpdateAIPage::routeName,
                                                    RoleUpdateAIPage::routeArguments(sampleRole()));
        auto *page = qobject_cast<RoleUpdateAIPage *>(navigator.top());
        QVERIFY(page);
        // Keys reordered, one added, one removed.
        m_server->enqueue(test::openAiWhole(
            QStringLiteral("{\"personality\": \"Loud\", \"name\": \"Aria\", \"tags\": [\"x\"]}")));
        submit(*page, QStringLiteral("reorder"));
        page->_acceptChanges();
        const std::optional<QVariant> result = test::wait(std::move(waiting));
        const std::optional<Record> map = RoleUpdateAIPage::resultMap(result);
        QVERIFY(map);
        // The map arrives with the answer's own key order, the new "tags" and without the dropped
        // keys, so neither sorting nor merging happens on the way through the navigator.
        QCOMPARE(json::dump(*map), std::string(R"({"personality":"Loud","name":"Aria","tags":["x"]})"));
        // Accepting also pops the page, which leaves just the bottom widget.
        QCOMPARE(navigator.depth(), 1);
    }

    void closingReturnsNothing()
    {
        AppNavigator navigator;
        navigator.push(new QWidget);
        auto waiting = navigator.pushNamedForResult(RoleUpdateAIPage::routeName,
                                                    RoleUpdateAIPage::routeArguments(sampleRole()));
        QVERIFY(qobject_cast<RoleUpdateAIPage *>(navigator.top()));
        // Leaves by the title bar's back action, as a user would. The result is then no map at
        // all, which a caller can tell apart from an accepted empty one.
        PageTitleBar::visibleIn(navigator.top())->goBack();
        QVERIFY(!RoleUpdateAIPage::resultMap(test::wait(std::move(waiting))));
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // The language has to be set before T::pick() runs below, since that chooses the Chinese
        // or English text by the current language.
        test::useLanguage(chinese);
        RoleUpdateAIPage page(sampleRole());
        page.resize(720, 820);
        page.show();
        // The answer changes the description, adds a scenario and keeps the other keys, so the
        // picture shows changed, added and unchanged lines together.
        m_server->enqueue(test::openAiWhole(QStringLiteral(
            "{\"name\": \"Aria\", \"description\": \"A cheerful knight who jokes.\", "
            "\"personality\": \"Calm\", \"scenario\": \"A tavern\", "
            "\"alternate_greetings\": [\"Hello\", \"Good day\"]}")));
        submit(page, T::pick("让她更开朗，加一个场景", "Make her cheerful and add a scenario"));
        QVERIFY(page.isShowingComparison());
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("role_update_ai_%1").arg(chinese ? "zh" : "en"),
                             {"Aria", T::pick("让她更开朗，加一个场景", "Make her cheerful and add a scenario")});
    }
};

VANTI_REGISTER_TEST(TestRoleUpdateAIPage)
#include "tst_roleupdateaipage.moc"
