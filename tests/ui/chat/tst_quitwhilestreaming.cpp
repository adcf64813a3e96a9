// Closing the app's window while a reply streams in: the app ends at once, without waiting for
// the stream (here it never ends). The reply is stored as it stands, every piece that arrived,
// and its connection is closed; an MCP server that never answers its goodbye does not hold the
// quit either. The quit runs as the app runs it once its event loop has ended.
#include "core/chat/ChatSession.h"
#include "core/mcp/McpServerConfig.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "tests/support/FakeMcpServer.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"
#include "tests/ui/chat/ChatPageFixture.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/shell/AppInstance.h"
#include "ui/shell/AppShutdown.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;

namespace {

void sendTurnAndStream(ChatDetailPage *page, const QString &text)
{
    page->inputField()->setPlainText(text);
    page->inputBox()->findChild<QToolButton *>(QStringLiteral("sendButton"))->click();
}

// The page in the app's window, as the app shows a chat.
void showInWindow(MainWindow &window, ChatDetailPage *page)
{
    window.setCentralWidget(page);
    window.resize(480, 800);
    AppInstance::endWithWindow(&window);
    window.show();
}

// Closes the window as the user does and runs the app's loop until that ends it (a loop that
// would run on is ended after the hang bound), then quits as the app does. Answers the loop's
// exit code.
int closeAndQuit(MainWindow &window, int goodbyeWaitMs = AppShutdown::kGoodbyeWaitMs)
{
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    stuck.start(kWaitMs);
    const int code = QApplication::exec();
    stuck.stop();
    AppShutdown::run(window, goodbyeWaitMs);
    return code;
}

} // namespace

class TestQuitWhileStreaming : public QObject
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
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        ChatPageFixture::clearMcpServers();
    }

    void closingStoresTheReplyAsItStands_data()
    {
        QTest::addColumn<QStringList>("pieces");
        // 9 characters are written as they arrive; the 17 after the second piece would wait for
        // a later write that never comes.
        QTest::addRow("the stored text behind the stream")
            << QStringList{QStringLiteral("Once upon"), QStringLiteral(" a time.")};
        // 2 characters: nothing was written while it streamed.
        QTest::addRow("nothing stored yet") << QStringList{QStringLiteral("Hi")};
        QTest::addRow("Chinese") << QStringList{QStringLiteral("从前，"), QStringLiteral("有一座山")};
    }
    void closingStoresTheReplyAsItStands()
    {
        QFETCH(QStringList, pieces);
        ChatPageFixture f;
        // The pieces, then one the server holds for ever: the stream never ends by itself.
        ScriptedReply reply = openAiStream(pieces + QStringList{QStringLiteral(" never sent")});
        reply.chunks[pieces.size()].held = true;
        f.server.enqueue(reply);
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        QPointer<ChatDetailPage> page = f.openPage(record);
        MainWindow window;
        showInWindow(window, page);

        QString shown;
        connect(&page->session(), &ChatSession::streamedText, this,
                [&shown](qint64, const QString &text) { shown = text; });
        sendTurnAndStream(page, QStringLiteral("Tell me a story"));
        const QString arrived = pieces.join(QString());
        QTRY_COMPARE(shown, arrived);
        QCOMPARE(f.server.heldPieces(), 1);
        QTRY_COMPARE(f.server.openConnections(), 1);

        QCOMPARE(closeAndQuit(window), 0);
        QVERIFY(!page);
        // The stream was not waited for: its next piece is still held.
        QCOMPARE(f.server.heldPieces(), 1);
        QTRY_COMPARE(f.server.openConnections(), 0);

        // The turn stays, its reply as it stood.
        const QList<Record> rows = f.rows(chatId);
        QVERIFY(rows.size() >= 2);
        const Record &asked = rows[rows.size() - 2];
        const Record &answered = rows.last();
        QCOMPARE(json::getString(asked, "content"), QStringLiteral("Tell me a story"));
        QCOMPARE(json::getString(answered, "role"), QStringLiteral("assistant"));
        QCOMPARE(json::getString(answered, "content"), arrived);
        QCOMPARE(json::getInt(asked, "is_deleted"), 0);
        QCOMPARE(json::getInt(answered, "is_deleted"), 0);
    }

    void anUnansweredGoodbyeDoesNotHoldTheQuit()
    {
        ChatPageFixture f;
        FakeMcpServer mcp;
        const McpServerConfig server =
            ChatPageFixture::storeMcpServer(mcp.url(), mcp.requiredHeader, mcp.requiredValue);
        const Record record = f.storeChat(Record{{"api", {{"agentMode", "1"}}},
                                                 {"enabled_mcp_servers", {{toStd(server.id), true}}}});
        MainWindow window;
        showInWindow(window, f.openPage(record));
        QTRY_VERIFY(mcp.sessionsOpened > 0);
        // From now on the server never answers a goodbye.
        mcp.holdGoodbyes = true;
        const qsizetype endedBefore = mcp.closedSessions().size();

        // The goodbye was sent and the quit ended with its answer still held.
        QCOMPARE(closeAndQuit(window, 100), 0);
        QTRY_COMPARE(mcp.closedSessions().size(), endedBefore + 1);
        QCOMPARE(mcp.closedSessions().last(), mcp.session);
        QCOMPARE(mcp.http.heldPieces(), 1);
        mcp.http.releaseHeld();
    }
};

VANTI_REGISTER_TEST(TestQuitWhileStreaming)
#include "tst_quitwhilestreaming.moc"
