/*
 * Builds chats, pages, messages and MCP server rows on a real database, turning the asynchronous
 * storage calls into blocking ones with wait(). A test stores a chat, opens a page from that
 * record and hands the page back to closePage() before the fixture ends, since the destructor
 * waits for detached writes but deletes no page. The helpers make their storage objects per call,
 * so what they share is the database, the loopback server and the global toast and theme state.
 */
#include "tests/ui/chat/ChatPageFixture.h"

#include "core/chat/ChatPageState.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "core/mcp/McpServerConfig.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/TestMain.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/common/ShellTheme.h"

namespace vanti::test {

ChatPageFixture::ChatPageFixture()
{
    // Paths are process-wide, so a later fixture in the same run keeps those already set up.
    if (!PathUtils::isInitialised())
        PathUtils::init();
    ToastUtils::clearSnackBars();
    ui::ShellTheme::apply(QColor(0x6750A4));
}

ChatPageFixture::~ChatPageFixture()
{
    ToastUtils::clearSnackBars();
    settleWorkers(); // detached writes of closed pages land
    resetGlobals();
}

Record ChatPageFixture::storeChat(const Record &patch)
{
    static int n = 0;
    // The clock keeps ids apart between runs, the counter between two chats stored in the same
    // millisecond.
    Record record =
        openAiChatRecord(QStringLiteral("page-chat-%1-%2").arg(Clock::nowMs()).arg(++n), server);
    // Patched before the save, so the stored and the returned record agree; a null in the patch
    // removes its key.
    record.merge_patch(patch);
    StorageService storage;
    wait(storage.saveChatRecord(record));
    return record;
}

ui::ChatDetailPage *ChatPageFixture::openPage(const Record &record)
{
    ui::ChatDetailPage *page = ui::ChatDetailPage::forRecord(record);
    page->resize(480, 800);
    page->show();
    const bool ready =
        QTest::qWaitFor([page] { return page->session().isReady(); }, vanti::test::kWaitMs);
    if (!ready)
        qWarning("the chat page's services were not set up");
    // The first page of messages, delivered by the manager.
    wait(page->session().messageManager()->refreshMessages());
    QCoreApplication::processEvents();
    return page;
}

void ChatPageFixture::closePage(ui::ChatDetailPage *page)
{
    page->dispose();
    // The clean-up is taken out before the page is deleted and awaited after, so it has finished
    // when this returns.
    std::optional<QCoro::Task<void>> cleanup = page->state().takeCleanup();
    delete page;
    if (cleanup)
        wait(std::move(*cleanup));
}

McpServerConfig ChatPageFixture::storeMcpServer(const QString &url, const QByteArray &header,
                                                const QByteArray &value)
{
    McpServerConfig c;
    c.id = newUuid();
    c.name = QStringLiteral("Files");
    c.url = url;
    c.headers = McpServerConfig::Headers{{QString::fromLatin1(header), QString::fromLatin1(value)}};
    c.isActive = true;
    c.createdAtMicros = Clock::nowMicros();
    c.updatedAtMicros = c.createdAtMicros;
    StorageService storage;
    wait(storage.insertMcpServer(c.toRow()));
    return c;
}

void ChatPageFixture::clearMcpServers()
{
    StorageService storage;
    wait(storage.ensureDatabaseInitialized());
    // The rows are fetched as one finished list, so deleting while looping does not disturb the
    // loop.
    for (const Record &row : wait(storage.getAllMcpServers()))
        wait(storage.deleteMcpServer(json::getString(row, "id")));
}

qint64 ChatPageFixture::addMessage(const QString &chatId, const QString &role,
                                   const QString &content, const QString &timestamp)
{
    DbService db;
    // An empty timestamp means now.
    Record message{{"role", toStd(role)},
                   {"content", toStd(content)},
                   {"timestamp", toStd(timestamp.isEmpty() ? Clock::nowIso() : timestamp)}};
    return wait(db.appendChatMessage(chatId, message));
}

QList<Record> ChatPageFixture::rows(const QString &chatId) const
{
    return messageRows(chatId, "id, role, content, timestamp, uuid, is_deleted, is_synced");
}

} // namespace vanti::test
