// The MCP sessions a chat opens, counted on a loopback MCP server: a chat whose agent calls two
// of the server's tools, the tool test page that calls them too, and a quit with a chat still
// open each end every session they opened, once.
#include "core/chat/ChatSession.h"
#include "core/mcp/McpClient.h"
#include "core/mcp/McpServerConfig.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "tests/support/AgentWire.h"
#include "tests/support/CoroWait.h"
#include "tests/support/FakeMcpServer.h"
#include "tests/support/TestMain.h"
#include "tests/ui/chat/ChatPageFixture.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/mcp/ToolTestPage.h"

#include <QPlainTextEdit>
#include <QSet>
#include <QToolButton>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;

namespace {

void sendText(ChatDetailPage *page, const QString &text)
{
    page->inputField()->setPlainText(text);
    page->inputBox()->findChild<QToolButton *>(QStringLiteral("sendButton"))->click();
}

} // namespace

class TestChatMcpSessions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        T::setChinese(false);
        ChatPageFixture::clearMcpServers();
    }
    void cleanup() { ChatPageFixture::clearMcpServers(); }

    void everySessionEndsWhenItsUserIsDone()
    {
        ChatPageFixture f;
        FakeMcpServer mcp;
        mcp.numberedSessions = true;
        const McpServerConfig server = ChatPageFixture::storeMcpServer(mcp.url(), mcp.requiredHeader, mcp.requiredValue);
        // The model asks for one tool, then the other, then answers: two calls per turn.
        const AgentWire wire(QStringLiteral("openai"));
        int asked = 0;
        f.server.route("POST", "/v1/chat/completions", [&](const RecordedRequest &r) {
            const bool stream = json::getBool(json::tryParse(r.body).value_or(Record::object()), "stream");
            switch (asked++ % 3) {
            case 0:
                return wire.toolCalls({WireCall{QStringLiteral("c1"), QStringLiteral("read_file"), Record{{"path", "/a"}}}}, stream);
            case 1:
                return wire.toolCalls({WireCall{QStringLiteral("c2"), QStringLiteral("ping"), Record::object()}}, stream);
            default:
                return wire.text({QStringLiteral("Done.")}, stream);
            }
        });
        const Record record = f.storeChat(Record{{"api", {{"agentMode", "1"}}},
                                                 {"enabled_mcp_servers", {{toStd(server.id), true}}}});

        // A chat with two tool calls, then left.
        ChatDetailPage *page = f.openPage(record);
        sendText(page, QStringLiteral("Read it"));
        QTRY_VERIFY(asked == 3 && !page->session().isRequesting());
        QCOMPARE(mcp.methods().count("tools/call"), 2);
        QVERIFY(!mcp.openSessions().isEmpty());
        f.closePage(page);
        QTRY_COMPARE(mcp.openSessions(), QByteArrayList());

        // The tool test page, its agent calling both tools, then closed.
        Record api = record["api"];
        api["apiSpec"] = "openai";
        auto *tools = new ToolTestPage(json::getString(record, "id"), api);
        wait(tools->initialize());
        QVERIFY(tools->hasMcpAgent());
        tools->selectTab(1);
        tools->setPrompt(QStringLiteral("Read it"));
        wait(tools->runNormalTest());
        QVERIFY2(tools->logMessages().contains(QStringLiteral("✅ Received response: Done.")),
                 qPrintable(tools->logMessages().join(u'\n')));
        QCOMPARE(mcp.methods().count("tools/call"), 4);
        QVERIFY(!mcp.openSessions().isEmpty());
        delete tools;
        QTRY_COMPARE(mcp.openSessions(), QByteArrayList());

        // A chat still open when the app quits: quitting ends its sessions and waits for the
        // answers.
        page = f.openPage(record);
        sendText(page, QStringLiteral("Again"));
        QTRY_VERIFY(asked == 9 && !page->session().isRequesting());
        QCOMPARE(mcp.methods().count("tools/call"), 6);
        QVERIFY(!mcp.openSessions().isEmpty());
        QVERIFY(McpClient::endAllSessions(kWaitMs));
        QCOMPARE(mcp.openSessions(), QByteArrayList());
        f.closePage(page);

        // Each session ended once.
        const QByteArrayList closed = mcp.closedSessions();
        QCOMPARE(QSet<QByteArray>(closed.cbegin(), closed.cend()).size(), closed.size());
        QCOMPARE(closed.size(), mcp.sessionsOpened);
    }
};

VANTI_REGISTER_TEST(TestChatMcpSessions)

#include "tst_chatmcpsessions.moc"
