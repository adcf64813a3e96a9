// What the chat page's input shows while it cannot take a turn, driven as a user would on
// loopback servers: a send while the chat is still set up (an MCP server slow to list its
// tools) waits visibly and goes once; while a reply is produced the field looks read-only and
// says why, and the keys typed meanwhile do not pretend to arrive.
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/ChatSession.h"
#include "core/mcp/McpServerConfig.h"
#include "core/mcp/McpServerService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "tests/support/CoroWait.h"
#include "tests/support/FakeMcpServer.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chat/ChatPageFixture.h"
#include "ui/chat/ChatDetailPage.h"

#include <QPlainTextEdit>
#include <QToolButton>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;

namespace {

QToolButton *sendButton(ChatDetailPage *page)
{
    return page->inputBox()->findChild<QToolButton *>(QStringLiteral("sendButton"));
}

// The user turns of the requests the model server received.
QStringList userTurns(const LoopbackServer &server)
{
    QStringList out;
    for (const RecordedRequest &r : server.requests()) {
        const Record body = json::tryParse(r.body).value_or(Record::object());
        const Record messages = body.value("messages", Record::array());
        for (const Record &m : messages) {
            if (json::getString(m, "role") == u"user")
                out << json::getString(m, "content");
        }
    }
    return out;
}

} // namespace

class TestChatSendState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        T::setChinese(false);
        ChatPageFixture::clearMcpServers();
    }
    void cleanup()
    {
        ChatPageFixture::clearMcpServers();
        McpServerService::setListingTimeoutMs(10'000);
        T::setChinese(false);
    }

    // While the chat's MCP server holds its tool list the chat is not ready: Send keeps the
    // text, makes the field read-only and says that the message goes once the chat is ready;
    // another press (or Ctrl+Enter) adds nothing. Once the list comes, the message reaches the
    // model once and the field is free again.
    void sendDuringTheSetUpWaitsVisiblyThenGoesOnce_data()
    {
        addLanguageRows();
    }
    void sendDuringTheSetUpWaitsVisiblyThenGoesOnce()
    {
        QFETCH(bool, chinese);
        // The set-up must not give the server up while the test holds its list.
        McpServerService::setListingTimeoutMs(10 * kWaitMs);
        ChatPageFixture f;
        useLanguage(chinese);
        FakeMcpServer mcp;
        mcp.holdListing = true;
        const McpServerConfig server = ChatPageFixture::storeMcpServer(mcp.url(), mcp.requiredHeader, mcp.requiredValue);
        f.server.route("POST", "/v1/chat/completions", openAiStream({QStringLiteral("Hello back.")}));
        const Record record = f.storeChat(Record{{"api", {{"agentMode", "1"}}},
                                                 {"enabled_mcp_servers", {{toStd(server.id), true}}}});
        ChatDetailPage *page = ChatDetailPage::forRecord(record);
        page->resize(480, 800);
        page->show();
        QTRY_COMPARE(mcp.http.heldPieces(), 1);
        QVERIFY(!page->session().isReady());

        page->inputField()->setPlainText(QStringLiteral("Hello"));
        QVERIFY(sendButton(page)->isEnabled());
        sendButton(page)->click();
        QCOMPARE(page->inputField()->toPlainText(), QStringLiteral("Hello"));
        QVERIFY(page->inputField()->isReadOnly());
        QCOMPARE(page->inputBox()->noticeText(),
                 chinese ? QStringLiteral("正在准备聊天，准备好后即发送…")
                         : QStringLiteral("Setting up the chat: the message is sent once it is ready…"));
        QVERIFY(!sendButton(page)->isEnabled());
        saveScreenshot(page, chinese ? QStringLiteral("chat-send-waits-for-setup-zh")
                                     : QStringLiteral("chat-send-waits-for-setup-en"));
        sendButton(page)->click();
        QTest::keyClick(page->inputField(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(f.server.requests().isEmpty());

        mcp.holdListing = false;
        mcp.http.releaseHeld();
        QTRY_VERIFY(page->model().rowCount() == 2 && !page->session().isRequesting());
        QCOMPARE(json::getString(page->model().message(1), "content"), QStringLiteral("Hello back."));
        QCOMPARE(userTurns(f.server), QStringList{QStringLiteral("Hello")});
        QCOMPARE(page->inputField()->toPlainText(), QString());
        QVERIFY(!page->inputField()->isReadOnly());
        QCOMPARE(page->inputBox()->noticeText(), QString());
        f.closePage(page);
    }

    // While a reply streams the field is read-only and looks it: it says why, and keys typed
    // meanwhile leave it as it is; when the reply ends the field takes keys again.
    void fieldLooksReadOnlyWhileAReplyStreams_data()
    {
        addLanguageRows();
    }
    void fieldLooksReadOnlyWhileAReplyStreams()
    {
        QFETCH(bool, chinese);
        ChatPageFixture f;
        useLanguage(chinese);
        ScriptedReply slow = openAiStream({QStringLiteral("Once upon"), QStringLiteral(" a time.")});
        slow.chunks[1].held = true;
        f.server.enqueue(slow);
        ChatDetailPage *page = f.openPage(f.storeChat());
        QVERIFY(!page->inputField()->isReadOnly());
        QCOMPARE(page->inputBox()->noticeText(), QString());
        page->inputField()->setPlainText(QStringLiteral("Tell me a story"));
        sendButton(page)->click();
        QTRY_COMPARE(f.server.heldPieces(), 1);
        QTRY_COMPARE(page->model().rowCount(), 2);

        QVERIFY(page->inputField()->isReadOnly());
        QCOMPARE(page->inputBox()->noticeText(),
                 chinese ? QStringLiteral("正在生成回复，结束后才能输入")
                         : QStringLiteral("A reply is being written: you can type again when it ends"));
        QCOMPARE(page->inputField()->viewport()->cursor().shape(), Qt::ForbiddenCursor);
        page->inputField()->setFocus();
        QTest::keyClicks(page->inputField(), QStringLiteral("typed meanwhile"));
        QCOMPARE(page->inputField()->toPlainText(), QString());
        saveScreenshot(page, chinese ? QStringLiteral("chat-input-read-only-zh")
                                     : QStringLiteral("chat-input-read-only-en"));

        f.server.releaseHeld();
        QTRY_VERIFY(!page->session().isRequesting());
        QTRY_VERIFY(!page->inputField()->isReadOnly());
        QCOMPARE(page->inputBox()->noticeText(), QString());
        QCOMPARE(page->inputField()->viewport()->cursor().shape(), Qt::IBeamCursor);
        QTest::keyClicks(page->inputField(), QStringLiteral("now"));
        QCOMPARE(page->inputField()->toPlainText(), QStringLiteral("now"));
        f.closePage(page);
    }
};

VANTI_REGISTER_TEST(TestChatSendState)

#include "tst_chatsendstate.moc"
